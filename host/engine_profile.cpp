/*
 * Makes the one browser profile of the process and settles the engine's sandbox switch ahead of
 * it. engineProfile() runs prepareEngine() first, chooses between an off-the-record and a stored
 * profile by QV_HOST_ENGINE_DIR, and joins the new profile's cookies to the controls' session
 * before returning it.
 */
#include "host/engine_profile.h"

#include "host/engine_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QWebEngineProfile>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qvhost {

void prepareEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  // A variable the user has set, to whatever value, is left as it is and nothing is printed.
  if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "qvhost: running as root, where the engine's sandbox cannot run: it is off\n");
    std::fflush(stderr);
  }
}

QWebEngineProfile* engineProfile() {
  static QWebEngineProfile* profile = nullptr;
  if (profile) return profile;
  prepareEngine();
  QString dir = qEnvironmentVariable("QV_HOST_ENGINE_DIR");
  if (qEnvironmentVariableIsSet("QV_HOST_ENGINE_DIR") && dir.isEmpty()) {
    // Nothing kept: an off-the-record profile.
    profile = new QWebEngineProfile(QCoreApplication::instance());
    // The application deletes its children after this signal, so a later call never gets the old
    // pointer.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { profile = nullptr; });
    shareSession(profile);
    return profile;
  }
  if (dir.isEmpty())
    dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
          QStringLiteral("/qvsuite/qvhost-engine");
  QDir().mkpath(dir);
  profile = new QWebEngineProfile(QStringLiteral("qvhost"), QCoreApplication::instance());
  profile->setPersistentStoragePath(dir + QStringLiteral("/storage"));
  profile->setCachePath(dir + QStringLiteral("/cache"));
  // HTTP responses are cached in memory only, while storage and cookies go to disk.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { profile = nullptr; });
  shareSession(profile);
  return profile;
}

}  // namespace qvhost
