/*
 * Hashes data in one OpenSSL EVP_Digest call and formats up to 32 digest bytes as lower-case hex.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <algorithm>

#include "base/text.h"

namespace vantorel::base {

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

std::string HexDigest(const Sha256Digest& d, size_t n) {
  return HexLower(d.data(), std::min(n, d.size()));
}

}  // namespace vantorel::base
