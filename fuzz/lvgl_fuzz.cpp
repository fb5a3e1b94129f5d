// Arbitrary bytes through the LVGL indexed reader that stored pad backgrounds and uploads take:
// the header check, decoding, and the encoder on whatever decoded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gfx/lvgl_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto head = gfx::ParseLVGLHeader(in);
  auto img = gfx::DecodeLVGL(in);
  if (bool(head) != bool(img)) __builtin_trap();
  if (!img) return 0;
  if (img->w != head->width || img->h != head->height ||
      img->pix.size() != size_t(img->w) * size_t(img->h) * 4) {
    __builtin_trap();
  }
  // Whatever decodes has a size the encoder takes; its output reads back at that size.
  auto bin = gfx::EncodeLVGL(*img, head->bpp <= 4 ? 4 : 8);
  if (!bin) __builtin_trap();
  auto back = gfx::ParseLVGLHeader(*bin);
  if (!back || back->width != img->w || back->height != img->h) __builtin_trap();
  return 0;
}
