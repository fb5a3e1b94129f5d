/*
 * Tests Render as a whole: side clamping and opaque output, background parsing with a black
 * fallback, which card each kind gets, and dispatch to each kind's own drawer. Every kind,
 * including unknown and empty names, is then rendered with ordinary, extreme and non-finite values
 * at several sizes to show a picture of the right size always comes back. The expected pictures
 * for the card and dispatch tests are rebuilt by hand in Render's own order: background, then
 * optional card, then the kind's drawer.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/palette.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::Num;
using testing::SamePixels;
using testing::Sheet;

// Requires a non-empty picture, so an empty result cannot pass vacuously.
bool opaque(const Image& img) {
  for (size_t i = 3; i < img.pix.size(); i += 4) {
    if (img.pix[i] != 255) return false;
  }
  return !img.pix.empty();
}

TEST(GfxRender, SizeIsClampedAndOpaque) {
  struct Case {
    int w, h, wantW, wantH;
  };
  // Sides below 8, negative ones included, rise to 8; 9 stays 9; oversized sides fall to
  // kMaxCanvasSide.
  const Case cases[] = {
      {3, 0, 8, 8},
      {8, 8, 8, 8},
      {9, 9, 9, 9},
      {-40, 100, 8, 100},
      {5000, 10, kMaxCanvasSide, 10},
      {20, 1 << 30, 20, kMaxCanvasSide},
  };
  Spec s;
  s.Kind = "label";
  for (const Case& c : cases) {
    const Image img = Render(c.w, c.h, s, Value{});
    EXPECT_EQ(img.w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(img.h, c.wantH) << c.w << "x" << c.h;
    EXPECT_TRUE(opaque(img));
  }
}

// A bg that is no colour falls back to black.
TEST(GfxRender, Background) {
  Spec s;
  s.Kind = "label";
  // "#123" is short form, " 0a0b0c " shows blanks and a missing '#' are accepted, while "red" and
  // "" both fall back to black.
  for (const auto& [bg, r, g, b] : std::vector<std::tuple<std::string, int, int, int>>{
           {"#123", 0x11, 0x22, 0x33}, {" 0a0b0c ", 10, 11, 12}, {"red", 0, 0, 0}, {"", 0, 0, 0}}) {
    s.Bg = bg;
    const Image img = Render(9, 9, s, Value{});
    EXPECT_EQ(img.At(4, 4)[0], r) << bg;
    EXPECT_EQ(img.At(4, 4)[1], g) << bg;
    EXPECT_EQ(img.At(4, 4)[2], b) << bg;
  }
}

// The bare card over black: the dial card tinted by color, or the neutral one.
Image card(int w, int h, bool dial, RGB color = {}) {
  Canvas c = NewCanvas(w, h, black);
  if (dial) {
    drawDialCard(c, w, h, color);
  } else {
    drawCard(c, w, h);
  }
  return c.Image();
}

TEST(GfxRender, Cards) {
  const RGB pink = Hex("#F472B6", black);
  EXPECT_TRUE(golden::Matches(
      Sheet({card(88, 88, false), card(88, 88, true, pink), card(200, 60, false)}), "cards"));

  // An empty label draws nothing over the card.
  Spec s;
  s.Kind = "label";
  s.Card = true;
  s.Bg = "#FF0000";  // hidden by the card except in the corners
  Canvas want = NewCanvas(88, 88, Hex("#FF0000", black));
  drawCard(want, 88, 88);
  // With an empty label, the render must equal the background plus the card exactly.
  EXPECT_TRUE(SamePixels(Render(88, 88, s, Value{}), want.Image()));

  // The dial's card is tinted by its colour; every other kind gets the neutral one. Row 0 holds
  // only the card's edge.
  Spec dial;
  dial.Kind = "dial";
  dial.Card = true;
  dial.Color = "#F472B6";
  EXPECT_TRUE(SamePixels(testing::Rows(Render(88, 88, dial, Num(40)), 0, 1),
                         testing::Rows(card(88, 88, true, pink), 0, 1)));
  // The copy keeps the dial's colour, so a neutral card here shows the tint follows the kind, not
  // the colour.
  Spec gauge = dial;
  gauge.Kind = "gauge";
  EXPECT_TRUE(SamePixels(testing::Rows(Render(88, 88, gauge, Num(40)), 0, 1),
                         testing::Rows(card(88, 88, false), 0, 1)));
}

// Every kind, known or not, draws a picture of the asked size for ordinary and odd values.
TEST(GfxRender, EveryKindDrawsAnything) {
  // The values cover empty, normal, huge, NaN and infinite numbers, plain and comma text, and
  // histories with non-finite entries.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Value> values = {Value{},
                               Num(50),
                               Num(-1e308),
                               Num(nan),
                               Num(inf),
                               testing::Text("busy"),
                               testing::Text("5,3")};
  Value hist = Num(3);
  hist.History = {1, nan, inf, -inf, 3};
  hist.History2 = {2};
  values.push_back(hist);
  for (const char* kind : {"art",     "bar",        "dial",       "icon",   "ring",    "pulse",
                           "state",   "spark",      "title",      "gauge",  "label",   "badge",
                           "digit",   "jungle",     "monkey",     "planet", "aistate", "segment",
                           "weather", "statusicon", "statusword", "",       "SPARK",   "unknown"}) {
    for (bool card : {false, true}) {
      Spec s;
      s.Kind = kind;
      s.Label = "LABEL";
      s.Unit = "%";
      s.Card = card;
      // An absurd Decimals count, and Tiles > 1 sends "spark" down renderTile's separate path.
      s.Decimals = 1 << 30;
      s.Tiles = 3;
      s.Tile = 1;
      s.States = {{"busy", "Busy", "#F87171", "bolt"}, {"*", "Idle", "", ""}};
      for (size_t i = 0; i < values.size(); ++i) {
        // The 1 × 1 ask checks that tiny sides grow to 8, as the asserts below expect.
        for (auto [w, h] : {std::pair{88, 88}, std::pair{480, 320}, std::pair{1, 1}}) {
          if (w == 480 && (i > 1 || card)) continue;  // the panel size once is enough
          const Image img = Render(w, h, s, values[i]);
          ASSERT_EQ(img.w, std::max(w, 8)) << kind;
          ASSERT_EQ(img.h, std::max(h, 8)) << kind;
          ASSERT_TRUE(opaque(img)) << kind;
        }
      }
    }
  }
}

// The illustrations are drawn by their own routines, not as numbers, over the background and card
// that Render draws first.
TEST(GfxRender, IllustrationsDispatch) {
  struct Case {
    const char* kind;
    Value v;
    void (*draw)(Canvas&, double, double, const Spec&, const Value&);
  };
  // drawJungle takes no value, so a lambda adapts it to the shared signature.
  const Case cases[] = {
      {"weather", testing::Text("rain"), drawWeather},
      {"monkey", testing::Text("sleep"), drawMonkey},
      {"planet", Num(2), drawPlanet},
      {"jungle", Value{},
       [](Canvas& c, double w, double h, const Spec& s, const Value&) { drawJungle(c, w, h, s); }},
  };
  for (const Case& k : cases) {
    for (bool card : {false, true}) {
      Spec s;
      s.Kind = k.kind;
      s.Card = card;
      s.Bg = "#101820";
      s.Min = 0.3;
      Canvas want = NewCanvas(96, 120, Hex(s.Bg, black));
      if (card) drawCard(want, 96, 120);
      k.draw(want, 96, 120, s, k.v);
      EXPECT_TRUE(SamePixels(Render(96, 120, s, k.v), want.Image())) << k.kind;
      Spec number = s;
      number.Kind = "number";
      // Also differing from the number rendering shows the kind does not fall back to drawNumber.
      EXPECT_FALSE(SamePixels(Render(96, 120, s, k.v), Render(96, 120, number, k.v))) << k.kind;
    }
  }
}

// The jungle's rope position comes from min unclamped; nothing it holds breaks the picture.
TEST(GfxRender, JungleTakesAnyMin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Huge, negative, zero and non-finite mins must all still give an opaque picture.
  for (double min : {-1e308, -2.0, 0.0, 1.5, 1e308, nan, inf, -inf}) {
    Spec s;
    s.Kind = "jungle";
    s.Min = min;
    s.Max = 1;
    const Image img = Render(200, 30, s, Value{});
    ASSERT_EQ(img.w, 200);
    ASSERT_TRUE(opaque(img)) << min;
  }
}

}  // namespace
}  // namespace vantorel::gfx
