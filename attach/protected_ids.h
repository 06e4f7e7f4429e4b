#pragma once
// Result pairs, message ids and fixed names of the protected upload and the
// cabinet exchange. Type values are the transfer engine's (QV_RESULT_*).

#include "attach/attach_ids.h"
#include "common/QvCommon.h"

#include <cstdint>

namespace qv::attach {

namespace protect {

struct Pair {
  int32_t type;
  int32_t code;
};

// The pairs the page knows.
inline constexpr Pair kUnknownKeyType{QV_RESULT_CANCELLED, 8500};
inline constexpr Pair kUserKeyUnknown{QV_RESULT_HTTP_STATUS, 20001};  // the server answered 401
inline constexpr Pair kReferenceOnly{QV_RESULT_HTTP_STATUS, 20002};   // the server answered 403
inline constexpr int32_t kStatusUnauthorized = 401;
inline constexpr int32_t kStatusForbidden = 403;

// Our own refusals: nothing is sent, the file is untouched.
// docs/attach-protection.md.
inline constexpr Pair kValueTooLong{QV_RESULT_LOCAL_FILE, 20022};   // a plain value over 127 bytes
inline constexpr Pair kNoCompanyCode{QV_RESULT_LOCAL_FILE, 20023};  // no key to encipher with
inline constexpr Pair kLocalPathRefused{QV_RESULT_LOCAL_FILE,
                                        code::LocalPathRefused};  // script path, page not trusted
// The file could not be linked or copied into its private folder.
inline constexpr Pair kStagingFailed{QV_RESULT_LOCAL_FILE, 20025};
// A file to send that does not exist, as nHttpUpload reports it.
inline constexpr Pair kFileMissing{QV_RESULT_LOCAL_FILE, 20005};

// Results of KS_fileTypeCheck.
inline constexpr int16_t kFileUnreadable = -1;
inline constexpr int16_t kPlainFile = 0;
inline constexpr int16_t kKestrineFile = 1;
inline constexpr int16_t kMerxDocument = 2;

// Results of KS_GetKeyTypeNum.
inline constexpr int16_t kKeyTypeUnknown = -1;

// The largest plain value whose cipher text (hex) fits a 260-character slot.
inline constexpr int kMaxPlainBytes = 127;

// Messages (catalog ids).
inline constexpr int kMsgUserKeyUnknown = 832;
inline constexpr int kMsgReferenceOnly = 833;
inline constexpr int kMsgNotInstalled = 452;
inline constexpr int kMsgAlreadyAttached = 513;
inline constexpr int kMsgEditedInCabinet = 521;
inline constexpr int kMsgExistsInCabinet = 522;
inline constexpr int kMsgNoBrowserFolder = 523;
inline constexpr int kMsgBrowserNotStarted = 524;

}  // namespace protect

}  // namespace qv::attach
