// Helpers for the tests of the graphic kinds: specs and values in one line, and contact sheets
// that put several key-sized pictures side by side in one golden file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx/color.h"
#include "gfx/image.h"
#include "gfx/spec.h"

namespace vantorel::gfx::testing {

inline Value Num(double x) {
  Value v;
  v.Num = x;
  v.HasNum = true;
  return v;
}

inline Value Text(std::string s) {
  Value v;
  v.Str = std::move(s);
  return v;
}

// Pictures left to right, top-aligned, on black.
inline Image Sheet(const std::vector<Image>& pics) {
  int w = 0, h = 0;
  for (const Image& p : pics) {
    w += p.w;
    h = std::max(h, p.h);
  }
  Image out(w, h);
  for (size_t i = 3; i < out.pix.size(); i += 4) out.pix[i] = 255;
  int x = 0;
  for (const Image& p : pics) {
    for (int y = 0; y < p.h; ++y) std::memcpy(out.At(x, y), p.At(0, y), size_t(p.w) * 4);
    x += p.w;
  }
  return out;
}

inline bool SamePixels(const Image& a, const Image& b) {
  return a.w == b.w && a.h == b.h && a.pix == b.pix;
}

// The columns [x, x + w) of a picture.
inline Image Columns(const Image& img, int x, int w) {
  Image out(w, img.h);
  for (int y = 0; y < img.h; ++y) std::memcpy(out.At(0, y), img.At(x, y), size_t(w) * 4);
  return out;
}

// The rows [y, y + h) of a picture.
inline Image Rows(const Image& img, int y, int h) {
  Image out(img.w, h);
  std::memcpy(out.At(0, 0), img.At(0, y), size_t(img.w) * size_t(h) * 4);
  return out;
}

// Two RGB pixels within tol on every channel; alpha is not compared.
inline bool NearRGB(const uint8_t* a, const uint8_t* b, int tol = 1) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(int(a[k]) - int(b[k])) > tol) return false;
  }
  return true;
}

// A pixel within tol of a colour rounded to 8 bits a channel.
inline bool IsColor(const uint8_t* p, RGB c, int tol = 1) {
  const uint8_t want[3] = {uint8_t(c.R * 255 + 0.5), uint8_t(c.G * 255 + 0.5),
                           uint8_t(c.B * 255 + 0.5)};
  return NearRGB(p, want, tol);
}

}  // namespace vantorel::gfx::testing
