#pragma once
// The transfer engine's C++ entry for the modules of this system, beside the
// numbered exports nHttpDownload and nHttpUpload (which call it).

#include "common/QvCommon.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qv::transfer {

class TransferUi;

// No ceiling of the caller's: the download is bounded by the destination's
// free space only.
inline constexpr int64_t kNoCeiling = -1;
// The ceilings the controls pass: the attachment load list and the body.
inline constexpr int64_t kLoadListCeiling = int64_t{64} << 20;
inline constexpr int64_t kBodyCeiling = int64_t{256} << 20;
// What an attachment download leaves free on the disk (keepFree): an answer
// far beyond its announced size stops before the disk is nearly full.
inline constexpr int64_t kAttachmentKeepFree = int64_t{64} << 20;

// Sees a download's body as it comes in, on the worker thread: begin() when
// an attempt's body starts (again after a retried attempt), then each piece
// in order as it is received, before it is written to the target. What it
// saw is the target's content only when the download succeeds; the caller
// reads it after the call has returned.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  virtual void begin() = 0;
  virtual void received(const char* bytes, size_t size) = 0;
};

struct DownloadRequest {
  QString logFile;  // handed to PutLog
  QString url;
  QString target;  // created or truncated
  // The size the caller expects (0 when unknown): drives the progress dialog
  // only, never the bound.
  int64_t expectedSize = 0;
  // Show the progress dialog when expectedSize / 1024 exceeds this (or it is 0
  // and expectedSize is positive).
  int32_t progressThresholdKiB = 0;
  bool noCancel = false;  // no stop button
  // At most this many body bytes (kNoCeiling: none). A body beyond it ends
  // with (QV_RESULT_LIMIT, code::kDownloadTooLarge), a body beyond the free
  // space of the target's folder with (QV_RESULT_LOCAL_FILE, cause::kDiskFull);
  // either way the target is removed.
  int64_t ceiling = kNoCeiling;
  // Bytes of the target's file system the download leaves free: a body that
  // would bring the free space below this ends with (QV_RESULT_LOCAL_FILE,
  // cause::kDiskFull) before those bytes are written, the target removed.
  int64_t keepFree = 0;
  // The target is a work file of the system's own (a load list, a work copy,
  // a body file): its folder must be private and the file is opened without
  // following a symbolic link at its name (qv::safe::openWorkFile). A refusal
  // ends as any target that cannot be created, (QV_RESULT_LOCAL_FILE,
  // code::kTargetNotCreated). False for destinations the user chose.
  bool workTarget = false;
  // Not owned; outlives the call. Null: the body is only written.
  BodyObserver* observer = nullptr;
};

// One download through `ui` (open, steps, boxes, finish). Fills `result` and
// returns its type. Called on the calling (GUI) thread; the network work
// runs on a worker thread while a nested event loop runs.
QV_EXPORT int32_t download(const DownloadRequest& request, TransferUi& ui, QvDownloadResult& result);

// nHttpDownload with a ceiling: the entry the controls use for downloads
// whose size they bound.
QV_EXPORT int32_t download(void* owner, int16_t lang, bool silent, const DownloadRequest& request,
                           QvDownloadResult& result);

// One file of an upload: read from the request's base folder + fileName.
struct UploadFile {
  QString fileName;
  QString contentType;  // empty: "application/octet-stream"
  QString fieldName;    // empty: "nothing"
};

struct UploadRequest {
  QString logFile;     // the engine logs to "upload.log" in its folder
  QString baseFolder;  // ends with "/"
  QString url;
  std::vector<UploadFile> files;
  std::vector<std::pair<QString, QString>> fields;  // name, value
  // Upper limit of the files' total size in bytes; negative: none.
  int64_t maxTotalBytes = -1;
  int32_t progressThresholdKiB = 0;
  bool noCancel = false;  // no stop button
  // The files are work files of the system's own: their folder must be
  // private and each is opened without following a symbolic link at its name
  // (qv::safe::openWorkFile). A refusal ends as any source that cannot be
  // opened, (QV_RESULT_LOCAL_FILE, code::kSourceNotOpened). False for files
  // the user chose.
  bool workSources = false;
};

// One upload through `ui`. Fills `result` and returns its type; threads as
// for download.
QV_EXPORT int32_t upload(const UploadRequest& request, TransferUi& ui, QvUploadResult& result);

// nHttpUpload over an UploadRequest.
QV_EXPORT int32_t upload(void* owner, int16_t lang, bool silent, const UploadRequest& request,
                         QvUploadResult& result);

}  // namespace qv::transfer
