#include "common/transfer/http.h"

#include "common/transfer/errors.h"
#include "common/transfer/ui.h"
#include "platform/stop.h"
#include "platform/text.h"
#include "platform/web_session.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qv::transfer {

int timeoutSeconds() {
  if (const char* v = std::getenv("QV_HTTP_TIMEOUT")) {
    const int s = qv::parseLeadingInt(QString::fromLatin1(v));
    // A value outside the range is dropped, not clamped: 4000 gives 60, not 3600.
    if (s >= 1 && s <= 3600) return s;
  }
  return 60;
}

ParsedUrl parseUrl(const QString& url) {
  ParsedUrl p;
  const QUrl u(url.trimmed(), QUrl::TolerantMode);
  if (url.trimmed().isEmpty() || !u.isValid() || u.scheme().isEmpty()) {
    p.code = code::kUrlUnusable;
    return p;
  }
  const QString scheme = u.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    p.code = code::kSchemeUnsupported;
    return p;
  }
  if (u.host().isEmpty()) {
    p.code = code::kUrlUnusable;
    return p;
  }
  p.encoded = u.toEncoded();
  // The connection is made without user name or password.
  QUrl plain = u;
  plain.setUserInfo(QString());
  p.request = plain.toEncoded();
  return p;
}

namespace {

void globalInit() {
  static std::once_flag once;
  // The global set-up must be complete before a handle exists; call_once makes threads that build
  // their first Request together wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback is never proxied, whatever the environment names; the hosts of
// no_proxy / NO_PROXY are kept (the option replaces libcurl's reading of them).
QByteArray noProxyList() {
  QByteArray list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list += ',';
      list += v;
      break;
    }
  }
  return list;
}

// No control characters (the list's tabs and line ends among them) and no
// separator of the Cookie header.
bool cookieText(const QByteArray& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ';') return false;
  return true;
}

// A profile cookie as a line of libcurl's cookie list (the Netscape layout),
// or empty when it cannot be one.
QByteArray cookieLine(const QNetworkCookie& c) {
  // libcurl compares host names in their ACE form.
  const bool dot = c.domain().startsWith(QLatin1Char('.'));
  const QByteArray domain = (dot ? QByteArray(".") : QByteArray()) + QUrl::toAce(c.domain().mid(dot ? 1 : 0));
  const QByteArray path = c.path().isEmpty() ? QByteArray("/") : c.path().toUtf8();
  if (c.name().isEmpty() || domain.isEmpty() || domain == "." || !cookieText(c.name()) ||
      !cookieText(c.value()) || !cookieText(domain) || !cookieText(path) || c.name().contains('='))
    return {};
  const qint64 expires = c.isSessionCookie() ? 0 : c.expirationDate().toSecsSinceEpoch();
  return domain + '\t' + (dot ? "TRUE" : "FALSE") + '\t' + path + '\t' + (c.isSecure() ? "TRUE" : "FALSE") +
         '\t' + QByteArray::number(expires) + '\t' + c.name() + '\t' + c.value();
}

// Adds the certificate authorities of the host's CA file to the system's.
CURLcode addExtraCa(CURL*, void* sslCtx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  const QByteArray& path = *static_cast<const QByteArray*>(file);
  return store && X509_STORE_load_file(store, path.constData()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

Request::Request() {
  globalInit();
  curl_ = curl_easy_init();
}

Request::~Request() {
  // The handle goes first because libcurl keeps only a pointer to the header list. Freeing a null
  // list does nothing.
  if (curl_) curl_easy_cleanup(curl_);
  curl_slist_free_all(headers_);
}

int Request::onProgress(void* self, long long, long long down, long long, long long up) {
  auto* r = static_cast<Request*>(self);
  if (qv::stopRequested()) {
    r->pageEnded_ = true;
    return 1;
  }
  if (r->ui_ && r->ui_->stopRequested()) {
    r->stopped_ = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (down != r->lastDown_ || up != r->lastUp_) {
    r->lastDown_ = down;
    r->lastUp_ = up;
    r->lastMove_ = now;
  } else if (now - r->lastMove_ > r->idleLimit_) {
    r->timedOut_ = true;
    return 1;
  }
  if (r->watcher_) r->watcher_->waiting(now - r->lastMove_);
  return 0;
}

size_t Request::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<Request*>(self);
  const size_t n = size * count;
  // Cookies an answer sets go to the session at once, redirects' included,
  // each with the URL that answered.
  static constexpr char kSetCookie[] = "set-cookie:";
  constexpr size_t kSetCookieLength = sizeof kSetCookie - 1;
  if (n > kSetCookieLength && strncasecmp(data, kSetCookie, kSetCookieLength) == 0) {
    char* url = nullptr;
    curl_easy_getinfo(r->curl_, CURLINFO_EFFECTIVE_URL, &url);
    if (url)
      qv::sessionCookies().setFromAnswer(
          QByteArray(data + kSetCookieLength, qsizetype(n - kSetCookieLength)).trimmed(),
          QUrl::fromEncoded(url));
  }
  // The empty line that ends a header block; informational answers (1xx)
  // are followed by the real one.
  const bool blockEnd = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (blockEnd) {
    const long status = r->status();
    if (status >= 200) r->answered_ = status;
  }
  return n;
}

void Request::prepare(const QByteArray& url, const TransferUi* ui) {
  ui_ = ui;
  watcher_ = ui;
  const long timeout = timeoutSeconds();
  curl_easy_setopt(curl_, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_USERAGENT, "QvCommon");
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Request::onProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Request::onHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  // A proxy's answer to CONNECT is not the server's: no status, no cookies.
  curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  idleLimit_ = std::chrono::seconds(timeout);

  // The proxy from the environment, never for loopback.
  noProxy_ = noProxyList();
  curl_easy_setopt(curl_, CURLOPT_NOPROXY, noProxy_.constData());

  // The server's certificate and name are checked against the system's
  // store plus the host's CA file; there is no way to turn that off.
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  caFile_ = QFile::encodeName(qv::extraCaFile());
  if (!caFile_.isEmpty()) {
    curl_easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
    curl_easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, &caFile_);
  }

  // The page's cookies: libcurl's cookie engine, in memory only, picks those
  // of each request (redirects included) by domain, path, secure and expiry.
  curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
  for (const QNetworkCookie& c : qv::sessionCookies().sendable()) {
    const QByteArray line = cookieLine(c);
    if (!line.isEmpty()) curl_easy_setopt(curl_, CURLOPT_COOKIELIST, line.constData());
  }
}

void Request::addHeader(const QByteArray& line) { headers_ = curl_slist_append(headers_, line.constData()); }

int Request::perform() {
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  lastMove_ = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(curl_);
  // The idle limit aborts through the callback like a stop does; the flag turns it into the code
  // libcurl uses for its own time-outs.
  if (rc == CURLE_ABORTED_BY_CALLBACK && timedOut_) return CURLE_OPERATION_TIMEDOUT;
  return rc;
}

int32_t Request::failureNumber(int curlCode) const {
  if (curlCode != CURLE_PEER_FAILED_VERIFICATION) return winInetError(curlCode);
  long verify = 0;
  curl_easy_getinfo(curl_, CURLINFO_SSL_VERIFYRESULT, &verify);
  return certificateError(verify);
}

long Request::status() const {
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

QByteArray Request::contentType() const {
  char* type = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
  // The string belongs to the handle, so the caller gets a copy.
  return type ? QByteArray(type) : QByteArray();
}

Outcome pageEndedOutcome() { return {QV_RESULT_CANCELLED, code::kPageEnded}; }
bool isPageEnded(const Outcome& o) { return o == pageEndedOutcome(); }

Outcome runAttempts(TransferUi& ui, int32_t retryMessage, int32_t& attempts,
                    const std::function<Outcome()>& attempt) {
  for (;;) {
    if (qv::stopRequested()) return pageEndedOutcome();
    const Outcome o = attempt();
    if (o.type != QV_RESULT_CONNECTION || o.code == code::kUrlUnusable || o.code == code::kSchemeUnsupported)
      return o;
    if (qv::stopRequested()) return pageEndedOutcome();
    if (ui.stopRequested()) return {QV_RESULT_CANCELLED, code::kByUser};
    ++attempts;
    // Starting from 0, three failures repeat at once and the fourth brings the question; Retry
    // then allows four more.
    if (attempts < kAttemptsInARow) continue;
    // A false answer can also mean that the page ended while the question was due or open, so the
    // stop is tested again.
    if (!ui.retry(retryMessage, o.code)) return qv::stopRequested() ? pageEndedOutcome() : o;
    attempts = 0;
  }
}

}  // namespace qv::transfer
