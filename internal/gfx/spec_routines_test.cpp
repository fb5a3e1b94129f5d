/*
 * Table-driven tests that pin the Spec helpers: Defaults, FormatValue, colors with its threshold
 * colours, the track, text and muted colours, frac, and the kinds' pad. Each row sets only the
 * fields the routine reads and gives the exact expected result. A changed row therefore records a
 * deliberate change in formatting or rendering.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "gfx/spec.h"

namespace vantorel::gfx {
namespace {

// NaN fails every ordered comparison and infinity has to saturate, so these probe the clamping and
// threshold edges.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Colours come from blending arithmetic, so each channel is compared within 1e-12 rather than
// exactly.
void expectNear(RGB got, RGB want) {
  EXPECT_NEAR(got.R, want.R, 1e-12);
  EXPECT_NEAR(got.G, want.G, 1e-12);
  EXPECT_NEAR(got.B, want.B, 1e-12);
}

TEST(SpecDefaults, FillsColourRangeAndWindow) {
  struct Case {
    std::string kind;
    double min, max;
    int64_t window;
    double wantMin, wantMax;
    int64_t wantWindow;
  };
  // Only gauge and the empty kind widen an equal Min and Max to 0..100. Only spark fills a
  // non-positive Window with 60; it keeps a positive one such as 30.
  const Case cases[] = {
      {"gauge", 20, 20, 0, 0, 100, 0},   // an empty range becomes 0..100
      {"number", 20, 20, 0, 20, 20, 0},  // number keeps it
      {"spark", 20, 20, 0, 20, 20, 60},  // spark keeps it and gets its window
      {"spark", 0, 0, -5, 0, 0, 60},
      {"spark", 0, 10, 30, 0, 10, 30},
      {"", 0, 0, 0, 0, 100, 0},  // the number fallback is not "number"
      {"bar", 5, 50, 0, 5, 50, 0},
      {"gauge", kNaN, kNaN, 0, kNaN, kNaN, 0},  // NaN never equals
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.min));
    Spec s;
    s.Kind = c.kind;
    s.Min = c.min;
    s.Max = c.max;
    s.Window = c.window;
    s.Defaults();
    EXPECT_EQ(s.Color, "#22D3EE");
    // NaN never equals itself, so that row is checked with isnan, which shows Defaults left the
    // range as given.
    if (std::isnan(c.wantMin)) {
      EXPECT_TRUE(std::isnan(s.Min) && std::isnan(s.Max));
    } else {
      EXPECT_EQ(s.Min, c.wantMin);
      EXPECT_EQ(s.Max, c.wantMax);
    }
    EXPECT_EQ(s.Window, c.wantWindow);
  }
  // An explicit Color is kept by Defaults even when it is not valid hex.
  Spec keep;
  keep.Color = "nonsense";
  keep.Defaults();
  EXPECT_EQ(keep.Color, "nonsense");
}

TEST(SpecFormatValue, Formats) {
  struct Case {
    std::string format;
    int64_t decimals;
    double x;
    bool has;
    std::string text, unit;
  };
  constexpr double day = 86400;
  // Without a value every format shows "--" with the spec's Unit. "02" rounds half away from zero
  // (7.5 to 08, -0.5 to -1), pads to two digits, saturates at the int64 maximum and prints NaN as
  // 00. Bytes and rate divide by 1024 up to TB: 1536 is 1.5 KB, and 150000 / 1024 = 146.48 shows
  // as 146. Duration truncates to whole seconds and shows two units. Plain decimals are clamped to
  // 0..15 and round half to even. Unknown names such as "Bytes" or "02x" fall back to plain
  // decimals.
  const Case cases[] = {
      {"", 0, 42, false, "--", "%"},
      {"bytes", 0, 42, false, "--", "%"},
      {"02", 0, 7.5, true, "08", "%"},
      {"02", 0, 7, true, "07", "%"},
      {"02", 0, 123, true, "123", "%"},
      {"02", 0, -3, true, "-3", "%"},
      {"02", 0, -0.5, true, "-1", "%"},
      {"02", 0, 1e300, true, "9223372036854775807", "%"},
      {"02", 0, kNaN, true, "00", "%"},
      {"bytes", 0, 512, true, "512", "B"},
      {"bytes", 0, 1023, true, "1023", "B"},
      {"bytes", 0, 1024, true, "1.0", "KB"},
      {"bytes", 0, 1536, true, "1.5", "KB"},
      {"bytes", 0, 102400, true, "100", "KB"},
      {"bytes", 0, 150000, true, "146", "KB"},
      {"bytes", 0, 5.0 * 1024 * 1024 * 1024 * 1024 * 1024, true, "5120", "TB"},
      {"bytes", 0, -2048, true, "-2.0", "KB"},
      {"rate", 0, 2048, true, "2.0", "KB/s"},
      {"rate", 0, 0, true, "0", "B/s"},
      {"duration", 0, 59, true, "0m 59s", ""},
      {"duration", 0, 60, true, "1m 0s", ""},
      {"duration", 0, 3700, true, "1h 1m", ""},
      {"duration", 0, day - 1, true, "23h 59m", ""},
      {"duration", 0, day, true, "1d 0h", ""},
      {"duration", 0, day + 3661, true, "1d 1h", ""},
      {"duration", 0, 59.9, true, "0m 59s", ""},
      {"duration", 0, kInf, true, "106751991167300d 15h", ""},
      {"", 1, 2.25, true, "2.2", "%"},  // halves to even in fixed point
      {"", 1, 2.35, true, "2.4", "%"},
      {"", -3, 2.5, true, "2", "%"},
      {"", 2, 3, true, "3.00", "%"},
      {"", 1000, 0.5, true, "0.500000000000000", "%"},  // bounded
      {"Bytes", 0, 2048, true, "2048", "%"},            // names are case-sensitive
      {"02x", 1, 7.25, true, "7.2", "%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + std::to_string(c.x));
    Spec s;
    s.Unit = "%";
    s.Format = c.format;
    s.Decimals = c.decimals;
    auto [text, unit] = s.FormatValue(c.x, c.has);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(unit, c.unit);
  }
}

TEST(SpecColors, ThresholdsAndFallbacks) {
  const RGB cyan = Hex("#22D3EE", black);
  const RGB red = Hex("#EF4444", black);
  struct Case {
    std::string color, color2;
    double warn, crit, x;
    bool has;
    RGB main, second;
  };
  // A value at or above Crit (90 included) takes the crit pair, and at or above Warn the warn
  // pair. Otherwise the result is Color with Color2, or Color mixed 25% toward white. A zero
  // threshold is off, and no value or NaN never crosses one. An unusable Color becomes #22D3EE.
  const Case cases[] = {
      {"#EF4444", "", 70, 90, 95, true, critColor, critColor2},
      {"#EF4444", "", 70, 90, 90, true, critColor, critColor2},
      {"#EF4444", "", 70, 90, 80, true, warnColor, warnColor2},
      {"#EF4444", "", 70, 90, 50, true, red, Mix(red, white, 0.25)},
      {"#EF4444", "", 70, 90, 95, false, red, Mix(red, white, 0.25)},
      {"#EF4444", "#000", 0, 0, -5, true, red, black},
      {"#EF4444", "", 0, 50, 40, true, red, Mix(red, white, 0.25)},
      {"not a colour", "", 0, 0, 1, true, cyan, Mix(cyan, white, 0.25)},
      {"", "", 0, 0, 1, true, cyan, Mix(cyan, white, 0.25)},
      {"#EF4444", "", 70, 90, kNaN, true, red, Mix(red, white, 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color + " " + std::to_string(c.x));
    Spec s;
    s.Color = c.color;
    s.Color2 = c.color2;
    s.Warn = c.warn;
    s.Crit = c.crit;
    auto [main, second] = s.colors(c.x, c.has);
    expectNear(main, c.main);
    expectNear(second, c.second);
  }
}

TEST(SpecColors, TrackTextAndMuted) {
  const RGB slate = Hex("#1E293B", black);
  const RGB c = Hex("#22D3EE", black);
  Spec s;
  // The track is the backdrop mixed 60% toward slate, then 16% toward the arc colour. The backdrop
  // is black by default, Bg when set, and cardTop once Card is on, even over Bg.
  expectNear(s.trackColor(c), Mix(Mix(black, slate, 0.6), c, 0.16));
  s.Bg = "#102030";
  expectNear(s.trackColor(c), Mix(Mix(Hex("#102030", black), slate, 0.6), c, 0.16));
  s.Card = true;  // the card, not bg, lies behind the arcs
  expectNear(s.trackColor(c), Mix(Mix(cardTop, slate, 0.6), c, 0.16));

  // A parsable TextC or MutedC replaces the default; an unparsable one such as zzz leaves the
  // default in place.
  expectNear(s.textColor(), Hex("#F8FAFC", black));
  expectNear(s.mutedColor(), Hex("#8B98AE", black));
  s.TextC = "#fff";
  s.MutedC = "zzz";
  expectNear(s.textColor(), white);
  expectNear(s.mutedColor(), Hex("#8B98AE", black));
}

TEST(SpecFrac, PlaceInRange) {
  struct Case {
    double min, max, x;
    bool has;
    double want;
  };
  // frac clamps to 0..1 measured from Min toward Max, so reversed 100..0 maps 25 to 0.75. No
  // value, an empty range or NaN give 0.
  const Case cases[] = {
      {0, 100, 25, true, 0.25}, {0, 100, 150, true, 1},  {0, 100, -5, true, 0},
      {0, 100, 50, false, 0},   {20, 20, 20, true, 0},   {10, 20, 15, true, 0.5},
      {100, 0, 25, true, 0.75}, {0, 100, kNaN, true, 0},
  };
  for (const Case& c : cases) {
    Spec s;
    s.Min = c.min;
    s.Max = c.max;
    EXPECT_DOUBLE_EQ(s.frac(c.x, c.has), c.want) << c.min << ".." << c.max << " x " << c.x;
  }
}

TEST(KindsPad, BoundedSevenPercent) {
  struct Case {
    double w, h, want;
  };
  // pad is 7% of the shorter side clamped to 5..16. So 96x96 gives 6.72 and 200x80 gives 5.6,
  // while 480x320 (22.4) is capped at 16 and 8x8 rises to 5.
  const Case cases[] = {{8, 8, 5}, {96, 96, 6.72}, {200, 80, 5.6}, {480, 320, 16}, {1000, 60, 5}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(pad(c.w, c.h), c.want) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace vantorel::gfx
