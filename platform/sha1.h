#pragma once
// SHA-1 digests (OpenSSL EVP).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

using Sha1Digest = std::array<uint8_t, 20>;

// The digest of size bytes at data (data may be null when size is 0).
// Nothing when the digest cannot be computed.
std::optional<Sha1Digest> sha1(const void* data, std::size_t size);

}  // namespace qv
