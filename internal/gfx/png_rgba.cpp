/*
 * Writes an Image as straight 8-bit RGBA PNG through libpng's simplified API: it asks for the
 * encoded size first, encodes into a buffer of that size, then trims it to the bytes written.
 */
#include "gfx/png_rgba.h"

#include <png.h>

namespace vantorel::gfx {

base::Result<std::string> EncodePNGRGBA(const Image& img) {
  // libpng reads w × h × 4 bytes, so the buffer must hold exactly that many.
  if (img.Empty() || img.pix.size() != size_t(img.w) * size_t(img.h) * 4) {
    return base::Fail("png: empty or inconsistent picture", base::ErrorKind::Invalid);
  }
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = png_uint_32(img.w);
  pi.height = png_uint_32(img.h);
  pi.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(pi, size, 0, img.pix.data(), 0, nullptr)) {
    return base::Fail(std::string("png: ") + pi.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&pi, out.data(), &size, 0, img.pix.data(), 0, nullptr)) {
    return base::Fail(std::string("png: ") + pi.message);
  }
  // Trims the buffer to the bytes actually written.
  out.resize(size);
  return out;
}

}  // namespace vantorel::gfx
