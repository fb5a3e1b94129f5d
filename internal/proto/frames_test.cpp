/*
 * Tests the frame codec through its public calls: header checks and their order, the largest
 * accepted payload, payloads read in small uneven pieces across both the string and mapped paths,
 * the serial frame builders, JSON output, reply parsing and name checks. Most tests are tables of
 * inputs with the exact error text or fields expected, so a change to a message or a limit shows
 * up here.
 */
#include "proto/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/json.h"

namespace vantorel::proto {
namespace {

// Unlike QtlvEncode, it takes any magic and version and a length that need not match what follows,
// so bad headers can be forged.
std::string header(const char* magic, uint8_t version, uint8_t type, uint32_t len) {
  std::string h(magic, 4);
  h.push_back(static_cast<char>(version));
  h.push_back(static_cast<char>(type));
  h.push_back(0);
  h.push_back(0);
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  return h;
}

// A reader that counts how many bytes were taken, to show nothing of a refused payload is read.
class CountingReader : public base::StringReader {
 public:
  using StringReader::StringReader;
};

TEST(Qtlv, ReadChecksInOrder) {
  struct Case {
    std::string bytes;
    const char* err;
  };
  // The third case has bad magic, a bad version and a huge length, yet only the magic error shows,
  // which fixes magic as the first check; five bytes is a cut header, and the last case declares
  // 10 bytes but carries 2.
  const Case cases[] = {
      {header("VLTQ", 1, kEvent, 2) + "{}", "invalid QTLV magic"},
      {header("QTLV", 2, kEvent, 2) + "{}", "unsupported QTLV version 2"},
      {header("VLTQ", 2, kEvent, 0xFFFFFFFF), "invalid QTLV magic"},
      {header("QTLV", 1, kEvent, 33'554'433), "QTLV payload too large (33554433 bytes)"},
      {std::string("QTLV\x01", 5), "unexpected EOF"},
      {"", "EOF"},
      {header("QTLV", 1, kEvent, 10) + "{}", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    CountingReader r(c.bytes);
    auto f = QtlvRead(r);
    ASSERT_FALSE(f) << c.err;
    EXPECT_EQ(f.error().What(), c.err);
  }
  // A refused length stops right after the header.
  CountingReader big(header("QTLV", 1, kEvent, 33'554'433) + "payload");
  ASSERT_FALSE(QtlvRead(big));
  EXPECT_EQ(big.Consumed(), kQtlvHeaderSize);
}

TEST(Qtlv, LargestPayloadReadsAndEncodeRoundTrips) {
  // Exactly the limit is accepted, one byte more is refused above; this goes through the unpooled
  // large path.
  std::string payload(kQtlvMaxPayload, 'x');
  base::StringReader r(header("QTLV", 1, kResponse, kQtlvMaxPayload) + payload);
  auto f = QtlvRead(r);
  ASSERT_TRUE(f) << f.error().What();
  EXPECT_EQ(f->type, kResponse);
  EXPECT_EQ(f->payload.size(), kQtlvMaxPayload);

  std::string empty = QtlvEncode(kHello, "");
  ASSERT_EQ(empty.size(), 14u);
  EXPECT_EQ(empty, header("QTLV", 1, kHello, 2) + "{}");
  base::StringReader r2(QtlvEncode(kError, R"({"a":1})"));
  auto back = QtlvRead(r2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, kError);
  EXPECT_EQ(back->payload, R"({"a":1})");
}

// A reader that hands out at most n bytes a read, as a socket does.
class PieceReader : public base::Reader {
 public:
  PieceReader(std::string data, size_t n) : data_(std::move(data)), n_(n) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // Each read is capped at n_ bytes and at what is left.
    n = std::min({n, n_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buf);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t n_;
  size_t at_ = 0;
};

// Payloads on both sides of the size read whole, in pieces that do not line up with the reads:
// each comes back byte for byte, and its room is asked for step by step, never ahead of a read.
TEST(Qtlv, PayloadsGrowAsTheyComeAndKeepEveryByte) {
  // 1 byte, exactly the small limit (string path), one past it (mapped path), and just over 5 MiB,
  // which makes the mapped buffer grow many times and ends off a chunk boundary.
  for (const size_t size :
       {size_t(1), kQtlvSmallPayload, kQtlvSmallPayload + 1, size_t(5 << 20) + 3}) {
    SCOPED_TRACE(size);
    std::string payload(size, '\0');
    // A pattern that shifts every 4093 bytes, so a byte stored at a wrong offset differs from the
    // one expected.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + i / 4093);
    // 7001-byte pieces never line up with 64 KiB chunks, so every chunk takes several reads.
    PieceReader r(payload, 7001);
    std::vector<size_t> asked;
    auto p = QtlvReadPayload(r, uint32_t(size), [&](size_t n) {
      asked.push_back(n);
      return base::Ok();
    });
    ASSERT_TRUE(p) << p.error().What();
    EXPECT_TRUE(p->View() == payload);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), size);
    for (size_t i = 0; i < asked.size(); ++i) {
      // The i-th request is at most i+1 chunks, so room is asked one chunk at a time and never for
      // the whole length up front.
      EXPECT_LE(asked[i], (i + 1) * 64 * 1024);
    }
    EXPECT_TRUE(std::move(*p).Str() == payload);
  }
  // A refusal of room ends the read with its error; so does a payload that stops short.
  base::StringReader refused(std::string(200 * 1024, 'x'));
  // The first request, 65536, passes; the second, 131072, is refused.
  auto p = QtlvReadPayload(refused, 200 * 1024, [](size_t n) -> base::Status {
    if (n > 64 * 1024) return base::Fail("no room");
    return base::Ok();
  });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().What(), "no room");
  base::StringReader shortOne(std::string(100 * 1024, 'x'));
  // Declares 32 MiB but holds only 100 KiB, so the read reaches the end in the middle of the
  // payload.
  auto s = QtlvReadPayload(shortOne, 32u << 20);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().What(), "unexpected EOF");
}

TEST(SerialFrames, TvqCusPcs) {
  auto t = Tvq(std::string(255, 'a'));
  ASSERT_TRUE(t);
  // Three prefix bytes, one length byte and 255 command bytes.
  EXPECT_EQ(t->size(), 259u);
  EXPECT_EQ(static_cast<uint8_t>((*t)[3]), 255);
  auto t2 = Tvq(std::string(256, 'a'));
  ASSERT_FALSE(t2);
  EXPECT_EQ(t2.error().What(), "tvq command too long (256 bytes)");
  EXPECT_EQ(*Tvq("e"), std::string("tvq\x01"
                                   "e",
                                   5));

  EXPECT_TRUE(Cus(std::string(2048, 'x')));
  EXPECT_EQ(Cus(std::string(2049, 'x')).error().What(), "cus payload is 2049 bytes, max 2048");
  EXPECT_EQ(Cus("").error().What(), "empty payload");
  EXPECT_EQ(Cus(std::string("a\0b", 3)).error().What(), "cus payload contains a NUL byte");
  auto c = Cus(std::string(300, 'x'));
  ASSERT_TRUE(c);
  // 300 is 0x012C, high byte first.
  EXPECT_EQ(c->substr(0, 5), std::string("cus\x01\x2C", 5));
  EXPECT_TRUE(Pcs(std::string(65535, 'x')));
  EXPECT_EQ(Pcs(std::string(65536, 'x')).error().What(), "pcs payload is 65536 bytes, max 65535");
  EXPECT_EQ(ChangeProfile(3), "93.0");
  EXPECT_EQ(ChangeProfile(12), "912.0");
}

TEST(SerialFrames, MarshalHasNoHtmlEscapingOrLineFeed) {
  std::string m = Marshal(base::json::Value("<>&"));
  EXPECT_EQ(m, "\"<>&\"");
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(Marshal(base::json::Value("<b>&")), "\"<b>&\"");
}

TEST(Replies, Parse) {
  struct Case {
    std::string line;
    bool ok;
    char code;
    const char* value;
    int64_t key, state;
    const char* raw;
  };
  // Raw keeps the trailing space of "e= 6 " but loses CR, LF and NULs; the key lines show blanks
  // before a number and text after it being ignored, and twenty 9s overflowing.
  const Case cases[] = {
      {"v=41\r\n", true, 'v', "41", 0, 0, "v=41"},
      {"e= 6 ", true, 'e', "6", 0, 0, "e= 6 "},
      {std::string("f=ABC\0\0", 7), true, 'f', "ABC", 0, 0, "f=ABC"},
      {"=x", false, 0, "", 0, 0, "=x"},
      {"tvq.k.3.1", true, 'k', "", 3, 1, "tvq.k.3.1"},
      {"junk tvq.k. -2x.+7.more.parts\n", true, 'k', "", -2, 7, "junk tvq.k. -2x.+7.more.parts"},
      {"tvq.x.3.1", false, 0, "", 0, 0, "tvq.x.3.1"},
      {"tvq.k.3", false, 0, "", 0, 0, "tvq.k.3"},
      {"tvq.k.a.1", false, 0, "", 0, 0, "tvq.k.a.1"},
      {"tvq.k.99999999999999999999.1", false, 0, "", 0, 0, "tvq.k.99999999999999999999.1"},
      {"hello", false, 0, "", 0, 0, "hello"},
  };
  for (const auto& c : cases) {
    Reply r;
    EXPECT_EQ(ParseReply(c.line, r), c.ok) << c.line;
    EXPECT_EQ(r.Raw, c.raw);
    if (!c.ok) continue;
    EXPECT_EQ(r.Code, c.code) << c.line;
    EXPECT_EQ(r.Value, c.value) << c.line;
    EXPECT_EQ(r.Key, c.key) << c.line;
    EXPECT_EQ(r.State, c.state) << c.line;
  }
}

TEST(Names, SafePNGName) {
  for (const char* good : {"a.png", "cover_01.b.png", "X-1.png"})
    EXPECT_TRUE(SafePNGName(good)) << good;
  for (const char* bad : {".png", "-a.png", "a..b.png", "a b.png", "A.PNG", "a/b.png", "ab.pn"}) {
    EXPECT_FALSE(SafePNGName(bad)) << bad;
  }
  // 63 + 4 = 67 bytes, the longest accepted name; 68 fails.
  EXPECT_TRUE(SafePNGName(std::string(63, 'a') + ".png"));
  EXPECT_FALSE(SafePNGName(std::string(64, 'a') + ".png"));
  EXPECT_FALSE(safeName("abcd"));
  EXPECT_TRUE(safeName("abcde"));
}

}  // namespace
}  // namespace vantorel::proto
