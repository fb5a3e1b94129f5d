#include "media/palette.h"

#include <gtest/gtest.h>

#include "gfx/png.h"

namespace vantorel::media {
namespace {

gfx::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  gfx::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
  }
  return img;
}

std::string png(const gfx::Image& img) { return *gfx::EncodePNGRGBA(img); }

TEST(Palette, CoversGiveTheirColours) {
  using namespace std::string_literals;
  const Palette def = DefaultPalette();
  // A small coloured logo on black: too little weight for a hue.
  gfx::Image logo = solid(200, 200, 0, 0, 0);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = logo.At(x, y);
      p[0] = 255;
    }
  }
  // Low saturation (0.3) is held up to 0.5.
  const gfx::Image pale = solid(64, 64, 255, 178, 178);
  struct Row {
    const char* name;
    std::string bytes;
    Palette want;
  };
  for (const Row& r : {
           Row{"red", png(solid(50, 50, 255, 0, 0)), {"#F72525", "#F7BCBC", "#801313", "#1C0808"}},
           Row{"blue", png(solid(7, 3, 0, 0, 255)), {"#2525F7", "#BCBCF7", "#131380", "#08081C"}},
           Row{"pale", png(pale), {"#F77C7C", "#F7D5D5", "#804040", "#1C0E0E"}},
           Row{"black", png(solid(10, 10, 0, 0, 0)), def},
           Row{"white", png(solid(10, 10, 255, 255, 255)), def},
           Row{"grey", png(solid(10, 10, 128, 128, 128)), def},
           Row{"transparent red", png(solid(10, 10, 255, 0, 0, 0)), def},
           Row{"logo", png(logo), def},
           Row{"webp", "RIFF\0\0\0\0WEBPVP8 "s, def},
           Row{"bmp", "BM\0\0\0\0\0\0\0\0\0\0\0\0"s, def},
           Row{"empty", "", def},
       }) {
    EXPECT_EQ(ArtPalette(r.bytes), r.want) << r.name;
  }
}

TEST(Palette, DeclaredSizeOverThePixelCapIsNotDecoded) {
  // A PNG header claiming 20000 × 20000 pixels.
  std::string bytes = png(solid(1, 1, 255, 0, 0));
  bytes[16] = 0, bytes[17] = 0, bytes[18] = 0x4E, bytes[19] = 0x20;
  bytes[20] = 0, bytes[21] = 0, bytes[22] = 0x4E, bytes[23] = 0x20;
  EXPECT_EQ(ArtPalette(bytes), DefaultPalette());
}

TEST(Palette, NeighbouringBinsCountHalf) {
  // Hue 0.05 (bin 0, border with bin 1) on half the picture and hue 0.3 (bin 5) on a bit more
  // than a third (15 columns against 13): bin 0 plus half of bin 1's weight wins only because
  // neighbours count.
  gfx::Image img(40, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = img.At(x, y);
      p[3] = 255;
      if (x < 13) {  // hue 0.05: r=255 g=76 b=0
        p[0] = 255, p[1] = 76;
      } else if (x < 25) {  // hue ~0.06 in bin 1: r=255 g=92
        p[0] = 255, p[1] = 92;
      } else {  // green, hue 1/3, bin 6
        p[1] = 255;
      }
    }
  }
  const DominantHue d = dominantHue(img);
  ASSERT_TRUE(d.found);
  EXPECT_LT(d.hue, 0.1);
}

TEST(Palette, HsvHelpers) {
  EXPECT_EQ(hsvHex(0, 1, 0.5), "#800000");
  EXPECT_EQ(hsvHex(1.0 / 3, 1, 1), "#00FF00");
  EXPECT_EQ(hsvHex(2.0 / 3, 1, 1), "#0000FF");
  EXPECT_EQ(hsvHex(1.25, 0, 1), "#FFFFFF");
  struct Row {
    double r, g, b, h, s, v;
  };
  for (const Row& w :
       {Row{1, 0, 0, 0, 1, 1}, Row{0, 1, 0, 1.0 / 3, 1, 1}, Row{0, 0, 1, 2.0 / 3, 1, 1},
        Row{1, 0, 1, 5.0 / 6, 1, 1}, Row{0.5, 0.5, 0.5, 0, 0, 0.5}, Row{0, 0, 0, 0, 0, 0}}) {
    const HSV got = rgbToHSV(w.r, w.g, w.b);
    EXPECT_NEAR(got.h, w.h, 1e-12);
    EXPECT_NEAR(got.s, w.s, 1e-12);
    EXPECT_NEAR(got.v, w.v, 1e-12);
  }
}

}  // namespace
}  // namespace vantorel::media
