// Lays several pictures out on one golden sheet, row by row, so related cases share one file.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/image.h"

namespace vantorel::gfx::testsheet {

inline Image Sheet(const std::vector<std::vector<Image>>& rows, int gap = 4) {
  int w = 0, h = gap;
  for (const auto& row : rows) {
    int rw = gap, rh = 0;
    for (const Image& img : row) {
      rw += img.w + gap;
      rh = std::max(rh, img.h);
    }
    w = std::max(w, rw);
    h += rh + gap;
  }
  Image out(w, h);
  for (size_t i = 0; i < out.pix.size(); i += 4) {
    out.pix[i] = out.pix[i + 1] = out.pix[i + 2] = 0x40;  // grey, so picture edges show
    out.pix[i + 3] = 255;
  }
  int y = gap;
  for (const auto& row : rows) {
    int x = gap, rh = 0;
    for (const Image& img : row) {
      for (int j = 0; j < img.h; ++j) {
        std::memcpy(out.At(x, y + j), img.At(0, j), size_t(img.w) * 4);
      }
      x += img.w + gap;
      rh = std::max(rh, img.h);
    }
    y += rh + gap;
  }
  return out;
}

}  // namespace vantorel::gfx::testsheet
