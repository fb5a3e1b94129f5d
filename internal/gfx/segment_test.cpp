/*
 * Tests the segment kind's helpers and drawing: SegmentValue clamps both levels, ParseSegment
 * reads blanks, signs, missing sides and junk leniently and round-trips every level pair, and
 * SegmentY maps levels to heights. A golden sheet pins the look, and a final check shows two
 * neighbouring tiles meet at the same row.
 */
#include "gfx/segment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::Sheet;
using testing::Text;

TEST(Segment, ValueText) {
  struct Case {
    int a, b;
    std::string want;
  };
  // 12 is clamped to 9 and -1 to 0.
  const Case cases[] = {{3, 12, "3,9"}, {-1, 4, "0,4"}, {0, 9, "0,9"}, {9, 0, "9,0"}};
  for (const Case& c : cases) EXPECT_EQ(SegmentValue(c.a, c.b), c.want);
}

TEST(Segment, Parse) {
  struct Case {
    std::string text;
    int a, b;
  };
  // "3.5,2" gives 0 on the left because the side must be a whole integer; the huge numbers
  // saturate and then clamp to 9 and 0.
  const Case cases[] = {
      {"3,5", 3, 5},   {"  2 ,\t7  ", 2, 7},
      {"4", 4, 0},     {"", 0, 0},
      {"12,-4", 9, 0}, {"4,7,9", 4, 0},  // the right side "7,9" is no number
      {"+3,-0", 3, 0}, {"x,5", 0, 5},
      {",", 0, 0},     {"5,", 5, 0},
      {"3.5,2", 0, 2}, {"99999999999999999999999,-99999999999999999999999", 9, 0},
      {"-,+", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSegment(c.text), std::make_pair(c.a, c.b)) << '"' << c.text << '"';
  }
  // Every clamped value text must parse back to the same pair.
  for (int a = 0; a <= 9; ++a) {
    for (int b = 0; b <= 9; ++b) EXPECT_EQ(ParseSegment(SegmentValue(a, b)), std::make_pair(a, b));
  }
}

TEST(Segment, LevelHeight) {
  // (1 - 9/9) × 69 + 7 = 7; level 0 gives 69 + 7 = 76; level 3 at h = 101 gives (6/9) × 90 + 7 =
  // 67.
  EXPECT_DOUBLE_EQ(SegmentY(9, 80), 7);
  EXPECT_DOUBLE_EQ(SegmentY(0, 80), 76);
  EXPECT_DOUBLE_EQ(SegmentY(3, 101), 67);
}

Spec segment(bool end = false, std::string color = "") {
  Spec s;
  s.Kind = "segment";
  s.End = end;
  s.Color = std::move(color);
  return s;
}

TEST(Segment, Golden) {
  EXPECT_TRUE(golden::Matches(
      Sheet({Render(80, 80, segment(), Text("0,9")), Render(80, 80, segment(true), Text("0,9")),
             Render(80, 80, segment(), Value{}),
             Render(80, 80, segment(false, "#F472B6"), Text("2,5")),
             Render(80, 80, segment(true, "#F472B6"), Text("5,3")),
             Render(80, 80, segment(false, "nope"), Text("7,7"))}),
      "segment_keys"));
}

// Neighbours join: the brightest row of the shared edge is the same on both sides.
TEST(Segment, NeighboursMeet) {
  const Image left = Render(88, 88, segment(), Text("2,5"));
  const Image right = Render(88, 88, segment(), Text("5,3"));
  auto brightest = [](const Image& img, int x) {
    int best = 0, row = -1;
    for (int y = 0; y < img.h; ++y) {
      const uint8_t* p = img.At(x, y);
      if (p[0] + p[1] + p[2] > best) {
        best = p[0] + p[1] + p[2];
        row = y;
      }
    }
    return row;
  };
  // Without End the line reaches the full width, so the left tile's last column and the right
  // tile's first both sit at level 5.
  EXPECT_EQ(brightest(left, 87), brightest(right, 0));
  // SegmentY(5, 88) = (4/9) × 77 + 7 ≈ 41.2, truncated to row 41.
  EXPECT_EQ(brightest(right, 0), int(SegmentY(5, 88)));
}

}  // namespace
}  // namespace vantorel::gfx
