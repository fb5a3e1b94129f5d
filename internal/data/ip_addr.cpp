/*
 * Builds IPAddr values from network-order bytes or from text through inet_pton, answers class
 * questions on the byte buffer, and formats back through inet_ntop. An IPv4 address fills only the
 * first 4 bytes, so each check reads 4 or 16 bytes according to the family.
 */
#include "data/ip_addr.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>

namespace vantorel::data {

IPAddr IPAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t v[4] = {a, b, c, d};
  return V4(v);
}

IPAddr IPAddr::V4(const uint8_t* b4) {
  IPAddr r;
  r.family_ = Family::V4;
  std::memcpy(r.b_.data(), b4, 4);
  return r;
}

IPAddr IPAddr::V6(const uint8_t* b16) {
  IPAddr r;
  r.family_ = Family::V6;
  std::memcpy(r.b_.data(), b16, 16);
  return r;
}

std::optional<IPAddr> IPAddr::Parse(std::string_view text) {
  // Text longer than 63 bytes is rejected before the copy, which inet_pton needs for its
  // terminating NUL.
  if (text.empty() || text.size() > 63) return std::nullopt;
  const std::string s(text);
  uint8_t buf[16];
  if (s.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, s.c_str(), buf) == 1) return V4(buf);
    return std::nullopt;
  }
  if (::inet_pton(AF_INET6, s.c_str(), buf) == 1) return V6(buf);
  return std::nullopt;
}

bool IPAddr::is4in6() const {
  if (!is6()) return false;
  for (int i = 0; i < 10; ++i) {
    if (b_[i] != 0) return false;
  }
  return b_[10] == 0xff && b_[11] == 0xff;
}

IPAddr IPAddr::unmap() const { return is4in6() ? V4(b_.data() + 12) : *this; }

bool IPAddr::isLoopback() const {
  if (is4()) return b_[0] == 127;
  if (!is6()) return false;
  for (int i = 0; i < 15; ++i) {
    if (b_[i] != 0) return false;
  }
  return b_[15] == 1;
}

bool IPAddr::isUnspecified() const {
  if (!valid()) return false;
  const int n = is4() ? 4 : 16;
  for (int i = 0; i < n; ++i) {
    if (b_[i] != 0) return false;
  }
  return true;
}

bool IPAddr::isMulticast() const {
  // IPv4 needs 224 to 239 in the first byte; IPv6 needs ff in the first byte.
  if (is4()) return (b_[0] & 0xf0) == 0xe0;
  return is6() && b_[0] == 0xff;
}

std::string IPAddr::String() const {
  char buf[INET6_ADDRSTRLEN];
  // Returns empty text when inet_ntop fails.
  if (is4()) return ::inet_ntop(AF_INET, b_.data(), buf, sizeof buf) ? buf : "";
  if (is6()) return ::inet_ntop(AF_INET6, b_.data(), buf, sizeof buf) ? buf : "";
  return "invalid IP";
}

std::string endpointString(const Endpoint& e) {
  if (e.addr.is6()) return "[" + e.addr.String() + "]:" + std::to_string(e.port);
  return e.addr.String() + ":" + std::to_string(e.port);
}

}  // namespace vantorel::data
