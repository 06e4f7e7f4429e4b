#pragma once
// Blowfish with the published key schedule (16 rounds, P-array and S-boxes
// from the hexadecimal digits of pi), 64-bit blocks in big-endian halves.

#include <cstddef>
#include <cstdint>

namespace ks {

class Blowfish {
 public:
  static constexpr std::size_t kBlock = 8;
  static constexpr std::size_t kMaxKey = 72;

  // keyLength >= 1; bytes past the first 72 are ignored.
  Blowfish(const uint8_t* key, std::size_t keyLength);

  void encryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]) const;
  void decryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]) const;

 private:
  uint32_t f(uint32_t x) const;
  void encrypt(uint32_t& l, uint32_t& r) const;

  uint32_t p_[18];
  uint32_t s_[4][256];
};

}  // namespace ks
