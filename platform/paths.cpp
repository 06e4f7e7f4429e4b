#include "platform/paths.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::paths {

namespace {

// A private folder: real directory, owned by us, closed to group and others.
bool privateFolderUsable(const QByteArray& native) {
  struct stat st {};
  if (lstat(native.constData(), &st) != 0) {
    if (mkdir(native.constData(), 0700) != 0) return false;
    if (lstat(native.constData(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace

QString withSlash(const QString& path) {
  if (path.isEmpty()) return path;
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  if (p != QLatin1String("/")) p += QLatin1Char('/');
  return p;
}

QString userTempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return withSlash(QFile::decodeName(env));
  const QByteArray native = "/tmp/qv-" + QByteArray::number(static_cast<qulonglong>(geteuid()));
  if (!privateFolderUsable(native)) return {};
  return QFile::decodeName(native) + QLatin1Char('/');
}

}  // namespace qv::paths
