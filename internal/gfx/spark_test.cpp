/*
 * Checks the spark kind through Render alone: golden sheets of key-size, panel and bare pictures,
 * and pixel equalities for the header-only fallback, the automatic range and tiling. The helpers
 * build a spark Spec and a Value whose shown number is its last sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::Columns;
using testing::Num;
using testing::SamePixels;
using testing::Sheet;

constexpr int kW = 120, kH = 64;

// An uneven series: a sine with a period of 10π samples plus a sawtooth of (i % 7) * 1.5, so the
// line has corners.
std::vector<double> wave(int n, double base, double amp, double phase = 0) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(base + amp * std::sin(i / 5.0 + phase) + (i % 7) * 1.5);
  return v;
}

Spec spark(std::string label = "", std::string unit = "") {
  Spec s;
  s.Kind = "spark";
  s.Label = std::move(label);
  s.Unit = std::move(unit);
  return s;
}

Value series(std::vector<double> a, std::vector<double> b = {}) {
  Value v = Num(a.empty() ? 0 : a.back());
  v.History = std::move(a);
  v.History2 = std::move(b);
  return v;
}

TEST(Spark, Golden) {
  Spec net = spark("NET", "");
  net.Format = "rate";
  net.Color2 = "#F472B6";
  Spec ranged = spark("CPU", "%");
  ranged.Max = 100;
  Spec warn = ranged;
  warn.Warn = 50;
  // No number and no history: the header reads "--" and no line is drawn.
  Value none;
  EXPECT_TRUE(golden::Matches(
      Sheet({Render(kW, kH, spark("CPU", "%"), series(wave(60, 40, 20))),
             Render(kW, kH, net, series(wave(60, 3000, 2000), wave(60, 1500, 1000, 2))),
             Render(kW, kH, warn, series(wave(60, 40, 20), wave(60, 20, 10, 1))),
             Render(kW, kH, ranged, series({-10, 150})),         // clamped to bottom and top
             Render(kW, kH, spark("CPU", "%"), none),            // header and grid only
             Render(kW, kH, spark("CPU", "%"), series({42}))}),  // one sample: no line
      "spark_keys"));
  Spec panel = spark("MEMORY IN USE", "GB");
  panel.Decimals = 1;
  EXPECT_TRUE(golden::Matches(Render(480, 320, panel, series(wave(60, 8, 3))), "spark_panel"));
}

TEST(Spark, BareGolden) {
  // Value{} draws only the baseline; three zeros give largest 0, so a top of 1 and a flat line on
  // the baseline. In ranged the top is 100, and 150 clamps to it.
  Spec bare = spark();
  bare.Bare = true;
  Spec ranged = bare;
  ranged.Max = 100;
  ranged.Color = "#4ADE80";
  EXPECT_TRUE(golden::Matches(
      Sheet({Render(kW, 40, bare, series(wave(60, 40, 20), wave(60, 20, 10, 1))),
             Render(kW, 40, ranged, series({0, 50, 150, 30})), Render(kW, 40, bare, Value{}),
             Render(kW, 40, bare, series({0, 0, 0}))}),
      "spark_bare"));
}

// A short chart gives way to the header: 48 high with size 30 leaves 3.5 pixels.
TEST(Spark, ShortChartDrawsOnlyTheHeader) {
  // With the header size fixed, the height alone decides: at 48 drawSpark returns before the
  // lines, so the history changes nothing; at 60 it is drawn.
  Spec s = spark();
  s.FontSize = 30;
  EXPECT_TRUE(SamePixels(Render(100, 48, s, series({10, 80, 20})), Render(100, 48, s, Num(20))));
  EXPECT_FALSE(SamePixels(Render(100, 60, s, series({10, 80, 20})), Render(100, 60, s, Num(20))));
}

// Samples 50 and 100: the top is 115, so the last point sits at 100/115 of the chart. Drawn
// over an empty range and the equal range 20..20, which a spark keeps as automatic.
TEST(Spark, AutomaticRange) {
  // Equal Min and Max fall back to the data: lo 0, hi max(1, 1.15 × 100) = 115, the scale of a
  // fixed Max of 115.
  Spec equal = spark();
  equal.Min = equal.Max = 20;
  Spec auto_range = spark();
  Spec fixed = spark();
  fixed.Max = 115;
  const Value v = series({50, 100});
  const Image want = Render(kW, kH, fixed, v);
  EXPECT_TRUE(SamePixels(Render(kW, kH, auto_range, v), want));
  EXPECT_TRUE(SamePixels(Render(kW, kH, equal, v), want));
  // Negative samples do not lower the top below 1, NaN samples are skipped.
  Spec one = spark();
  // largest skips -5, -2 and NaN, so m = 0.5 and the top is max(1, 0.575) = 1.
  one.Max = 1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(SamePixels(Render(kW, kH, spark(), series({-5, -2, nan, 0.5})),
                         Render(kW, kH, one, series({-5, -2, nan, 0.5}))));
}

// Each 80-wide tile must equal its columns of one 240-wide untiled render, and the three side by
// side must give the whole strip.
TEST(SparkTiles, CutFromOneStrip) {
  Spec s = spark("NET", "MB");
  s.Card = true;
  s.Tiles = 3;
  const Value v = series(wave(60, 40, 20), wave(60, 20, 10, 1));
  Spec whole = s;
  whole.Tiles = 0;
  const Image strip = Render(240, 60, whole, v);
  std::vector<Image> tiles;
  for (int t = 0; t < 3; ++t) {
    s.Tile = t;
    tiles.push_back(Render(80, 60, s, v));
    EXPECT_TRUE(SamePixels(tiles.back(), Columns(strip, 80 * t, 80))) << t;
  }
  EXPECT_TRUE(SamePixels(Sheet(tiles), strip));
  EXPECT_TRUE(golden::Matches(Sheet(tiles), "spark_tiles"));
}

TEST(SparkTiles, IndexAndSize) {
  const Value v = series(wave(30, 40, 20));
  Spec s = spark();
  s.Tiles = 3;
  auto tile = [&](int w, int h, int64_t index) {
    Spec t = s;
    t.Tile = index;
    return Render(w, h, t, v);
  };
  // Indexes clamp into 0..2: -2 shows tile 0, 9 shows tile 2.
  EXPECT_TRUE(SamePixels(tile(80, 60, -2), tile(80, 60, 0)));
  EXPECT_TRUE(SamePixels(tile(80, 60, 9), tile(80, 60, 2)));
  EXPECT_FALSE(SamePixels(tile(80, 60, 1), tile(80, 60, 2)));

  s.Tiles = 4;
  // Both sides clamp up to 8, so tile 1 is columns 8..15 of a 32-wide strip.
  const Image small = tile(5, 3, 1);
  EXPECT_EQ(small.w, 8);
  EXPECT_EQ(small.h, 8);
  Spec whole = s;
  whole.Tiles = 0;
  EXPECT_TRUE(SamePixels(small, Columns(Render(32, 8, whole, v), 8, 8)));

  // Not tiled: a plain spark.
  for (int64_t n : {0, 1}) {
    Spec plain = spark();
    plain.Tiles = n;
    plain.Tile = 1;
    EXPECT_TRUE(SamePixels(Render(80, 60, plain, v), Render(80, 60, spark(), v))) << n;
  }
}

// Tiles are capped at 12, and at as many as fit kMaxCanvasSide; later tiles show the last one.
TEST(SparkTiles, Bounded) {
  const Value v = series(wave(30, 40, 20));
  auto tile = [&](int w, int64_t tiles, int64_t index) {
    Spec s = spark();
    s.Tiles = tiles;
    s.Tile = index;
    return Render(w, 40, s, v);
  };
  // The count caps at 12 for width 96, and index 500 clamps to 11. At width 1000 only two tiles
  // fit, so index 2 shows tile 1.
  EXPECT_TRUE(SamePixels(tile(96, 1000000, 500), tile(96, 12, 11)));
  EXPECT_TRUE(SamePixels(tile(1000, 3, 2), tile(1000, 2, 1)));
  // The width clamps to kMaxCanvasSide, so one tile fits and any index gives the untiled picture.
  const Image huge = tile(100000, 5, 4);
  EXPECT_EQ(huge.w, kMaxCanvasSide);
  EXPECT_TRUE(SamePixels(huge, tile(kMaxCanvasSide, 0, 0)));
}

}  // namespace
}  // namespace vantorel::gfx
