// The chunked body reader on its own: framing, limits and the room of extensions and trailer,
// each case fed whole and one byte at a time.
#include "api/chunked.h"

#include <gtest/gtest.h>

namespace vantorel::api {
namespace {

// What readAll reports: the status (0 when the body ended, -1 when the input ran out first, else
// the reader's Status), the data collected, the bytes taken and Cut.
struct outcome {
  int status = 0;  // 0: the body ended
  std::string body;
  size_t used = 0;  // bytes taken
  bool cut = false;
};

// Feeds in pieces of at most step bytes. Each call starts at the bytes taken so far, so a short
// take shows up in used, and substr clamps the last piece to what is left.
outcome readAll(std::string_view in, size_t step, uint64_t limit, size_t room, bool cut = false) {
  chunkedReader r(limit, room, cut);
  outcome o;
  // The loop stops at Done, so anything after the body is neither fed nor counted in used.
  while (o.used < in.size() && !r.Done() && !r.Failed()) {
    o.used += r.Feed(in.substr(o.used, step), o.body);
  }
  o.cut = r.Cut();
  if (r.Failed()) o.status = r.Status();
  // The input ran out before the last LF or any failure.
  if (!r.Done() && !r.Failed()) o.status = -1;  // wants more
  return o;
}

TEST(Chunked, FramingLimitsAndRoom) {
  const std::string full = "3E8\r\n" + std::string(1000, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string in;
    int status;
    std::string body;
    bool cut = false;  // read with cut set: the body is cut at the limit, not refused
    // What Cut() must answer afterwards.
    bool wasCut = false;
  } cases[] = {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 0, "abcde"},
      {"upper-case hex, extensions, trailer",
       "A;x=1;y=\"q\"\r\n0123456789\r\n0;z\r\nX-T: 1\r\n\r\n", 0, "0123456789"},
      {"blanks before an extension", "1 ;x\r\na\r\n0\r\n\r\n", 0, "a"},
      {"sixteen digits", "0000000000000001\r\na\r\n0\r\n\r\n", 0, "a"},
      {"not ended", "3\r\nabc\r\n", -1, "abc"},
      {"negative size", "-1\r\na\r\n0\r\n\r\n", 400, ""},
      {"0x prefix", "0x2\r\nab\r\n0\r\n\r\n", 400, ""},
      {"41 digits", std::string(40, '0') + "1\r\na\r\n0\r\n\r\n", 400, ""},
      {"no digits", "\r\n", 400, ""},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", 400, "ab"},
      {"bare LF after a size", "2\nab\r\n0\r\n\r\n", 400, ""},
      {"control byte in an extension", "1;\x01\r\na\r\n0\r\n\r\n", 400, ""},
      {"trailer without a colon", "0\r\nnocolon\r\n\r\n", 400, ""},
      {"folded trailer", "0\r\nA: 1\r\n 2\r\n\r\n", 400, ""},
      {"data past the limit", "400\r\n", 413, ""},
      {"extensions past the room", "1;" + std::string(200, 'x') + "\r\na\r\n0\r\n\r\n", 400, ""},
      {"one trailer field past the room", "0\r\nX: " + std::string(200, 'y') + "\r\n\r\n", 431, ""},
      {"small trailer fields past the room",
       "0\r\n" +
           [] {
             std::string t;
             // Each field is small, but forty lines of six bytes, 240 in all, pass the room of 100
             // only together.
             for (int i = 0; i < 40; ++i) t += "A: b\r\n";
             return t;
           }() +
           "\r\n",
       431, ""},
      {"a chunk past the limit, cut", "400\r\n" + std::string(1024, 'a') + "\r\n0\r\n\r\n", 0,
       std::string(1000, 'a'), true, true},
      {"a chunk after the limit, cut", full + "1\r\nb\r\n0\r\n\r\n", 0, std::string(1000, 'a'),
       true, true},
      {"the limit exactly, with cut", full + "0\r\n\r\n", 0, std::string(1000, 'a'), true, false},
      {"framing after the limit, cut", full + "zz\r\n", 400, std::string(1000, 'a'), true},
  };
  for (const auto& c : cases) {
    // Each case runs twice, once whole and once a byte at a time. Both runs must agree, so no
    // result may depend on where the pieces split.
    for (size_t step : {c.in.size(), size_t(1)}) {
      // The limit is 1000 data bytes and the room is 100 bytes for extensions and trailer.
      auto o = readAll(c.in, step, 1000, 100, c.cut);
      EXPECT_EQ(o.status, c.status) << c.name << " step " << step;
      EXPECT_EQ(o.body, c.body) << c.name << " step " << step;
      EXPECT_EQ(o.cut, c.wasCut) << c.name << " step " << step;
    }
  }
}

// What follows a finished body is the next request's and stays untaken.
TEST(Chunked, StopsAtTheEndOfTheBody) {
  const std::string next = "GET / HTTP/1.1\r\n\r\n";
  const std::string in = "1\r\na\r\n0\r\n\r\n" + next;
  for (size_t step : {in.size(), size_t(1)}) {
    auto o = readAll(in, step, 1000, 100);
    EXPECT_EQ(o.status, 0);
    // The bytes left untaken must be exactly the next request, so Feed stops right after the
    // body's last LF.
    EXPECT_EQ(in.substr(o.used), next) << step;
  }
}

}  // namespace
}  // namespace vantorel::api
