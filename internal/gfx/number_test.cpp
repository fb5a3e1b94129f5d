/*
 * Checks the number and label kinds against stored golden pictures and by pixel comparison; each
 * case renders a Spec at a size and compares the result, so any change to the drawing code that
 * moves a pixel shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::Num;
using testing::SamePixels;
using testing::Sheet;
using testing::Text;

constexpr int kW = 120, kH = 88;  // a key cell's picture

// Builds a "number" Spec with only the caption and unit set; every other field keeps Spec's
// defaults, which the tests then change one at a time.
Spec number(std::string label = "", std::string unit = "") {
  Spec s;
  s.Kind = "number";
  s.Label = std::move(label);
  s.Unit = std::move(unit);
  return s;
}

// The first sheet covers a caption with the default alignment, no caption, an explicit right
// alignment, and one warning Spec drawn at 50 and at 85, on either side of Warn = 80.
TEST(Number, Golden) {
  Spec temp = number("TEMP", "°C");
  temp.Decimals = 1;
  Spec centred = number("", "%");
  Spec right = number("LOAD", "%");
  right.Align = "right";
  Spec warn = number("CPU", "%");
  warn.Warn = 80;
  warn.Color = "#A78BFA";
  // A set FontSize skips the fit step in drawNumber, so the same long value drawn with this Spec
  // keeps size 30 instead of shrinking.
  Spec fixed = number("", "");
  fixed.FontSize = 30;
  EXPECT_TRUE(
      golden::Matches(Sheet({Render(kW, kH, temp, Num(21.46)), Render(kW, kH, centred, Num(7)),
                             Render(kW, kH, right, Num(42)), Render(kW, kH, warn, Num(50)),
                             Render(kW, kH, warn, Num(85))}),
                      "number_keys"));
  // An empty Value has neither a number nor text, so drawNumber keeps what FormatValue returns.
  EXPECT_TRUE(
      golden::Matches(Sheet({Render(kW, kH, number("STATUS", "%"), Text("idle")),
                             Render(kW, kH, number("", "ms"), Value{}),
                             Render(kW, kH, number("", "MB"), Num(123456789)),  // shrunk to fit
                             Render(kW, kH, fixed, Num(123456789))}),           // not shrunk
                      "number_edges"));
  // At 320 high the caption size is min(0.17 × 320, 26) = 26, so this also checks the upper bound;
  // the unit starts with the degree sign and takes the raised branch.
  Spec panel = number("OUTSIDE", "°C");
  panel.Decimals = 1;
  EXPECT_TRUE(golden::Matches(Render(480, 320, panel, Num(-3.25)), "number_panel"));
}

// Unknown kinds, the empty kind included, draw exactly what "number" draws.
TEST(Number, IsTheFallback) {
  Spec s = number("NET", "KB/s");
  const Value v = Num(12.5);
  const Image want = Render(kW, kH, s, v);
  for (const char* kind : {"", "Number", "Weather", "nonsense"}) {
    // Copies the whole Spec so that only Kind differs from the reference picture.
    Spec other = s;
    other.Kind = kind;
    // An equal range is defaulted for these kinds but the number kind ignores the range.
    EXPECT_TRUE(SamePixels(Render(kW, kH, other, v), want)) << kind;
  }
}

// drawLabel takes TextC first, then Color, then defaultText, so these Specs reach all three; the
// long caption makes FitSize shrink the text.
TEST(Label, Golden) {
  Spec red;
  red.Kind = "label";
  red.Label = "HELLO";
  red.Color = "#EF4444";
  Spec white = red;
  white.TextC = "#FFFFFF";
  Spec plain = red;
  plain.Color = "";  // the default accent
  Spec big = red;
  big.Label = "A LONG CAPTION THAT HAS TO SHRINK";
  EXPECT_TRUE(golden::Matches(Sheet({Render(kW, kH, red, Value{}), Render(kW, kH, white, Value{}),
                                     Render(kW, kH, plain, Value{}), Render(kW, kH, big, Value{})}),
                              "label_keys"));
}

// With an empty Label drawLabel returns at once, and the value is ignored, so every RGBA pixel
// must equal the opaque background.
TEST(Label, EmptyDrawsOnlyTheBackground) {
  Spec s;
  s.Kind = "label";
  s.Bg = "#102030";
  const Image img = Render(kW, kH, s, Num(5));
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    ASSERT_EQ(img.pix[i], 0x10);
    ASSERT_EQ(img.pix[i + 1], 0x20);
    ASSERT_EQ(img.pix[i + 2], 0x30);
    ASSERT_EQ(img.pix[i + 3], 255);
  }
}

}  // namespace
}  // namespace vantorel::gfx
