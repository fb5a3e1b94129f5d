/*
 * Feeds chunk lists through one LineSplitter and compares the lines it hands out, covering splits
 * across reads, trimming, empty lines, flushing and a line longer than the cap.
 */
#include "device/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::device {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, bool flush = false) {
  LineSplitter s;
  std::vector<std::string> out;
  auto on = [&](std::string_view l) { out.emplace_back(l); };
  for (const auto& c : chunks) s.Feed(c, on);
  if (flush) s.Flush(on);
  return out;
}

TEST(LineSplitter, Table) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    V chunks;
    bool flush;
    V want;
  };
  const Row rows[] = {
      {"one line", {"v=41\r\n"}, false, {"v=41"}},
      {"split across reads", {"e", "=6\r", "\nf=A", "B\n"}, false, {"e=6", "f=AB"}},
      {"trailing zeros and carriage returns", {std::string("n=3\r\r\0\0\n", 9)}, false, {"n=3"}},
      {"empty lines skipped", {"\n\r\n\n", "x\n"}, false, {"x"}},
      {"no line feed yet", {"v=4"}, false, {}},
      {"flushed at the end", {"v=4"}, true, {"v=4"}},
      {"inner zero kept", {std::string("a\0b\n", 4)}, false, {std::string("a\0b", 3)}},
  };
  for (const auto& r : rows) EXPECT_EQ(split(r.chunks, r.flush), r.want) << r.name;
}

TEST(LineSplitter, CapsALineThatNeverEnds) {
  LineSplitter s;
  std::vector<std::string> out;
  auto on = [&](std::string_view l) { out.emplace_back(l); };
  const std::string chunk(10'000, 'a');
  // Twenty 10,000-byte chunks make 200,000 bytes with no line feed, about three times kMaxLine.
  for (int i = 0; i < 20; ++i) {
    s.Feed(chunk, on);
    EXPECT_LE(s.Pending(), LineSplitter::kMaxLine);
  }
  EXPECT_TRUE(s.TakeOverflow());
  EXPECT_FALSE(s.TakeOverflow());
  // "tail" still belongs to the capped line, so it is dropped without raising overflow again, and
  // the delivered line is exactly kMaxLine bytes.
  s.Feed("tail\nv=1\n", on);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), LineSplitter::kMaxLine);
  EXPECT_EQ(out[1], "v=1");
  EXPECT_FALSE(s.TakeOverflow());
}

}  // namespace
}  // namespace vantorel::device
