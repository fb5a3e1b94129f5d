// The flip-clock digit: its key and its tiles.
#include "gfx/digit.h"

#include <gtest/gtest.h>

#include "gfx/palette.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

TEST(Digit, Key) {
  Spec wr;
  wr.Variants = "wr";
  Spec hex;
  hex.Chars = "0123456789ABCDEF:";
  struct Case {
    const char* text;
    const Spec* spec;
    std::string want;
  };
  const Spec plain;
  // The plain spec accepts neither 'r' nor ':', so "r7" and "w:" fall back; the hex charset lets
  // "wF" through unchanged.
  const Case cases[] = {
      {"r7", &plain, "w7"}, {"r7", &wr, "r7"},    {"x7", &wr, "w7"},
      {"wx", &plain, "w "}, {"", &plain, "w "},   {"5", &plain, "w "},
      {"wF", &hex, "wF"},   {"w:", &plain, "w "}, {"a12", &plain, "w1"},
  };
  for (const auto& c : cases) EXPECT_EQ(DigitKey(c.text, *c.spec), c.want) << c.text;
}

// The canvas is pre-filled with the spec's background, so a tile that draws nothing equals an
// empty canvas.
Image tile(std::string value, Spec spec = {}, int w = 40, int h = 64) {
  Canvas c = NewCanvas(w, h, Hex(spec.Bg, black));
  Value v;
  v.Str = std::move(value);
  drawDigit(c, w, h, spec, v);
  return c.Image();
}

TEST(Digit, Tiles) {
  // A one-byte value is the character itself, in white.
  EXPECT_EQ(tile("5").pix, tile("w5").pix);
  // An unknown letter draws in the default text colour, like "w".
  EXPECT_EQ(tile("x5").pix, tile("w5").pix);
  Spec bare;
  bare.Bare = true;
  // A bare blank draws nothing at all: Bare skips the card and split, and a blank skips the glyph.
  EXPECT_EQ(tile("w ", bare).pix, NewCanvas(40, 64, black).Image().pix);
  // The colon ignores "bare": it never has a card.
  EXPECT_EQ(tile("w:", bare).pix, tile("w:").pix);
}

TEST(Golden, Digits) {
  Spec cyan;
  cyan.TextC = "#22D3EE";
  Spec bare;
  bare.Bare = true;
  Spec navy;
  navy.Bg = "#101830";
  struct Item {
    const char* value;
    Spec spec;
  };
  const Item items[] = {{"w8", {}}, {"w1", {}},   {"r5", {}},   {"a7", {}},   {"w:", {}},
                        {"g ", {}}, {"b3", bare}, {"w4", cyan}, {"d0", navy}, {"w2", {}}};
  // Tiles are 40 wide on a 42-pixel stride, which leaves a 2-pixel black gap between neighbours.
  Canvas strip = NewCanvas(10 * 42, 64, black);
  int x = 0;
  for (const auto& it : items) {
    strip.DrawImage(tile(it.value, it.spec), x, 0);
    x += 42;
  }
  EXPECT_TRUE(golden::Matches(strip.Image(), "digits"));

  // Wide and narrow proportions exercise the "8" fit and the colon's min() radius at both
  // extremes.
  Canvas wide = NewCanvas(3 * 90, 60, black);
  wide.DrawImage(tile("w8", {}, 90, 60), 0, 0);
  wide.DrawImage(tile("r2", {}, 28, 60), 92, 0);
  wide.DrawImage(tile("a:", {}, 20, 60), 122, 0);
  EXPECT_TRUE(golden::Matches(wide.Image(), "digits_sizes"));
}

}  // namespace
}  // namespace vantorel::gfx
