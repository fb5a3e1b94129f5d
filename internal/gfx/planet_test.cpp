#include "gfx/planet.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Image planet(int w, int h, double num, const std::string& bg = "") {
  Spec s;
  s.Kind = "planet";
  s.Bg = bg;
  return Render(w, h, s, testing::Num(num));
}

TEST(Planet, PhasesGolden) {
  std::vector<std::vector<Image>> rows(2);
  for (int p = 0; p < 8; ++p) rows[size_t(p / 4)].push_back(planet(140, 140, p));
  EXPECT_TRUE(golden::Matches(testsheet::Sheet(rows), "planet_phases"));
  // Wide and tall canvases, and a coloured background that the ring fades into.
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({{planet(240, 100, 1), planet(80, 120, 6), planet(140, 140, 2, "#1B1F4A")}}),
      "planet_shapes"));
}

TEST(Planet, Phase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double num;
    int want;
  };
  const Case cases[] = {{0, 0},   {0.9, 0}, {3, 3},    {11, 3},    {7.99, 7},
                        {8, 0},   {-5, -5}, {-0.5, 0}, {-8.5, 0},  {-9, -1},
                        {nan, 0}, {inf, 0}, {-inf, 0}, {1e300, 0}, {9007199254740993.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(PlanetPhase(c.num), c.want) << c.num;
}

// The moon's place depends only on the value's integer part modulo 8.
TEST(Planet, SamePlaceSamePicture) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
  };
  const Case same[] = {{0, 0.9}, {3, 11}, {-5, 3}, {-1, 7}, {0, nan}, {0, 1e300}, {2, 2.99}};
  for (const Case& c : same) {
    EXPECT_TRUE(testing::SamePixels(planet(120, 120, c.a), planet(120, 120, c.b)))
        << c.a << " " << c.b;
  }
  for (int p = 1; p < 8; ++p) {
    EXPECT_FALSE(testing::SamePixels(planet(120, 120, 0), planet(120, 120, p))) << p;
  }
}

// Phases 0 to 3 put the moon in front of the planet and ring, 4 to 7 behind them. Phases 1, 2, 5
// and 6 bring the moon to the planet's edge: in front its glow falls on the disc, behind the
// planet covers it. Phase 0's moon stays clear of the disc.
TEST(Planet, MoonInFrontOrBehind) {
  const Image base = planet(140, 140, 0);
  const double cx = 70, cy = 0.52 * 140, R = 0.215 * 140;
  auto changes = [&](const Image& img, bool on_disc) {
    int n = 0;
    for (int y = 0; y < 140; ++y) {
      for (int x = 0; x < 140; ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if ((dx * dx + dy * dy < (R - 2) * (R - 2)) != on_disc) continue;
        for (int k = 0; k < 3; ++k) {
          if (img.At(x, y)[k] != base.At(x, y)[k]) {
            ++n;
            break;
          }
        }
      }
    }
    return n;
  };
  for (int p : {1, 2}) {
    const Image img = planet(140, 140, p);
    EXPECT_GT(changes(img, true), 0) << p;
  }
  for (int p : {5, 6}) {
    const Image img = planet(140, 140, p);
    EXPECT_EQ(changes(img, true), 0) << p;
    EXPECT_GT(changes(img, false), 20) << p;  // the moon itself, off the disc
  }
}

}  // namespace
}  // namespace vantorel::gfx
