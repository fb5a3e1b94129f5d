#include "base/sha256.h"

#include <openssl/evp.h>

namespace vantorel::base {

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

std::string HexDigest(const Sha256Digest& d, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (n > d.size()) n = d.size();
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

}  // namespace vantorel::base
