// The 480 × 320 pictures the encoder benchmarks share: what the pad's screen shows, from a flat
// card to a photograph, and pure noise as the worst case for any compressor.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "gfx/canvas.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "sample_card.h"

namespace vantorel::bench {

inline constexpr int kPicW = 480, kPicH = 320;

inline gfx::Value SampleHistory() {
  gfx::Value v;
  v.Num = 63;
  v.HasNum = true;
  for (int i = 0; i < 60; ++i) {
    v.History.push_back(50 + 30 * std::sin(i / 5.0));
    v.History2.push_back(30 + 20 * std::cos(i / 7.0));
  }
  return v;
}

// A photograph stand-in: smooth colour fields with grain, so nearly every pixel differs.
inline gfx::Image Photo() {
  gfx::Image img(kPicW, kPicH);
  uint32_t s = 12345;
  for (int y = 0; y < kPicH; ++y) {
    for (int x = 0; x < kPicW; ++x) {
      s = s * 1664525u + 1013904223u;
      const int grain = int(s >> 28) - 8;
      const double u = x / double(kPicW), v = y / double(kPicH);
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(std::clamp(int(120 + 100 * std::sin(3 * u + 1.3 * v)) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(110 + 90 * std::cos(2.2 * v - u) * u) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(90 + 80 * std::sin(5 * u * v + 0.5)) + grain, 0, 255));
      p[3] = 255;
    }
  }
  return img;
}

// A vertical two-colour sweep without grain, as a background fill draws it.
inline gfx::Image Gradient() {
  gfx::Canvas c = gfx::NewCanvas(kPicW, kPicH, gfx::black);
  c.Shade(
      gfx::SDRoundRect(0, 0, kPicW, kPicH, 0),
      gfx::VGrad(0, kPicH, gfx::Hex("#1E3A8A", gfx::black), gfx::Hex("#F97316", gfx::black), 1, 1),
      0, 0, kPicW, kPicH);
  return c.Image();
}

// Flat panels, icons and labels on a see-through background. Drawn once on black and once on
// white; the difference gives each pixel's coverage, so edges keep their partial alpha.
inline gfx::Image FlatUI() {
  auto draw = [](gfx::RGB bg) {
    gfx::Canvas c = gfx::NewCanvas(kPicW, kPicH, bg);
    const char* icons[] = {"cpu", "bolt", "bell", "heart"};
    for (int i = 0; i < 4; ++i) {
      const double x = 16 + 116 * i;
      c.FillRoundRect(x, 24, 100, 120, 14, gfx::Hex("#1F2937", gfx::black), 0.9);
      c.Icon(icons[i], x + 50, 70, 48, gfx::Hex("#38BDF8", gfx::black), 1);
      c.Text(std::to_string(20 + 17 * i) + "%", 0, "bold", x + 50, 128, 22, gfx::defaultText, 1, 0);
    }
    c.FillRoundRect(16, 168, 448, 56, 28, gfx::Hex("#22C55E", gfx::black), 1);
    c.Text("All systems normal", 0, "bold", 240, 204, 24, gfx::white, 1, 0);
    c.FillRoundRect(16, 240, 448, 64, 10, gfx::Hex("#111827", gfx::black), 0.6);
    c.Text("Next meeting 14:30", -1, "", 32, 282, 20, gfx::defaultMuted, 1, 0);
    return c.Image();
  };
  const gfx::Image onBlack = draw(gfx::black), onWhite = draw(gfx::white);
  gfx::Image img(kPicW, kPicH);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    const int a = 255 - (int(onWhite.pix[i + 1]) - int(onBlack.pix[i + 1]));
    img.pix[i + 3] = uint8_t(std::clamp(a, 0, 255));
    for (size_t k = 0; k < 3 && a > 0; ++k) {
      img.pix[i + k] = uint8_t(std::min(255, int(onBlack.pix[i + k]) * 255 / a));
    }
  }
  return img;
}

inline gfx::Image TextCard() {
  using namespace vantorel::gfx;
  Canvas c = NewCanvas(kPicW, kPicH, black);
  c.Shade(SDRoundRect(0.5, 0.5, kPicW - 1, kPicH - 1, 16),
          VGrad(0, kPicH, cardTop, cardBottom, 1, 1), 0, 0, kPicW, kPicH);
  const char* lines[] = {"Build finished", "vantorel-studio · main", "0 errors, 3 warnings",
                         "12:41 · 2 min 18 s"};
  for (int i = 0; i < 4; ++i) {
    c.Text(lines[i], -1, i == 0 ? "black" : "bold", 24, 70 + 64 * i, i == 0 ? 44 : 28,
           i == 0 ? defaultText : defaultMuted, 1, 0);
  }
  return c.Image();
}

// A canvas-drawn screen: the sample card with a live graph in its corner.
inline gfx::Image CanvasFrame() {
  gfx::Canvas c = SampleCard();
  gfx::Spec s;
  s.Kind = "spark";
  s.Bare = true;
  c.DrawImage(gfx::Render(200, 80, s, SampleHistory()), 20, 230);
  return c.Image();
}

inline gfx::Image Noise() {
  gfx::Image img(kPicW, kPicH);
  uint32_t s = 2463534242u;
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    for (size_t k = 0; k < 3; ++k) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      img.pix[i + k] = uint8_t(s >> 24);
    }
    img.pix[i + 3] = 255;
  }
  return img;
}

}  // namespace vantorel::bench
