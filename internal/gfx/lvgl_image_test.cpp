#include "gfx/lvgl_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "gfx/image_decode.h"
#include "gfx/quantize.h"
#include "testutil/golden.h"

namespace vantorel::gfx {
namespace {

Image pic(int w, int h, std::initializer_list<std::vector<uint8_t>> pixels) {
  Image img(w, h);
  size_t i = 0;
  for (const auto& p : pixels) {
    for (int c = 0; c < 4; ++c) img.pix[i * 4 + size_t(c)] = p[size_t(c)];
    ++i;
  }
  return img;
}

Image solid(int w, int h, std::vector<uint8_t> c) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = c[i % 4];
  return img;
}

std::vector<uint8_t> at(const Image& img, int x, int y) {
  return std::vector<uint8_t>(img.At(x, y), img.At(x, y) + 4);
}

uint32_t le32(const std::string& s, size_t off) {
  return uint32_t(uint8_t(s[off])) | uint32_t(uint8_t(s[off + 1])) << 8 |
         uint32_t(uint8_t(s[off + 2])) << 16 | uint32_t(uint8_t(s[off + 3])) << 24;
}

// The RGBA colour of pixel i as the pad shows it: the palette entry its index names.
std::vector<uint8_t> shown(const std::string& bin, size_t i) {
  const size_t k = uint8_t(bin[kLvglHeaderSize + i]);
  const char* e = &bin[4 + k * 4];
  return {uint8_t(e[2]), uint8_t(e[1]), uint8_t(e[0]), uint8_t(e[3])};
}

TEST(LvglImage, LayoutByteForByte) {
  // Two equal pixels, one other colour and one transparent pixel, worked through by hand:
  // alpha spreads widest (255) and splits first, then red.
  const Image img =
      pic(4, 1, {{10, 20, 30, 255}, {10, 20, 30, 255}, {200, 100, 50, 255}, {0, 0, 0, 0}});
  auto bin = LvglIndexed8(img);
  ASSERT_TRUE(bin) << bin.error().What();
  ASSERT_EQ(bin->size(), 1028u + 4u);
  EXPECT_EQ(le32(*bin, 0), 0x0Au | 4u << 10 | 1u << 21);
  std::string pal(1024, '\0');
  const std::string want_entries[] = {
      {0, 0, 0, 0},
      {30, 20, 10, char(255)},
      {30, 20, 10, char(255)},  // a second box of the same colour: the cut splits by count
      {50, 100, char(200), char(255)},
  };
  for (size_t k = 0; k < 4; ++k) pal.replace(k * 4, 4, want_entries[k]);
  EXPECT_EQ(bin->substr(4, 1024), pal);
  // Equal distances go to the earlier entry, so both blue-grey pixels use entry 1.
  EXPECT_EQ(bin->substr(1028), std::string("\x01\x01\x03\x00", 4));
}

TEST(LvglImage, OneColourPicture) {
  auto bin = LvglIndexed8(solid(5, 3, {7, 8, 9, 200}));
  ASSERT_TRUE(bin) << bin.error().What();
  ASSERT_EQ(bin->size(), 1028u + 15u);
  EXPECT_EQ(bin->substr(4, 4), std::string("\x09\x08\x07\xC8", 4));
  EXPECT_EQ(bin->substr(8, 1020), std::string(1020, '\0'));
  EXPECT_EQ(bin->substr(1028), std::string(15, '\0'));
}

TEST(LvglImage, InvalidDimensions) {
  struct Case {
    int w, h;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {2048, 1, false}, {1, 2048, false}, {0, 0, false}, {2047, 1, true}, {1, 2047, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto bin = LvglIndexed8(Image(c.w, c.h));
    EXPECT_EQ(bool(bin), c.ok);
    if (bin) {
      EXPECT_EQ(bin->size(), size_t(c.w) * size_t(c.h) + 1028);
    } else {
      EXPECT_EQ(bin.error().What(), "image has invalid dimensions");
    }
  }
}

TEST(LvglImage, CoverUsesTheCentredSquare) {
  // 3000 × 2000: columns 500 to 2499 are the square; everything outside it is red.
  Image img = solid(3000, 2000, {255, 0, 0, 255});
  for (int y = 0; y < 2000; ++y)
    for (int x = 500; x < 2500; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = 0, p[2] = 255;
    }
  auto bin = CoverBin(img);
  ASSERT_TRUE(bin) << bin.error().What();
  ASSERT_EQ(bin->size(), 26628u);
  EXPECT_EQ(le32(*bin, 0), 0x0Au + (160u << 10) + (160u << 21));
  EXPECT_EQ(bin->substr(4, 4), std::string("\xFF\x00\x00\xFF", 4));
  EXPECT_EQ(bin->substr(8, 1020), std::string(1020, '\0'));
  EXPECT_EQ(bin->substr(1028), std::string(160 * 160, '\0'));

  // A picture without pixels still gives a (transparent) cover.
  auto empty = CoverBin(Image());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 26628u);
}

TEST(LvglImage, ResizeAveragesByOpacity) {
  // Transparent pixels add nothing to the colour; alpha is a plain mean.
  const Image half = pic(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 0}});
  EXPECT_EQ(at(Resize(half, {0, 0, 2, 1}, 1, 1), 0, 0), (std::vector<uint8_t>{255, 0, 0, 127}));
  EXPECT_EQ(at(Resize(solid(2, 2, {9, 9, 9, 0}), {0, 0, 2, 2}, 1, 1), 0, 0),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  // Weighted: 200 at alpha 255 and 100 at alpha 85 give (200·255 + 100·85) / 340 = 175.
  const Image w = pic(2, 1, {{200, 0, 0, 255}, {100, 0, 0, 85}});
  EXPECT_EQ(at(Resize(w, {0, 0, 2, 1}, 1, 1), 0, 0), (std::vector<uint8_t>{175, 0, 0, 170}));
}

TEST(LvglImage, ResizeBlocks) {
  const Image row = pic(
      5, 1, {{0, 0, 0, 255}, {10, 0, 0, 255}, {20, 0, 0, 255}, {30, 0, 0, 255}, {40, 0, 0, 255}});
  // Shrinking 5 to 2: blocks of 2 and 3 columns.
  const Image small = Resize(row, {0, 0, 5, 1}, 2, 1);
  EXPECT_EQ(at(small, 0, 0)[0], 5);
  EXPECT_EQ(at(small, 1, 0)[0], 30);
  // Enlarging repeats: 2 to 4 reads columns 0, 0, 1, 1.
  const Image big = Resize(pic(2, 1, {{1, 2, 3, 255}, {4, 5, 6, 255}}), {0, 0, 2, 1}, 4, 1);
  EXPECT_EQ(at(big, 0, 0), at(big, 1, 0));
  EXPECT_EQ(at(big, 1, 0), (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(at(big, 2, 0), (std::vector<uint8_t>{4, 5, 6, 255}));
  EXPECT_EQ(at(big, 3, 0), at(big, 2, 0));
  // A source rectangle from an offset.
  EXPECT_EQ(at(Resize(row, {3, 0, 2, 1}, 1, 1), 0, 0), (std::vector<uint8_t>{35, 0, 0, 255}));
}

TEST(LvglImage, ResizeDegenerateAndExtremeShapes) {
  const Image one = solid(1, 1, {50, 60, 70, 255});
  struct Case {
    const char* name;
    CropRect src;
    int w, h;
    int out_w, out_h;
  };
  for (const Case& c : std::vector<Case>{
           {"no source width", {0, 0, 0, 1}, 3, 2, 3, 2},
           {"negative size", {0, 0, 1, 1}, -4, 2, 0, 2},
           {"zero size", {0, 0, 1, 1}, 0, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    const Image out = Resize(one, c.src, c.w, c.h);
    EXPECT_EQ(out.w, c.out_w);
    EXPECT_EQ(out.h, c.out_h);
    for (uint8_t v : out.pix) EXPECT_EQ(v, 0);
  }
  // Outside the picture reads as transparent: half the block is missing.
  EXPECT_EQ(at(Resize(one, {-1, 0, 2, 1}, 1, 1), 0, 0), (std::vector<uint8_t>{50, 60, 70, 127}));
  // A rectangle far larger than any picture neither overflows nor divides by zero.
  const Image huge = Resize(one, {0, 0, INT_MAX, INT_MAX}, 2, 2);
  EXPECT_EQ(at(huge, 0, 0), (std::vector<uint8_t>{50, 60, 70, 0}));
  // A very wide picture crops to its middle column.
  Image wide = solid(8000, 1, {0, 0, 0, 255});
  wide.At(3999, 0)[1] = 255;
  auto cover = CoverBin(wide);
  ASSERT_TRUE(cover);
  EXPECT_EQ(shown(*cover, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(shown(*cover, 160 * 160 - 1), (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST(LvglImage, MedianCutAndMapping) {
  EXPECT_EQ(medianCut({}, 256), (std::vector<Rgba>{0xFF000000u}));
  // Reds 0, 10, 20, 30: two boxes by count, each colour the truncated mean.
  const std::vector<Rgba> reds = {0xFF000000u, 0xFF00000Au, 0xFF000014u, 0xFF00001Eu};
  EXPECT_EQ(medianCut(reds, 2), (std::vector<Rgba>{0xFF000005u, 0xFF000019u}));
  EXPECT_EQ(medianCut(reds, 256).size(), 4u);
  // Ties between boxes of equal range go to the earlier box: only box 0 is split again.
  EXPECT_EQ(medianCut(reds, 3), (std::vector<Rgba>{0xFF000000u, 0xFF000019u, 0xFF00000Au}));
  // Equal distances map to the earlier palette entry.
  EXPECT_EQ(mapToPalette({0xFF000005u}, {0xFF000000u, 0xFF00000Au}), (std::vector<uint8_t>{0}));
  EXPECT_EQ(mapToPalette({0xFF000006u, 0xFF000006u}, {0xFF000000u, 0xFF00000Au}),
            (std::vector<uint8_t>{1, 1}));
}

std::string testdata(const std::string& name) {
  return std::string(VANTOREL_SOURCE_DIR) + "/internal/gfx/testdata/" + name;
}

// Decoded fixtures through the whole cover path. PNG and GIF decode exactly, so their covers
// must match byte for byte; JPEG depends on the decoder's IDCT, so its shown pixels may move by 1.
TEST(LvglImage, GoldenCovers) {
  const bool regen = testutil::UpdateGolden();
  struct Case {
    const char* src;
    const char* golden;
    bool exact;
  };
  for (const Case& c : std::vector<Case>{{"cover_src.png", "cover_png.bin", true},
                                         {"cover_src.gif", "cover_gif.bin", true},
                                         {"cover_src.jpg", "cover_jpg.bin", false}}) {
    SCOPED_TRACE(c.src);
    auto src = base::ReadFile(testdata(c.src));
    ASSERT_TRUE(src) << src.error().What();
    auto img = DecodeImage(*src);
    ASSERT_TRUE(img) << img.error().What();
    auto bin = CoverBin(*img);
    ASSERT_TRUE(bin) << bin.error().What();
    if (regen) {
      ASSERT_TRUE(base::WriteFileAtomic(testdata(c.golden), *bin, 0644));
      continue;
    }
    auto want = base::ReadFile(testdata(c.golden));
    ASSERT_TRUE(want) << want.error().What();
    ASSERT_EQ(bin->size(), want->size());
    if (c.exact) {
      EXPECT_TRUE(*bin == *want) << "cover bytes differ from " << c.golden;
      continue;
    }
    EXPECT_EQ(bin->substr(0, 4), want->substr(0, 4));
    for (size_t i = 0; i < 160 * 160; ++i) {
      const auto a = shown(*bin, i), b = shown(*want, i);
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(a[size_t(ch)], b[size_t(ch)], 1) << "pixel " << i;
    }
  }
}

// The indexed codec: 4 or 8 bits written, 1, 2, 4 or 8 read.

std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int v : b) out.push_back(char(v));
  return out;
}

// A header word and a palette of n entries in B, G, R, A order.
std::string lvglFile(uint32_t word, std::vector<std::vector<uint8_t>> palette, std::string pixels) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(char((word >> (8 * i)) & 0xFF));
  for (const auto& e : palette) out.append(reinterpret_cast<const char*>(e.data()), 4);
  return out + pixels;
}

TEST(LvglCodec, OneRedPixel) {
  auto bin = EncodeLVGL(pic(1, 1, {{255, 0, 0, 255}}), 4);
  ASSERT_TRUE(bin) << bin.error().What();
  ASSERT_EQ(bin->size(), 69u);
  EXPECT_EQ(bin->substr(0, 4), bytes({0x09, 0x04, 0x20, 0x00}));
  EXPECT_EQ(bin->substr(4, 4), bytes({0x00, 0x00, 0xFF, 0xFF}));
  for (size_t i = 1; i < 16; ++i) {
    EXPECT_EQ(bin->substr(4 + 4 * i, 4), bytes({0, 0, 0, 0xFF})) << i;
  }
  EXPECT_EQ(bin->substr(68), bytes({0x00}));
}

TEST(LvglCodec, PacksFromTheHighBits) {
  // Three colours, indexed in ascending order of 0xRRGGBB.
  const std::vector<uint8_t> a = {0, 0, 0x10, 255}, b = {0, 0, 0x20, 255}, c = {0, 0, 0x30, 255};
  const Image img = pic(3, 2, {a, b, c, c, c, b});
  auto four = EncodeLVGL(img, 4);
  ASSERT_TRUE(four) << four.error().What();
  ASSERT_EQ(four->size(), 72u);  // stride 2
  EXPECT_EQ(le32(*four, 0), 9u | 3u << 10 | 2u << 21);
  EXPECT_EQ(four->substr(4, 12), bytes({0x10, 0, 0, 0xFF, 0x20, 0, 0, 0xFF, 0x30, 0, 0, 0xFF}));
  EXPECT_EQ(four->substr(68), bytes({0x01, 0x20, 0x22, 0x10}));  // third pixel: the high nibble

  auto eight = EncodeLVGL(img, 8);
  ASSERT_TRUE(eight) << eight.error().What();
  ASSERT_EQ(eight->size(), 4u + 1024u + 6u);
  EXPECT_EQ(le32(*eight, 0), 10u | 3u << 10 | 2u << 21);
  EXPECT_EQ(eight->substr(1028), bytes({0, 1, 2, 2, 2, 1}));
  EXPECT_EQ(eight->substr(4 + 4 * 255, 4), bytes({0, 0, 0, 0xFF}));
}

TEST(LvglCodec, EncodeRefuses) {
  struct Case {
    int w, h, bpp;
    std::string err;  // empty: accepted
  };
  const std::string size = "lvgl: image size must be 1..2047 pixels each way";
  const Case cases[] = {
      {2047, 1, 4, ""},
      {1, 2047, 8, ""},
      {2048, 1, 4, size},
      {1, 2048, 8, size},
      {0, 5, 4, size},
      {5, 0, 8, size},
      {4, 4, 2, "lvgl: 2 bits per pixel is not supported"},
      {4, 4, 1, "lvgl: 1 bits per pixel is not supported"},
      {4, 4, 16, "lvgl: 16 bits per pixel is not supported"},
      {0, 0, -3, "lvgl: -3 bits per pixel is not supported"},  // the depth is checked first
  };
  for (const Case& c : cases) {
    auto bin = EncodeLVGL(Image(c.w, c.h), c.bpp);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.bpp));
    if (c.err.empty()) {
      ASSERT_TRUE(bin) << bin.error().What();
      auto head = ParseLVGLHeader(*bin);
      ASSERT_TRUE(head) << head.error().What();
      EXPECT_EQ(head->width, c.w);
      EXPECT_EQ(head->height, c.h);
      EXPECT_EQ(head->bpp, c.bpp);
    } else {
      ASSERT_FALSE(bin);
      EXPECT_EQ(bin.error().What(), c.err);
    }
  }
  // A record whose pixels do not match its size is no picture.
  Image broken(4, 4);
  broken.pix.resize(10);
  EXPECT_FALSE(EncodeLVGL(broken, 8));
}

// With more distinct colours than entries the weighted median cut picks the palette; with
// exactly as many every colour keeps its own entry, in ascending order.
TEST(LvglCodec, PaletteChoice) {
  for (int colours : {256, 300}) {
    SCOPED_TRACE(colours);
    Image img(20, 20);
    Histogram hist;
    for (int i = 0; i < 400; ++i) {
      const int k = i % colours;
      // Spread over all three channels, each colour distinct.
      const uint32_t rgb = uint32_t(k * 37 % 256) << 16 | uint32_t(k * 11 % 256) << 8 |
                           uint32_t(k / 2 * 3 % 256 + (k % 2));
      uint8_t* p = &img.pix[size_t(i) * 4];
      p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb), p[3] = 255;
      ++hist[rgb];
    }
    ASSERT_EQ(hist.size(), size_t(colours));
    auto bin = EncodeLVGL(img, 8);
    ASSERT_TRUE(bin) << bin.error().What();
    std::vector<uint32_t> want;
    if (colours > 256) {
      want = weightedMedianCut(hist, 256);
    } else {
      for (const auto& [c, n] : hist) want.push_back(c);
      std::sort(want.begin(), want.end());
    }
    std::vector<uint32_t> pal;
    for (size_t i = 0; i < 256; ++i) {
      const auto* e = reinterpret_cast<const uint8_t*>(&(*bin)[4 + 4 * i]);
      EXPECT_EQ(e[3], 255) << i;
      if (i < want.size()) pal.push_back(uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]);
    }
    EXPECT_EQ(pal, want);
    for (int i = 0; i < 400; ++i) {
      const uint8_t* p = &img.pix[size_t(i) * 4];
      const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      ASSERT_EQ(uint8_t((*bin)[1028 + size_t(i)]), nearest(pal, rgb)) << i;
    }
    if (colours == 256) {
      auto back = DecodeLVGL(*bin);
      ASSERT_TRUE(back) << back.error().What();
      EXPECT_EQ(back->pix, img.pix);
    }
  }
}

TEST(LvglCodec, AlphaIsDropped) {
  auto bin = EncodeLVGL(pic(2, 1, {{255, 0, 0, 0}, {0, 0, 255, 128}}), 4);
  ASSERT_TRUE(bin) << bin.error().What();
  auto back = DecodeLVGL(*bin);
  ASSERT_TRUE(back) << back.error().What();
  EXPECT_EQ(at(*back, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(*back, 1, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(LvglCodec, RoundTrip) {
  for (int bpp : {4, 8}) {
    const int colours = bpp == 4 ? 16 : 256;
    Image img(37, 11);  // odd width: the last nibble of each row is padding
    for (int i = 0; i < img.w * img.h; ++i) {
      const int k = (i * 7) % colours;
      uint8_t* p = &img.pix[size_t(i) * 4];
      p[0] = uint8_t(k * 13), p[1] = uint8_t(255 - k), p[2] = uint8_t(k * 5 / 3), p[3] = 255;
    }
    auto bin = EncodeLVGL(img, bpp);
    ASSERT_TRUE(bin) << bin.error().What();
    auto back = DecodeLVGL(*bin);
    ASSERT_TRUE(back) << back.error().What();
    EXPECT_EQ(back->w, img.w);
    EXPECT_EQ(back->h, img.h);
    EXPECT_EQ(back->pix, img.pix) << bpp;
  }
}

TEST(LvglCodec, DecodesOneAndTwoBits) {
  const std::vector<uint8_t> black = {0, 0, 0, 255}, white = {255, 255, 255, 255};
  // 10 × 2 at 1 bpp (format 7): stride 2, the leftmost pixel in the top bit.
  const std::string one =
      lvglFile(7u | 10u << 10 | 2u << 21, {{0, 0, 0, 255}, {255, 255, 255, 128}},
               bytes({0b10100000, 0b01000000, 0b00000001, 0b11000000}));
  auto img = DecodeLVGL(one);
  ASSERT_TRUE(img) << img.error().What();
  ASSERT_EQ(img->w, 10);
  ASSERT_EQ(img->h, 2);
  const std::vector<uint8_t> half = {255, 255, 255, 128};
  const int row0[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  const int row1[10] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(at(*img, x, 0), row0[x] ? half : black) << x;
    EXPECT_EQ(at(*img, x, 1), row1[x] ? half : black) << x;
  }

  // 5 × 1 at 2 bpp (format 8): four entries, stride 2.
  const std::string two =
      lvglFile(8u | 5u << 10 | 1u << 21,
               {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}},
               bytes({0b00011011, 0b10000000}));
  img = DecodeLVGL(two);
  ASSERT_TRUE(img) << img.error().What();
  EXPECT_EQ(at(*img, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(*img, 1, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(at(*img, 2, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(at(*img, 3, 0), white);
  EXPECT_EQ(at(*img, 4, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(LvglCodec, HeaderChecks) {
  auto red = EncodeLVGL(pic(1, 1, {{255, 0, 0, 255}}), 4);
  ASSERT_TRUE(red);
  const std::string good = *red;
  auto word = [&](uint32_t w) {
    std::string f = good;
    for (int i = 0; i < 4; ++i) f[size_t(i)] = char((w >> (8 * i)) & 0xFF);
    return f;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {"empty", "", "lvgl: file too short"},
      {"three bytes", good.substr(0, 3), "lvgl: file too short"},
      {"bit 5", word(9u | 1u << 5 | 1u << 10 | 1u << 21),
       "lvgl: header bits that must be zero are set"},
      {"bit 7 before the format", word(4u | 1u << 7),
       "lvgl: header bits that must be zero are set"},
      {"true colour", word(4u | 1u << 10 | 1u << 21),
       "lvgl: colour format 4 is not an indexed format"},
      {"format 11", word(11u), "lvgl: colour format 11 is not an indexed format"},
      {"zero width", word(9u | 1u << 21), "lvgl: zero width or height"},
      {"zero height", word(9u | 1u << 10), "lvgl: zero width or height"},
      {"one byte too long", good + "x", "lvgl: 1x1 4-bit image should be 69 bytes, file is 70"},
      {"one byte short", good.substr(0, 68),
       "lvgl: 1x1 4-bit image should be 69 bytes, file is 68"},
      {"header only", good.substr(0, 4), "lvgl: 1x1 4-bit image should be 69 bytes, file is 4"},
      {"largest declared", word(10u | 2047u << 10 | 2047u << 21),
       "lvgl: 2047x2047 8-bit image should be 4191237 bytes, file is 69"},
  };
  for (const Case& c : cases) {
    auto head = ParseLVGLHeader(c.file);
    ASSERT_FALSE(head) << c.name;
    EXPECT_EQ(head.error().What(), c.err) << c.name;
    auto img = DecodeLVGL(c.file);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error().What(), c.err) << c.name;
  }
  // The ignored bits 8 and 9 do not matter.
  auto head = ParseLVGLHeader(word(9u | 3u << 8 | 1u << 10 | 1u << 21));
  ASSERT_TRUE(head) << head.error().What();
  EXPECT_EQ(head->format, 9);
  EXPECT_EQ(head->bpp, 4);
}

}  // namespace
}  // namespace vantorel::gfx
