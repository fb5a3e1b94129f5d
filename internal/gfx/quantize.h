// Colour reduction shared by every palette format, and the palette PNG encoder.
// Colours are packed 0x00RRGGBB; alpha never takes part.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx {

// Palette size of EncodePNG.
inline constexpr int pngColors = 48;

// Packed colour → pixel count (every count at least 1).
using Histogram = std::unordered_map<uint32_t, int64_t>;

// Channel k (0 red, 1 green, 2 blue) of a packed colour.
constexpr uint32_t channel(uint32_t c, int k) { return (c >> (16 - 8 * k)) & 0xFF; }

constexpr int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// At most n colours, one per box, populous wide boxes split first.
std::vector<uint32_t> weightedMedianCut(const Histogram& hist, int n);

// Index of the palette colour nearest by 2·dR² + 4·dG² + 3·dB²; ties go to the earlier entry;
// 0 for an empty palette.
uint8_t nearest(const std::vector<uint32_t>& palette, uint32_t c);

// An opaque picture of the same size in at most n colours (n is limited to 256), channels
// reduced to 6 bits; with dither, serpentine Floyd–Steinberg error diffusion.
Image Quantize(const Image& img, int n, bool dither);

// A palette PNG (colour type 3, smallest bit depth, no transparency) of at most n colours
// (n limited to 2..256), maximum compression.
base::Result<std::string> EncodePNGColors(const Image& img, int n);
base::Result<std::string> EncodePNG(const Image& img);

}  // namespace vantorel::gfx
