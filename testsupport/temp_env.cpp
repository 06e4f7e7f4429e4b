/*
 * Redirects environment variables into a throwaway folder; member destruction order restores them
 * before the folder is deleted.
 */
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace qvtest {

EnvGuard::EnvGuard(const char* name, const QByteArray& value) : name_(name) {
  // Copied because setenv may invalidate getenv's pointer; an unset variable leaves old_ empty,
  // distinct from one set to "".
  if (const char* old = std::getenv(name)) old_ = QByteArray(old);
  setenv(name, value.constData(), 1);
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.constData(), old_->constData(), 1);
  else
    unsetenv(name_.constData());
}

TempEnv::TempEnv() {
  // QTemporaryDir creates only the root, so tmp/ must be made here.
  QDir().mkpath(userTemp());
  tmpdir_.emplace("TMPDIR", QFile::encodeName(userTemp()));
  registry_.emplace("QV_REGISTRY_FILE", QFile::encodeName(file(QStringLiteral("registry.reg"))));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A missing file therefore reads the same as an empty one.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace qvtest
