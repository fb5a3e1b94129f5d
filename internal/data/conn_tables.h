// The socket tables: every TCP and UDP socket of the machine with its owning process, for IPv4
// and IPv6, with per-connection byte counters where the system gives them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "data/ip_addr.h"

namespace vantorel::data {

// One socket.
struct sockRow {
  bool UDP = false;
  bool Listen = false;
  bool Established = false;
  std::string State;  // "UDP" for UDP sockets
  Endpoint Local;
  Endpoint Remote;           // the invalid address with port 0 for UDP sockets
  uint32_t PID = 0;          // 0 when the owner is unknown
  uint64_t In = 0, Out = 0;  // cumulative bytes received and sent
  bool Bytes = false;        // In and Out were read
  uint64_t Inode = 0;        // the socket's inode where the system has one; 0 otherwise
  uint32_t UID = 0;          // the user the socket belongs to, where the system tells
  // Where the system names a socket exactly (Linux's socket dump): its interface and cookie; 0
  // otherwise.
  uint32_t Iface = 0;
  uint64_t Cookie = 0;
};

// What one sample returns.
struct netSample {
  std::vector<sockRow> rows;
  std::map<uint32_t, std::string> names;  // process id → name
  bool bytes = false;                     // per-connection byte counters are available
};

// Used by one task only; no lock.
class netSampler {
 public:
  virtual ~netSampler() = default;
  virtual void close() = 0;
  // Never fails: a table that cannot be read gives no rows. Sockets that no process holds
  // (TIME-WAIT, pending handshakes) may be left out: they never have an owner.
  virtual netSample sample() = 0;
};

struct NetSamplerOptions {
  std::string proc = "/proc";
  // false reads /proc/net/{tcp,tcp6,udp,udp6} only, as when the kernel refuses the dump.
  bool netlink = true;
  base::Clock* clock = nullptr;  // the 30 s refresh rule; nullptr is the system clock
};

std::unique_ptr<netSampler> newNetSampler(const NetSamplerOptions& o = {});

// The texts of the TCP state numbers of the Windows tables; "?" for unknown numbers.
std::string_view winTCPState(uint32_t state);

// The Windows owner-pid tables (a 4-byte entry count, then the rows). A table shorter than its
// count says yields no rows at all.
std::vector<sockRow> parseTCP4(std::span<const uint8_t> table);
std::vector<sockRow> parseTCP6(std::span<const uint8_t> table);
std::vector<sockRow> parseUDP4(std::span<const uint8_t> table);
std::vector<sockRow> parseUDP6(std::span<const uint8_t> table);

}  // namespace vantorel::data
