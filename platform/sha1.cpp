/*
 * Hashes a buffer in one EVP call.
 */
#include "platform/sha1.h"

#include <openssl/evp.h>

namespace qv {

std::optional<Sha1Digest> sha1(const void* data, std::size_t size) {
  if (!data && size > 0) return std::nullopt;
  // Gives EVP_Digest a valid address when data is null and size is 0.
  static const unsigned char kEmpty = 0;
  Sha1Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data ? data : &kEmpty, size, digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace qv
