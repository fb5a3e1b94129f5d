// The pad's LVGL v8 indexed picture files: the cover (player/cover.bin) with its crop and resize,
// and the general codec the picture cache and the pad backgrounds use (4 or 8 bits per pixel
// written, 1, 2, 4 or 8 read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx {

// A source rectangle in picture coordinates; parts outside the picture read as transparent.
struct CropRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

inline constexpr int kCoverSize = 160;
inline constexpr size_t kLvglHeaderSize = 4 + 256 * 4;

// Packed 8-bit straight RGBA colour: R in the low byte, then G, B, A.
using Rgba = uint32_t;

// The picture as an LVGL indexed-8 image of its own size: header word, 256 palette entries in
// B, G, R, A order, then one index per pixel. Fails for sides outside 1..2047.
base::Result<std::string> LvglIndexed8(const Image& pic);

// The 160 × 160 cover of the pad's Now Playing screen: LvglIndexed8 of SquareCrop(pic, 160).
base::Result<std::string> CoverBin(const Image& pic);

// The largest centred square of the picture, resized to size × size.
Image SquareCrop(const Image& pic, int size);

// The source rectangle scaled to w × h by box averaging (colour weighted by alpha, alpha a plain
// mean). A degenerate rectangle or size gives a transparent (or empty) picture.
Image Resize(const Image& pic, CropRect src, int w, int h);

// Median cut over every pixel (repetitions count), four channels: at most n colours.
std::vector<Rgba> medianCut(const std::vector<Rgba>& pixels, int n);

// The nearest palette entry per pixel by squared RGBA distance; ties go to the earlier entry.
std::vector<uint8_t> mapToPalette(const std::vector<Rgba>& pixels,
                                  const std::vector<Rgba>& palette);

// What a whole LVGL indexed file declares: colour format (7, 8, 9 or 10), size, bits per pixel.
struct LVGLHeader {
  int format = 0;
  int width = 0;
  int height = 0;
  int bpp = 0;
};

// The picture as an indexed file of 4 or 8 bits per pixel: a palette of the distinct colours in
// ascending order, or of a weighted median cut when there are more than fit. Alpha is dropped:
// every entry is opaque. Errors: "lvgl: %d bits per pixel is not supported", "lvgl: image size
// must be 1..2047 pixels each way".
base::Result<std::string> EncodeLVGL(const Image& img, int bpp);

// Checks a whole file: header bits, colour format, size and exact length.
base::Result<LVGLHeader> ParseLVGLHeader(std::string_view file);

// The file as straight RGBA, each pixel its palette entry with that entry's alpha.
base::Result<Image> DecodeLVGL(std::string_view file);

}  // namespace vantorel::gfx
