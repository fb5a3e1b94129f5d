// One side of a loopback TCP connection as the kernel shows it, looked up by its ports through
// sock_diag: the kernel finds that one socket, so the look-up costs the same however many
// sockets the machine has open (a scan of /proc/net/tcp grows with them).
#pragma once

#include <cstdint>
#include <optional>

namespace vantorel::testutil {

struct TcpSide {
  bool open = false;    // established
  bool held = false;    // a process still has the socket (the kernel keeps a closed one a while)
  uint64_t unread = 0;  // received, not read by its process yet
  uint64_t unsent = 0;  // written, not acknowledged by the peer yet
};

// The side 127.0.0.1:local of the connection with 127.0.0.1:remote (IPv4); nullopt when there
// is no such socket or the kernel cannot be asked.
std::optional<TcpSide> LoopbackTcpSide(int local, int remote);

}  // namespace vantorel::testutil
