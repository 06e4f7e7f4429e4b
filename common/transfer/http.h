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

namespace qv::transfer {

class ProgressController;

// The request flags of both transfers, as libcurl options:
// User-Agent "QvCommon" (the library's name), http and https only (also for
// redirects), the proxy from the standard environment variables, libcurl's
// certificate verification, and the time-outs below.
//
// Time-outs: connecting may take 60 s; a transfer that moves no byte for 60 s
// (a server that never answers or stalls mid-body) fails with 12002. The
// environment variable QV_HTTP_TIMEOUT (whole seconds, 1 to 3600) sets both.
int timeoutSeconds();

struct ParsedUrl {
  int32_t code = 0;    // 0, or 20001 (cannot be split) / 20002 (neither http nor https)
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

  // Set the URL and the common options. `progress` (may be null) is asked
  // for the stop flag while the transfer waits for the network. The idle
  // time-out is watched here too (libcurl's own speed check averages over
  // several seconds, so it would notice a server that goes quiet late).
  void prepare(const QByteArray& url, ProgressController* progress);
  void addHeader(const QByteArray& line);
  // From now on the stop flag no longer ends the request (an upload whose
  // body is complete: the server has the whole request).
  void ignoreStop() { progress_ = nullptr; }
  // Run it; the libcurl result code (CURLE_OPERATION_TIMEDOUT when no byte
  // moved for the time-out).
  int perform();

  long status() const;
  // The answer's Content-Type, or empty.
  QByteArray contentType() const;
  // True when perform() ended because the stop flag was seen.
  bool stoppedByUser() const { return stopped_; }

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  ProgressController* progress_ = nullptr;
  bool stopped_ = false;
  bool timedOut_ = false;
  std::chrono::steady_clock::duration idleLimit_{};
  std::chrono::steady_clock::time_point lastMove_{};
  long long lastDown_ = -1;
  long long lastUp_ = -1;
  static int onProgress(void* self, long long, long long down, long long, long long up);
};

struct Outcome {
  int32_t type = 0;
  int32_t code = 0;
};

// The retry policy of both transfers around `attempt`: a type-2 outcome other
// than 20001/20002 is tried again up to four times in a row; then the
// Retry/Cancel box (message `retryMessage` with the code, then text 402) is
// shown whatever the silent flag says: Retry starts another four, Cancel
// ends with the last outcome. `attempts` counts failed attempts since the
// last reset. A stop request ends the loop as cancelled.
Outcome runAttempts(void* owner, int16_t lang, int32_t retryMessage, int32_t& attempts,
                    ProgressController* progress, const std::function<Outcome()>& attempt);

// Sleep 1 ms: the pause after each block.
void blockPause();

}  // namespace qv::transfer
