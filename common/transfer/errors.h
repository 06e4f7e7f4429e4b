#pragma once
// Result numbers of the transfer engine: its own codes (the result types are
// QvResultType in common/QvCommon.h), the WinINet error numbers libcurl's
// failures are reported as, and the file-failure causes.

#include "common/QvCommon.h"

#include <cstdint>

namespace qv::transfer {

// The engine's own codes, by result type.
namespace code {
// QV_RESULT_LIMIT
inline constexpr int32_t kTotalTooLarge = 20001;     // upload above maxTotalBytes
inline constexpr int32_t kTooManyFiles = 20002;      // upload of more than 10,000 files
inline constexpr int32_t kDownloadTooLarge = 20003;  // download beyond its ceiling
// QV_RESULT_CONNECTION
inline constexpr int32_t kUrlUnusable = 20001;
inline constexpr int32_t kSchemeUnsupported = 20002;
inline constexpr int32_t kNoSession = 20003;
// QV_RESULT_LOCAL_FILE
inline constexpr int32_t kTargetNotCreated = 20001;
inline constexpr int32_t kSizeUnreadable = 20005;
inline constexpr int32_t kSourceNotOpened = 20006;
inline constexpr int32_t kHeldOpen = 20009;
// QV_RESULT_EMPTY_FILE
inline constexpr int32_t kEmptyAttachment = 20001;
// QV_RESULT_CANCELLED
inline constexpr int32_t kByUser = 0;
inline constexpr int32_t kPageEnded = 20001;  // the process-wide stop (platform/stop.h)
}  // namespace code

// WinINet error numbers used here.
namespace wininet {
inline constexpr int32_t kTimeout = 12002;
inline constexpr int32_t kInternalError = 12004;
inline constexpr int32_t kInvalidUrl = 12005;
inline constexpr int32_t kUnrecognizedScheme = 12006;
inline constexpr int32_t kNameNotResolved = 12007;
inline constexpr int32_t kCannotConnect = 12029;
inline constexpr int32_t kConnectionAborted = 12030;
inline constexpr int32_t kConnectionReset = 12031;
inline constexpr int32_t kForceRetry = 12032;
inline constexpr int32_t kCertDateInvalid = 12037;
inline constexpr int32_t kCertNameInvalid = 12038;
inline constexpr int32_t kInvalidCa = 12045;
inline constexpr int32_t kInvalidServerResponse = 12152;
inline constexpr int32_t kRedirectFailed = 12156;
inline constexpr int32_t kSecureFailure = 12175;
}  // namespace wininet

// The WinINet number for a libcurl result code (a CURLcode value other than
// CURLE_OK); kInternalError for codes without a closer match.
int32_t winInetError(int curlCode);
// The WinINet number for a certificate that failed the check, by OpenSSL's
// verification result as libcurl reports it.
int32_t certificateError(long verifyResult);

// File-failure cause numbers (the values of the original file exception
// causes; message 434 + cause describes each).
namespace cause {
inline constexpr int32_t kGeneric = 1;
inline constexpr int32_t kFileNotFound = 2;
inline constexpr int32_t kBadPath = 3;
inline constexpr int32_t kTooManyOpenFiles = 4;
inline constexpr int32_t kAccessDenied = 5;
inline constexpr int32_t kHardIo = 10;
inline constexpr int32_t kSharingViolation = 11;
inline constexpr int32_t kDiskFull = 13;
inline constexpr int32_t kEndOfFile = 14;
}  // namespace cause

int32_t fileCause(int err);

}  // namespace qv::transfer
