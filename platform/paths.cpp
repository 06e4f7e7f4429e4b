/*
 * Resolves the per-user folders for temporary files and runtime sockets, first from an environment
 * variable, otherwise from a folder named after the effective user id. userRuntimeFolder() falls
 * back on userTempFolder(), and both return an empty string when no folder can be used, so callers
 * must test for that. Other results end in a slash, ready for a file name.
 */
#include "platform/paths.h"

#include "platform/safe_open.h"

#include <QFile>
#include <QLoggingCategory>

#include <unistd.h>

#include <cstdlib>

namespace qv::paths {

namespace {
Q_LOGGING_CATEGORY(lcRuntime, "qv.paths")
}  // namespace

QString withSlash(const QString& path) {
  if (path.isEmpty()) return path;
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  // The root keeps its one slash: "///" is cut to "/" and left so, while "/a//" becomes "/a" and
  // then "/a/".
  if (p != QLatin1String("/")) p += QLatin1Char('/');
  return p;
}

QString userTempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return withSlash(QFile::decodeName(env));
  const QByteArray native = "/tmp/qv-" + QByteArray::number(static_cast<qulonglong>(geteuid()));
  if (!safe::PrivateFolder::makeClosing(QFile::decodeName(native)).ok()) return {};
  return QFile::decodeName(native) + QLatin1Char('/');
}

QString userRuntimeFolder() {
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  if (env && *env) {
    const QString runtime = QFile::decodeName(env);
    if (safe::PrivateFolder::open(runtime).ok()) return withSlash(runtime);
    qCWarning(lcRuntime).noquote() << "runtime folder" << runtime
                                   << "is not private; using the temporary folder";
  }
  const QString temp = userTempFolder();
  if (temp.isEmpty()) {
    qCWarning(lcRuntime).noquote() << "no runtime folder: no temporary folder";
    return {};
  }
  const QString own = temp + QStringLiteral("qv-run-") + QString::number(geteuid());
  // make() logs why a folder is refused or cannot be made.
  if (!safe::PrivateFolder::make(own).ok()) {
    qCWarning(lcRuntime).noquote() << "no runtime folder:" << own << "cannot be used";
    return {};
  }
  return own + QLatin1Char('/');
}

}  // namespace qv::paths
