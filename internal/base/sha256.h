// SHA-256 for file verification and picture names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);

// Lower-case hexadecimal of the first n bytes of a digest (all 32 when n is larger).
std::string HexDigest(const Sha256Digest& d, size_t n = 32);

}  // namespace vantorel::base
