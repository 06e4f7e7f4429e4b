/*
 * Checks the cipher exports and the small helpers beside them against published vectors, OpenSSL
 * and bad input. A test builds byte vectors, wraps them in KsByteSpan, calls the export and then
 * reads the length left in the output span. openssl() gives an independent Blowfish result and,
 * with padding off, ciphertext whose last plain byte the test can choose. encipher() wraps one
 * encryption so that whole vectors can be compared. The later tests cover the length prefix, hex
 * text, SHA-1 and the lookup by ordinal.
 */
#include "encbridge/KsEncCom.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const char* hex) {
  const QByteArray b = QByteArray::fromHex(hex);
  return Bytes(b.begin(), b.end());
}

// Repeatable test bytes, cut to 8 bits: with seed 1, byte 8 is 1 + 296 + 1 = 298, stored as 42.
Bytes pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 37 + (i >> 3));
  return b;
}

// The span points into b, so b must outlive it and must not be resized meanwhile. The separate
// length lets an output span start at 0 although its buffer has room, so a later length can only
// come from the call.
KsByteSpan span(Bytes& b, int32_t length) { return KsByteSpan{b.data(), length}; }
KsByteSpan span(Bytes& b) { return span(b, int32_t(b.size())); }

// Blowfish-ECB of OpenSSL (legacy provider), with or without PKCS #7 padding.
Bytes openssl(const Bytes& key, const Bytes& data, bool pad, bool encrypt = true) {
  // Static, so the providers are loaded once and serve every later call. Loading one provider
  // explicitly turns off OpenSSL's automatic fallback to the default one, which is why that is
  // loaded by hand too.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_TRUE(legacy && deflt);
  EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
  EXPECT_TRUE(bf);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  // The order matters: the first init sets only cipher and direction, then the key length is set,
  // and only the second init passes the key. With the key given at once, OpenSSL would read its
  // default of 16 bytes whatever the size of key.
  const bool ok = EVP_CipherInit_ex2(ctx, bf, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1 &&
                  EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EXPECT_TRUE(ok);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(bf);
  // Update and Final each report their own count; the sum cuts off the spare room. Five padded
  // bytes give n = 0 and tail = 8.
  out.resize(std::size_t(n + tail));
  return out;
}

// KS_Encription into a fresh buffer of the stated room.
Bytes encipher(Bytes plain, Bytes key) {
  // Padding adds 1 to 8 bytes, so 16 spare bytes are always enough.
  Bytes cipher(plain.size() + 16, 0xCC);
  KsByteSpan p = span(plain), k = span(key), c = span(cipher, 0);
  EXPECT_EQ(KS_Encription(&p, &k, &c), 1);
  // A negative length would become a huge size after the cast, so it is raised to 0 first.
  cipher.resize(std::size_t(std::max(c.length, 0)));
  return cipher;
}

}  // namespace

TEST(Cipher, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
      // Text keys of the algorithm's author.
      {"6162636465666768696a6b6c6d6e6f707172737475767778797a", "424c4f5746495348", "324ed0fef413a203"},
      {"57686f206973204a6f686e2047616c743f", "fedcba9876543210", "cc91732b8022f684"},
  };
  for (const Case& c : cases) {
    // One block enciphers on its own in ECB; a padding block follows it.
    const Bytes out = encipher(fromHex(c.plain), fromHex(c.key));
    // Eight bytes of data fill a block exactly, so PKCS #7 adds a whole block of padding: 8 + 8 =
    // 16. Only the first 8 bytes are compared with the vector.
    ASSERT_EQ(out.size(), 16u) << c.key;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), fromHex(c.cipher)) << c.key;
  }
}

TEST(Cipher, EqualsOpenSslWithPkcs7AndDeciphersBack) {
  // Blowfish is specified for keys up to 448 bits, which is 56 bytes. Plain lengths 0 to 40 reach
  // every remainder modulo 8, including the exact multiples that gain a full padding block.
  for (std::size_t keyLength = 1; keyLength <= 56; ++keyLength) {
    const Bytes key = pattern(keyLength, uint8_t(keyLength));
    for (std::size_t length = 0; length <= 40; ++length) {
      const Bytes plain = pattern(length, uint8_t(200 + length));
      const Bytes cipher = encipher(plain, key);
      ASSERT_EQ(cipher, openssl(key, plain, true)) << "key " << keyLength << " plain " << length;

      Bytes in = cipher, k = key, out(cipher.size(), 0xEE);
      KsByteSpan c = span(in), ks = span(k), p = span(out, 0);
      ASSERT_EQ(KS_Decryption(&c, &ks, &p), 1);
      // The output length excludes the padding, but the bytes behind it are written as zeros. For
      // 5 plain bytes the cipher has 8, p.length is 5 and out[5] to out[7] change from 0xEE to 0.
      ASSERT_EQ(p.length, int32_t(length));
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + long(length), out.end(), [](uint8_t b) { return b == 0; }))
          << "padding not cleared, key " << keyLength << " plain " << length;
    }
  }
}

TEST(Cipher, LengthsAndThePlainBufferStaysUntouched) {
  const Bytes key = pattern(16, 1);
  // The cipher length is (in / 8 + 1) * 8 with whole division: 7 gives 8, 8 gives 16 and 17 gives
  // 24. The 0xAB bytes behind the data would show padding being built in the caller's plain
  // buffer.
  for (const auto& [in, out] : {std::pair{0u, 8u}, {7u, 8u}, {8u, 16u}, {16u, 24u}, {17u, 24u}}) {
    Bytes plain = pattern(in, 9);
    plain.resize(in + 8, 0xAB);  // room after the data
    Bytes cipher(in + 16, 0), k = key;
    KsByteSpan p = span(plain, int32_t(in)), ks = span(k), c = span(cipher, 0);
    ASSERT_EQ(KS_Encription(&p, &ks, &c), 1);
    EXPECT_EQ(c.length, int32_t(out)) << in;
    EXPECT_EQ(p.length, int32_t(in));
    EXPECT_TRUE(std::all_of(plain.begin() + in, plain.end(), [](uint8_t b) { return b == 0xAB; }));
  }
}

// The key schedule mixes the key, repeated as needed, into 18 subkeys of 4 bytes, so 72 bytes are
// used at most. The 71-byte key must differ: its first byte, 5, then stands where the longer key
// has byte 71, which is 80.
TEST(Cipher, KeyBytesPast72AreIgnored) {
  const Bytes plain = pattern(20, 3);
  const Bytes longKey = pattern(90, 5);
  const Bytes first72(longKey.begin(), longKey.begin() + 72);
  EXPECT_EQ(encipher(plain, longKey), encipher(plain, first72));
  EXPECT_EQ(encipher(plain, first72), openssl(first72, plain, true));
  EXPECT_NE(encipher(plain, first72), encipher(plain, Bytes(longKey.begin(), longKey.begin() + 71)));
}

// Decryption does not report a wrong key; it returns 1 and takes the length from the last byte.
// Both plain texts are enciphered without padding, so that this byte can be chosen freely.
TEST(Cipher, WrongKeyTakesTheLastByteAsPadding) {
  const Bytes key = pattern(8, 7);
  struct Case {
    Bytes plain;  // what the cipher deciphers to, no padding check
    int32_t length;
  };
  Bytes big(8, 0x11);
  big[7] = 200;  // beyond the data: length 0
  Bytes three(24, 0x22);
  // The result length is never below zero: 8 - 200 becomes 0, while 24 - 16 gives 8. In both cases
  // out must still hold the full deciphered data.
  three[23] = 16;  // outside 1..8: nothing cleared, length 24 - 16
  for (const Case& c : {Case{big, 0}, Case{three, 8}}) {
    Bytes cipher = openssl(key, c.plain, false), k = key, out(cipher.size(), 0);
    KsByteSpan cs = span(cipher), ks = span(k), p = span(out, 0);
    ASSERT_EQ(KS_Decryption(&cs, &ks, &p), 1);
    EXPECT_EQ(p.length, c.length);
    EXPECT_EQ(out, c.plain);
  }
}

TEST(Cipher, BadSpansGiveZeroAndAnEmptyOutput) {
  Bytes data = pattern(16, 1), key = pattern(8, 2), out(64, 0x5A);
  KsByteSpan d = span(data), k = span(key), o = span(out, 99);
  KsByteSpan negative{data.data(), -1}, noKey{key.data(), 0}, nullData{nullptr, 8}, odd = span(data, 12);
  struct Case {
    const KsByteSpan* in;
    const KsByteSpan* key;
  };
  for (const Case& c : {Case{nullptr, &k}, Case{&d, nullptr}, Case{&negative, &k}, Case{&d, &noKey},
                        Case{&nullData, &k}, Case{&d, &negative}}) {
    // Set again before each call, so that the 0 checked afterwards must have been written by that
    // call.
    o.length = 99;
    EXPECT_EQ(KS_Encription(c.in, c.key, &o), 0);
    EXPECT_EQ(o.length, 0);
    o.length = 99;
    EXPECT_EQ(KS_Decryption(c.in, c.key, &o), 0);
    EXPECT_EQ(o.length, 0);
  }
  EXPECT_EQ(KS_Encription(&d, &k, nullptr), 0);
  EXPECT_EQ(KS_Decryption(&d, &k, nullptr), 0);
  KsByteSpan noOut{nullptr, 0};
  EXPECT_EQ(KS_Encription(&d, &k, &noOut), 0);
  // A cipher length that is not whole blocks is refused; nothing is written.
  o.length = 99;
  EXPECT_EQ(KS_Decryption(&odd, &k, &o), 0);
  EXPECT_EQ(o.length, 0);
  // Covers the failing calls above as well, since they all share this buffer.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
  // No cipher at all deciphers to nothing.
  KsByteSpan empty{nullptr, 0}, none{nullptr, 7};
  // An empty cipher needs no output memory, so null data is accepted here and the stale length 7
  // becomes 0.
  EXPECT_EQ(KS_Decryption(&empty, &k, &none), 1);
  EXPECT_EQ(none.length, 0);
}

TEST(Cipher, DecryptLengthPrefix) {
  int32_t length = -1;
  const uint8_t ok[] = {0x00, 0x00, 0x00, 0x18}, odd[] = {0x00, 0x00, 0x00, 0x19},
                huge[] = {0x80, 0x00, 0x00, 0x00}, big[] = {0x01, 0x02, 0x03, 0x08};
  // The prefix is read with the high byte first: 00 00 00 18 is 24. A length must also be a
  // multiple of 8, so 0x19 is refused while 0x01020308 passes.
  EXPECT_EQ(KS_GetDecryptLength(ok, &length), 1);
  EXPECT_EQ(length, 24);
  EXPECT_EQ(KS_GetDecryptLength(big, &length), 1);
  EXPECT_EQ(length, 0x01020308);
  length = -1;
  EXPECT_EQ(KS_GetDecryptLength(odd, &length), 0);
  EXPECT_EQ(KS_GetDecryptLength(huge, &length), 0);  // past the 32-bit signed range
  EXPECT_EQ(KS_GetDecryptLength(nullptr, &length), 0);
  EXPECT_EQ(KS_GetDecryptLength(ok, nullptr), 0);
  // A refused prefix leaves the caller's length as it was.
  EXPECT_EQ(length, -1);
}

TEST(Hex, BufferBoundary) {
  const uint8_t data[] = {0x0A, 0xFF};
  char text[8];
  std::fill(std::begin(text), std::end(text), 'x');
  // Two bytes need four digits and the terminator, so 5 is the smallest size that works. With 4,
  // the first byte and a terminator fit but the second byte does not.
  EXPECT_EQ(KS_BinaryToAscii(data, 2, text, 5), 1);
  EXPECT_STREQ(text, "0aff");
  EXPECT_EQ(text[5], 'x');  // nothing past textSize
  EXPECT_EQ(KS_BinaryToAscii(data, 2, text, 4), 0);
  EXPECT_STREQ(text, "0a");  // the bytes converted so far
  EXPECT_EQ(KS_BinaryToAscii(data, 0, text, 4), 1);
  EXPECT_STREQ(text, "");
  // A negative count is treated like zero and succeeds.
  EXPECT_EQ(KS_BinaryToAscii(data, -3, text, 4), 1);
  EXPECT_EQ(KS_BinaryToAscii(data, 2, text, 0), 0);
  EXPECT_EQ(KS_BinaryToAscii(data, 2, nullptr, 5), 0);
  EXPECT_EQ(KS_BinaryToAscii(nullptr, 2, text, 5), 0);
}

TEST(Hash, Sha1OfAbcAndBadInput) {
  uint8_t digest[20];
  int16_t length = -1;
  EXPECT_EQ(KS_CreateHash(reinterpret_cast<const uint8_t*>("abc"), 3, digest, &length), 1);
  ASSERT_EQ(length, 20);
  // Twenty digest bytes make 40 digits, plus the terminator.
  char text[41];
  EXPECT_EQ(KS_BinaryToAscii(digest, length, text, sizeof text), 1);
  EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");

  // A null pointer with size 0 is the empty message and has a valid digest; with size 3 it is an
  // error.
  EXPECT_EQ(KS_CreateHash(nullptr, 0, digest, &length), 1);
  ASSERT_EQ(length, 20);
  EXPECT_EQ(KS_BinaryToAscii(digest, length, text, sizeof text), 1);
  EXPECT_STREQ(text, "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  // Failures keep the digest and report length 0.
  std::fill(std::begin(digest), std::end(digest), uint8_t(0x77));
  for (const auto& [data, size] : {std::pair{reinterpret_cast<const uint8_t*>("abc"), int16_t(-1)},
                                   std::pair{static_cast<const uint8_t*>(nullptr), int16_t(3)}}) {
    length = -1;
    // The return value stays 1 for bad data, so a caller has to look at the length to see the
    // failure. Only a null length pointer, which leaves nowhere to report it, returns 0.
    EXPECT_EQ(KS_CreateHash(data, size, digest, &length), 1);
    EXPECT_EQ(length, 0);
  }
  EXPECT_TRUE(std::all_of(std::begin(digest), std::end(digest), [](uint8_t b) { return b == 0x77; }));
  EXPECT_EQ(KS_CreateHash(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, &length), 1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(KS_CreateHash(reinterpret_cast<const uint8_t*>("abc"), 3, digest, nullptr), 0);
}

TEST(Ordinals, ResolveToTheExports) {
  EXPECT_EQ(KsEncComByOrdinal(1), reinterpret_cast<void*>(&KS_Encription));
  EXPECT_EQ(KsEncComByOrdinal(5), reinterpret_cast<void*>(&KS_CreateHash));
  EXPECT_EQ(KsEncComByOrdinal(7), reinterpret_cast<void*>(&KS_GetKeyTypeNum));
  EXPECT_EQ(KsEncComByOrdinal(10), reinterpret_cast<void*>(&KS_GetKsVersion));
  EXPECT_EQ(KsEncComByOrdinal(18), reinterpret_cast<void*>(&KS_FreeMerxLibrary));
  // Covers the gaps in the table and the values just outside both ends.
  for (int32_t ordinal : {0, 8, 9, 19, -1}) EXPECT_EQ(KsEncComByOrdinal(ordinal), nullptr) << ordinal;
  EXPECT_STREQ(KsEncComExportName(13), "KS_SearchVaultryFiles");
}
