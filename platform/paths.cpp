/*
 * Finds the temporary folder and normalizes paths so that they end in one slash.
 */
#include "platform/paths.h"

#include "platform/safe_open.h"

#include <QFile>

#include <unistd.h>

#include <cstdlib>

namespace qv::paths {

QString withSlash(const QString& path) {
  if (path.isEmpty()) return path;
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  // The root already ends in its slash: "///" shrinks to "/" and stays, while "/a//" becomes
  // "/a/".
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

}  // namespace qv::paths
