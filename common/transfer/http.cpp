#include "common/transfer/http.h"

#include "common/transfer/errors.h"
#include "common/transfer/ui.h"
#include "platform/stop.h"
#include "platform/text.h"

#include <QUrl>

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace qv::transfer {

int timeoutSeconds() {
  if (const char* v = std::getenv("QV_HTTP_TIMEOUT")) {
    const int s = qv::parseLeadingInt(QString::fromLatin1(v));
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
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Request::Request() {
  globalInit();
  curl_ = curl_easy_init();
}

Request::~Request() {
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
  idleLimit_ = std::chrono::seconds(timeout);
}

void Request::addHeader(const QByteArray& line) { headers_ = curl_slist_append(headers_, line.constData()); }

int Request::perform() {
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  lastMove_ = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(curl_);
  if (rc == CURLE_ABORTED_BY_CALLBACK && timedOut_) return CURLE_OPERATION_TIMEDOUT;
  return rc;
}

long Request::status() const {
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

QByteArray Request::contentType() const {
  char* type = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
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
    if (attempts < kAttemptsInARow) continue;
    if (!ui.retry(retryMessage, o.code)) return qv::stopRequested() ? pageEndedOutcome() : o;
    attempts = 0;
  }
}

}  // namespace qv::transfer
