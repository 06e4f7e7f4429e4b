/*
 * Expands a key into the P-array and S-boxes once, in the constructor, then encrypts or decrypts
 * single 8-byte blocks from those tables. Both directions read a block as two big-endian 32-bit
 * halves, run them through 16 rounds built on f, and write them back. The tables are only read
 * after construction, so one object serves any number of blocks; padding is left to the caller.
 */
#include "encbridge/blowfish.h"

#include <algorithm>
#include <cstring>

namespace ks {

namespace {

#include "encbridge/blowfish_tables.inc"

uint32_t load32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void store32(uint32_t v, uint8_t* b) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

}  // namespace

Blowfish::Blowfish(const uint8_t* key, std::size_t keyLength) {
  std::memcpy(p_, kInitP, sizeof p_);
  std::memcpy(s_[0], kInitS0, sizeof s_[0]);
  std::memcpy(s_[1], kInitS1, sizeof s_[1]);
  std::memcpy(s_[2], kInitS2, sizeof s_[2]);
  std::memcpy(s_[3], kInitS3, sizeof s_[3]);

  keyLength = std::min(keyLength, kMaxKey);
  std::size_t k = 0;
  for (uint32_t& p : p_) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      word = word << 8 | key[k];
      // The key repeats cyclically: 5 bytes k0 to k4 give the words k0 k1 k2 k3, then k4 k0 k1 k2.
      k = (k + 1) % keyLength;
    }
    p ^= word;
  }

  uint32_t l = 0, r = 0;
  for (std::size_t i = 0; i < 18; i += 2) {
    // Each pass encrypts the previous result with the entries replaced so far, so the order, p_
    // before s_, must stay.
    encrypt(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_)
    for (std::size_t i = 0; i < 256; i += 2) {
      encrypt(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

uint32_t Blowfish::f(uint32_t x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
}

// Two rounds per step, so the halves never swap places.
void Blowfish::encrypt(uint32_t& l, uint32_t& r) const {
  uint32_t a = l, b = r;
  for (int i = 0; i < 16; i += 2) {
    a ^= p_[i];
    b ^= f(a);
    b ^= p_[i + 1];
    a ^= f(b);
  }
  l = b ^ p_[17];
  r = a ^ p_[16];
}

void Blowfish::encryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]) const {
  uint32_t l = load32(in), r = load32(in + 4);
  encrypt(l, r);
  store32(l, out);
  store32(r, out + 4);
}

void Blowfish::decryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]) const {
  uint32_t a = load32(in), b = load32(in + 4);
  // The rounds of encrypt with p_ taken backwards, 17 down to 2; entries 0 and 1 go into the
  // output halves.
  for (int i = 17; i > 1; i -= 2) {
    a ^= p_[i];
    b ^= f(a);
    b ^= p_[i - 1];
    a ^= f(b);
  }
  store32(b ^ p_[0], out);
  store32(a ^ p_[1], out + 4);
}

}  // namespace ks
