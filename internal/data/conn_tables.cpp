/*
 * Splits fixed-layout socket tables, each a little-endian 4-byte row count followed by packed
 * rows, into sockRow values. tableRows checks the count against the buffer and cuts out row views.
 * Each parser reads its fields at fixed offsets and hands them to tcpRow or udpRow.
 */
#include "data/conn_tables.h"

#include <cstring>

namespace vantorel::data {
namespace {

uint32_t le32(const uint8_t* p) {
  // Little-endian: bytes 01 00 00 00 give 1.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The first two bytes of the 4-byte field, big-endian.
uint16_t winPort(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }

IPAddr addr4(const uint8_t* p) { return IPAddr::V4(p); }
IPAddr addr16(const uint8_t* p) { return IPAddr::V6(p); }

// The rows of a table, or none when the count claims more than the bytes hold. The size is
// computed in 64 bits so no count can wrap it.
std::vector<std::span<const uint8_t>> tableRows(std::span<const uint8_t> t, size_t rowSize) {
  std::vector<std::span<const uint8_t>> out;
  if (t.size() < 4) return out;
  const uint64_t count = le32(t.data());
  // With count 3 and rowSize 24 the table needs 4 + 72 = 76 bytes, so a 75-byte table gives no
  // rows. Even count 0xFFFFFFFF times 56 fits in 64 bits.
  if (4 + count * uint64_t(rowSize) > t.size()) return out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) out.push_back(t.subspan(4 + i * rowSize, rowSize));
  return out;
}

// The Listen and Established flags test the same numbers that winTCPState names LISTEN (2) and
// ESTAB (5).
sockRow tcpRow(uint32_t state, Endpoint local, Endpoint remote, uint32_t pid) {
  sockRow r;
  r.State = std::string(winTCPState(state));
  r.Listen = state == 2;
  r.Established = state == 5;
  r.Local = local;
  r.Remote = remote;
  r.PID = pid;
  return r;
}

// In, Out and Bytes keep their defaults, because these tables carry no byte counters.
sockRow udpRow(Endpoint local, uint32_t pid) {
  sockRow r;
  r.UDP = true;
  r.State = "UDP";
  r.Local = local;
  r.PID = pid;
  return r;
}

}  // namespace

std::string_view winTCPState(uint32_t state) {
  // States 6 and 7 share FIN-WAIT, and 0 or anything above 11 gives "?".
  switch (state) {
    case 1:
      return "CLOSED";
    case 2:
      return "LISTEN";
    case 3:
      return "SYN";
    case 4:
      return "SYN-RCV";
    case 5:
      return "ESTAB";
    case 6:
    case 7:
      return "FIN-WAIT";
    case 8:
      return "CLOSE-WAIT";
    case 9:
      return "CLOSING";
    case 10:
      return "LAST-ACK";
    case 11:
      return "TIME-WAIT";
    default:
      return "?";
  }
}

std::vector<sockRow> parseTCP4(std::span<const uint8_t> table) {
  std::vector<sockRow> out;
  // Each 24-byte row holds state, local address, local port, remote address, remote port and pid,
  // at offsets 0, 4, 8, 12, 16 and 20.
  for (auto r : tableRows(table, 24)) {
    const uint8_t* p = r.data();
    out.push_back(tcpRow(le32(p), {addr4(p + 4), winPort(p + 8)}, {addr4(p + 12), winPort(p + 16)},
                         le32(p + 20)));
  }
  return out;
}

std::vector<sockRow> parseTCP6(std::span<const uint8_t> table) {
  std::vector<sockRow> out;
  // Each 56-byte row holds the local address at 0, the remote address at 24, the state at 48 and
  // the pid at 52.
  for (auto r : tableRows(table, 56)) {
    const uint8_t* p = r.data();
    // The scope ids at 16 and 40 are left out: addresses carry no zone.
    out.push_back(tcpRow(le32(p + 48), {addr16(p), winPort(p + 20)},
                         {addr16(p + 24), winPort(p + 44)}, le32(p + 52)));
  }
  return out;
}

std::vector<sockRow> parseUDP4(std::span<const uint8_t> table) {
  std::vector<sockRow> out;
  // Each 12-byte row holds the address at 0, the port at 4 and the pid at 8.
  for (auto r : tableRows(table, 12)) {
    const uint8_t* p = r.data();
    out.push_back(udpRow({addr4(p), winPort(p + 4)}, le32(p + 8)));
  }
  return out;
}

std::vector<sockRow> parseUDP6(std::span<const uint8_t> table) {
  std::vector<sockRow> out;
  // Each 28-byte row holds the address at 0, the port at 20 and the pid at 24.
  for (auto r : tableRows(table, 28)) {
    const uint8_t* p = r.data();
    out.push_back(udpRow({addr16(p), winPort(p + 20)}, le32(p + 24)));
  }
  return out;
}

}  // namespace vantorel::data
