// The floating-point canvas every picture is painted on. Drawing never fails: whatever lies
// outside the canvas is clipped, and degenerate input draws nothing.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "gfx/color.h"
#include "gfx/image.h"
#include "gfx/shape.h"

namespace vantorel::gfx {

// Sides above this are cut: sizes come from scenes and the API, and one request must not be
// able to allocate gigabytes.
inline constexpr int kMaxCanvasSide = 2047;

// Opaque RGB, three doubles per pixel, rows top to bottom: red of (x, y) at (y·W + x)·3.
struct Canvas {
  int W = 0;
  int H = 0;
  std::vector<double> Pix;

  // 8-bit straight RGBA, alpha 255; empty when a side is not positive.
  ::vantorel::gfx::Image Image() const;

  // Fills the shape with the paint, one-pixel anti-aliasing; the box only limits the work.
  void Shade(const Shape& shape, const Paint& paint, double x0, double y0, double x1, double y1);
  // Screen-blends a Gaussian halo of radius r around (and full strength inside) the shape.
  // A radius that is not positive draws nothing.
  void Glow(const Shape& shape, const Paint& paint, double x0, double y0, double x1, double y1,
            double r);
  void FillRoundRect(double x, double y, double w, double h, double r, RGB c, double a);
  // Alpha-blends the picture with its top-left corner at (x, y), no scaling.
  void DrawImage(const ::vantorel::gfx::Image& img, int x, int y);

  // Draws text in the embedded font with its baseline at y and returns its width. align 0
  // centres on x, 1 ends at x, anything else starts at x. An empty weight means "bold", an alpha
  // of exactly 0 means 1; spacing is added between characters.
  double Text(std::string_view text, int align, std::string_view weight, double x, double y,
              double size, RGB c, double alpha, double spacing);
  // Shades the named vector icon (icons.h) in a size × size square centred at (cx, cy).
  void Icon(std::string_view name, double cx, double cy, double size, RGB c, double alpha);

  // The canvas bilinearly interpolated at (x, y), where (i, j) is the pixel in column i, row j;
  // taps outside the canvas read as the fallback.
  RGB sample(double x, double y, RGB fallback) const;

  // pixel += (c − pixel)·k
  void blend(size_t i, RGB c, double k);
  // Screen blend: pixel = 1 − (1 − c·k)(1 − pixel).
  void add(size_t i, RGB c, double k);

  // False for a hand-made record whose pixels do not match its size; drawing then does nothing.
  bool valid() const;
};

Canvas NewCanvas(int w, int h, RGB bg);

}  // namespace vantorel::gfx
