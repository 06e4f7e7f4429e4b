// nHttpDownload: one GET into a local file, on a worker thread.

#include "common/QvCommon.h"
#include "common/services/message_ids.h"
#include "common/services/settings.h"
#include "common/transfer/errors.h"
#include "common/transfer/http.h"
#include "common/transfer/transfer.h"
#include "common/transfer/ui.h"
#include "platform/interaction.h"
#include "platform/safe_open.h"
#include "platform/stop.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace qv::transfer {
namespace {

constexpr int32_t kContentOther = 0;
constexpr int32_t kContentPlain = 1;
constexpr int32_t kContentRtf = 2;
constexpr char kProtectedMagic[] = "QVX";
constexpr size_t kMagicSize = sizeof kProtectedMagic - 1;
constexpr long kStatusOk = 200;  // the one status that is success
constexpr long kRedirectFirst = 300;
constexpr long kRedirectLast = 399;
// libcurl's receive buffer, whatever the packet size: blocks are cut from it
// (or gathered across deliveries) as they come.
constexpr long kReceiveBuffer = 256 * 1024;

struct DownloadJob {
  const DownloadRequest& request;
  TransferUi& ui;
  bool progress = false;  // the progress display is open
  // The display may still open from the worker (through the GUI thread) when
  // the body passes the threshold its announced size did not: the calling
  // thread is the GUI thread.
  bool lateProgress = false;
  QvDownloadResult& result;
  settings::BlockSizeWatch packet;  // worker only
};

int32_t contentKind(const QByteArray& contentType) {
  const QByteArray t = contentType.toLower();
  if (t.contains("text/plain")) return kContentPlain;
  if (t.contains("text/rtf")) return kContentRtf;
  return kContentOther;
}

// Free bytes for an unprivileged writer on the file system of `fd`; -1 when unknown.
int64_t freeSpace(int fd) {
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

// Create or truncate the target; -1 when that fails. A work file is opened
// in its private folder, checked before the request (`place`), without
// following a link at its name.
int openTarget(const DownloadRequest& request, const safe::WorkFilePlace& place) {
  if (request.target.isEmpty()) return -1;
  if (request.workTarget) return safe::openWorkFile(place, safe::OpenMode::Replace).release();
  return ::open(QFile::encodeName(request.target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                0666);
}

// One attempt: the request, and the body received in blocks into the target.
class DownloadAttempt {
 public:
  explicit DownloadAttempt(DownloadJob& job) : job_(job) {}
  ~DownloadAttempt() { closeTarget(); }

  Outcome run();

 private:
  static size_t onData(char* data, size_t size, size_t count, void* self);
  bool receive(const char* data, size_t size);
  bool beginBody();
  // One block: written, then endBlock.
  bool writeBlock(const char* data, size_t bytes);
  bool writeBytes(const char* data, size_t bytes);
  bool endBlock(size_t bytes);
  void fail(int32_t type, int32_t code) {
    if (!failed_) outcome_ = {type, code};
    failed_ = true;
  }
  void closeTarget();
  // The packet size, read afresh before every block, never beyond the buffer.
  size_t nextBlock() {
    return static_cast<size_t>(std::min<int64_t>(job_.packet.bytes(), static_cast<int64_t>(bufferSize_)));
  }

  DownloadJob& job_;
  Request request_;
  Outcome outcome_;
  bool failed_ = false;
  bool bodyStarted_ = false;  // the answer was 200 and receiving began
  bool statusSeen_ = false;
  int fd_ = -1;
  bool magic_ = false;  // the body begins with the protected-file magic
  bool firstBlock_ = true;
  safe::WorkFilePlace place_;       // a work target's folder, checked before the request
  std::unique_ptr<char[]> buffer_;  // only the part a block spanning deliveries needs is touched
  size_t bufferSize_ = 0;
  size_t fill_ = 0;
  size_t block_ = 0;         // size of the block being filled
  std::vector<size_t> run_;  // sizes of the whole blocks of one delivery
  int64_t written_ = 0;      // body bytes written
  int64_t ceiling_ = -1;     // the caller's ceiling, or -1
  int64_t room_ = -1;        // free space of the target's folder at the start less keepFree, or -1
};

Outcome DownloadAttempt::run() {
  const ParsedUrl url = parseUrl(job_.request.url);
  if (url.code) return {QV_RESULT_CONNECTION, url.code};
  if (!request_) {
    job_.ui.error(msg::kSessionFailed);
    return {QV_RESULT_CONNECTION, code::kNoSession};
  }
  CURL* c = request_.handle();
  request_.prepare(url.request, &job_.ui);
  // Always from the server: libcurl keeps no cache; proxies are told not to
  // answer from theirs. Redirects between http and https are followed.
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DownloadAttempt::onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  request_.addHeader("Connection: Keep-Alive");
  request_.addHeader("Referer: " + url.encoded);
  request_.addHeader("Cache-Control: no-cache");
  request_.addHeader("Pragma: no-cache");

  if (job_.request.workTarget) place_ = safe::workFilePlace(job_.request.target);
  const int rc = request_.perform();
  // An answer without body bytes: receiving begins here. After a failure an
  // answer counts when its headers came whole (its body was cut), except a
  // redirect, whose next request then failed; a stop keeps its own outcome
  // unless the body had begun.
  const long answered = request_.answeredStatus();
  const bool redirect = answered >= kRedirectFirst && answered <= kRedirectLast;
  const bool stopped = request_.pageEnded() || request_.stoppedByUser();
  if (!failed_ && !statusSeen_ &&
      (rc == CURLE_OK || answered == kStatusOk || (answered != 0 && !redirect && !stopped)))
    beginBody();
  if (!failed_) {
    if (request_.pageEnded()) {
      fail(pageEndedOutcome().type, pageEndedOutcome().code);
    } else if (request_.stoppedByUser()) {
      fail(QV_RESULT_CANCELLED, code::kByUser);
    } else if (rc != CURLE_OK) {
      fail(QV_RESULT_CONNECTION, request_.failureNumber(rc));
    } else if (fill_ > 0) {
      writeBlock(buffer_.get(), fill_);
    }
  }
  // The receiver closes (and on failure removes) the target before 408 is shown.
  closeTarget();
  if (bodyStarted_ && outcome_.type != QV_RESULT_OK && !isPageEnded(outcome_))
    job_.ui.error(msg::kDownloadFailed, job_.request.target);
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
  job_.result.contentKind = contentKind(request_.contentType());
  const long status = request_.status();
  if (status != kStatusOk) {
    fail(QV_RESULT_HTTP_STATUS, static_cast<int32_t>(status));
    return false;
  }
  bodyStarted_ = true;
  const int64_t packet = std::min<int64_t>(job_.packet.bytes(), int64_t{settings::kBlockSizeMaxKiB} * 1024);
  bufferSize_ = static_cast<size_t>(2 * packet + 4);
  buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
  block_ = nextBlock();
  fd_ = openTarget(job_.request, place_);
  if (fd_ < 0) {
    job_.ui.error(msg::kFileNotLocated);
    fail(QV_RESULT_LOCAL_FILE, code::kTargetNotCreated);
    return false;
  }
  // Measured after the truncation, so the old content counts as free.
  ceiling_ = job_.request.ceiling;
  const int64_t free = freeSpace(fd_);
  room_ = free < 0 ? -1 : std::max<int64_t>(0, free - std::max<int64_t>(0, job_.request.keepFree));
  if (job_.request.observer) job_.request.observer->begin();
  return true;
}

// Whole blocks go from libcurl's buffer straight to the file, as many as
// the delivery holds in one write; only the rest of a block that spans two
// deliveries is gathered in the buffer. Each block then has its progress
// step and stop checks.
bool DownloadAttempt::receive(const char* data, size_t size) {
  if (failed_) return false;
  if (!statusSeen_ && !beginBody()) return false;
  if (job_.request.observer) job_.request.observer->received(data, size);
  while (size > 0) {
    if (fill_ == 0 && size >= block_) {
      run_.clear();
      size_t bytes = 0;
      for (size_t b = block_; size - bytes >= b; b = nextBlock()) {
        run_.push_back(b);
        bytes += b;
      }
      if (!writeBytes(data, bytes)) return false;
      for (const size_t b : run_)
        if (!endBlock(b)) return false;
      data += bytes;
      size -= bytes;
      continue;
    }
    const size_t take = std::min(size, block_ - fill_);
    std::memcpy(buffer_.get() + fill_, data, take);
    fill_ += take;
    data += take;
    size -= take;
    if (fill_ == block_) {
      fill_ = 0;
      if (!writeBlock(buffer_.get(), block_)) return false;
    }
  }
  return true;
}

bool DownloadAttempt::writeBlock(const char* data, size_t bytes) {
  return writeBytes(data, bytes) && endBlock(bytes);
}

// Write within the bounds; the first bytes tell whether the body is protected.
bool DownloadAttempt::writeBytes(const char* data, size_t bytes) {
  if (firstBlock_) {
    magic_ = bytes >= kMagicSize && std::memcmp(data, kProtectedMagic, kMagicSize) == 0;
    firstBlock_ = false;
  }
  const auto after = written_ + static_cast<int64_t>(bytes);
  if (ceiling_ >= 0 && after > ceiling_) {
    fail(QV_RESULT_LIMIT, code::kDownloadTooLarge);
    return false;
  }
  if (room_ >= 0 && after > room_) {
    fail(QV_RESULT_LOCAL_FILE, cause::kDiskFull);
    return false;
  }
  for (size_t done = 0; done < bytes;) {
    const ssize_t w = ::write(fd_, data + done, bytes - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(QV_RESULT_LOCAL_FILE, fileCause(errno));
      return false;
    }
    done += static_cast<size_t>(w);
  }
  written_ = after;
  return true;
}

// A block of `bytes` is written: advance the progress, honour the stops,
// take the next block's size.
bool DownloadAttempt::endBlock(size_t bytes) {
  if (qv::stopRequested()) {
    fail(pageEndedOutcome().type, pageEndedOutcome().code);
    return false;
  }
  if (!job_.progress && job_.lateProgress && job_.request.expectedSize > 0 &&
      written_ > job_.request.expectedSize && wantsProgress(written_, job_.request.progressThresholdKiB)) {
    // An answer beyond its announced size: the user sees it coming in.
    const int stopMode = job_.request.noCancel ? kStopHidden : kStopShown;
    qv::runOnGuiThread([&] { job_.ui.open(kKindDownload, job_.request.expectedSize, stopMode); });
    job_.progress = true;
  }
  if (job_.progress && job_.ui.step(static_cast<int64_t>(bytes))) {
    fail(QV_RESULT_CANCELLED, code::kByUser);
    return false;
  }
  block_ = nextBlock();
  return true;
}

void DownloadAttempt::closeTarget() {
  if (fd_ < 0) return;
  // A cancelled protected file must not keep its magic, even for a moment.
  if (outcome_.type == QV_RESULT_CANCELLED && magic_) ::pwrite(fd_, "\0\0\0", kMagicSize, 0);
  ::close(fd_);
  fd_ = -1;
  if (outcome_.type != QV_RESULT_OK) ::unlink(QFile::encodeName(job_.request.target).constData());
}

bool wantsProgressFor(const DownloadRequest& r) {
  return wantsProgress(r.expectedSize, r.progressThresholdKiB);
}

}  // namespace

int32_t download(const DownloadRequest& request, TransferUi& ui, QvDownloadResult& result) {
  result = QvDownloadResult{};
  const QString& log = request.logFile;
  if (!log.isEmpty())
    PutLog(qv::u16(log), u"nHttpDownload url=[%s] file=[%s]", qv::u16(request.url), qv::u16(request.target));
  DownloadJob job{request, ui, wantsProgressFor(request), false, result, {}};
  const QCoreApplication* app = QCoreApplication::instance();
  job.lateProgress = app && QThread::currentThread() == app->thread();
  if (job.progress) ui.open(kKindDownload, request.expectedSize, request.noCancel ? kStopHidden : kStopShown);
  Outcome outcome;
  runWorker([&] {
    outcome = runAttempts(ui, msg::kDownloadReceiveFailed, result.attempts,
                          [&] { return DownloadAttempt(job).run(); });
  });
  result.type = outcome.type;
  result.code = outcome.code;
  if (job.progress) ui.finish(outcome);
  if (!log.isEmpty())
    PutLog(qv::u16(log), u"nHttpDownload type=%d code=%d attempts=%d", result.type, result.code,
           result.attempts);
  return result.type;
}

int32_t download(void* owner, int16_t lang, bool silent, const DownloadRequest& request,
                 QvDownloadResult& result) {
  DialogUi ui(owner, lang, silent);
  return download(request, ui, result);
}

}  // namespace qv::transfer

extern "C" int32_t nHttpDownload(void* owner, const char16_t* logFile, int16_t lang, int16_t silent,
                                 int32_t progressThresholdKiB, int16_t noCancel, int32_t expectedSize,
                                 const char16_t* url, const char16_t* targetFile, QvDownloadResult* result) {
  QvDownloadResult scratch{};
  qv::transfer::DownloadRequest request;
  request.logFile = qv::fromU16(logFile);
  request.url = qv::fromU16(url);
  request.target = qv::fromU16(targetFile);
  request.expectedSize = expectedSize;
  request.progressThresholdKiB = progressThresholdKiB;
  request.noCancel = noCancel != 0;
  return qv::transfer::download(owner, lang, silent != 0, request, result ? *result : scratch);
}
