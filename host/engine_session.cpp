#include "host/engine_session.h"

#include "platform/web_session.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <memory>

namespace qvhost {

void shareSession(QWebEngineProfile* profile) {
  QWebEngineCookieStore* store = profile->cookieStore();
  auto& session = qv::sessionCookies();
  QObject::connect(store, &QWebEngineCookieStore::cookieAdded, store,
                   [](const QNetworkCookie& c) { qv::sessionCookies().insert(c); });
  QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, store,
                   [](const QNetworkCookie& c) { qv::sessionCookies().remove(c); });
  // The listener runs on a transfer's thread; the store is reached on the
  // GUI thread only (the pointer is read there too).
  auto target = std::make_shared<QPointer<QWebEngineCookieStore>>(store);
  session.setListener([target](const QNetworkCookie& cookie, const QUrl& url, bool removed) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, cookie, url, removed] {
          QWebEngineCookieStore* s = target->data();
          if (!s) return;
          QUrl origin = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
          QNetworkCookie c = cookie;
          // A host-only cookie is named by its origin; a domain set here would
          // make it a domain cookie in the profile.
          if (!c.domain().startsWith(QLatin1Char('.'))) c.setDomain(QString());
          if (removed)
            s->deleteCookie(c, origin);
          else
            s->setCookie(c, origin);
        },
        Qt::QueuedConnection);
  });
  QObject::connect(store, &QObject::destroyed, [] {
    qv::sessionCookies().setListener(nullptr);
    qv::sessionCookies().clear();
  });
  store->loadAllCookies();
}

bool settledByCaFile(const QWebEngineCertificateError& error) {
  if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid) return false;
  QList<QByteArray> chain;
  for (const QSslCertificate& c : error.certificateChain()) chain.append(c.toDer());
  return qv::trustedByExtraCa(chain, error.url().host());
}

}  // namespace qvhost
