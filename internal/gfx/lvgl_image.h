// The pad's raw LVGL v8 indexed-8 picture files (player/cover.bin) and the crop and resize that
// fit a picture to a box.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace vantorel::gfx
