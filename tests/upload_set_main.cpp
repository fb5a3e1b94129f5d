// The idle bench's mixed upload set, written into the folder given by the program's own PNG
// encoder and libjpeg: photographs, flat art and text, from the pad's 480 × 320 to a 12-megapixel
// JPEG. Prints one file name a line. The same bytes every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/file.h"
#include "gfx/canvas.h"
#include "gfx/palette.h"
#include "gfx/png.h"
#include "gfx/testing/picture_files.h"

namespace {

using namespace vantorel;

// Smooth colour fields with grain, so nearly every pixel differs, as in a photograph.
void photoRow(int w, int h, int y, uint32_t& s, uint8_t* row, int step) {
  for (int x = 0; x < w; ++x) {
    s = s * 1664525u + 1013904223u;
    const int grain = int(s >> 28) - 8;
    const double u = x / double(w), v = y / double(h);
    uint8_t* p = row + size_t(x) * size_t(step);
    p[0] = uint8_t(std::clamp(int(120 + 100 * std::sin(3 * u + 1.3 * v)) + grain, 0, 255));
    p[1] = uint8_t(std::clamp(int(110 + 90 * std::cos(2.2 * v - u) * u) + grain, 0, 255));
    p[2] = uint8_t(std::clamp(int(90 + 80 * std::sin(5 * u * v + 0.5)) + grain, 0, 255));
    if (step == 4) p[3] = 255;
  }
}

gfx::Image photo(int w, int h) {
  gfx::Image img(w, h);
  uint32_t s = 12345;
  for (int y = 0; y < h; ++y) photoRow(w, h, y, s, img.At(0, y), 4);
  return img;
}

std::string photoJpeg(int w, int h) {
  uint32_t s = 54321;
  return gfx::pictures::WriteJpeg({.w = w, .h = h, .quality = 90},
                                  [&](int y, uint8_t* row) { photoRow(w, h, y, s, row, 3); });
}

// Flat panels, icons and a banner, as a poster or a screenshot of a dashboard.
gfx::Image art(int w, int h) {
  gfx::Canvas c = gfx::NewCanvas(w, h, gfx::Hex("#0F172A", gfx::black));
  const double k = w / 480.0;
  const char* icons[] = {"cpu", "bolt", "bell", "heart"};
  for (int i = 0; i < 4; ++i) {
    const double x = (16 + 116 * i) * k;
    c.FillRoundRect(x, 24 * k, 100 * k, 120 * k, 14 * k, gfx::Hex("#1F2937", gfx::black), 0.9);
    c.Icon(icons[i], x + 50 * k, 70 * k, 48 * k, gfx::Hex("#38BDF8", gfx::black), 1);
  }
  c.FillRoundRect(16 * k, 168 * k, 448 * k, 56 * k, 28 * k, gfx::Hex("#22C55E", gfx::black), 1);
  c.Text("All systems normal", 0, "bold", 240 * k, 204 * k, 24 * k, gfx::white, 1, 0);
  return c.Image();
}

// Lines of text on a light page, as a scanned note or a screenshot of a document.
gfx::Image text(int w, int h) {
  gfx::Canvas c = gfx::NewCanvas(w, h, gfx::Hex("#F8FAFC", gfx::black));
  const double size = 14.0 * w / 480.0;
  for (int i = 0; (i + 2) * size * 1.4 < h; ++i) {
    c.Text("Line " + std::to_string(i + 1) + ": the quick brown fox jumps over the lazy dog", -1,
           "", size, (i + 2) * size * 1.4, size, gfx::Hex("#111827", gfx::black), 1, 0);
  }
  return c.Image();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantorel-upload-set <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct file {
    std::string name;
    std::string bytes;
  };
  const auto png = [](const gfx::Image& img) {
    auto r = gfx::EncodePNGFull(img, gfx::PNGLevel::Default);
    return r ? *r : std::string();
  };
  const file set[] = {
      {"photo-480x320.png", png(photo(480, 320))},
      {"art-480x320.png", png(art(480, 320))},
      {"text-480x320.png", png(text(480, 320))},
      {"photo-480x320.jpg", photoJpeg(480, 320)},
      {"art-1024x768.png", png(art(1024, 768))},
      {"photo-2400x1800.png", png(photo(2400, 1800))},
      {"photo-4000x3000.jpg", photoJpeg(4000, 3000)},
  };
  for (const auto& f : set) {
    if (f.bytes.empty() || !base::WriteFileAtomic(dir + "/" + f.name, f.bytes, 0644)) {
      std::fprintf(stderr, "could not write %s\n", f.name.c_str());
      return 1;
    }
    std::printf("%s\n", f.name.c_str());
  }
  return 0;
}
