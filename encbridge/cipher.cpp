// Block cipher, digest and hex encoding exports.

#include "encbridge/KsEncCom.h"
#include "encbridge/blowfish.h"
#include "platform/sha1.h"

#include <cstring>

namespace {

constexpr int32_t kBlock = ks::Blowfish::kBlock;

// A span that can be read: not null, length not negative, data present when
// the length is positive.
bool readable(const KsByteSpan* s) { return s && s->length >= 0 && (s->data || s->length == 0); }

}  // namespace

// Encrypts each block independently under the key and always appends padding. The cipher buffer
// must hold the plain length rounded down to a multiple of 8, plus 8, since its length field is
// written but not read.
extern "C" int32_t KS_Encription(const KsByteSpan* plain, const KsByteSpan* key, KsByteSpan* cipher) {
  if (!cipher) return 0;
  // The upper bound on the plain length keeps whole + kBlock within int32_t.
  if (!readable(plain) || !readable(key) || key->length < 1 || !cipher->data ||
      plain->length > INT32_MAX - kBlock) {
    cipher->length = 0;
    return 0;
  }
  const ks::Blowfish bf(key->data, static_cast<std::size_t>(key->length));
  const int32_t whole = plain->length - plain->length % kBlock;
  for (int32_t i = 0; i < whole; i += kBlock) bf.encryptBlock(plain->data + i, cipher->data + i);
  // The last block carries the padding; it is built here rather than in the
  // caller's plain buffer.
  const int32_t rest = plain->length - whole;
  // From 1 to 8, and also the value of every padding byte: 13 plain bytes leave rest 5, fill 3 and
  // 16 cipher bytes; 16 leave rest 0, fill 8 and 24.
  const uint8_t fill = static_cast<uint8_t>(kBlock - rest);
  uint8_t last[kBlock];
  if (rest > 0) std::memcpy(last, plain->data + whole, static_cast<std::size_t>(rest));
  std::memset(last + rest, fill, fill);
  bf.encryptBlock(last, cipher->data + whole);
  cipher->length = whole + kBlock;
  return 1;
}

extern "C" int32_t KS_Decryption(const KsByteSpan* cipher, const KsByteSpan* key, KsByteSpan* plain) {
  if (!plain) return 0;
  if (!readable(cipher) || !readable(key) || key->length < 1 || cipher->length % kBlock != 0 ||
      (!plain->data && cipher->length > 0)) {
    plain->length = 0;
    return 0;
  }
  // Returns before the padding step, which would read index -1.
  if (cipher->length == 0) {
    plain->length = 0;
    return 1;
  }
  const ks::Blowfish bf(key->data, static_cast<std::size_t>(key->length));
  for (int32_t i = 0; i < cipher->length; i += kBlock) bf.decryptBlock(cipher->data + i, plain->data + i);
  // The last byte tells how much padding to drop: 16 bytes ending in 3 give length 13, with the
  // three dropped bytes zeroed.
  const uint8_t pad = plain->data[cipher->length - 1];
  if (pad >= 1 && pad <= kBlock) std::memset(plain->data + cipher->length - pad, 0, pad);
  plain->length = cipher->length > pad ? cipher->length - pad : 0;
  return 1;
}

extern "C" int32_t KS_GetDecryptLength(const uint8_t* data, int32_t* length) {
  if (!data || !length) return 0;
  const uint32_t n = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
  // Whole blocks only, zero included; on failure *length keeps its old value.
  if (n % kBlock != 0 || n > uint32_t(INT32_MAX)) return 0;
  *length = static_cast<int32_t>(n);
  return 1;
}

extern "C" int32_t KS_BinaryToAscii(const uint8_t* data, int32_t dataLength, char* text, int32_t textSize) {
  if (!text || textSize < 1) return 0;
  std::memset(text, 0, static_cast<std::size_t>(textSize));
  if (dataLength < 1) return 1;
  if (!data) return 0;
  static const char kDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < dataLength; ++i) {
    const int64_t used = int64_t(i) * 2;
    // Room for two digits and the final zero: 3 bytes need 7 chars. When space runs out, the
    // digits written so far stay, zero-terminated by the memset above.
    if (used + 3 > textSize) return 0;
    text[used] = kDigits[data[i] >> 4];
    text[used + 1] = kDigits[data[i] & 0xf];
  }
  return 1;
}

// The result is 0 only for a null digestLength; otherwise a *digestLength of 0 tells the caller
// that no digest was written.
extern "C" int32_t KS_CreateHash(const uint8_t* data, int16_t dataLength, uint8_t* digest,
                                 int16_t* digestLength) {
  if (!digestLength) return 0;
  *digestLength = 0;
  if (!digest || dataLength < 0) return 1;
  const auto value = qv::sha1(data, static_cast<std::size_t>(dataLength));
  if (!value) return 1;
  std::memcpy(digest, value->data(), value->size());
  *digestLength = static_cast<int16_t>(value->size());
  return 1;
}
