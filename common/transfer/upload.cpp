// nHttpUpload: form fields and files as one multipart/form-data POST, the
// body produced into libcurl's send buffer while it sends.

#include "common/QvCommon.h"
#include "common/services/message_ids.h"
#include "common/services/settings.h"
#include "common/transfer/errors.h"
#include "common/transfer/http.h"
#include "common/transfer/transfer.h"
#include "common/transfer/ui.h"
#include "platform/filelock.h"
#include "platform/safe_open.h"
#include "platform/stop.h"
#include "platform/text.h"

#include <QFile>
#include <QStringDecoder>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv::transfer {
namespace {

constexpr char kBoundary[] = "---------------------------7d52c138280a6a";
constexpr int32_t kMaxFiles = 10000;
constexpr std::size_t kFileSlotChars = 256;  // each slot of a fileRequestArray entry
// libcurl's send buffer: the packet size within these bounds (larger buffers
// only add memory; the file is read straight into it).
constexpr int64_t kMinSendBuffer = 64 * 1024;
constexpr int64_t kMaxSendBuffer = 512 * 1024;
constexpr long kSuccessFirst = 200;
constexpr long kSuccessLast = 299;
constexpr long kBadRequest = 400;
// Bytes of an error answer kept for its message (259 code units need at most
// a few KiB in any encoding).
constexpr qsizetype kAnswerKeep = 16384;

struct UploadJob {
  const UploadRequest& request;
  TransferUi& ui;
  bool progress = false;  // the progress display is open
  bool bodyUrl = false;   // the URL names a body upload: empty files are sent
  QvUploadResult& result;
  settings::BlockSizeWatch packet;  // worker only
};

std::optional<int64_t> fileSize(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

QByteArray delimiterLine() { return QByteArray("--") + kBoundary + "\r\n"; }

// One piece of the body: bytes to send, or the content of file `file`.
struct Piece {
  QByteArray bytes;
  int file = -1;
};

// The 400 answer as text: decoded by the charset its Content-Type declares;
// without one the bytes are taken as UTF-16 code units.
QString answerText(const QByteArray& body, const QByteArray& contentType) {
  QByteArray charset;
  for (QByteArray param : contentType.split(';')) {
    param = param.trimmed();
    if (param.toLower().startsWith("charset=")) {
      charset = param.mid(8).trimmed();
      if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
        charset = charset.mid(1, charset.size() - 2);
    }
  }
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  QByteArray even = body;
  if (even.size() % 2) even.append('\0');
  QString units(even.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < units.size(); ++i)
    units[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(even[2 * i]) |
                                           static_cast<unsigned char>(even[2 * i + 1]) << 8));
  return units;
}

class UploadAttempt {
 public:
  explicit UploadAttempt(UploadJob& job) : job_(job) {}
  ~UploadAttempt() { closeFile(); }

  Outcome run();

 private:
  Outcome sendOnce(const ParsedUrl& url);
  static size_t onRead(char* out, size_t size, size_t count, void* self);
  static size_t onAnswer(char* data, size_t size, size_t count, void* self);
  size_t produce(char* out, size_t room);
  bool refill();
  bool openFile(int index);
  // File bytes straight into libcurl's buffer.
  size_t readInto(char* out, size_t room);
  bool endBlock(int64_t bytes);
  void closeFile();
  void setPending(const char* data, size_t size) {
    pending_ = data;
    pendingSize_ = size;
    offset_ = 0;
  }
  void fail(int32_t type, int32_t code) {
    if (!failed_) outcome_ = {type, code};
    failed_ = true;
  }

  UploadJob& job_;
  std::vector<Piece> pieces_;
  std::vector<int64_t> sizes_;
  int64_t contentLength_ = 0;

  // Sending state.
  Outcome outcome_;
  bool failed_ = false;
  size_t next_ = 0;  // next piece
  // Bytes ready to hand to libcurl (a piece, a line break or the buffer).
  const char* pending_ = nullptr;
  size_t pendingSize_ = 0;
  size_t offset_ = 0;  // of them already handed out
  int fd_ = -1;
  int file_ = -1;         // file being streamed
  int64_t fileLeft_ = 0;  // its bytes still to read
  bool fileClosing_ = false;
  int64_t blockCap_ = 0;   // largest block: twice the first plus 4, the fixed buffer's size
  int64_t block_ = 0;      // size of the block being sent
  int64_t blockDone_ = 0;  // of it already read
  int64_t handed_ = 0;     // body bytes handed to libcurl
  QByteArray answer_;
  Request* request_ = nullptr;  // the request being sent
  FileHoldProbe holdProbe_;     // the held-open check, one folder listing for many files
};

Outcome UploadAttempt::run() {
  const ParsedUrl url = parseUrl(job_.request.url);
  if (url.code) return {QV_RESULT_CONNECTION, url.code};

  // The part lists: three elements per field, three per file, the closing line.
  const QByteArray delimiter = delimiterLine();
  for (const auto& [name, value] : job_.request.fields) {
    pieces_.push_back({delimiter});
    pieces_.push_back(
        {QStringLiteral("Content-Disposition: form-data; name=\"%1\"\r\n\r\n").arg(name).toUtf8()});
    pieces_.push_back({(value + QStringLiteral("\r\n")).toUtf8()});
  }
  const std::vector<UploadFile>& files = job_.request.files;
  for (size_t i = 0; i < files.size(); ++i) {
    const QString path = job_.request.baseFolder + files[i].fileName;
    const auto size = fileSize(path);
    if (!size) return {QV_RESULT_LOCAL_FILE, code::kSizeUnreadable};
    sizes_.push_back(*size);
    QString disposition =
        files[i].fieldName.isEmpty()
            ? QStringLiteral("Content-Disposition: form-data; name=\"nothing\"")
            : QStringLiteral("Content-Disposition: form-data; name=\"%1\"").arg(files[i].fieldName);
    disposition += QStringLiteral("; filename=\"%1\"\r\n").arg(path);
    const QString type =
        files[i].contentType.isEmpty() ? QStringLiteral("application/octet-stream") : files[i].contentType;
    pieces_.push_back({delimiter});
    pieces_.push_back({disposition.toUtf8()});
    pieces_.push_back({(QStringLiteral("Content-Type: ") + type + QStringLiteral("\r\n")).toUtf8()});
    pieces_.push_back({QByteArray(), static_cast<int>(i)});
  }
  pieces_.push_back({QByteArray("--") + kBoundary + "--\r\n"});

  // Exact length: every element, every file, CR LF before and after each file.
  for (const Piece& p : pieces_) contentLength_ += p.file >= 0 ? sizes_[p.file] + 4 : p.bytes.size();

  // A forced retry on the first send repeats the send once.
  Outcome o;
  for (int sends = 1;; ++sends) {
    o = sendOnce(url);
    if (o.type == QV_RESULT_CONNECTION && o.code == wininet::kForceRetry && sends == 1) continue;
    return o;
  }
}

Outcome UploadAttempt::sendOnce(const ParsedUrl& url) {
  outcome_ = {};
  failed_ = false;
  next_ = 0;
  handed_ = 0;
  setPending(nullptr, 0);
  closeFile();
  answer_.clear();

  Request request;
  if (!request) {
    job_.ui.error(msg::kSessionFailed);
    return {QV_RESULT_CONNECTION, code::kNoSession};
  }
  CURL* c = request.handle();
  request_ = &request;
  request.prepare(url.request, &job_.ui);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(contentLength_));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &UploadAttempt::onRead);
  curl_easy_setopt(c, CURLOPT_READDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &UploadAttempt::onAnswer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(
      c, CURLOPT_UPLOAD_BUFFERSIZE,
      static_cast<long>(std::clamp<int64_t>(job_.packet.bytes(), kMinSendBuffer, kMaxSendBuffer)));
  request.addHeader(QByteArray("Content-Type: multipart/form-data; boundary=") + kBoundary);
  request.addHeader("Refer: " + url.encoded);
  request.addHeader("Proxy-Connection: Keep-Alive");
  request.addHeader("Expect:");

  const int rc = request.perform();
  request_ = nullptr;
  closeFile();
  if (failed_) return outcome_;
  if (request.pageEnded()) return pageEndedOutcome();
  if (request.stoppedByUser()) return {QV_RESULT_CANCELLED, code::kByUser};
  // A failure after the server had the whole body and answered it (only the
  // answer's body was cut) is that answer: a success is not sent again. The
  // text of a 400 is read from that body, so a cut one stays a failure.
  const long answered = handed_ == contentLength_ ? request.answeredStatus() : 0;
  if (rc != CURLE_OK && (answered == 0 || answered == kBadRequest))
    return {QV_RESULT_CONNECTION, request.failureNumber(rc)};
  const long status = rc == CURLE_OK ? request.status() : answered;
  if (status >= kSuccessFirst && status <= kSuccessLast) return {QV_RESULT_OK, 0};
  if (status == kBadRequest)
    toU16Slot(answerText(answer_, request.contentType()), job_.result.message, kPathChars);
  return {QV_RESULT_HTTP_STATUS, static_cast<int32_t>(status)};
}

size_t UploadAttempt::onAnswer(char* data, size_t size, size_t count, void* self) {
  auto* a = static_cast<UploadAttempt*>(self);
  const size_t n = size * count;
  if (a->answer_.size() < kAnswerKeep)
    a->answer_.append(data, static_cast<qsizetype>(std::min<size_t>(n, kAnswerKeep - a->answer_.size())));
  return n;
}

size_t UploadAttempt::onRead(char* out, size_t size, size_t count, void* self) {
  auto* a = static_cast<UploadAttempt*>(self);
  const size_t n = a->produce(out, size * count);
  if (n != CURL_READFUNC_ABORT) a->handed_ += static_cast<int64_t>(n);
  return n;
}

// Fills libcurl's buffer as far as the body goes: pieces, line breaks and
// file bytes together, across block ends (each block still ends with its
// progress step and stop check).
size_t UploadAttempt::produce(char* out, size_t room) {
  size_t done = 0;
  while (done < room) {
    if (failed_) return CURL_READFUNC_ABORT;
    if (offset_ < pendingSize_) {
      const size_t n = std::min(room - done, pendingSize_ - offset_);
      std::memcpy(out + done, pending_ + offset_, n);
      offset_ += n;
      done += n;
      continue;
    }
    setPending(nullptr, 0);
    if (file_ >= 0 && fileLeft_ > 0) {
      done += readInto(out + done, room - done);
      continue;
    }
    if (!refill()) break;
  }
  return failed_ ? CURL_READFUNC_ABORT : done;
}

// The next bytes of the body into pending_; false at the end or on failure.
bool UploadAttempt::refill() {
  if (file_ >= 0) {
    if (!fileClosing_) {
      fileClosing_ = true;
      setPending("\r\n", 2);
      return true;
    }
    closeFile();
  }
  if (next_ >= pieces_.size()) return false;
  const Piece& p = pieces_[next_++];
  // The closing line: a stop no longer cancels what the server will get whole.
  if (next_ == pieces_.size() && request_) request_->ignoreStop();
  if (p.file < 0) {
    setPending(p.bytes.constData(), static_cast<size_t>(p.bytes.size()));
    return true;
  }
  if (!openFile(p.file)) return false;
  setPending("\r\n", 2);
  return true;
}

bool UploadAttempt::openFile(int index) {
  const QString path = job_.request.baseFolder + job_.request.files[index].fileName;
  // A work file is opened (in its checked folder, not through a link) before
  // the hold probe, so that the probe never follows a link planted there.
  const bool work = job_.request.workSources;
  if (work) fd_ = safe::openWorkFile(path, safe::OpenMode::Read).release();
  if (!work || fd_ >= 0) {
    int err = 0;
    switch (holdProbe_.probe(path, &err)) {
      case FileHold::HeldOpen: fail(QV_RESULT_LOCAL_FILE, code::kHeldOpen); return false;
      case FileHold::Failed: fail(QV_RESULT_LOCAL_FILE, fileCause(err)); return false;
      case FileHold::Free: break;
    }
  }
  if (!work) fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    job_.ui.error(msg::kOpenFailed, path);
    fail(QV_RESULT_LOCAL_FILE, code::kSourceNotOpened);
    return false;
  }
  if (sizes_[index] == 0 && !job_.bodyUrl) {
    fail(QV_RESULT_EMPTY_FILE, code::kEmptyAttachment);
    return false;
  }
  if (blockCap_ == 0)
    blockCap_ = 2 * std::min<int64_t>(job_.packet.bytes(), int64_t{settings::kBlockSizeMaxKiB} * 1024) + 4;
  file_ = index;
  block_ = std::min(job_.packet.bytes(), blockCap_);
  blockDone_ = 0;
  fileLeft_ = sizes_[index];
  fileClosing_ = false;
  return true;
}

// Exactly the bytes the file's measured size promised, read as far as the
// room goes; every block of the packet size finished within them is one
// progress step.
size_t UploadAttempt::readInto(char* out, size_t room) {
  const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), fileLeft_));
  ssize_t got;
  do got = ::read(fd_, out, want);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    fail(QV_RESULT_LOCAL_FILE, fileCause(errno));
    return 0;
  }
  if (got == 0) {  // the file shrank after it was measured
    fail(QV_RESULT_LOCAL_FILE, cause::kEndOfFile);
    return 0;
  }
  fileLeft_ -= got;
  for (int64_t rest = got; rest > 0;) {
    const int64_t take = std::min(rest, block_ - blockDone_);
    blockDone_ += take;
    rest -= take;
    if ((blockDone_ == block_ || (rest == 0 && fileLeft_ == 0)) && !endBlock(blockDone_)) return 0;
  }
  return static_cast<size_t>(got);
}

bool UploadAttempt::endBlock(int64_t bytes) {
  if (qv::stopRequested()) {
    fail(pageEndedOutcome().type, pageEndedOutcome().code);
    return false;
  }
  if (job_.progress && job_.ui.step(bytes)) {
    fail(QV_RESULT_CANCELLED, code::kByUser);
    return false;
  }
  // The packet size, read afresh before every block, never beyond the cap.
  block_ = std::min(job_.packet.bytes(), blockCap_);
  blockDone_ = 0;
  return true;
}

void UploadAttempt::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_ = -1;
  fileLeft_ = 0;
  fileClosing_ = false;
}

}  // namespace

int32_t upload(const UploadRequest& request, TransferUi& ui, QvUploadResult& result) {
  result = QvUploadResult{};
  auto finish = [&](int32_t type, int32_t code) {
    result.type = type;
    result.code = code;
    return type;
  };
  if (request.files.size() > static_cast<size_t>(kMaxFiles))
    return finish(QV_RESULT_LIMIT, code::kTooManyFiles);

  // Limits before any network work. Sizes add up in 64 bits.
  int64_t total = 0;
  for (const UploadFile& f : request.files) {
    const auto size = fileSize(request.baseFolder + f.fileName);
    if (!size) return finish(QV_RESULT_LOCAL_FILE, code::kSizeUnreadable);
    total += *size;
    if (request.maxTotalBytes >= 0 && total > request.maxTotalBytes)
      return finish(QV_RESULT_LIMIT, code::kTotalTooLarge);
  }

  UploadJob job{request,
                ui,
                wantsProgress(total, request.progressThresholdKiB),
                request.url.toUpper().contains(QLatin1String("BODY")),
                result,
                {}};

  // The engine's own log beside the caller's.
  const QString& callerLog = request.logFile;
  const QString log =
      callerLog.left(callerLog.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("upload.log");
  PutLog(qv::u16(log), u"nHttpUpload url=[%s] files=%d fields=%d total=%lld", qv::u16(request.url),
         static_cast<int>(request.files.size()), static_cast<int>(request.fields.size()),
         static_cast<long long>(total));

  if (job.progress) ui.open(kKindUpload, total, request.noCancel ? kStopHidden : kStopShown);
  Outcome outcome;
  runWorker([&] {
    outcome =
        runAttempts(ui, msg::kUploadSendFailed, result.attempts, [&] { return UploadAttempt(job).run(); });
  });
  finish(outcome.type, outcome.code);
  if (job.progress) ui.finish(outcome);
  PutLog(qv::u16(log), u"nHttpUpload type=%d code=%d attempts=%d", result.type, result.code, result.attempts);
  return result.type;
}

int32_t upload(void* owner, int16_t lang, bool silent, const UploadRequest& request, QvUploadResult& result) {
  DialogUi ui(owner, lang, silent);
  return upload(request, ui, result);
}

}  // namespace qv::transfer

extern "C" int32_t nHttpUpload(void* owner, const char16_t* baseFolder, const char16_t* logFile, int16_t lang,
                               int16_t silent, int32_t progressThresholdKiB, int16_t noCancel,
                               const char16_t* url, int32_t fileCount, const QvFileRequestEntry* files,
                               int32_t maxTotalBytes, int32_t fieldCount, const QvRequestEntry* fields,
                               QvUploadResult* result) {
  using namespace qv::transfer;
  QvUploadResult scratch{};
  if (!result) result = &scratch;
  *result = QvUploadResult{};
  auto finish = [&](int32_t type, int32_t code) {
    result->type = type;
    result->code = code;
    return type;
  };
  if (fileCount > kMaxFiles) return finish(QV_RESULT_LIMIT, code::kTooManyFiles);
  if ((fileCount > 0 && !files) || (fieldCount > 0 && !fields))
    return finish(QV_RESULT_CONNECTION, code::kUrlUnusable);

  UploadRequest request;
  request.logFile = qv::fromU16(logFile);
  request.baseFolder = qv::fromU16(baseFolder);
  request.url = qv::fromU16(url);
  request.maxTotalBytes = maxTotalBytes;
  request.progressThresholdKiB = progressThresholdKiB;
  request.noCancel = noCancel != 0;
  for (int32_t i = 0; i < fieldCount; ++i)
    request.fields.emplace_back(qv::fromU16Slot(fields[i].name, qv::kPathChars),
                                qv::fromU16Slot(fields[i].value, qv::kPathChars));
  for (int32_t i = 0; i < fileCount; ++i)
    request.files.push_back({qv::fromU16Slot(files[i].fileName, kFileSlotChars),
                             qv::fromU16Slot(files[i].contentType, kFileSlotChars),
                             qv::fromU16Slot(files[i].fieldName, kFileSlotChars)});
  return upload(owner, lang, silent != 0, request, *result);
}
