// 8-bit pictures shared by the canvas, the decoders and the encoders.
#pragma once

#include <cstdint>
#include <vector>

namespace vantorel::gfx {

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes per pixel.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> pix;

  Image() = default;
  Image(int width, int height) : w(width), h(height), pix(size_t(width) * size_t(height) * 4, 0) {}
  bool Empty() const { return w <= 0 || h <= 0; }
  uint8_t* At(int x, int y) { return pix.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
  const uint8_t* At(int x, int y) const {
    return pix.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
  }
};

// One byte per pixel (the font atlas, masks).
struct GrayImage {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> pix;
};

}  // namespace vantorel::gfx
