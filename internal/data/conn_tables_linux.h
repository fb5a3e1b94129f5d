// The Linux readers of the socket tables that the tests and fuzz targets reach directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/conn_tables.h"

namespace vantorel::data::linuxnet {

// The texts of the kernel's TCP state numbers, in the Windows tables' words.
std::string_view tcpState(uint32_t state);

// One line of /proc/net/{tcp,tcp6,udp,udp6}: hexadecimal addresses in host-order words, no
// counters. nullopt for the header and malformed lines.
std::optional<sockRow> parseProcNetLine(std::string_view line, bool udp, bool v6);
std::vector<sockRow> parseProcNet(std::string_view text, bool udp, bool v6);

// One datagram of a sock_diag dump reply, checked message by message and attribute by
// attribute. Failed covers error replies and any truncated or malformed message.
enum class DiagStep { More, Done, Failed };
struct DiagWalk {
  std::vector<sockRow> rows;
  // A reply carried tcp_info too short for the byte counters (an old kernel).
  bool shortInfo = false;
};
DiagStep walkDiag(std::span<const uint8_t> datagram, bool udp, uint32_t seq, DiagWalk& out);

// Socket inode → process id for the wanted inodes (inode → the socket's user), from the
// /proc/<pid>/fd links of processes of that user only; the first process found wins, and the
// walk ends when every wanted inode has its owner.
std::unordered_map<uint64_t, uint32_t> socketOwners(
    const std::string& proc, const std::unordered_map<uint64_t, uint32_t>& wanted);

}  // namespace vantorel::data::linuxnet
