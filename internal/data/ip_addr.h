// A small IP address and endpoint type for the socket tables and the network watch: IPv4 or
// IPv6 without zone, or the invalid address. Ordered by family (invalid, IPv4, IPv6), then value.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::data {

class IPAddr {
 public:
  enum class Family : uint8_t { Invalid = 0, V4 = 1, V6 = 2 };

  IPAddr() = default;  // the invalid address
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Bytes in network order.
  static IPAddr V4(const uint8_t* b4);
  static IPAddr V6(const uint8_t* b16);
  // Dotted IPv4 or any IPv6 text (no zone); nullopt otherwise.
  static std::optional<IPAddr> Parse(std::string_view text);

  Family family() const { return family_; }
  bool valid() const { return family_ != Family::Invalid; }
  bool is4() const { return family_ == Family::V4; }
  bool is6() const { return family_ == Family::V6; }
  // ::ffff:a.b.c.d
  bool is4in6() const;
  // An IPv4-mapped IPv6 address as IPv4; every other address as it is.
  IPAddr unmap() const;

  bool isLoopback() const;
  bool isUnspecified() const;
  bool isMulticast() const;

  // The standard text form (dotted IPv4, compressed lower-case IPv6); "invalid IP" for the
  // invalid address.
  std::string String() const;
  // Network order; an IPv4 address uses the first 4 bytes.
  const std::array<uint8_t, 16>& bytes() const { return b_; }

  auto operator<=>(const IPAddr&) const = default;
  bool operator==(const IPAddr&) const = default;

 private:
  Family family_ = Family::Invalid;
  std::array<uint8_t, 16> b_{};
};

struct Endpoint {
  IPAddr addr;
  uint16_t port = 0;

  auto operator<=>(const Endpoint&) const = default;
  bool operator==(const Endpoint&) const = default;
};

// "a.b.c.d:port" or "[v6]:port", the address in its standard form.
std::string endpointString(const Endpoint& e);

}  // namespace vantorel::data
