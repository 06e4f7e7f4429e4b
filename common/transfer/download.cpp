// nHttpDownload: one GET into a local file, on a worker thread.

#include "common/QvCommon.h"
#include "common/transfer/errors.h"
#include "common/transfer/http.h"
#include "common/transfer/messages.h"
#include "common/transfer/progress.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/window.h"

#include <QFile>

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv::transfer {
namespace {

struct DownloadJob {
  void* owner = nullptr;
  int16_t lang = 0;
  bool silent = false;
  QString url;
  QString target;
  ProgressController* progress = nullptr;
  QvDownloadResult* result = nullptr;
};

int32_t contentKind(const QByteArray& contentType) {
  const QByteArray t = contentType.toLower();
  if (t.contains("text/plain")) return 1;
  if (t.contains("text/rtf")) return 2;
  return 0;
}

// One attempt: the request, and the body received in blocks into the target.
class DownloadAttempt {
 public:
  explicit DownloadAttempt(const DownloadJob& job) : job_(job) {}
  ~DownloadAttempt() { closeTarget(); }

  Outcome run();

 private:
  static size_t onData(char* data, size_t size, size_t count, void* self);
  bool receive(const char* data, size_t size);
  bool beginBody();
  bool flush(size_t bytes);
  void fail(int32_t type, int32_t code) {
    if (!failed_) outcome_ = {type, code};
    failed_ = true;
  }
  void closeTarget();
  // The packet size is read afresh before every block, never beyond the buffer.
  size_t nextBlock() const { return std::min<size_t>(blockBytes(), buffer_.size()); }

  const DownloadJob& job_;
  Request request_;
  Outcome outcome_;
  bool failed_ = false;
  bool bodyStarted_ = false;  // the answer was 200 and receiving began
  bool statusSeen_ = false;
  int fd_ = -1;
  bool magic_ = false;  // the body begins with "QVX"
  bool firstBlock_ = true;
  std::vector<char> buffer_;
  size_t fill_ = 0;
  size_t block_ = 0;  // size of the block being filled
};

Outcome DownloadAttempt::run() {
  const ParsedUrl url = parseUrl(job_.url);
  if (url.code) return {kConnection, url.code};
  if (!request_) {
    if (!job_.silent) showError(job_.owner, job_.lang, qv::loadText(405, job_.lang));
    return {kConnection, 20003};
  }
  CURL* c = request_.handle();
  request_.prepare(url.request, job_.progress);
  // Always from the server: libcurl keeps no cache; proxies are told not to
  // answer from theirs. Redirects between http and https are followed.
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DownloadAttempt::onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::min<int64_t>(blockBytes(), CURL_MAX_READ_SIZE)));
  request_.addHeader("Connection: Keep-Alive");
  request_.addHeader("Referer: " + url.encoded);
  request_.addHeader("Cache-Control: no-cache");
  request_.addHeader("Pragma: no-cache");

  const int rc = request_.perform();
  // An answer without body bytes: receiving begins here. After a failure
  // only a 200 counts (a redirect that could not be followed is no answer).
  if (!failed_ && !statusSeen_ && (rc == CURLE_OK || request_.status() == 200)) beginBody();
  if (!failed_) {
    if (request_.stoppedByUser()) {
      fail(kCancelled, 0);
    } else if (rc != CURLE_OK) {
      fail(kConnection, winInetError(rc));
    } else if (fill_ > 0) {
      flush(fill_);
    }
  }
  // The receiver closes (and on failure removes) the target before 408 is shown.
  closeTarget();
  if (bodyStarted_ && outcome_.type != kOk && !job_.silent)
    showError(job_.owner, job_.lang, formatMessage(qv::loadText(408, job_.lang), {job_.target}));
  return outcome_;
}

size_t DownloadAttempt::onData(char* data, size_t size, size_t count, void* self) {
  auto* a = static_cast<DownloadAttempt*>(self);
  const size_t n = size * count;
  return a->receive(data, n) ? n : 0;
}

// The status and content type are known with the first body bytes.
bool DownloadAttempt::beginBody() {
  statusSeen_ = true;
  job_.result->contentKind = contentKind(request_.contentType());
  const long status = request_.status();
  if (status != 200) {
    fail(kHttpStatus, static_cast<int32_t>(status));
    return false;
  }
  bodyStarted_ = true;
  buffer_.assign(static_cast<size_t>(2 * blockBytes() + 4), '\0');
  block_ = nextBlock();
  const QByteArray path = QFile::encodeName(job_.target);
  fd_ = path.isEmpty() ? -1 : ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    if (!job_.silent) showError(job_.owner, job_.lang, qv::loadText(436, job_.lang));
    fail(kLocalFile, 20001);
    return false;
  }
  return true;
}

bool DownloadAttempt::receive(const char* data, size_t size) {
  if (failed_) return false;
  if (!statusSeen_ && !beginBody()) return false;
  while (size > 0) {
    const size_t take = std::min(size, buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, data, take);
    fill_ += take;
    data += take;
    size -= take;
    while (fill_ >= block_)
      if (!flush(block_)) return false;
  }
  return true;
}

// Write one block, advance the progress, honour the stop button, pause.
bool DownloadAttempt::flush(size_t bytes) {
  if (firstBlock_) {
    magic_ = bytes >= 3 && std::memcmp(buffer_.data(), "QVX", 3) == 0;
    firstBlock_ = false;
  }
  for (size_t done = 0; done < bytes;) {
    const ssize_t w = ::write(fd_, buffer_.data() + done, bytes - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(kLocalFile, fileCause(errno));
      return false;
    }
    done += static_cast<size_t>(w);
  }
  std::memmove(buffer_.data(), buffer_.data() + bytes, fill_ - bytes);
  fill_ -= bytes;
  block_ = nextBlock();
  if (job_.progress && job_.progress->step()) {
    fail(kCancelled, 0);
    return false;
  }
  blockPause();
  return true;
}

void DownloadAttempt::closeTarget() {
  if (fd_ < 0) return;
  // A cancelled protected file must not keep its magic, even for a moment.
  if (outcome_.type == kCancelled && magic_) ::pwrite(fd_, "\0\0\0", 3, 0);
  ::close(fd_);
  fd_ = -1;
  if (outcome_.type != kOk) ::unlink(QFile::encodeName(job_.target).constData());
}

}  // namespace
}  // namespace qv::transfer

extern "C" int32_t nHttpDownload(void* owner, const char16_t* logFile, int16_t lang, int16_t silent,
                                 int32_t progressThresholdKiB, int16_t noCancel, int32_t expectedSize,
                                 const char16_t* url, const char16_t* targetFile, QvDownloadResult* result) {
  using namespace qv::transfer;
  QvDownloadResult scratch{};
  if (!result) result = &scratch;
  *result = QvDownloadResult{};

  DownloadJob job;
  job.owner = owner;
  job.lang = lang;
  job.silent = silent != 0;
  job.url = qv::fromU16(url);
  job.target = qv::fromU16(targetFile);
  job.result = result;

  if (logFile)
    PutLog(logFile, u"nHttpDownload url=[%s] file=[%s]", url ? url : u"", targetFile ? targetFile : u"");

  ProgressController progress;
  if (wantsProgress(expectedSize, progressThresholdKiB)) {
    progress.open(qv::widgetFromHandle(owner), lang, kKindDownload, expectedSize,
                  noCancel ? kStopHidden : kStopShown);
    job.progress = &progress;
  }
  runWorker([&] {
    const Outcome o = runAttempts(owner, lang, 406, result->attempts, job.progress,
                                  [&] { return DownloadAttempt(job).run(); });
    result->type = o.type;
    result->code = o.code;
  });
  progress.close(result->type);
  if (logFile)
    PutLog(logFile, u"nHttpDownload type=%d code=%d attempts=%d", result->type, result->code,
           result->attempts);
  return result->type;
}
