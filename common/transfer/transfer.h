#pragma once
// The transfer engine's C++ entry for the modules of this system, beside the
// numbered exports nHttpDownload and nHttpUpload (which call it).

#include "common/QvCommon.h"

#include <QString>

#include <cstdint>

namespace qv::transfer {

class TransferUi;

// No ceiling of the caller's: the download is bounded by the destination's
// free space only.
inline constexpr int64_t kNoCeiling = -1;
// The ceilings the controls pass: the attachment load list and the body.
inline constexpr int64_t kLoadListCeiling = int64_t{64} << 20;
inline constexpr int64_t kBodyCeiling = int64_t{256} << 20;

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
};

// One download through `ui` (open, steps, boxes, finish). Fills `result` and
// returns its type. Called on the calling (GUI) thread; the network work
// runs on a worker thread while a nested event loop runs.
QV_EXPORT int32_t download(const DownloadRequest& request, TransferUi& ui, QvDownloadResult& result);

// nHttpDownload with a ceiling: the entry the controls use for downloads
// whose size they bound.
QV_EXPORT int32_t download(void* owner, int16_t lang, bool silent, const DownloadRequest& request,
                           QvDownloadResult& result);

}  // namespace qv::transfer
