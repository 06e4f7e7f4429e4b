#include "platform/web_session.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkCookieJar>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <libpsl.h>

#include <mutex>
#include <vector>

namespace qv {
namespace {

// Bounds on what answers may add (the engine's own: 4,096 bytes of name
// and value; its total of a few thousand cookies).
constexpr qsizetype kCookieBytes = 4096;
constexpr qsizetype kSessionCookies = 4000;

// The jar's own rules for an answer's cookies (domain against the URL, no
// public suffix) and its replace-by-name, domain and path.
class Jar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::allCookies;
  using QNetworkCookieJar::validateCookie;
};

const psl_ctx_t* publicSuffixes() {
  static const psl_ctx_t* const psl = [] {
    const psl_ctx_t* p = psl_latest(nullptr);
    return p ? p : psl_builtin();
  }();
  return psl;
}

// The registrable domain of a host name ("app.example.co.uk" →
// "example.co.uk"); an address, or a name that is itself a suffix, stands
// for itself.
QByteArray siteOf(QString host) {
  if (host.startsWith(QLatin1Char('.'))) host.remove(0, 1);
  host = host.toLower();
  if (host.startsWith(QLatin1Char('[')) || !QHostAddress(host).isNull()) return host.toUtf8();
  const QByteArray name = QUrl::toAce(host);
  const psl_ctx_t* psl = publicSuffixes();
  const char* registrable = psl ? psl_registrable_domain(psl, name.constData()) : nullptr;
  return registrable ? QByteArray(registrable) : name;
}

bool expired(const QNetworkCookie& c, const QDateTime& now) {
  return !c.isSessionCookie() && c.expirationDate() <= now;
}

}  // namespace

struct SessionCookies::Impl {
  mutable std::mutex mutex;
  Jar jar;
  bool pageKnown = false;
  QByteArray pageSite;  // empty for a page without a host (a file): no site is its own
  Listener listener;

  bool sameSite(const QString& host) const {
    return !pageKnown || (!pageSite.isEmpty() && siteOf(host) == pageSite);
  }

  // The SameSite rule for a request of the page to the cookie's domain: a
  // cookie of another site goes out (or comes in) only with SameSite=None
  // and Secure. An unstated SameSite counts as Lax.
  bool allowed(const QNetworkCookie& c) const {
    if (sameSite(c.domain())) return true;
    return c.sameSitePolicy() == QNetworkCookie::SameSite::None && c.isSecure();
  }
};

SessionCookies::SessionCookies() : d_(std::make_unique<Impl>()) {}
SessionCookies::~SessionCookies() = default;

void SessionCookies::insert(const QNetworkCookie& cookie) {
  std::lock_guard lock(d_->mutex);
  d_->jar.insertCookie(cookie);
}

void SessionCookies::remove(const QNetworkCookie& cookie) {
  std::lock_guard lock(d_->mutex);
  d_->jar.deleteCookie(cookie);
}

void SessionCookies::clear() {
  std::lock_guard lock(d_->mutex);
  for (const QNetworkCookie& c : d_->jar.allCookies()) d_->jar.deleteCookie(c);
}

void SessionCookies::setPageUrl(const QUrl& url) {
  std::lock_guard lock(d_->mutex);
  d_->pageKnown = !url.isEmpty();
  d_->pageSite = url.host().isEmpty() ? QByteArray() : siteOf(url.host());
}

void SessionCookies::setListener(Listener listener) {
  std::lock_guard lock(d_->mutex);
  d_->listener = std::move(listener);
}

QList<QNetworkCookie> SessionCookies::sendable() const {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::lock_guard lock(d_->mutex);
  QList<QNetworkCookie> out;
  for (const QNetworkCookie& c : d_->jar.allCookies())
    if (!expired(c, now) && d_->allowed(c)) out.append(c);
  return out;
}

void SessionCookies::setFromAnswer(const QByteArray& setCookie, const QUrl& url) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::vector<std::pair<QNetworkCookie, bool>> changes;
  Listener listener;
  {
    std::lock_guard lock(d_->mutex);
    for (QNetworkCookie c : QNetworkCookie::parseCookies(setCookie)) {
      c.normalize(url);
      if (c.name().size() + c.value().size() > kCookieBytes || !d_->jar.validateCookie(c, url) ||
          !d_->allowed(c))
        continue;
      const bool removed = expired(c, now);
      if (!removed && d_->jar.allCookies().size() >= kSessionCookies) continue;
      d_->jar.insertCookie(c);  // an expired one only removes its namesake
      changes.emplace_back(c, removed);
    }
    listener = d_->listener;
  }
  if (listener)
    for (const auto& [cookie, removed] : changes) listener(cookie, url, removed);
}

bool SessionCookies::sameSiteAsPage(const QString& host) const {
  std::lock_guard lock(d_->mutex);
  return d_->sameSite(host);
}

SessionCookies& sessionCookies() {
  static SessionCookies cookies;
  return cookies;
}

namespace {
std::mutex caMutex;
QString caFile;
}  // namespace

void setExtraCaFile(const QString& path) {
  std::lock_guard lock(caMutex);
  caFile = path;
}

QString extraCaFile() {
  std::lock_guard lock(caMutex);
  return caFile;
}

bool trustedByExtraCa(const QList<QByteArray>& chain, const QString& host) {
  const QByteArray file = QFile::encodeName(extraCaFile());
  if (file.isEmpty() || chain.isEmpty() || host.isEmpty()) return false;
  std::vector<X509*> certs;
  for (const QByteArray& der : chain) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* c = d2i_X509(nullptr, &p, der.size());
    if (!c) break;
    certs.push_back(c);
  }
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  bool ok = certs.size() == std::size_t(chain.size()) && store && ctx && untrusted &&
            X509_STORE_load_file(store, file.constData()) == 1;
  for (std::size_t i = 1; ok && i < certs.size(); ++i) ok = sk_X509_push(untrusted, certs[i]) > 0;
  if (ok) ok = X509_STORE_CTX_init(ctx, store, certs[0], untrusted) == 1;
  if (ok) {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    QString name = host;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
      name = name.mid(1, name.size() - 2);
    const QByteArray ace = QHostAddress(name).isNull() ? QUrl::toAce(name) : name.toLatin1();
    ok = (QHostAddress(name).isNull() ? X509_VERIFY_PARAM_set1_host(param, ace.constData(), ace.size())
                                      : X509_VERIFY_PARAM_set1_ip_asc(param, ace.constData())) == 1 &&
         X509_verify_cert(ctx) == 1;
  }
  sk_X509_free(untrusted);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  for (X509* c : certs) X509_free(c);
  return ok;
}

}  // namespace qv
