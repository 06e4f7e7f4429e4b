#pragma once
// What the download and the upload share: the URL check, the libcurl handle
// with the engine's options, and the retry loop.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

typedef void CURL;
struct curl_slist;

namespace qv {
struct Result;
}

namespace qv::transfer {

class TransferUi;
using Outcome = qv::Result;

// The request flags of both transfers, as libcurl options:
// User-Agent "QvCommon" (the library's name), http and https only (also for
// redirects), the proxy from the standard environment variables (loopback
// never), the certificate checked against the system's store plus the
// host's CA file, the page's cookies (platform/web_session.h) sent and
// taken back, and the time-outs below.
//
// Time-outs: connecting may take 60 s; a transfer that moves no byte for 60 s
// (a server that never answers or stalls mid-body) fails with 12002. The
// environment variable QV_HTTP_TIMEOUT (whole seconds, 1 to 3600) sets both.
int timeoutSeconds();

struct ParsedUrl {
  int32_t code = 0;    // 0, or code::kUrlUnusable / code::kSchemeUnsupported
  QByteArray encoded;  // the full URL, percent-encoded (the referrer headers)
  QByteArray request;  // the URL requested: the same without user name and password
};
ParsedUrl parseUrl(const QString& url);

// One libcurl easy handle for one request, cleaned up with its header list.
class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  CURL* handle() const { return curl_; }
  explicit operator bool() const { return curl_ != nullptr; }

  // Set the URL and the common options. While the transfer waits for the
  // network, `ui` (may be null) is asked for the user's stop, and the
  // process-wide stop (platform/stop.h) is polled. The idle time-out is
  // watched here too (libcurl's own speed check averages over several
  // seconds, so it would notice a server that goes quiet late), and `ui` is
  // told how long no byte has moved.
  void prepare(const QByteArray& url, const TransferUi* ui);
  void addHeader(const QByteArray& line);
  // From now on the user's stop no longer ends the request (an upload whose
  // body is complete: the server has the whole request). The page's end
  // still does.
  void ignoreStop() { ui_ = nullptr; }
  // Run it; the libcurl result code (CURLE_OPERATION_TIMEDOUT when no byte
  // moved for the time-out).
  int perform();

  // The WinINet number of a failed perform() (a certificate failure by
  // what failed).
  int32_t failureNumber(int curlCode) const;

  long status() const;
  // The status of the last answer whose header block arrived whole, or 0.
  // After a failed perform() it tells an answer whose body was cut (the
  // server has answered) from a request that got no answer.
  long answeredStatus() const { return answered_; }
  // The answer's Content-Type, or empty.
  QByteArray contentType() const;
  // True when perform() ended because the user's stop was seen.
  bool stoppedByUser() const { return stopped_; }
  // True when perform() ended because the page ended.
  bool pageEnded() const { return pageEnded_; }

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  QByteArray noProxy_;  // option strings libcurl reads while it runs
  QByteArray caFile_;
  const TransferUi* ui_ = nullptr;
  const TransferUi* watcher_ = nullptr;  // told how long the network is quiet
  bool stopped_ = false;
  bool pageEnded_ = false;
  bool timedOut_ = false;
  std::chrono::steady_clock::duration idleLimit_{};
  std::chrono::steady_clock::time_point lastMove_{};
  long long lastDown_ = -1;
  long long lastUp_ = -1;
  long answered_ = 0;
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, long long, long long down, long long, long long up);
};

// How often the transfer is retried in a row before the user is asked.
inline constexpr int kAttemptsInARow = 4;

// The outcome of a transfer ended by the page's end.
Outcome pageEndedOutcome();
// True when `o` is that outcome.
bool isPageEnded(const Outcome& o);

// The retry policy of both transfers around `attempt`: a connection failure
// other than an unusable URL is tried again up to kAttemptsInARow times in a
// row; then `ui` asks Retry/Cancel (message `retryMessage` with the code),
// whatever the silent flag says: Retry starts another series, Cancel ends
// with the last outcome. `attempts` counts failed attempts since the last
// reset. The user's stop ends the loop as cancelled; the page's end ends it
// at once, before any further attempt or question.
Outcome runAttempts(TransferUi& ui, int32_t retryMessage, int32_t& attempts,
                    const std::function<Outcome()>& attempt);

}  // namespace qv::transfer
