// Colour matching, the weighted median cut, the quantiser and the palette PNG encoder.
#include "gfx/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

// A w × 1 picture (or w × h when rows > 1) of the given packed colours, cycled.
Image picture(const std::vector<uint32_t>& colours, int w, int h = 1, uint8_t alpha = 255) {
  Image img(w, h);
  for (int i = 0; i < w * h; ++i) {
    uint32_t c = colours[size_t(i) % colours.size()];
    uint8_t* p = img.pix.data() + size_t(i) * 4;
    p[0] = uint8_t(c >> 16);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c);
    p[3] = alpha;
  }
  return img;
}

std::vector<uint32_t> ramp(int n) {
  std::vector<uint32_t> cs;
  for (int i = 0; i < n; ++i) cs.push_back(uint32_t(i * 5) << 8 | uint32_t(255 - i));
  return cs;
}

// Chunk type → data of a PNG stream.
std::multimap<std::string, std::string> chunks(const std::string& png) {
  std::multimap<std::string, std::string> out;
  for (size_t i = 8; i + 12 <= png.size();) {
    uint32_t len = uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
                   uint32_t(uint8_t(png[i + 2])) << 8 | uint32_t(uint8_t(png[i + 3]));
    out.emplace(png.substr(i + 4, 4), png.substr(i + 8, len));
    i += 12 + len;
  }
  return out;
}

TEST(Quantize, Nearest) {
  EXPECT_EQ(nearest({}, 0x123456), 0);
  EXPECT_EQ(nearest({0x000000, 0x040000}, 0x020000), 0);     // exactly halfway: the earlier one
  EXPECT_EQ(nearest({0x000010, 0x001000, 0x100000}, 0), 2);  // red differences weigh least
  EXPECT_EQ(nearest({0x001000, 0x000010}, 0), 1);            // green weighs most
  EXPECT_EQ(nearest({0x111111, 0x222222, 0x222222}, 0x222222), 1);
}

TEST(Quantize, WeightedMedianCut) {
  EXPECT_EQ(weightedMedianCut({{0x102030, 5}, {0xA0B0C0, 1}}, 2),
            (std::vector<uint32_t>{0x102030, 0xA0B0C0}));
  // Counts 1, 100, 1 along red: the running sum first reaches half (51) at the second colour.
  EXPECT_EQ(weightedMedianCut({{0x100000, 1}, {0x200000, 100}, {0x300000, 1}}, 2),
            (std::vector<uint32_t>{0x1F0000, 0x300000}));
  // One colour cannot be split further.
  EXPECT_EQ(weightedMedianCut({{0x123456, 9}}, 16), (std::vector<uint32_t>{0x123456}));
  EXPECT_EQ(weightedMedianCut({{0, 1}, {0xFFFFFF, 1}}, 1), (std::vector<uint32_t>{0x7F7F7F}));
}

TEST(PNG, EncodesPaletteLayout) {
  struct Case {
    int colours, n;
    size_t palette;
    char depth;
  };
  const Case cases[] = {
      {2, pngColors, 2, 1},   {3, pngColors, 3, 2},   {5, pngColors, 5, 4},
      {16, pngColors, 16, 4}, {17, pngColors, 17, 8}, {48, pngColors, 48, 8},
      {49, pngColors, 48, 8}, {3, 1, 2, 1},           {3, 0, 2, 1},
      {300, 1000, 256, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours, n " + std::to_string(c.n));
    auto png = EncodePNGColors(picture(ramp(c.colours), 23, 15), c.n);
    ASSERT_TRUE(png.has_value()) << png.error().What();
    auto ch = chunks(*png);
    ASSERT_EQ(ch.count("IHDR"), 1u);
    const std::string& ihdr = ch.find("IHDR")->second;
    EXPECT_EQ(ihdr[8], c.depth);
    EXPECT_EQ(ihdr[9], 3);  // palette colour type
    EXPECT_EQ(ch.find("PLTE")->second.size(), c.palette * 3);
    EXPECT_EQ(ch.count("tRNS"), 0u);
  }
}

TEST(PNG, LosslessUpTo48ColoursAndDecodesWithLibpng) {
  for (int n : {1, 2, 7, 48}) {
    Image img = picture(ramp(n), 31, 9);
    auto png = EncodePNG(img);
    ASSERT_TRUE(png.has_value());
    auto back = golden::ReadPNG(*png);
    ASSERT_TRUE(back.has_value()) << back.error().What();
    EXPECT_EQ(back->pix, img.pix) << n;
    // The palette is every colour, ascending by packed value.
    const std::string plte = chunks(*png).find("PLTE")->second;
    std::vector<uint32_t> pal;
    for (size_t i = 0; i + 2 < plte.size(); i += 3) {
      pal.push_back(uint32_t(uint8_t(plte[i])) << 16 | uint32_t(uint8_t(plte[i + 1])) << 8 |
                    uint8_t(plte[i + 2]));
    }
    EXPECT_TRUE(std::is_sorted(pal.begin(), pal.end()));
  }
  // Semi-transparent pixels come out as their colour at full opacity.
  auto png = EncodePNG(picture({0x336699}, 4, 4, 100));
  auto back = golden::ReadPNG(*png);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pix, picture({0x336699}, 4, 4).pix);
}

TEST(PNG, ManyColoursDecodeToThePaletteMatch) {
  Image img(64, 48);
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t((x * y) & 0xFF);
      p[3] = 255;
    }
  }
  auto png = EncodePNG(img);
  ASSERT_TRUE(png.has_value());
  auto back = golden::ReadPNG(*png);
  ASSERT_TRUE(back.has_value());
  std::set<uint32_t> seen;
  for (size_t i = 0; i < back->pix.size(); i += 4) {
    seen.insert(uint32_t(back->pix[i]) << 16 | uint32_t(back->pix[i + 1]) << 8 | back->pix[i + 2]);
    ASSERT_EQ(back->pix[i + 3], 255);
  }
  EXPECT_LE(seen.size(), size_t(pngColors));
  EXPECT_GT(seen.size(), size_t(pngColors) / 2);
}

TEST(PNG, RefusesEmptyAndShortPictures) {
  EXPECT_FALSE(EncodePNG(Image()).has_value());
  Image bad;
  bad.w = 10;
  bad.h = 10;
  bad.pix.resize(12);
  EXPECT_FALSE(EncodePNG(bad).has_value());
}

TEST(Quantize, ReducedColoursPassUnchanged) {
  std::vector<uint32_t> cs;
  for (uint32_t i = 0; i < 16; ++i) cs.push_back((i * 16) << 16 | (252 - i * 4) << 8 | 0x40);
  Image img = picture(cs, 20, 7);
  EXPECT_EQ(Quantize(img, 16, false).pix, img.pix);
  // Channels are reduced to 6 bits even when nothing needs cutting.
  Image white = Quantize(picture({0xFFFFFF}, 2, 2, 7), 256, true);
  EXPECT_EQ(white.pix, picture({0xFCFCFC}, 2, 2).pix);
}

TEST(Quantize, AtMost256Colours) {
  Image img(64, 64);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    img.pix[i] = uint8_t(i * 7);
    img.pix[i + 1] = uint8_t(i * 13 / 4);
    img.pix[i + 2] = uint8_t(i / 16);
    img.pix[i + 3] = 255;
  }
  Image out = Quantize(img, 1000, true);
  std::set<uint32_t> seen;
  for (size_t i = 0; i < out.pix.size(); i += 4) {
    seen.insert(uint32_t(out.pix[i]) << 16 | uint32_t(out.pix[i + 1]) << 8 | out.pix[i + 2]);
  }
  EXPECT_LE(seen.size(), 256u);
}

TEST(Quantize, DitherRunsOddRowsRightToLeft) {
  // Row 0 is black (exact in the palette, so it passes no error on); row 1 is half 252, half
  // 128, and the palette is {0, 190}. Right to left, the first black lands at x = 5; left to
  // right it would land at x = 6.
  Image img(8, 2);
  for (int x = 0; x < 8; ++x) {
    uint8_t v = x < 4 ? 252 : 128;
    uint8_t* p = img.At(x, 1);
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
    img.At(x, 0)[3] = 255;
  }
  Image out = Quantize(img, 2, true);
  std::vector<int> row;
  for (int x = 0; x < 8; ++x) row.push_back(out.At(x, 1)[0]);
  EXPECT_EQ(row, (std::vector<int>{190, 190, 190, 190, 190, 0, 190, 190}));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out.At(x, 0)[0], 0);
}

}  // namespace
}  // namespace vantorel::gfx
