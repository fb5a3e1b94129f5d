/*
 * Checks the limits NewNowPlaying applies, the exact JSON of a record, and that Truncate counts
 * characters rather than bytes.
 */
#include "proto/now_playing.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "proto/frames.h"

namespace vantorel::proto {
namespace {

TEST(NowPlayingTest, LimitsAndRecord) {
  std::string e3 = "\xE2\x82\xAC";  // a three-byte character
  std::string t64;
  for (int i = 0; i < 64; ++i) t64 += e3;
  // The title is 64 three-byte characters, 192 bytes, so it fits whole; the artist has 65 and
  // loses one; -5 becomes 0 while a duration of 1 stays.
  auto np = NewNowPlaying("", t64, std::string(65, 'a'), std::string(64, 'b'), -5,
                          std::string(100, 's'), 1, false);
  EXPECT_EQ(np.state, "Unknown");
  EXPECT_EQ(np.title, t64);
  EXPECT_EQ(np.artist, std::string(64, 'a'));
  EXPECT_EQ(np.album, std::string(64, 'b'));
  EXPECT_EQ(np.pos, 0);
  EXPECT_EQ(np.dur, 1);
  EXPECT_EQ(np.source.size(), 100u);
  EXPECT_EQ(np.art, "");
  // The source is sent whole: 100 characters of four bytes.
  std::string s100;
  for (int i = 0; i < 100; ++i) s100 += "\xF0\x9D\x84\x9E";
  EXPECT_EQ(NewNowPlaying("Playing", "t", "a", "b", 1, s100, 2, false).source, s100);

  auto small = NewNowPlaying("Playing", "<Song> & more", "A", "B", 61, "Player", 200, true);
  EXPECT_EQ(Marshal(small.ToJSON()),
            R"({"cmd":1231,"state":"Playing","title":"<Song> & more","artist":"A","album":"B",)"
            R"("pos":61,"dur":200,"source":"Player","art":"cover.bin"})");
}

TEST(NowPlayingTest, TruncateCountsInvalidBytes) {
  EXPECT_EQ(Truncate("abc", 3), "abc");
  EXPECT_EQ(Truncate("a\xff", 2), "a\xff");  // short enough: unchanged, invalid byte kept
  // Three characters against a limit of two, so it is cut, and the lone 0xFF is re-encoded as
  // U+FFFD, bytes EF BF BD.
  EXPECT_EQ(Truncate("a\xff"
                     "bc",
                     2),
            "a\xEF\xBF\xBD");
  EXPECT_EQ(Truncate("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace vantorel::proto
