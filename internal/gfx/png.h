// PNG writing: every PNG the program makes goes through PackPNG, so there is one compressor
// (libdeflate) and one place to tune it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx {

// Default for files made once and kept (uploads, previews); Best for what goes to the pad's drive.
enum class PNGLevel { Default, Best };

// The IHDR fields that vary: colour type 2 (RGB), 3 (palette) or 6 (RGBA).
struct PNGLayout {
  int w = 0;
  int h = 0;
  int depth = 8;
  int colourType = 6;
};

// A whole PNG file: IHDR, PLTE when palette (RGB triples) is not empty, the image data and IEND.
// rows is the uncompressed image data, each row's filter byte followed by its bytes.
base::Result<std::string> PackPNG(const PNGLayout& layout, std::string_view palette,
                                  std::string_view rows, PNGLevel level);

// Lossless full colour: RGB when every pixel is opaque, else RGBA; each row with the filter
// whose output has the smallest sum of absolute values.
base::Result<std::string> EncodePNGFull(const Image& img, PNGLevel level);

// Straight 8-bit RGBA even when opaque, at the default level, for readers that expect alpha.
base::Result<std::string> EncodePNGRGBA(const Image& img);

}  // namespace vantorel::gfx
