#pragma once
// Result numbers of the transfer engine: its own codes, the WinINet error
// numbers libcurl's failures are reported as, and the file-failure causes.

#include <cstdint>

namespace qv::transfer {

// Result types.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kLimit = 1;
inline constexpr int32_t kConnection = 2;
inline constexpr int32_t kLocalFile = 3;
inline constexpr int32_t kEmptyFile = 4;
inline constexpr int32_t kCancelled = 5;
inline constexpr int32_t kHttpStatus = 6;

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
inline constexpr int32_t kInvalidCa = 12045;
inline constexpr int32_t kInvalidServerResponse = 12152;
inline constexpr int32_t kRedirectFailed = 12156;
inline constexpr int32_t kSecureFailure = 12175;
}  // namespace wininet

// The WinINet number for a libcurl result code (a CURLcode value other than
// CURLE_OK); kInternalError for codes without a closer match.
int32_t winInetError(int curlCode);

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
