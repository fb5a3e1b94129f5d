// The one PNG writer and the full-colour encoders, read back by libpng and zlib rather than by
// our own code.
#include "gfx/png.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gfx/testing/golden.h"
#include "gfx/testing/picture_files.h"

namespace vantorel::gfx {
namespace {

// Rows of three sorts, so that the filters win on different rows: a ramp, a copy of the row
// above, and noise.
Image sample(int w, int h, bool alpha) {
  Image img(w, h);
  uint32_t s = 7;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      for (int c = 0; c < 4; ++c) {
        s = s * 1664525u + 1013904223u;
        if (y % 3 == 1) {
          p[c] = img.At(x, y - 1)[c];
        } else {
          p[c] = y % 3 == 0 ? uint8_t(x * (c + 3) + y) : uint8_t(s >> 24);
        }
      }
      if (!alpha) p[3] = 255;
    }
  }
  return img;
}

TEST(PNGWriter, FullColourRoundTripsThroughLibpng) {
  struct Case {
    const char* name;
    Image img;
    bool rgba;  // EncodePNGRGBA instead of EncodePNGFull
    PNGLevel level;
    int colourType;
  } cases[] = {
      {"opaque drops alpha", sample(61, 40, false), false, PNGLevel::Best, 2},
      {"opaque at the default level", sample(61, 40, false), false, PNGLevel::Default, 2},
      {"see-through keeps alpha", sample(61, 40, true), false, PNGLevel::Best, 6},
      {"one pixel", sample(1, 1, false), false, PNGLevel::Best, 2},
      {"rgba keeps alpha when opaque", sample(33, 9, false), true, PNGLevel::Default, 6},
      {"rgba with alpha", sample(33, 9, true), true, PNGLevel::Default, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = c.rgba ? EncodePNGRGBA(c.img) : EncodePNGFull(c.img, c.level);
    ASSERT_TRUE(png) << png.error().What();
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(int(uint8_t((*png)[25])), c.colourType);
    auto back = golden::ReadPNG(*png);
    ASSERT_TRUE(back) << back.error().What();
    EXPECT_EQ(back->w, c.img.w);
    EXPECT_EQ(back->h, c.img.h);
    EXPECT_EQ(back->pix, c.img.pix);
  }
  // Rows pick their own filters, and each is undone right by the reader above.
  const std::string rows =
      pictures::ImageData(*EncodePNGFull(sample(61, 40, false), PNGLevel::Best));
  ASSERT_EQ(rows.size(), size_t(61 * 3 + 1) * 40);
  std::set<int> filters;
  for (size_t i = 0; i < rows.size(); i += 61 * 3 + 1) filters.insert(rows[i]);
  EXPECT_GE(filters.size(), 4u);
}

TEST(PNGWriter, PacksChunksAroundAZlibStream) {
  // A 4 × 2 palette picture at 2 bits per pixel: one byte per row after its filter byte.
  const std::string palette("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x10\x20\x30", 12);
  const std::string rows("\x00\x1B\x00\xE4", 4);
  for (PNGLevel level : {PNGLevel::Default, PNGLevel::Best}) {
    auto png = PackPNG({.w = 4, .h = 2, .depth = 2, .colourType = 3}, palette, rows, level);
    ASSERT_TRUE(png) << png.error().What();
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    EXPECT_EQ(png->substr(16, 13), std::string("\0\0\0\4\0\0\0\2\2\3\0\0\0", 13));
    EXPECT_EQ(png->substr(37, 4), "PLTE");
    EXPECT_EQ(png->substr(png->size() - 12),
              std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));  // the fixed CRC of IEND
    EXPECT_EQ(pictures::ImageData(*png), rows);
    auto back = golden::ReadPNG(*png);
    ASSERT_TRUE(back) << back.error().What();
    // Indices 0 1 2 3 on the first row, 3 2 1 0 on the second.
    const uint8_t want[] = {255, 0,  0,  255, 0, 255, 0,   255, 0, 0,   255, 255, 16,  32, 48, 255,
                            16,  32, 48, 255, 0, 0,   255, 255, 0, 255, 0,   255, 255, 0,  0,  255};
    EXPECT_EQ(back->pix, std::vector<uint8_t>(want, want + sizeof want));
  }
  // Without a palette there is no PLTE chunk.
  auto grey = PackPNG({.w = 1, .h = 1, .depth = 8, .colourType = 0}, {}, std::string(2, '\0'),
                      PNGLevel::Best);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->find("PLTE"), std::string::npos);
  EXPECT_TRUE(golden::ReadPNG(*grey));
}

TEST(PNGWriter, RefusesPicturesWithoutPixels) {
  Image shortPix(4, 4);
  shortPix.pix.resize(10);
  for (const Image& img : {Image(), Image(0, 5), shortPix}) {
    EXPECT_EQ(EncodePNGFull(img, PNGLevel::Best).error().What(), "png: picture has no pixels");
    auto rgba = EncodePNGRGBA(img);
    ASSERT_FALSE(rgba);
    EXPECT_TRUE(rgba.error().Is(base::ErrorKind::Invalid));
  }
}

}  // namespace
}  // namespace vantorel::gfx
