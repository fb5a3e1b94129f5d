// Decoding of PNG, JPEG and GIF input. The declared size is checked against a pixel cap before
// any pixel is decoded, so a hostile header cannot make us allocate gigabytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx {

enum class ImageFormat { Unknown, PNG, JPEG, GIF };

struct DecodeLimits {
  int max_side = 8192;               // either side above this is refused
  size_t max_pixels = 4096u * 4096u;  // width × height above this is refused
  // When both are set and smaller than the picture, it is scaled down to out_w × out_h (an
  // alpha-weighted area average) while its rows are read: it is never held whole at full size.
  int out_w = 0;
  int out_h = 0;
};

// Sniffs the format from the first bytes.
ImageFormat SniffImage(std::string_view bytes);

// Reads only the header: width and height as declared.
struct ImageSize {
  int w = 0;
  int h = 0;
  ImageFormat format = ImageFormat::Unknown;
};
base::Result<ImageSize> ImageHeader(std::string_view bytes);

// Decodes to straight RGBA (a GIF gives its first frame).
base::Result<Image> DecodeImage(std::string_view bytes, const DecodeLimits& limits = {});

// Decodes to 8-bit grey: an 8-bit grey PNG is taken as it is, anything else is converted pixel
// by pixel (luma of the RGB channels).
base::Result<GrayImage> DecodeGray(std::string_view bytes, const DecodeLimits& limits = {});

}  // namespace vantorel::gfx
