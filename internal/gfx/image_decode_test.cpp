/*
 * Tests the decoder declared in gfx/image_decode.h by building small PNG, JPEG and GIF files in
 * memory and feeding them to SniffImage, ImageHeader, DecodeImage and DecodeGray. PNGs are
 * assembled chunk by chunk with zlib, or written by libpng for 16-bit samples; JPEGs come from
 * pictures::WriteJpeg and GIFs from giflib writing into a std::string. The tests cover format
 * sniffing, conversion of each PNG colour type to straight RGBA, grey conversion, size limits
 * checked against declared headers, truncated and hostile input, and scaling while reading, which
 * is compared with a reference block average. Every fixture is built inside the test that uses it,
 * and the last test only writes files when golden updating is switched on.
 */
#include "gfx/image_decode.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "gfx/testing/picture_files.h"
#include "testutil/golden.h"

namespace vantorel::gfx {
namespace {

// --- tiny encoders for fixtures ------------------------------------------------------------

void be32(std::string& s, uint32_t v) {
  // Writes v big-endian, most significant byte first; for example, 300 becomes 00 00 01 2C, the
  // order PNG uses for lengths, sizes and CRCs.
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Appends one PNG chunk: the data length (which excludes the type and CRC), the 4-byte type, the
// data, then a CRC-32.
void chunk(std::string& out, const char* type, const std::string& data) {
  be32(out, uint32_t(data.size()));
  // The CRC covers the type and the data but not the length, so both go into one buffer before
  // crc32 runs.
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG from raw rows (filter byte 0 is added per row); extra chunks go before IDAT.
std::string makePng(uint32_t w, uint32_t h, int depth, int color, const std::string& rows,
                    const std::vector<std::pair<const char*, std::string>>& extra = {}) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // IHDR continues with bit depth and colour type, then compression, filter and interlace methods,
  // which are all zero here, so these fixtures are never interlaced.
  ihdr += char(depth);
  ihdr += char(color);
  ihdr += std::string(3, '\0');
  chunk(out, "IHDR", ihdr);
  // Extra chunks such as PLTE, tRNS and gAMA go before IDAT, because PNG requires them ahead of
  // the image data.
  for (auto& [t, d] : extra) chunk(out, t, d);
  if (rows.empty()) {
    chunk(out, "IDAT", "\x78");  // header-only fixtures: any pixel decoding would fail
  } else {
    // compressBound gives zlib's worst-case output size; compress lowers n to the bytes actually
    // used, and resize trims the rest.
    uLongf n = compressBound(uLong(rows.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    z.resize(n);
    chunk(out, "IDAT", z);
  }
  // IEND carries no data; it ends the file after the single IDAT.
  chunk(out, "IEND", "");
  return out;
}

// Rows with a leading zero filter byte each.
std::string rowsOf(const std::vector<std::string>& rows) {
  std::string s;
  // Adding a char to a std::string prepends filter byte 0 (None) to each row; for example,
  // rowsOf({"\x01\x02"}) gives 00 01 02.
  for (auto& r : rows) s += '\0' + r;
  return s;
}

// Builds a byte string from integer values, so fixtures can contain zero bytes that a string
// literal would end on.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(char(b));
  return s;
}

// px holds h rows of w × comps samples; the callback copies row y from offset y × stride into the
// encoder's row buffer.
std::string makeJpeg(int w, int h, int comps, const std::vector<uint8_t>& px) {
  const size_t stride = size_t(w) * size_t(comps);
  return pictures::WriteJpeg(
      {.w = w, .h = h, .comps = comps, .quality = 95}, [&](int y, uint8_t* row) {
        std::copy_n(px.begin() + std::ptrdiff_t(size_t(y) * stride), stride, row);
      });
}

// giflib output callback: UserData is the std::string handed to EGifOpen, and returning n reports
// that every byte was taken.
int gifWrite(GifFileType* g, const GifByteType* b, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(b), size_t(n));
  return n;
}

// One GIF image descriptor: its placement on the logical screen, its size, an optional transparent
// index and local palette, and w × h palette indices.
struct GifFrame {
  int left = 0, top = 0, w = 0, h = 0;
  bool interlace = false;
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifColorType> local;  // empty: use the global table
  std::vector<uint8_t> idx;         // rows in display order
};

// Writes a GIF with logical screen sw × sh and the given global palette, then each frame in order.
std::string makeGif(int sw, int sh, const std::vector<GifColorType>& global,
                    const std::vector<GifFrame>& frames) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gifWrite, &err);
  // Selects GIF89a, which the graphics control extension that carries transparency requires.
  EGifSetGifVersion(g, true);
  // The palettes these tests pass have 2, 4 or 16 entries, a power of two as GIF colour tables
  // need.
  ColorMapObject* gm = GifMakeMapObject(int(global.size()), global.data());
  EGifPutScreenDesc(g, sw, sh, 8, 0, gm);
  for (const GifFrame& f : frames) {
    // Transparency is attached to a frame by a graphics control extension written just before its
    // image descriptor; frames without one get none.
    if (f.transparent != NO_TRANSPARENT_COLOR) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      // EGifGCBToExtension fills the 4-byte extension block and returns its length, which is
      // passed on to EGifPutExtension.
      size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    }
    ColorMapObject* lm =
        f.local.empty() ? nullptr : GifMakeMapObject(int(f.local.size()), f.local.data());
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, f.interlace, lm);
    std::vector<int> order;
    // Interlaced GIF rows are written in four passes: every 8th row from 0, every 8th from 4,
    // every 4th from 2, then every 2nd from 1; for h = 9 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7.
    if (f.interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int r = start[p]; r < f.h; r += step[p]) order.push_back(r);
    } else {
      for (int r = 0; r < f.h; ++r) order.push_back(r);
    }
    for (int r : order) {
      // idx is stored in display order, so row r is sliced out by its number whatever order the
      // rows are written in.
      std::vector<GifPixelType> line(f.idx.begin() + r * f.w, f.idx.begin() + (r + 1) * f.w);
      EGifPutLine(g, line.data(), f.w);
    }
    if (lm) GifFreeMapObject(lm);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(gm);
  return out;
}

// A progressive JPEG: one DC scan, then every AC coefficient of every component in a scan of its
// own (190 scans), or libjpeg's usual progression when bands is false.
std::string makeProgressiveJpeg(int w, int h, bool bands) {
  const auto scans =
      bands ? pictures::JpegScans::OneCoefficientEach : pictures::JpegScans::Progressive;
  return pictures::WriteJpeg({.w = w, .h = h, .scans = scans}, [&](int y, uint8_t* row) {
    // Red rises with x and green with y, both wrapping in uint8_t, while blue stays at 128, so the
    // scans carry real detail.
    for (int x = 0; x < w; ++x) {
      row[size_t(x) * 3] = uint8_t(x * 9);
      row[size_t(x) * 3 + 1] = uint8_t(y * 7);
      row[size_t(x) * 3 + 2] = 128;
    }
  });
}

// A 16-bit RGBA PNG written by libpng, interlaced or not; sample (x, y, c) is given by fn.
template <class F>
std::string makePng16(int w, int h, bool interlace, F fn) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  pictures::PngWritesTo(png, out);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 16, PNG_COLOR_TYPE_RGB_ALPHA,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Each row holds 8 bytes per pixel: four channels of two bytes each.
  std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w) * 8));
  std::vector<png_bytep> ptrs;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        const uint16_t v = fn(x, y, c);
        // PNG stores 16-bit samples high byte first.
        rows[size_t(y)][size_t(x) * 8 + size_t(c) * 2] = uint8_t(v >> 8);
        rows[size_t(y)][size_t(x) * 8 + size_t(c) * 2 + 1] = uint8_t(v);
      }
    }
    ptrs.push_back(rows[size_t(y)].data());
  }
  // With PNG_TRANSFORM_IDENTITY libpng writes the rows as given and performs the Adam7 interlacing
  // itself when it was requested in IHDR.
  png_set_rows(png, info, ptrs.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Copies the pixel vector so that EXPECT_EQ can compare it with a std::vector<uint8_t> literal.
std::vector<uint8_t> px(const Image& img) { return img.pix; }

// --- tests -----------------------------------------------------------------------------------

TEST(ImageDecode, SniffsFormats) {
  EXPECT_EQ(SniffImage(makePng(1, 1, 8, 0, rowsOf({bytes({1})}))), ImageFormat::PNG);
  // The JPEG case is just the start-of-image marker followed by another marker; the GIF cases are
  // the two signature versions.
  EXPECT_EQ(SniffImage(std::string("\xFF\xD8\xFF\xE0", 4)), ImageFormat::JPEG);
  EXPECT_EQ(SniffImage("GIF89a...."), ImageFormat::GIF);
  EXPECT_EQ(SniffImage("GIF87a"), ImageFormat::GIF);
  EXPECT_EQ(SniffImage("<svg/>"), ImageFormat::Unknown);
  EXPECT_EQ(SniffImage(""), ImageFormat::Unknown);
}

TEST(ImageDecode, PngColourTypesBecomeStraightRgba) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<uint8_t> want;  // 2 × 1 pixels
  };
  // A greyscale tRNS chunk holds one 16-bit sample, here the value 7, which marks every pixel of
  // that grey level fully transparent.
  const std::string trns_gray = bytes({0, 7});
  // Each case is a 2 × 1 picture and want holds its two RGBA pixels. gray1: byte 0x40 is 0100
  // 0000, so the first pixel is black and the second white. gray16: 0x12FF becomes 0x12 and 0xAB01
  // becomes 0xAB, a truncation that would have given 0x13 if rounded. palette: indices 1, 0 pick
  // (40,50,60) with alpha 64, then (10,20,30) with alpha 255.
  std::vector<Case> cases = {
      {"gray8", makePng(2, 1, 8, 0, rowsOf({bytes({0, 200})})), {0, 0, 0, 255, 200, 200, 200, 255}},
      {"gray1", makePng(2, 1, 1, 0, rowsOf({bytes({0x40})})), {0, 0, 0, 255, 255, 255, 255, 255}},
      {"gray16 keeps the high byte",
       makePng(2, 1, 16, 0, rowsOf({bytes({0x12, 0xFF, 0xAB, 0x01})})),
       {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
      {"gray8 with tRNS",
       makePng(2, 1, 8, 0, rowsOf({bytes({7, 9})}), {{"tRNS", trns_gray}}),
       {7, 7, 7, 0, 9, 9, 9, 255}},
      {"gray+alpha",
       makePng(2, 1, 8, 4, rowsOf({bytes({10, 0, 20, 128})})),
       {10, 10, 10, 0, 20, 20, 20, 128}},
      {"rgb8",
       makePng(2, 1, 8, 2, rowsOf({bytes({1, 2, 3, 4, 5, 6})})),
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba8 stays straight",
       makePng(2, 1, 8, 6, rowsOf({bytes({200, 100, 50, 0, 9, 8, 7, 1})})),
       {200, 100, 50, 0, 9, 8, 7, 1}},
      {"rgb16",
       makePng(2, 1, 16, 2, rowsOf({bytes({1, 0, 2, 0, 3, 0, 0xFE, 0xFF, 0, 0, 0x80, 0})})),
       {1, 2, 3, 255, 0xFE, 0, 0x80, 255}},
      {"palette with tRNS",
       makePng(2, 1, 8, 3, rowsOf({bytes({1, 0})}),
               {{"PLTE", bytes({10, 20, 30, 40, 50, 60})}, {"tRNS", bytes({255, 64})}}),
       {40, 50, 60, 64, 10, 20, 30, 255}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE names the case in any failure message raised inside the loop.
    SCOPED_TRACE(c.name);
    auto img = DecodeImage(c.file);
    ASSERT_TRUE(img) << img.error().What();
    EXPECT_EQ(img->w, 2);
    EXPECT_EQ(img->h, 1);
    EXPECT_EQ(px(*img), c.want);
  }
}

TEST(ImageDecode, GrayPngIsKeptAsItIsOthersAreConverted) {
  // A gAMA chunk must not change the samples of an 8-bit grey file.
  auto g = DecodeGray(
      makePng(3, 1, 8, 0, rowsOf({bytes({0, 77, 255})}), {{"gAMA", bytes({0, 1, 0x86, 0xA0})}}));
  ASSERT_TRUE(g) << g.error().What();
  EXPECT_EQ(g->pix, (std::vector<uint8_t>{0, 77, 255}));

  // RGB: luma; a fully transparent pixel counts as black; grey+alpha is premultiplied.
  auto c = DecodeGray(makePng(
      4, 1, 8, 6,
      rowsOf({bytes({255, 0, 0, 255, 0, 255, 0, 255, 90, 90, 90, 255, 255, 255, 255, 0})})));
  ASSERT_TRUE(c) << c.error().What();
  // Red 255 gives 76 and green 255 gives 150, which matches luma weights of about 0.299 and 0.587
  // after rounding; grey 90 stays 90; the white pixel has alpha 0 and so yields 0.
  EXPECT_EQ(c->pix, (std::vector<uint8_t>{76, 150, 90, 0}));

  auto j = DecodeGray(makeJpeg(8, 8, 1, std::vector<uint8_t>(64, 128)));
  ASSERT_TRUE(j) << j.error().What();
  // JPEG is lossy, so a flat grey of 128 may come back one step off.
  for (uint8_t v : j->pix) EXPECT_NEAR(v, 128, 1);
}

TEST(ImageDecode, JpegRgbAndGray) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 40, 90});
  // A flat colour with a sampled interior pixel; the tolerance of 3 absorbs JPEG loss and the
  // colour conversion, and alpha is 255 because JPEG has no alpha channel.
  auto img = DecodeImage(makeJpeg(16, 16, 3, rgb));
  ASSERT_TRUE(img) << img.error().What();
  ASSERT_EQ(img->w, 16);
  ASSERT_EQ(img->h, 16);
  const uint8_t* p = img->At(7, 7);
  EXPECT_NEAR(p[0], 200, 3);
  EXPECT_NEAR(p[1], 40, 3);
  EXPECT_NEAR(p[2], 90, 3);
  EXPECT_EQ(p[3], 255);

  auto gray = DecodeImage(makeJpeg(8, 4, 1, std::vector<uint8_t>(32, 30)));
  ASSERT_TRUE(gray) << gray.error().What();
  EXPECT_NEAR(gray->At(3, 2)[0], 30, 1);
  // A one-component JPEG is expanded to RGBA with equal colour channels and an opaque alpha.
  EXPECT_EQ(gray->At(3, 2)[0], gray->At(3, 2)[2]);
  EXPECT_EQ(gray->At(3, 2)[3], 255);
}

// The first frame is 2 × 9 at left 1 on a 3 × 9 screen, so screen column 0 lies outside it, column
// 1 is the frame's column 0 (colours) and column 2 is its column 1 (transparent index 0).
TEST(ImageDecode, GifFirstFrameWithTransparencyInterlaceAndOffsets) {
  const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  GifFrame first;
  first.left = 1;
  first.top = 0;
  first.w = 2;
  first.h = 9;  // interlaced rows arrive out of order
  first.interlace = true;
  first.transparent = 0;
  // Row r stores index r % 3 + 1 and then 0; for example, row 4 gives index 2 (green), followed by
  // the transparent index.
  for (int r = 0; r < 9; ++r) first.idx.insert(first.idx.end(), {uint8_t(r % 3 + 1), 0});
  GifFrame second;
  second.w = 3;
  second.h = 9;
  // The second frame fills the whole screen with index 3 (blue); the expected pixels show none of
  // it, because only the first frame is decoded.
  second.idx.assign(27, 3);
  auto img = DecodeImage(makeGif(3, 9, global, {first, second}));
  ASSERT_TRUE(img) << img.error().What();
  ASSERT_EQ(img->w, 3);
  ASSERT_EQ(img->h, 9);
  for (int r = 0; r < 9; ++r) {
    SCOPED_TRACE(r);
    // Column 0 lies outside the frame, column 2 uses the transparent index.
    EXPECT_EQ(std::vector<uint8_t>(img->At(0, r), img->At(0, r) + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(img->At(2, r), img->At(2, r) + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    const GifColorType& c = global[size_t(r % 3 + 1)];
    EXPECT_EQ(std::vector<uint8_t>(img->At(1, r), img->At(1, r) + 4),
              (std::vector<uint8_t>{c.Red, c.Green, c.Blue, 255}));
  }

  // Index 1 in this frame's local table is (1,2,3); the global table's entry 1 is red, so the
  // result shows which table was used.
  GifFrame local;
  local.w = 1;
  local.h = 1;
  local.local = {{9, 8, 7}, {1, 2, 3}};
  local.idx = {1};
  auto l = DecodeImage(makeGif(1, 1, global, {local}));
  ASSERT_TRUE(l) << l.error().What();
  EXPECT_EQ(px(*l), (std::vector<uint8_t>{1, 2, 3, 255}));
}

TEST(ImageDecode, HeadersAreReadWithoutPixels) {
  // Empty rows give a one-byte IDAT, so this passes only if ImageHeader reads the header and
  // nothing beyond it.
  auto png = ImageHeader(makePng(300, 20, 8, 0, ""));
  ASSERT_TRUE(png) << png.error().What();
  EXPECT_EQ(png->w, 300);
  EXPECT_EQ(png->h, 20);
  EXPECT_EQ(png->format, ImageFormat::PNG);
  // 17 × 5 is not a multiple of the 8-pixel block size, so the size read must be the declared
  // size.
  auto jpg = ImageHeader(makeJpeg(17, 5, 1, std::vector<uint8_t>(85, 0)));
  ASSERT_TRUE(jpg) << jpg.error().What();
  EXPECT_EQ(jpg->w, 17);
  EXPECT_EQ(jpg->h, 5);
  EXPECT_EQ(jpg->format, ImageFormat::JPEG);
  GifFrame f;
  f.w = 1;
  f.h = 1;
  f.idx = {0};
  // The GIF result is the logical screen size of 40 × 30, not the 1 × 1 frame size.
  auto gif = ImageHeader(makeGif(40, 30, {{0, 0, 0}, {1, 1, 1}}, {f}));
  ASSERT_TRUE(gif) << gif.error().What();
  EXPECT_EQ(gif->w, 40);
  EXPECT_EQ(gif->h, 30);
  EXPECT_EQ(ImageHeader("hello").error().What(), "unknown picture format (not PNG, JPEG or GIF)");
}

// Sets the size a JPEG's SOF0 marker declares.
std::string patchJpegSize(std::string j, int w, int h) {
  // i + 9 < size keeps i + 8, the last byte written, inside the string.
  for (size_t i = 2; i + 9 < j.size(); ++i) {
    if (uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) == 0xC0) {
      j[i + 5] = char(h >> 8), j[i + 6] = char(h & 0xFF);
      j[i + 7] = char(w >> 8), j[i + 8] = char(w & 0xFF);
      return j;
    }
  }
  ADD_FAILURE() << "no SOF0";
  return j;
}

TEST(ImageDecode, DeclaredSizeIsCheckedBeforeDecoding) {
  // Headers only: no pixel data follows, so a decoder that started would fail differently.
  GifFrame f;
  f.w = 1;
  f.h = 1;
  f.idx = {0};
  std::string gif = makeGif(1, 1, {{0, 0, 0}, {1, 1, 1}}, {f});
  // The GIF logical screen width and height are little-endian 16-bit values at bytes 6 to 9; 9000
  // is 0x2328, so byte 6 gets 0x28 and byte 7 gets 0x23, while the frame stays 1 × 1.
  gif[6] = char(9000 & 0xFF), gif[7] = char(9000 >> 8), gif[8] = gif[6], gif[9] = gif[7];
  std::string jpg = makeJpeg(8, 8, 3, std::vector<uint8_t>(192, 0));
  // Keep the scan header but no entropy-coded data.
  const size_t sos = jpg.find("\xFF\xDA");
  // The 2-byte big-endian length after FF DA counts itself and the scan header, so the cut ends
  // just where entropy-coded data would begin; the size is patched after that.
  jpg = patchJpegSize(jpg.substr(0, sos + 2 + (uint8_t(jpg[sos + 2]) << 8 | uint8_t(jpg[sos + 3]))),
                      9000, 9000);

  struct Case {
    const char* name;
    std::string file;
    DecodeLimits lim;
    std::string want;
  };
  // Aggregate initialisation in field order: max_side 100, max_pixels 10000.
  DecodeLimits small{100, 100 * 100};
  // "one long side" is 202 pixels, so only the side limit refuses it. "pixel count not square"
  // keeps both sides within 100, but 400 pixels exceed 399. A width of 0 is refused by libpng's
  // own IHDR check.
  std::vector<Case> cases = {
      {"png",
       makePng(9000, 9000, 8, 6, ""),
       {},
       "picture is 9000 × 9000 pixels, larger than the 4096 × 4096 limit"},
      {"jpeg", jpg, {}, "picture is 9000 × 9000 pixels, larger than the 4096 × 4096 limit"},
      {"gif", gif, {}, "picture is 9000 × 9000 pixels, larger than the 4096 × 4096 limit"},
      {"one long side", makePng(101, 2, 8, 6, ""), small,
       "picture is 101 × 2 pixels, larger than the 100 × 100 limit"},
      {"pixel count not square", makePng(20, 20, 8, 6, ""), DecodeLimits{100, 399},
       "picture is 20 × 20 pixels, more than the limit of 399 pixels"},
      {"png without pixels", makePng(0, 5, 8, 6, ""), {}, "png: Invalid IHDR data"},
  };
  // Both entry points must refuse each case with the very same message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = DecodeImage(c.file, c.lim);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().What(), c.want);
    auto g = DecodeGray(c.file, c.lim);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().What(), c.want);
  }
}

// Hostile pictures within the pixel cap: data that ends early is refused as such (before a
// buffer of the declared size exists), a flood of scans is refused before decoding, and 16-bit
// pictures come out as 8-bit ones.
TEST(ImageDecode, HostilePicturesAreRefusedOrBounded) {
  // 4000 × 4000 is exactly 16,000,000 pixels, so every case here passes the limits, and any
  // refusal has to come from the data.
  const DecodeLimits cap{4000, 4000u * 4000u};
  const std::string cut = "the picture is cut short";
  // A 16 × 16 JPEG made to declare 4000 × 4000: its data ends at its end marker long before the
  // picture does; without that marker, the file itself ends.
  const std::string jpg =
      patchJpegSize(makeJpeg(16, 16, 3, std::vector<uint8_t>(768, 77)), 4000, 4000);
  // makeJpeg output ends with the end-of-image marker; the second case removes it to cut the file
  // itself.
  ASSERT_EQ(jpg.substr(jpg.size() - 2), "\xFF\xD9");
  // A 64 × 64 PNG of noise whose image data stops half way.
  std::string noise;
  for (int y = 0; y < 64; ++y) {
    noise += '\0';
    // A fixed byte pattern: each row is filter byte 0 followed by 64 × 4 = 256 RGBA bytes, which
    // leaves zlib little to compress.
    for (int x = 0; x < 256; ++x) noise += char((x * 131 + y * 71) * 2654435761u >> 24);
  }
  const std::string png64 = makePng(64, 64, 8, 6, noise);
  // The cut falls inside the compressed IDAT data, so neither the rest of that chunk, its CRC nor
  // IEND follow.
  const std::string pngHalf = png64.substr(0, png64.find("IDAT") + 4 + (png64.size() - 50) / 2);
  // GIFs without a screen size whose one frame is 4000 × 4000: data stops after one sub-block,
  // or the pixel stream ends (end code) long before the frame is full.
  const std::string gifHead =
      bytes({'G', 'I', 'F', '8', '9', 'a', 0, 0,    0,    0,    0x80, 0, 0, 0, 0,    0,   255,
             255, 255, ',', 0,   0,   0,   0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 2, 0x44, 0x01});
  struct Case {
    const char* what;
    std::string file;
    std::string error;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"jpeg whose data ends at its end marker", jpg, cut},
      {"jpeg cut short", jpg.substr(0, jpg.size() - 2), cut},
      {"png declaring 4000 × 4000 with no data", makePng(4000, 4000, 8, 6, ""), cut},
      {"png cut in its image data", pngHalf, cut},
      {"gif frame cut short", gifHead, cut},
      // giflib gives no error code when the file ends right before the pixel data.
      {"gif cut before its pixel data", gifHead.substr(0, 29), cut},
      {"gif frame whose pixels end early", gifHead + bytes({0, ';'}), cut},
      {"progressive jpeg of 190 scans", makeProgressiveJpeg(16, 16, true),
       "jpeg: 190 scans, more than the 64 a picture needs"},
      {"progressive jpeg as encoders write it", makeProgressiveJpeg(16, 16, false), ""},
      {"png whole", png64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto img = DecodeImage(c.file, cap);
    auto gray = DecodeGray(c.file, cap);
    if (c.error.empty()) {
      ASSERT_TRUE(img) << img.error().What();
      // A success must allocate exactly w × h × 4 bytes, straight RGBA.
      EXPECT_EQ(img->pix.size(), size_t(img->w) * size_t(img->h) * 4);
      ASSERT_TRUE(gray) << gray.error().What();
      continue;
    }
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().What(), c.error);
    ASSERT_FALSE(gray);
    EXPECT_EQ(gray.error().What(), c.error);
  }

  // 16-bit samples are read row by row into 8 bits, interlaced or not.
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "plain");
    const auto sample = [](int x, int y, int c) {
      return uint16_t((x * 4099 + y * 257 + c * 999) & 0xFFFF);
    };
    auto img = DecodeImage(makePng16(37, 11, interlace, sample), cap);
    ASSERT_TRUE(img) << img.error().What();
    ASSERT_EQ(img->w, 37);
    ASSERT_EQ(img->h, 11);
    bool same = true;
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 37; ++x) {
        for (int c = 0; c < 4; ++c) same = same && img->At(x, y)[c] == sample(x, y, c) >> 8;
      }
    }
    EXPECT_TRUE(same);
  }
}

// The straight-RGBA area average of blocks, premultiplied as the decoder's reduction is.
Image blockAverage(const Image& in, int ow, int oh) {
  Image out(ow, oh);
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      uint64_t s[4] = {}, n = 0;
      for (int y = 0; y < in.h; ++y) {
        if (y * oh / in.h != oy) continue;
        for (int x = 0; x < in.w; ++x) {
          if (x * ow / in.w != ox) continue;
          const uint8_t* p = in.At(x, y);
          for (int c = 0; c < 3; ++c) s[c] += uint64_t(p[c]) * p[3];
          s[3] += p[3];
          ++n;
        }
      }
      uint8_t* o = out.At(ox, oy);
      // A block with no alpha at all is left as Image constructs it, since dividing by the alpha
      // sum would be division by zero.
      if (s[3] == 0) continue;
      for (int c = 0; c < 3; ++c) o[c] = uint8_t((s[c] + s[3] / 2) / s[3]);
      o[3] = uint8_t((s[3] + n / 2) / n);
    }
  }
  return out;
}

// The largest absolute per-byte difference, taken over the shorter of the two buffers.
int maxDiff(const Image& a, const Image& b) {
  int d = 0;
  for (size_t i = 0; i < a.pix.size() && i < b.pix.size(); ++i) {
    d = std::max(d, std::abs(int(a.pix[i]) - int(b.pix[i])));
  }
  return d;
}

TEST(ImageDecode, ScaledDownWhileRead) {
  const int w = 64, h = 48;
  const auto sample = [](int x, int y, int c) {
    // Alpha is 0 for x < 8 and falls with x beyond that, while colour channels wrap in 16 bits;
    // rgba8 below keeps the high bytes, so the 8-bit and 16-bit PNGs show the same picture.
    return uint16_t(c == 3 ? (x < 8 ? 0 : 0xFFFF - x * 300) : (x * 3000 + y * 1100 + c * 7000));
  };
  std::string rgba8;
  for (int y = 0; y < h; ++y) {
    rgba8 += '\0';
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) rgba8 += char(sample(x, y, c) >> 8);
    }
  }
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      rgb.push_back(uint8_t(x * 4));
      rgb.push_back(uint8_t(y * 5));
      rgb.push_back(uint8_t(200 - x));
    }
  }
  GifFrame f;
  f.w = w;
  f.h = h;
  f.interlace = true;
  f.transparent = 0;
  // i % 7 % 3 yields indices 0 to 2, and index 0 is transparent.
  for (int i = 0; i < w * h; ++i) f.idx.push_back(uint8_t(i % 7 % 3));
  struct Case {
    const char* what;
    std::string file;
    int ow, oh;
    int tolerance;  // JPEG's own reduction works on the coefficients
  };
  // A tolerance of 0 means PNG and GIF reduction must equal the reference exactly; 10 × 7 makes
  // blocks of unequal size.
  const std::vector<Case> cases = {
      {"png 8-bit", makePng(w, h, 8, 6, rgba8), 16, 12, 0},
      {"png 16-bit", makePng16(w, h, false, sample), 16, 12, 0},
      {"png 16-bit interlaced", makePng16(w, h, true, sample), 16, 12, 0},
      {"png to an uneven size", makePng(w, h, 8, 6, rgba8), 10, 7, 0},
      {"gif interlaced with transparency", makeGif(w, h, {{0, 0, 0}, {250, 9, 9}, {9, 9, 250}, {1, 1, 1}}, {f}),
       16, 12, 0},
      {"jpeg through its own 1/4", makeJpeg(w, h, 3, rgb), 16, 12, 3},
      // Averaging the half-size rows draws the block edges a little apart.
      {"jpeg through 1/2, then averaged", makeJpeg(w, h, 3, rgb), 12, 9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto whole = DecodeImage(c.file);
    ASSERT_TRUE(whole) << whole.error().What();
    DecodeLimits lim;
    lim.out_w = c.ow;
    lim.out_h = c.oh;
    auto small = DecodeImage(c.file, lim);
    ASSERT_TRUE(small) << small.error().What();
    ASSERT_EQ(small->w, c.ow);
    ASSERT_EQ(small->h, c.oh);
    EXPECT_LE(maxDiff(*small, blockAverage(*whole, c.ow, c.oh)), c.tolerance);
    // A size not smaller than the picture leaves it as it is.
    lim.out_w = w;
    lim.out_h = h * 2;
    auto same = DecodeImage(c.file, lim);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->pix, whole->pix);
  }

  // Transparent pixels do not darken their opaque neighbours.
  const std::string half = makePng(2, 2, 8, 6, rowsOf({bytes({255, 0, 0, 255, 0, 0, 0, 0}),
                                                       bytes({0, 0, 0, 0, 255, 0, 0, 255})}));
  auto one = DecodeImage(half, DecodeLimits{.out_w = 1, .out_h = 1});
  ASSERT_TRUE(one);
  // Alpha sum is 510 over 4 pixels, so alpha is (510 + 2) / 4 = 128, and red is 255 × 255 × 2 /
  // 510 = 255: the black transparent pixels add nothing to the colour.
  EXPECT_EQ(px(*one), (std::vector<uint8_t>{255, 0, 0, 128}));

  // A file cut short fails as it does at full size.
  const std::string png = makePng(w, h, 8, 6, rgba8);
  // Dropping the last 30 bytes removes IEND and the tail of IDAT, so the scaled path meets the
  // same truncation as the full-size one.
  auto cut = DecodeImage(png.substr(0, png.size() - 30), DecodeLimits{.out_w = 8, .out_h = 6});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().What(), "the picture is cut short");
}

TEST(ImageDecode, BrokenFilesFailCleanly) {
  std::vector<uint8_t> rgb(12 * 12 * 3, 99);
  GifFrame f;
  f.w = 4;
  f.h = 4;
  f.idx.assign(16, 1);
  const std::vector<std::string> files = {
      makePng(4, 4, 8, 2, rowsOf(std::vector<std::string>(4, std::string(12, 'x')))),
      makeJpeg(12, 12, 3, rgb),
      makeGif(4, 4, {{0, 0, 0}, {1, 1, 1}}, {f}),
  };
  for (const std::string& file : files) {
    ASSERT_TRUE(DecodeImage(file));
    // Every truncation either fails with a message or (JPEG) yields a picture of the right size.
    for (size_t n = 0; n < file.size(); n += 3) {
      auto img = DecodeImage(file.substr(0, n));
      if (img) {
        EXPECT_EQ(img->pix.size(), size_t(img->w) * size_t(img->h) * 4);
      } else {
        EXPECT_FALSE(img.error().What().empty());
      }
    }
    std::string flipped = file;
    // Flipping bits in a middle byte, with the result ignored, checks only that decoding returns
    // without crashing.
    flipped[file.size() / 2] ^= 0x5A;
    (void)DecodeImage(flipped);
  }
  EXPECT_EQ(DecodeImage("").error().What(), "unknown picture format (not PNG, JPEG or GIF)");
}

// Writes the small source pictures of the cover golden files (lvgl_image_test.cpp); run only
// on purpose, with VANTOREL_UPDATE_GOLDEN=1.
TEST(ImageDecode, WritesCoverFixtures) {
  // Skipped by default so ordinary runs never rewrite files in the source tree.
  if (!testutil::UpdateGolden()) {
    GTEST_SKIP() << "set VANTOREL_UPDATE_GOLDEN=1 to rewrite";
  }
  const std::string dir = std::string(VANTOREL_SOURCE_DIR) + "/internal/gfx/testdata/";
  ASSERT_TRUE(base::MakeDirs(dir));
  const int w = 48, h = 32;
  std::vector<std::string> rgba_rows;
  std::vector<uint8_t> rgb;
  GifFrame f;
  f.w = w;
  f.h = h;
  f.transparent = 15;
  std::vector<GifColorType> pal;
  for (int i = 0; i < 16; ++i)
    pal.push_back({uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 5)});
  for (int y = 0; y < h; ++y) {
    std::string r;
    for (int x = 0; x < w; ++x) {
      // Red spans 0 to 255 across and green 0 to 255 down; for example, x = 47 gives 255 × 47 / 47
      // = 255.
      const uint8_t red = uint8_t(x * 255 / (w - 1)), green = uint8_t(y * 255 / (h - 1));
      const uint8_t blue = uint8_t((x * y) % 256);
      // A fully transparent corner where x + y < 10, half transparency beyond column 40, and
      // opaque pixels elsewhere.
      const uint8_t alpha = x + y < 10 ? 0 : (x > 40 ? 128 : 255);
      r += bytes({red, green, blue, alpha});
      rgb.insert(rgb.end(), {red, green, blue});
      // Palette indices change every 3 columns and 4 rows; index 15 is the frame's transparent
      // colour.
      f.idx.push_back(uint8_t((x / 3 + y / 4) % 16));
    }
    rgba_rows.push_back(r);
  }
  ASSERT_TRUE(
      base::WriteFileAtomic(dir + "cover_src.png", makePng(w, h, 8, 6, rowsOf(rgba_rows)), 0644));
  ASSERT_TRUE(base::WriteFileAtomic(dir + "cover_src.jpg", makeJpeg(w, h, 3, rgb), 0644));
  ASSERT_TRUE(base::WriteFileAtomic(dir + "cover_src.gif", makeGif(w, h, pal, {f}), 0644));
}

}  // namespace
}  // namespace vantorel::gfx
