#pragma once
// The protected upload: one file with the sender's identity. The fields
// "ks_userid", "ks_path" and "ks_fnm" carry E(value): lower-case hex of
// Blowfish-ECB with PKCS #7 padding, keyed by the company code; "ks_hash"
// is the lower-case hex SHA-1 of the three plain values joined. A request
// whose fields do not decipher with the configured code, whose hash does
// not match or whose user is not known is answered 401, a user with
// reference rights only 403; otherwise the file joins the document.

#include "server/upload_form.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qvserver {

class Store;
struct SaveOutcome;

// The demo store's company code when none is configured (docs/server.md).
inline constexpr const char* kDemoCompanyCode = "qvdemo-company";
inline constexpr std::size_t kMaxCipherBytes = 128;  // E() of a value of at most 127 bytes

struct ProtectedUploadPolicy {
  std::string companyCode = kDemoCompanyCode;
  std::set<std::string> users;    // when not empty, only these users may upload
  std::set<std::string> readers;  // users with reference rights only
};

// The plain value of E(value) under `key`; nothing when the text is not
// such a cipher or does not decipher under this key.
std::optional<std::string> decipherField(std::string_view hex, std::string_view key);
// Lower-case hex SHA-1.
std::string sha1Hex(std::string_view bytes);

// Checks and applies a protected upload to document `doc`. The caller
// holds store.documentMutex(doc).
SaveOutcome applyProtectedUpload(Store& store, const ProtectedUploadPolicy& policy, const std::string& doc,
                                 const std::vector<FormPart>& parts);

}  // namespace qvserver
