#include "gfx/monkey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/palette.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::IsColor;
using testing::NearRGB;

constexpr double kRad = std::numbers::pi / 180;

// The poses in the order the display engine prepares them.
const std::vector<std::string> kPoses = {"idle",    "swingl", "swingr", "blink", "wave",
                                         "scratch", "eat",    "happy",  "love",  "dance",
                                         "sleep",   "sad",    "hungry", "yawn"};

Image monkey(int w, int h, const std::string& pose, const std::string& bg = "", bool card = false) {
  Spec s;
  s.Kind = "monkey";
  s.Bg = bg;
  s.Card = card;
  return Render(w, h, s, testing::Text(pose));
}

Image jungle(int w, int h, double min, double max = 0) {
  Spec s;
  s.Kind = "jungle";
  s.Min = min;
  s.Max = max;
  return Render(w, h, s, Value{});
}

TEST(Monkey, PoseGolden) {
  std::vector<std::vector<Image>> tall(2), cell(2);
  for (size_t i = 0; i < kPoses.size(); ++i) {
    tall[i / 7].push_back(monkey(118, 190, kPoses[i]));
    cell[i / 7].push_back(monkey(104, 188, kPoses[i], "#0B1020"));
  }
  EXPECT_TRUE(golden::Matches(testsheet::Sheet(tall), "monkey_poses"));
  EXPECT_TRUE(golden::Matches(testsheet::Sheet(cell), "monkey_cell"));
  // A tall picture with rope and leaves, still and swinging, and the card behind a still pose.
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({{monkey(118, 380, "idle"), monkey(118, 380, "swingr"),
                         monkey(118, 380, "dance", "#12301A"), monkey(140, 260, "love", "", true),
                         monkey(140, 260, "happy", "", true)}}),
      "monkey_rope"));
}

TEST(Monkey, Fit) {
  struct Case {
    double w, h, angle;
    double s, ox, d, f;
    size_t leaves;
  };
  const double swung = std::asin(std::sin(7 * kRad) * 0.5) / kRad;  // about 3.49
  const Case cases[] = {
      {118, 190, 7, 1, 7, 0, 7, 0},  // fills the picture: no rope, full swing
      {480, 320, 7, 320.0 / 190, 240 - 52 * 320.0 / 190, 0, 7, 0},
      {118, 380, 7, 1, 7, 190, swung, 2},  // rope above, the swing shortened
      {118, 380, -4, 1, 7, 190, -std::asin(std::sin(4 * kRad) * 0.5) / kRad, 2},
      {118, 380, 0, 1, 7, 190, 0, 2},
      {118, 200, 3, 1, 7, 10, std::asin(std::sin(3 * kRad) * 0.95) / kRad, 0},  // rope, no leaves
  };
  for (const Case& c : cases) {
    const MonkeyFit f = FitMonkey(c.w, c.h, c.angle);
    EXPECT_NEAR(f.s, c.s, 1e-12) << c.w << "x" << c.h;
    EXPECT_NEAR(f.ox, c.ox, 1e-9) << c.w << "x" << c.h;
    EXPECT_NEAR(f.d, c.d, 1e-9) << c.w << "x" << c.h;
    EXPECT_NEAR(f.f, c.f, 1e-9) << c.w << "x" << c.h;
    EXPECT_EQ(f.leaves.size(), c.leaves) << c.w << "x" << c.h;
    EXPECT_EQ(f.rope.empty(), c.d == 0) << c.w << "x" << c.h;
  }
  EXPECT_NEAR(swung, 3.49, 0.005);

  // 118 × 380: the rope runs down the centre line x = 59 to y = 192, two units into the
  // monkey's box; leaves at 66.5 and 142.5.
  const MonkeyFit f = FitMonkey(118, 380, 0);
  ASSERT_FALSE(f.rope.empty());
  EXPECT_DOUBLE_EQ(f.cx, 59);
  EXPECT_DOUBLE_EQ(f.rope.front().X, 59);
  EXPECT_DOUBLE_EQ(f.rope.front().Y, 0);
  EXPECT_DOUBLE_EQ(f.rope.back().X, 59);
  EXPECT_DOUBLE_EQ(f.rope.back().Y, 192);
  EXPECT_NEAR(f.rope[1].X, 59 + 1.2 * std::sin(6.0 / 23), 1e-12);
  ASSERT_EQ(f.leaves.size(), 2u);
  EXPECT_DOUBLE_EQ(f.leaves[0], 66.5);
  EXPECT_DOUBLE_EQ(f.leaves[1], 142.5);
}

// Where the rope crosses a row of the swung picture, from the rope's own curve turned clockwise
// by f about its top.
double ropeX(double cx, double f, double row) {
  const double cf = std::cos(f * kRad), sf = std::sin(f * kRad);
  double Y = row;
  for (int i = 0; i < 20; ++i) {
    const double delta = 1.2 * std::sin(Y / 23);
    Y = (row - delta * sf) / cf;
  }
  return cx + 1.2 * std::sin(Y / 23) * cf - Y * sf;
}

// The green-weighted centre of a row between two columns.
double greenCentre(const Image& img, int row, int x0, int x1) {
  double sum = 0, weight = 0;
  for (int x = x0; x < x1; ++x) {
    const double g = img.At(x, row)[1];
    sum += g * (x + 0.5);
    weight += g;
  }
  return sum / weight;
}

TEST(Monkey, SwingTurnsThePictureAboutTheRopeTop) {
  const Image still = monkey(118, 380, "idle");
  const Image right = monkey(118, 380, "swingr");  // turns clockwise: the rope leans left
  const Image left = monkey(118, 380, "swingl");
  const double f = std::asin(std::sin(7 * kRad) * 0.5) / kRad;
  for (int row : {155, 170, 185}) {
    EXPECT_NEAR(greenCentre(still, row, 40, 80), ropeX(59, 0, row + 0.5), 0.2) << row;
    EXPECT_NEAR(greenCentre(right, row, 30, 80), ropeX(59, f, row + 0.5), 0.3) << row;
    EXPECT_NEAR(greenCentre(left, row, 40, 90), ropeX(59, -f, row + 0.5), 0.3) << row;
  }
  // Pixels swung in from outside show the background; a swinging pose drops the card.
  const RGB bg = Hex("#334455", black);
  const Image swung = monkey(118, 190, "swingr", "#334455", true);
  EXPECT_TRUE(IsColor(swung.At(117, 189), bg, 0));
  EXPECT_TRUE(IsColor(swung.At(0, 0), bg, 0));
  const Image still_card = monkey(118, 190, "blink", "#334455", true);
  EXPECT_FALSE(IsColor(still_card.At(4, 60), bg, 0));
}

TEST(Monkey, PoseNamesAreExact) {
  const Image idle = monkey(104, 188, "idle");
  for (const char* name : {"Happy", "happy ", "", "nonsense", "IDLE"}) {
    EXPECT_TRUE(testing::SamePixels(monkey(104, 188, name), idle)) << '"' << name << '"';
  }
  EXPECT_FALSE(testing::SamePixels(monkey(104, 188, "happy"), idle));
  // Every pose draws its own picture.
  std::vector<Image> all;
  for (const std::string& p : kPoses) all.push_back(monkey(104, 188, p));
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      EXPECT_FALSE(testing::SamePixels(all[i], all[j])) << kPoses[i] << " " << kPoses[j];
    }
  }
}

// At s = 1 and origin (0, 0) the head is the circle (50, 96) of radius 23.5 with a 1.3 rim:
// 26.5 to 73.5 across its middle. Row 110 lies below the ears and above the body.
TEST(Monkey, HeadAtUnitScale) {
  Canvas c = NewCanvas(104, 190, black);
  paintMonkey(c, 1, 0, 0, monkeyPoses().at("idle"));
  const Image img = c.Image();
  const RGB fur = Mix(furLight, furDark, (110.5 - 60) / 120);
  const uint8_t bg[3] = {0, 0, 0};
  EXPECT_TRUE(NearRGB(img.At(28, 110), bg, 0));  // hypot(21.5, 14.5) = 25.9: outside the rim
  EXPECT_TRUE(NearRGB(img.At(71, 110), bg, 0));
  EXPECT_TRUE(IsColor(img.At(30, 110), ink));  // 24.3 out: on the rim
  EXPECT_TRUE(IsColor(img.At(69, 110), ink));
  EXPECT_TRUE(IsColor(img.At(33, 110), fur));  // 22.0 out: fur
  EXPECT_TRUE(IsColor(img.At(66, 110), fur));

  // The same drawing at twice the scale, moved by (10, 20).
  Canvas big = NewCanvas(230, 400, black);
  paintMonkey(big, 2, 10, 20, monkeyPoses().at("idle"));
  const Image bimg = big.Image();
  EXPECT_TRUE(IsColor(bimg.At(10 + 2 * 30, 20 + 2 * 110), ink, 2));
  EXPECT_TRUE(IsColor(bimg.At(10 + 2 * 33, 20 + 2 * 110),
                      Mix(furLight, furDark, (220.5 / 2 - 60) / 120), 2));
  EXPECT_TRUE(NearRGB(bimg.At(10 + 2 * 27, 20 + 2 * 110), bg, 0));
}

TEST(Monkey, Shapes) {
  const double inf = std::numeric_limits<double>::infinity();
  // The ellipse is exact on circles.
  EXPECT_DOUBLE_EQ(sdEllipse(0, 0, 5, 5)(8, 0), 3);
  EXPECT_DOUBLE_EQ(sdEllipse(0, 0, 4, 2)(0, 0), -2);
  EXPECT_DOUBLE_EQ(sdEllipse(0, 0, 4, 2)(4, 0), 0);
  EXPECT_DOUBLE_EQ(sdEllipse(0, 0, 4, 2)(0, 2), 0);
  EXPECT_EQ(sdEllipse(0, 0, 0, 2)(0, 0), inf);

  // A leaf from (0, 0) to (10, 0), 2 thick on each side: tips on the ends, 2 out at the middle.
  const Shape leaf = sdLeaf(0, 0, 10, 0, 2);
  EXPECT_NEAR(leaf(0, 0), 0, 1e-12);
  EXPECT_NEAR(leaf(10, 0), 0, 1e-12);
  EXPECT_NEAR(leaf(5, 2), 0, 1e-12);
  EXPECT_NEAR(leaf(5, -2), 0, 1e-12);
  EXPECT_NEAR(leaf(5, 0), -2, 1e-12);
  EXPECT_GT(leaf(5, 3), 0);
  EXPECT_GT(leaf(-1, 0), 0);
  // Degenerate leaves are nothing rather than NaN.
  for (const Shape& s : {sdLeaf(3, 3, 3, 3, 2), sdLeaf(0, 0, 10, 0, 0), sdLeaf(0, 0, 10, 0, -1)}) {
    EXPECT_EQ(s(3, 3), inf);
  }
  EXPECT_TRUE(hasExtra({"zz", "tear"}, "tear"));
  EXPECT_FALSE(hasExtra({"zz", "tear"}, "Tear"));
  EXPECT_FALSE(hasExtra({}, "zz"));
}

TEST(Jungle, Golden) {
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet(
          {{jungle(480, 18, 62.0 / 480)}, {jungle(480, 40, 0.5)}, {jungle(100, 20, 0)}}),
      "jungle"));
}

TEST(Jungle, LeafWalk) {
  struct Case {
    double w, rx;
    std::vector<double> spots;
    std::vector<double> skipped;
  };
  const Case cases[] = {
      {480, 240, {14, 37, 69, 110, 133, 165, 206, 229, 261, 302, 325, 357, 398, 421, 453}, {229}},
      {480, 0, {14, 37, 69, 110, 133, 165, 206, 229, 261, 302, 325, 357, 398, 421, 453}, {14}},
      {100, 0, {14, 37, 69}, {14}},
      {21, 0, {14}, {14}},  // only positions below w − 6
      {20, 0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> spots, skipped;
    for (const JungleSpot& s : jungleSpots(c.w, c.rx)) {
      spots.push_back(s.m);
      if (s.skipped) skipped.push_back(s.m);
      EXPECT_EQ(s.count, int(spots.size()) - 1);
    }
    EXPECT_EQ(spots, c.spots) << c.w;
    EXPECT_EQ(skipped, c.skipped) << c.w;
  }

  // At 480 × 40: the leaf at 14 hangs to the right (L = 30, tip near (41, 33)), the one at 37 to
  // the left (L = 34.8); nothing hangs at 229, beside the rope at 240.
  const Image img = jungle(480, 40, 0.5);
  const Image none = jungle(480, 40, 0.5, 0.5);     // min equal to max is reset to 0: rope at 0
  EXPECT_GT(img.At(36, 32)[1], img.At(36, 32)[0]);  // green right of the first leaf's stem
  EXPECT_GT(img.At(12, 37)[1], img.At(12, 37)[0]);  // the second hangs left of 37
  // Around 229 only the rope differs between the two pictures; the leaf at 229 is missing in the
  // first and present in the second.
  EXPECT_FALSE(NearRGB(img.At(240, 36), none.At(240, 36), 0));
  const uint8_t* skipped = img.At(204, 31);
  const uint8_t* drawn = none.At(204, 31);
  EXPECT_LT(skipped[1], 20);
  EXPECT_GT(drawn[1], 60);
}

TEST(Jungle, SpecColoursDoNotMatter) {
  Spec a;
  a.Kind = "jungle";
  a.Min = 0.3;
  Spec b = a;
  b.Color = "#FF0000";
  b.Color2 = "#00FF00";
  b.TextC = "#0000FF";
  b.Label = "X";
  EXPECT_TRUE(
      testing::SamePixels(Render(200, 30, a, Value{}), Render(200, 30, b, testing::Num(4))));
}

}  // namespace
}  // namespace vantorel::gfx
