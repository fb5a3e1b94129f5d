// The Linux side of the extra system values that the tests reach directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"

namespace vantorel::data {

// An ICMP echo with an 8-byte payload "vantorel" and a 1.5 s time-out.
class pinger {
 public:
  // The resolver gives the first IPv4 address of a host in network order, 0 when none; by
  // default the system's.
  using Resolve = std::function<uint32_t(const std::string& host)>;
  explicit pinger(base::Clock& clock, Resolve resolve = nullptr);
  ~pinger();
  pinger(const pinger&) = delete;
  pinger& operator=(const pinger&) = delete;
  // No socket could be opened: every ping fails.
  bool open() const { return fd_ >= 0; }
  std::optional<double> ping(const std::string& host);

 private:
  base::Clock& clock_;
  Resolve resolve_;
  int fd_ = -1;
  bool raw_ = false;
  uint32_t ip_ = 0;  // network order; 0 when none
  std::string host_;
  base::WallTime at_{};
  uint16_t seq_ = 0;
};

}  // namespace vantorel::data
