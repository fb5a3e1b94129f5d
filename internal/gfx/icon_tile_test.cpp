#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gfx/kinds.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Image iconTile(int w, int h, const std::string& icon, const std::string& color = "") {
  Spec s;
  s.Kind = "icon";
  s.Icon = icon;
  s.Color = color;
  return Render(w, h, s, Value{});
}

Image title(int w, int h, const std::string& label, double min, double max,
            const std::string& unit = "", const std::string& color = "#A78BFA") {
  Spec s;
  s.Kind = "title";
  s.Label = label;
  s.Unit = unit;
  s.Min = min;
  s.Max = max;
  s.Color = color;
  return Render(w, h, s, Value{});
}

TEST(IconTile, Golden) {
  // An empty icon is the bell; an unknown one the dot; an unparsable colour sky blue.
  EXPECT_EQ(iconTile(96, 96, "").pix, iconTile(96, 96, "bell").pix);
  EXPECT_TRUE(
      golden::Matches(testsheet::Sheet({{iconTile(96, 96, "music", "#F43F5E"),
                                         iconTile(120, 80, ""), iconTile(96, 96, "nosuchicon"),
                                         iconTile(72, 72, "fire", "bogus"), iconTile(8, 8, "cpu")},
                                        {iconTile(480, 320, "game", "#34D399")}}),
                      "icon_tile"));
}

TEST(Title, PageDots) {
  // Truncated, not rounded; a current page outside the row makes no pill.
  EXPECT_EQ(title(200, 100, "X", 1, 3.9).pix, title(200, 100, "X", 1, 3).pix);
  EXPECT_EQ(title(200, 100, "X", 7, 5).pix, title(200, 100, "X", -1, 5).pix);
  EXPECT_NE(title(200, 100, "X", 4, 5).pix, title(200, 100, "X", -1, 5).pix);
  // One page draws no dots at all.
  EXPECT_EQ(title(200, 100, "X", 0, 1).pix, title(200, 100, "X", 0, -4).pix);
  // Huge or odd page counts from a scene cost no more than the picture's width.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double max : {1e15, 1e300, std::numeric_limits<double>::infinity(), nan}) {
    EXPECT_EQ(title(200, 100, "X", 0, max).w, 200) << max;
  }
}

TEST(Title, EmptyLabelLeavesNoUnderline) {
  // An odd width puts the zero-length underline on a pixel centre; it must still not show.
  const Image img = title(121, 81, "", 0, 1);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    ASSERT_EQ(img.pix[i] | img.pix[i + 1] | img.pix[i + 2], 0) << "pixel " << i / 4;
  }
}

TEST(Title, Golden) {
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({{title(480, 320, "SYSTEM MONITOR", 2, 5, "SCREEN 3 OF 5", "#22D3EE")},
                        {title(440, 150, "A VERY LONG SCREEN NAME THAT MUST SHRINK", 0, 3),
                         title(96, 96, "NET", 1, 2, "PAGE")},
                        // Render's default range: 100 dots, most of them outside the picture.
                        {title(240, 96, "DEFAULTS", 0, 0), title(240, 96, "ONE PAGE", 0, 1, ""),
                         title(8, 8, "TINY", 0, 4)}}),
      "title"));
}

}  // namespace
}  // namespace vantorel::gfx
