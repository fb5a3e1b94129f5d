/*
 * Reads an ICO file's directory and decodes each entry's embedded image. Each image's RGBA bytes
 * are reordered into an ARGB pixmap, and the pixmaps are sorted by width. WriteIcon copies the
 * icon from the UI files into the data folder and returns those pixmaps, logging errors instead of
 * failing.
 */
#include "app/icon.h"

#include <algorithm>

#include "base/file.h"
#include "base/log.h"
#include "gfx/image_decode.h"
#include "web/web.h"

namespace vantorel::app {

namespace {

// Little-endian read of n bytes at offset at; bytes 01 02 with n=2 give 0x0201. Callers check the
// bounds first.
uint32_t le(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

base::Result<std::vector<winui::IconPixmap>> IconPixmaps(std::string_view ico) {
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) {
    return base::Fail("not an icon file");
  }
  const size_t count = le(ico, 4, 2);
  // The 6-byte header is followed by one 16-byte entry per image, so 3 entries need 54 bytes.
  if (6 + 16 * count > ico.size()) return base::Fail("icon directory cut short");
  std::vector<winui::IconPixmap> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    const uint32_t size = le(ico, e + 8, 4), at = le(ico, e + 12, 4);
    // Comparing size with size()-at keeps the check from overflowing, as at+size could.
    if (at > ico.size() || size > ico.size() - at) return base::Fail("icon image outside the file");
    auto img = gfx::DecodeImage(ico.substr(at, size));
    if (!img) return base::Fail(base::Error::Wrap("icon image", img.error()));
    winui::IconPixmap p{img->w, img->h, {}};
    p.argb.reserve(img->pix.size());
    // RGBA becomes ARGB: alpha first, then red, green and blue.
    for (size_t px = 0; px + 3 < img->pix.size(); px += 4) {
      p.argb.push_back(char(img->pix[px + 3]));
      p.argb.push_back(char(img->pix[px]));
      p.argb.push_back(char(img->pix[px + 1]));
      p.argb.push_back(char(img->pix[px + 2]));
    }
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.w < b.w; });
  return out;
}

std::vector<winui::IconPixmap> WriteIcon(const std::string& dir) {
  auto ico = web::FS()("img/studio.ico");
  if (!ico) return {};
  if (auto st = base::WriteFileAtomic(dir + "/studio.ico", *ico, 0644); !st) {
    base::Logf("tray: could not write the icon: {}", st.error().What());
  }
  auto pix = IconPixmaps(*ico);
  if (!pix) {
    base::Logf("tray: {}", pix.error().What());
    return {};
  }
  return std::move(*pix);
}

}  // namespace vantorel::app
