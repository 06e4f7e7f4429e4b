/*
 * Checks a form of six text fields and one file, then appends the file to a document as a new
 * record. applyProtectedUpload first checks the form's shape, then has decipherField open three
 * fields and compares the sha1Hex of their joined values with ks_hash; the user lists and the file
 * name are judged on those deciphered values. Nothing is written before the final commit. Reading
 * the records and committing the longer list belong together, so the store's mutex has to be held
 * across both.
 */
#include "server/protected_upload.h"

#include "server/save_request.h"
#include "server/store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <map>
#include <memory>

namespace qvserver {
namespace {

constexpr std::size_t kBlowfishBlock = 8;
constexpr std::size_t kMaxKeyBytes = 56;  // the longest key the cipher takes here
constexpr std::size_t kSha1HexDigits = 40;
// The key types the control sends ("MICCard", "Felica", "JavaCard", "eLWISE", "UID2").
constexpr int kKeyTypes[] = {0, 1, 2, 3, 10};
// The order matters: it is the order of the hashed text, and applyProtectedUpload takes the user
// from the first value and the file name from the third.
const char* const kCipherFields[] = {"ks_userid", "ks_path", "ks_fnm"};

// Blowfish lives in OpenSSL's legacy provider: a library context of our
// own holds it, so the process's default context stays as it is.
OSSL_LIB_CTX* cipherContext() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so both
    // are named. A failure is kept for the life of the process, and decipherField then returns
    // nothing.
    if (c && (!OSSL_PROVIDER_load(c, "legacy") || !OSSL_PROVIDER_load(c, "default"))) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return ctx;
}

// Upper-case digits are refused too, as the fields are defined in lower case.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool hasControl(std::string_view s) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
  // would count as control characters.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

SaveOutcome refused(int status, std::string text) { return SaveOutcome{status, std::move(text)}; }

}  // namespace

std::optional<std::string> decipherField(std::string_view hex, std::string_view key) {
  // Padding adds 1 to 8 bytes, so a value of 7 bytes arrives as 16 digits and one of 8 bytes as
  // 32.
  if (hex.empty() || hex.size() > 2 * kMaxCipherBytes || hex.size() % (2 * kBlowfishBlock) != 0)
    return std::nullopt;
  if (key.empty() || key.size() > kMaxKeyBytes || !cipherContext()) return std::nullopt;
  std::string cipher(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    cipher[i] = char(hi * 16 + lo);
  }
  std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER*)> bf(EVP_CIPHER_fetch(cipherContext(), "BF-ECB", nullptr),
                                                        &EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!bf || !ctx) return std::nullopt;
  std::string plain(cipher.size() + kBlowfishBlock, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int n = 0, tail = 0;
  // The cipher is set first without a key, because the key length must be changed before the key
  // is read. For an 8-byte value, Update yields 8 bytes and holds back the last block; Final
  // checks that block as padding and adds 0.
  const bool ok =
      EVP_DecryptInit_ex2(ctx.get(), bf.get(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size())) == 1 &&
      EVP_DecryptInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          nullptr) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(cipher.data()),
                        int(cipher.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;  // fails on a padding that a wrong key gives
  if (!ok) return std::nullopt;
  plain.resize(std::size_t(n + tail));
  return plain;
}

std::string sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The empty result on failure cannot equal a ks_hash, whose length is checked to be 40.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

SaveOutcome applyProtectedUpload(Store& store, const ProtectedUploadPolicy& policy, const std::string& doc,
                                 const std::vector<FormPart>& parts) {
  if (!Store::validDocumentId(doc)) return refused(400, "bad document id");
  std::map<std::string, const FormPart*> byName;
  for (const FormPart& p : parts) {
    const bool isFile = p.name == "attach[0]";
    const bool known = isFile || p.name == "ks_userid" || p.name == "ks_path" || p.name == "ks_fnm" ||
                       p.name == "ks_cflg" || p.name == "ks_keytype" || p.name == "ks_hash";
    if (!known) return refused(400, "unexpected field " + p.name.substr(0, 64));
    if (!byName.emplace(p.name, &p).second) return refused(400, "field " + p.name + " appears twice");
    if (isFile == p.filename.empty())
      return refused(400, "field " + p.name + (isFile ? " carries no file" : " is not a file"));
  }
  // Unknown and repeated names are refused above, so seven entries mean that each expected field
  // is present and the lookups below find a part.
  if (byName.size() != 7) return refused(400, "a protected upload has six fields and one file");
  const std::string& cflg = byName["ks_cflg"]->content;
  if (cflg != "" && cflg != "0" && cflg != "1") return refused(400, "bad ks_cflg");
  const std::string& keyType = byName["ks_keytype"]->content;
  // Compared as text, so "01" is refused.
  if (std::none_of(std::begin(kKeyTypes), std::end(kKeyTypes),
                   [&](int k) { return keyType == std::to_string(k); }))
    return refused(400, "bad ks_keytype");
  const std::string& hash = byName["ks_hash"]->content;
  if (hash.size() != kSha1HexDigits ||
      !std::all_of(hash.begin(), hash.end(), [](char c) { return hexDigit(c) >= 0; }))
    return refused(400, "bad ks_hash");

  std::string values[3];
  for (int i = 0; i < 3; ++i) {
    const auto plain = decipherField(byName[kCipherFields[i]]->content, policy.companyCode);
    if (!plain || plain->empty() || !validUtf8(*plain) || hasControl(*plain))
      return refused(401, std::string(kCipherFields[i]) + " does not decipher with the company's key");
    values[i] = *plain;
  }
  const std::string expected = sha1Hex(values[0] + values[1] + values[2]);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both;
  // its time does not depend on where they differ.
  if (expected.size() != hash.size() || CRYPTO_memcmp(expected.data(), hash.data(), hash.size()) != 0)
    return refused(401, "ks_hash does not match the fields");
  const std::string& user = values[0];
  // An empty list admits every user. A reader missing from a filled list gets 401, not 403.
  if (!policy.users.empty() && !policy.users.count(user))
    return refused(401, "the user's key is not registered");
  if (policy.readers.count(user)) return refused(403, "the user may only read");

  const FormPart& file = *byName["attach[0]"];
  const std::string& name = values[2];
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.size() > kMaxNameBytes)
    return refused(400, "bad file name in ks_fnm");
  // Ties the deciphered name to the file sent: "C:\tmp\a.txt" matches "a.txt".
  if (lastComponent(file.filename) != name) return refused(400, "the file of attach[0] is not ks_fnm");

  const auto current = store.records(doc);
  if (!current) return refused(500, "the attachment list cannot be read");
  std::vector<Record> records = *current;
  // One entry per record, at the same position; the default Content stands for records this upload
  // leaves alone.
  std::vector<Content> contents(records.size());
  Record added;
  added.name = name;
  added.storedName = name;
  records.push_back(added);
  contents.push_back(Content{Content::Kind::MoveFrom, nullptr, file.file});
  std::string error;
  if (!store.commit(doc, records, contents, &error)) return refused(500, error);
  return SaveOutcome{200, "OK: " + std::to_string(file.size) + " bytes stored"};
}

}  // namespace qvserver
