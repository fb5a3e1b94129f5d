// Arbitrary bytes through the picture path that covers from the web and uploads take: header,
// decoding under a small pixel cap, grey decoding, and the pad's cover conversion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Small bounds keep each run fast (the checks are the same as with the real cap): a declared
  // size beyond them is refused before any pixel is decoded.
  const gfx::DecodeLimits lim{256, 64u * 64u};
  (void)gfx::ImageHeader(in);
  auto img = gfx::DecodeImage(in, lim);
  if (img) {
    if (img->pix.size() != size_t(img->w) * size_t(img->h) * 4) __builtin_trap();
  }
  // The same bytes scaled down while read, as the picture library keeps them.
  gfx::DecodeLimits shrink = lim;
  shrink.out_w = 1 + int(size % 23);
  shrink.out_h = 1 + int(size % 17);
  auto small = gfx::DecodeImage(in, shrink);
  if (small) {
    if (small->w > shrink.out_w && small->h > shrink.out_h) __builtin_trap();
    if (small->pix.size() != size_t(small->w) * size_t(small->h) * 4) __builtin_trap();
  }
  // The cover conversion costs the same for any picture (it always makes 160 × 160 and
  // quantises it), hundreds of decodes' worth: it runs on one input in 128, chosen by content.
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  if (img && sum % 128 == 0) {
    auto cover = gfx::CoverBin(*img);
    if (!cover ||
        cover->size() != gfx::kLvglHeaderSize + size_t(gfx::kCoverSize) * gfx::kCoverSize) {
      __builtin_trap();
    }
  }
  auto gray = gfx::DecodeGray(in, lim);
  if (gray && gray->pix.size() != size_t(gray->w) * size_t(gray->h)) __builtin_trap();
  return 0;
}
