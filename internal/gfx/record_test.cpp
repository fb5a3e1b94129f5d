#include "gfx/record.h"

#include <gtest/gtest.h>

#include "gfx/canvas.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Image art(int w, int h, const std::string& color, bool card = false) {
  Spec s;
  s.Kind = "art";
  s.Color = color;
  s.Card = card;
  return Render(w, h, s, Value{});
}

Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    img.pix[i] = r;
    img.pix[i + 1] = g;
    img.pix[i + 2] = b;
    img.pix[i + 3] = a;
  }
  return img;
}

std::string px(const Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  return RGB{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0}.HexString();
}

TEST(Record, Golden) {
  // Key and panel sizes, the record centred in a wide picture, the smallest hole, an unparsable
  // colour (the violet fallback) and the card behind it.
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({{art(96, 96, ""), art(200, 120, "#F59E0B"), art(40, 40, "#34D399")},
                        {art(120, 120, "not a colour"), art(120, 120, "#FB923C", true)},
                        {art(320, 320, "#A855F7")}}),
      "record"));
}

TEST(Cover, CornersTakeTheBackground) {
  const Image red = solid(100, 100, 255, 0, 0, 255);
  Image c = Cover(red, 100, "#0000FF");
  ASSERT_EQ(c.w, 100);
  ASSERT_EQ(c.h, 100);
  EXPECT_EQ(px(c, 0, 0), "#0000FF");  // radius 3: the corner pixel lies wholly outside
  EXPECT_EQ(px(c, 1, 1), "#FF0000");
  EXPECT_EQ(px(c, 99, 99), "#0000FF");
  EXPECT_EQ(px(c, 50, 0), "#FF0000");  // straight edges stay sharp
  for (size_t i = 3; i < c.pix.size(); i += 4) ASSERT_EQ(c.pix[i], 255);

  // Size 50 takes the minimum radius 2, which leaves the corner pixel partly covered.
  Image small = Cover(solid(50, 50, 255, 0, 0, 255), 50, "#0000FF");
  EXPECT_NE(px(small, 0, 0), "#0000FF");
  EXPECT_NE(px(small, 0, 0), "#FF0000");
}

TEST(Cover, BackgroundShowsThroughAndAround) {
  // An unparsable colour is black, corners included.
  Image bad = Cover(solid(100, 100, 255, 255, 255, 255), 100, "bogus");
  EXPECT_EQ(px(bad, 0, 0), "#000000");
  EXPECT_EQ(px(bad, 50, 50), "#FFFFFF");

  // A transparent picture leaves a plain square; a small one leaves the right and bottom bare.
  Image clear = Cover(solid(64, 64, 255, 255, 255, 0), 64, "#102030");
  Image plain = solid(64, 64, 0x10, 0x20, 0x30, 255);
  EXPECT_EQ(clear.pix, plain.pix);
  Image part = Cover(solid(20, 10, 255, 255, 255, 255), 64, "#102030");
  EXPECT_EQ(px(part, 10, 5), "#FFFFFF");
  EXPECT_EQ(px(part, 30, 5), "#102030");
  EXPECT_EQ(px(part, 10, 30), "#102030");

  EXPECT_TRUE(Cover(solid(4, 4, 0, 0, 0, 255), 0, "#FFFFFF").Empty());
}

}  // namespace
}  // namespace vantorel::gfx
