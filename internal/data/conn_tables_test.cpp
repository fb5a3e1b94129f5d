// The Windows table layouts as bytes: a Windows sampler hands them over unchanged.
#include "data/conn_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vantorel::data {
namespace {

// Builds a little-endian byte image of a Windows table: a row count, then fixed-size rows.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u32(uint32_t v) {
    // Low byte first, so 3 becomes 03 00 00 00 and 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // A port field: two big-endian bytes, two unused.
  Bytes& port(uint16_t p) {
    // The 0xAA 0xBB filler is nonzero, so a parser that read the unused half would give the wrong
    // port.
    b.insert(b.end(), {uint8_t(p >> 8), uint8_t(p), 0xAA, 0xBB});
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  // Gives 2001:db8::last by default: four prefix bytes, eleven zeros at offsets 4 to 14, then
  // last, for 16 bytes.
  Bytes& v6(uint8_t last, uint8_t first = 0x20) {
    // Byte by byte: GCC 12 misreads a 16-byte insert into a growing vector as an overflow.
    for (uint8_t x : {first, uint8_t(0x01), uint8_t(0x0d), uint8_t(0xb8)}) b.push_back(x);
    for (int i = 4; i < 15; ++i) b.push_back(0);
    b.push_back(last);
    return *this;
  }
};

TEST(WinTables, TCPStates) {
  const struct {
    uint32_t state;
    const char* text;
  } cases[] = {{1, "CLOSED"},  {2, "LISTEN"},    {3, "SYN"},        {4, "SYN-RCV"},
               {5, "ESTAB"},   {6, "FIN-WAIT"},  {7, "FIN-WAIT"},   {8, "CLOSE-WAIT"},
               {9, "CLOSING"}, {10, "LAST-ACK"}, {11, "TIME-WAIT"}, {12, "?"},
               {0, "?"},       {0xFFFFFFFF, "?"}};
  // Streaming the raw state labels a failure, since 6 and 7 share "FIN-WAIT" and the unknown codes
  // all share "?".
  for (const auto& c : cases) EXPECT_EQ(winTCPState(c.state), c.text) << c.state;
}

TEST(WinTables, TCP4Rows) {
  Bytes t;
  t.u32(3);
  // Each row is state, local address, local port, remote address, remote port and PID: six 4-byte
  // fields, 24 bytes.
  t.u32(5).raw({192, 168, 1, 2}).port(443).raw({8, 8, 4, 4}).port(51000).u32(1234);
  // The local port is written raw as 0x01 0xBB, big-endian 443, to check the byte order apart from
  // port().
  t.u32(2).raw({0, 0, 0, 0}).raw({0x01, 0xBB, 0, 0}).raw({0, 0, 0, 0}).port(0).u32(4);
  // A PID of 0x01020304 checks that the four PID bytes are read little-endian.
  t.u32(7).raw({127, 0, 0, 1}).port(80).raw({127, 0, 0, 1}).port(9000).u32(0x01020304);
  const auto rows = parseTCP4(t.b);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].Established);
  EXPECT_FALSE(rows[0].Listen);
  EXPECT_EQ(rows[0].State, "ESTAB");
  EXPECT_EQ(endpointString(rows[0].Local), "192.168.1.2:443");
  EXPECT_EQ(endpointString(rows[0].Remote), "8.8.4.4:51000");
  EXPECT_EQ(rows[0].PID, 1234u);
  EXPECT_FALSE(rows[0].Bytes);
  EXPECT_TRUE(rows[1].Listen);
  EXPECT_EQ(rows[1].Local.port, 443);  // 0x01 0xBB
  EXPECT_EQ(rows[2].State, "FIN-WAIT");
  EXPECT_EQ(rows[2].PID, 0x01020304u);
  EXPECT_FALSE(rows[2].UDP);

  // The count says 3 but only 2 rows follow: nothing.
  t.b.resize(4 + 2 * 24);
  // The buffer was cut to the header plus two 24-byte rows, so a count of 3 overruns it and the
  // whole table is rejected, not just the missing row.
  EXPECT_TRUE(parseTCP4(t.b).empty());
}

TEST(WinTables, TCP6RowsCarryNoZone) {
  Bytes t;
  // The u32 after each address (7 and 9) never shows in the endpoint strings, and state 5 maps to
  // "ESTAB".
  t.u32(1).v6(1).u32(7).port(8443).v6(2).u32(9).port(60000).u32(5).u32(77);
  const auto rows = parseTCP6(t.b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(endpointString(rows[0].Local), "[2001:db8::1]:8443");
  EXPECT_EQ(endpointString(rows[0].Remote), "[2001:db8::2]:60000");
  EXPECT_EQ(rows[0].State, "ESTAB");
  EXPECT_EQ(rows[0].PID, 77u);
}

TEST(WinTables, UDPRows) {
  Bytes u4;
  // UDP4 rows hold only address, port and PID, 12 bytes each.
  u4.u32(2).raw({0, 0, 0, 0}).port(53).u32(10).raw({10, 0, 0, 1}).port(5353).u32(11);
  const auto r4 = parseUDP4(u4.b);
  ASSERT_EQ(r4.size(), 2u);
  EXPECT_TRUE(r4[1].UDP);
  EXPECT_EQ(r4[1].State, "UDP");
  EXPECT_EQ(endpointString(r4[1].Local), "10.0.0.1:5353");
  // A UDP row has no remote end, so Remote keeps an invalid address and port 0.
  EXPECT_FALSE(r4[1].Remote.addr.valid());
  EXPECT_EQ(r4[1].Remote.port, 0);
  EXPECT_EQ(r4[1].PID, 11u);

  Bytes u6;
  // UDP6 rows are address, a u32, port and PID: 28 bytes.
  u6.u32(1).v6(3).u32(1).port(546).u32(12);
  const auto r6 = parseUDP6(u6.b);
  ASSERT_EQ(r6.size(), 1u);
  EXPECT_EQ(endpointString(r6[0].Local), "[2001:db8::3]:546");
  EXPECT_EQ(r6[0].PID, 12u);
}

TEST(WinTables, TruncatedOrHugeCountsYieldNothing) {
  // Covers an empty buffer, a header under 4 bytes, a huge count over 12 bytes, and a count of 1
  // with only 3 row bytes.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {1, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
      {1, 0, 0, 0, 1, 2, 3},
  };
  for (const auto& b : bad) {
    EXPECT_TRUE(parseTCP4(b).empty());
    EXPECT_TRUE(parseTCP6(b).empty());
    EXPECT_TRUE(parseUDP4(b).empty());
    EXPECT_TRUE(parseUDP6(b).empty());
  }
  const std::vector<uint8_t> none = {0, 0, 0, 0};
  // A zero count with no rows also yields an empty result.
  EXPECT_TRUE(parseUDP4(none).empty());
}

TEST(IPAddr, FormsAndOrder) {
  auto m = IPAddr::Parse("::FFFF:192.0.2.1");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->is4in6());
  EXPECT_EQ(m->unmap(), IPAddr::V4(192, 0, 2, 1));
  EXPECT_EQ(IPAddr::Parse("2001:0DB8:0000:0000:0000:0000:0000:0001")->String(), "2001:db8::1");
  EXPECT_FALSE(IPAddr::Parse("1.2.3"));
  // A zone suffix is rejected.
  EXPECT_FALSE(IPAddr::Parse("fe80::1%eth0"));
  EXPECT_FALSE(IPAddr::Parse(""));
  EXPECT_TRUE(IPAddr::Parse("::1")->isLoopback());
  EXPECT_TRUE(IPAddr::V4(127, 9, 9, 9).isLoopback());
  EXPECT_TRUE(IPAddr::Parse("::")->isUnspecified());
  EXPECT_TRUE(IPAddr::V4(239, 1, 1, 1).isMulticast());
  EXPECT_TRUE(IPAddr::Parse("ff02::1")->isMulticast());
  // Invalid, then IPv4, then IPv6; then by value.
  EXPECT_LT(IPAddr(), IPAddr::V4(0, 0, 0, 0));
  // The family ranks before the value, so the largest IPv4 address sorts below the smallest IPv6
  // one.
  EXPECT_LT(IPAddr::V4(255, 255, 255, 255), *IPAddr::Parse("::"));
  EXPECT_LT(IPAddr::V4(9, 0, 0, 0), IPAddr::V4(10, 0, 0, 0));
}

}  // namespace
}  // namespace vantorel::data
