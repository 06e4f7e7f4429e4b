// The protected upload: fields enciphered here with OpenSSL's Blowfish-ECB
// and hashed with its SHA-1, independently of the server's code.

#include "server/demo_server.h"
#include "testsupport/temp_env.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <filesystem>

namespace {

// Sent twice, in the Content-Type header and between the parts, so both must come from this one
// constant. In the body each delimiter has two more dashes in front, and the last one two more
// behind.
const std::string kBoundary = "----qvprotected7d52c1";

// Two digits per byte, high half first: 0x0a gives "0a". Both the cipher text and the SHA-1 go out
// in this form.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// E(text): lower-case hex of Blowfish-ECB with PKCS #7 padding.
std::string encipher(const std::string& text, const std::string& key) {
  // Blowfish lives in OpenSSL 3's legacy provider. Loading a provider by hand turns off the
  // automatic loading of the default one, so that is loaded too. The statics do this once and keep
  // both for the whole process.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_TRUE(legacy && deflt);
  EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The padding adds 1 to 8 bytes, so 16 spare bytes are enough.
  std::vector<unsigned char> out(text.size() + 16);
  int n = 0, tail = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // The order matters: the cipher first, then the key length, then the key. Blowfish's preset
  // length is 16 bytes, so passing the 12 bytes of "acme-company" before setting the length would
  // read past them.
  const bool ok = EVP_EncryptInit_ex2(ctx, bf, nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1 &&
                  EVP_EncryptInit_ex2(ctx, nullptr, k, nullptr, nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                                    int(text.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EXPECT_TRUE(ok);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(bf);
  // Both counts are needed: for "alice" the update writes nothing and the final call writes the
  // one block of 8 bytes, giving 16 digits.
  return hex(out.data(), std::size_t(n + tail));
}

std::string sha1(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha1(), nullptr);
  return hex(d, n);
}

// The defaults make an upload that the server accepts, so a refusal case changes just the fields
// it is about.
struct Upload {
  std::string key = "acme-company";
  std::string user = "alice";
  std::string path = "C:\\cache\\alice\\";
  std::string name = "3.doc";
  std::string keyType = "0";
  std::string hash;  // empty: the right one
  std::string fileName = "/home/alice/work/3.doc";
  bool withFlag = true;
};

// The hash covers the plain user, path and name joined without separators, while the fields
// themselves carry the enciphered values.
std::string body(const Upload& u) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"ks_userid", encipher(u.user, u.key)},
      {"ks_path", encipher(u.path, u.key)},
      {"ks_fnm", encipher(u.name, u.key)},
      {"ks_keytype", u.keyType},
      {"ks_hash", u.hash.empty() ? sha1(u.user + u.path + u.name) : u.hash}};
  // Index 3 puts the flag between ks_fnm and ks_keytype.
  if (u.withFlag) fields.insert(fields.begin() + 3, {"ks_cflg", "0"});
  std::string b;
  for (const auto& [name, value] : fields)
    b += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
  b += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"attach[0]\"; filename=\"" + u.fileName +
       "\"\r\nContent-Type: application/octet-stream\r\n\r\nprotected bytes\r\n";
  return b + "--" + kBoundary + "--\r\n";
}

TEST(ProtectedUpload, DeciphersChecksTheHashAndAnswersByRight) {
  qvtest::TempEnv env;
  qvserver::ProtectedUploadPolicy policy;
  policy.companyCode = "acme-company";
  policy.users = {"alice", "bob", "\xE5\xB1\xB1\xE7\x94\xB0"};
  // bob is in both lists, so he is known but may not upload (403); mallory is in neither list
  // (401).
  policy.readers = {"bob"};
  qvserver::DemoServer server(qvserver::ServerOptions{
      "127.0.0.1", 0, std::filesystem::path(env.path().toStdString()) / "store", 1, {}, {}, policy});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  httplib::Client client("127.0.0.1", server.port());
  // A request without any response gives -1, which matches no expected status, so a broken
  // connection cannot pass as a refusal.
  auto send = [&](const Upload& u) {
    auto res =
        client.Post("/protected?doc=secure", body(u), ("multipart/form-data; boundary=" + kBoundary).c_str());
    return res ? res->status : -1;
  };

  Upload wrongKey;
  wrongKey.key = "other-company";
  Upload badHash;
  // A well-formed SHA-1, but of 4.doc while the field names 3.doc.
  badHash.hash = sha1("alice" + badHash.path + "4.doc");
  Upload unknown;
  unknown.user = "mallory";
  Upload reader;
  reader.user = "bob";
  Upload badType;
  badType.keyType = "4";
  Upload noFlag;
  noFlag.withFlag = false;
  Upload otherFile;
  otherFile.fileName = "/home/alice/work/4.doc";
  Upload traversal;
  // Both names end in "../3.doc", so comparing the endings alone would not refuse this upload.
  traversal.name = "../3.doc";
  traversal.fileName = "/x/../3.doc";
  const std::vector<std::pair<const char*, std::pair<Upload, int>>> refused = {
      {"another company's key", {wrongKey, 401}},
      {"a hash of other values", {badHash, 401}},
      {"a user the server does not know", {unknown, 401}},
      {"a user with reference rights", {reader, 403}},
      {"an unknown key type", {badType, 400}},
      {"a missing field", {noFlag, 400}},
      {"a file that is not ks_fnm", {otherFile, 400}},
      {"a name with a folder", {traversal, 400}},
  };
  for (const auto& [what, c] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(send(c.first), c.second);
  }
  // Checked before the first good upload: a refusal must leave no record behind.
  EXPECT_TRUE(server.store().records("secure")->empty());

  Upload good;
  EXPECT_EQ(send(good), 200);
  Upload japanese;  // a multi-byte user and name, the longest value that fits
  japanese.user = "\xE5\xB1\xB1\xE7\x94\xB0";
  // 127 bytes plus one of padding make 128, that is 16 whole blocks. One byte more is refused, as
  // the last check shows.
  japanese.path = std::string(127, 'p');
  japanese.name = "\xE8\xA6\x8B\xE7\xA9\x8D.doc";
  // The folder part uses backslashes here and slashes in the default upload; in both cases the
  // part after the last one has to match ks_fnm.
  japanese.fileName = "C:\\work\\" + japanese.name;
  japanese.keyType = "10";
  EXPECT_EQ(send(japanese), 200);
  const auto records = *server.store().records("secure");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "3.doc");
  EXPECT_EQ(records[1].name, japanese.name);
  std::string content;
  // The line break after the file's bytes belongs to the next delimiter and must not be stored.
  ASSERT_TRUE(qvserver::readWholeFile(server.store().contentPath("secure", records[0]), &content));
  EXPECT_EQ(content, "protected bytes");

  // An empty text still enciphers to one full block of padding. It must come back as an empty
  // string, which is distinct from nullopt, the answer for a bad field.
  EXPECT_EQ(qvserver::decipherField(encipher("", "k"), "k"), std::string());
  EXPECT_EQ(qvserver::decipherField("00", "k"), std::nullopt);  // not a whole block
  EXPECT_EQ(qvserver::decipherField(encipher(std::string(128, 'x'), "k"), "k"), std::nullopt);  // too long
}

}  // namespace
