/*
 * A floating-point RGB canvas that shapes are drawn into by coverage from a signed distance at
 * each pixel centre. Shade blends paint over the pixels, while Glow adds a screen-blended Gaussian
 * halo around a shape. sample reads the canvas back bilinearly, DrawImage composites an 8-bit RGBA
 * image, and Image converts the canvas to opaque 8-bit pixels. Every drawing call first checks
 * valid(), so a zero-sized or short canvas draws nothing.
 */
#include "gfx/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/text.h"

namespace vantorel::gfx {

namespace {

// Pixel bounds from doubles: never UB, and far enough from the int range to add one safely.
int64_t bound(double v) { return base::SafeInt(v, -(int64_t(1) << 31), int64_t(1) << 31); }

struct Span {
  int64_t x0, x1, y0, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

}  // namespace

Canvas NewCanvas(int w, int h, RGB bg) {
  Canvas c;
  // Negative sizes become 0, which leaves an empty canvas that every later call ignores.
  c.W = std::clamp(w, 0, kMaxCanvasSide);
  c.H = std::clamp(h, 0, kMaxCanvasSide);
  c.Pix.resize(size_t(c.W) * size_t(c.H) * 3);
  for (size_t i = 0; i < c.Pix.size(); i += 3) {
    c.Pix[i] = bg.R;
    c.Pix[i + 1] = bg.G;
    c.Pix[i + 2] = bg.B;
  }
  return c;
}

bool Canvas::valid() const { return W > 0 && H > 0 && Pix.size() >= size_t(W) * size_t(H) * 3; }

::vantorel::gfx::Image Canvas::Image() const {
  if (!valid()) return {};
  ::vantorel::gfx::Image img(W, H);
  const size_t n = size_t(W) * size_t(H);
  for (size_t p = 0; p < n; ++p) {
    for (int k = 0; k < 3; ++k) {
      // Values are clamped to 0..1 before scaling, so 0.5 becomes 128 (127.5 rounded) and anything
      // above 1 becomes 255.
      img.pix[p * 4 + k] = uint8_t(base::SafeRound(clamp01(Pix[p * 3 + k]) * 255, 0, 255));
    }
    img.pix[p * 4 + 3] = 255;
  }
  return img;
}

void Canvas::blend(size_t i, RGB c, double k) {
  Pix[i] += (c.R - Pix[i]) * k;
  Pix[i + 1] += (c.G - Pix[i + 1]) * k;
  Pix[i + 2] += (c.B - Pix[i + 2]) * k;
}

void Canvas::add(size_t i, RGB c, double k) {
  // This is a screen blend: with channel values in 0..1 the result only grows and stays at most 1,
  // so overlapping glows brighten without overshooting.
  Pix[i] = 1 - (1 - c.R * k) * (1 - Pix[i]);
  Pix[i + 1] = 1 - (1 - c.G * k) * (1 - Pix[i + 1]);
  Pix[i + 2] = 1 - (1 - c.B * k) * (1 - Pix[i + 2]);
}

void Canvas::Shade(const Shape& shape, const Paint& paint, double x0, double y0, double x1,
                   double y1) {
  if (!valid()) return;
  // The area is widened by one pixel on each side so that the half-pixel anti-aliased fringe
  // outside the given bounds is still drawn.
  Span s{std::max<int64_t>(bound(std::floor(x0)) - 1, 0),
         std::min<int64_t>(bound(std::ceil(x1)) + 1, W),
         std::max<int64_t>(bound(std::floor(y0)) - 1, 0),
         std::min<int64_t>(bound(std::ceil(y1)) + 1, H)};
  if (s.empty()) return;
  for (int64_t j = s.y0; j < s.y1; ++j) {
    const double py = double(j) + 0.5;
    for (int64_t i = s.x0; i < s.x1; ++i) {
      const double px = double(i) + 0.5;
      // A distance of -0.5 or less gives full coverage and 0.5 or more gives none; d = 0, on the
      // edge, gives half.
      double cov = std::min(0.5 - shape(px, py), 1.0);
      if (!(cov > 0)) continue;  // NaN distances paint nothing
      PaintSample p = paint(px, py);
      double k = p.a * cov;
      if (!(k > 0)) continue;
      blend((size_t(j) * size_t(W) + size_t(i)) * 3, p.c, std::min(k, 1.0));
    }
  }
}

void Canvas::Glow(const Shape& shape, const Paint& paint, double x0, double y0, double x1,
                  double y1, double r) {
  // The falloff divides by r: a zero, negative or NaN radius has no halo to draw.
  if (!valid() || !(r > 0)) return;
  // Past 2.5·r the halo is skipped; there it is exp(-3.125) ≈ 0.044 of full strength.
  const double R = 2.5 * r;
  Span s{std::max<int64_t>(bound(x0 - R), 0), std::min<int64_t>(bound(x1 + R) + 1, W),
         std::max<int64_t>(bound(y0 - R), 0), std::min<int64_t>(bound(y1 + R) + 1, H)};
  if (s.empty()) return;
  const double twoR2 = 2 * r * r;
  for (int64_t j = s.y0; j < s.y1; ++j) {
    const double py = double(j) + 0.5;
    for (int64_t i = s.x0; i < s.x1; ++i) {
      const double px = double(i) + 0.5;
      double d = shape(px, py);
      if (!(d <= R)) continue;
      // Inside the shape the glow is at full strength; outside it falls off as a Gaussian of the
      // distance.
      double f = d < 0 ? 1.0 : std::exp(-d * d / twoR2);
      PaintSample p = paint(px, py);
      double k = f * p.a;
      if (k == 0 || std::isnan(k)) continue;
      add((size_t(j) * size_t(W) + size_t(i)) * 3, p.c, k);
    }
  }
}

RGB Canvas::sample(double x, double y, RGB fallback) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return fallback;
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const double fx = x - fx0, fy = y - fy0;
  // Far-off positions land outside through bound(), never in an undefined conversion.
  const int64_t x0 = bound(fx0), y0 = bound(fy0);
  const bool ok = valid();
  // Neighbours outside the canvas, or any tap on an invalid canvas, give the fallback colour, so
  // edges fade toward it.
  auto tap = [&](int64_t i, int64_t j) {
    if (!ok || i < 0 || i >= W || j < 0 || j >= H) return fallback;
    const size_t k = (size_t(j) * size_t(W) + size_t(i)) * 3;
    return RGB{Pix[k], Pix[k + 1], Pix[k + 2]};
  };
  // The integer pixel at x0 is weighted against x0 + 1 by the fraction fx, then the two rows by
  // fy.
  const RGB top = Mix(tap(x0, y0), tap(x0 + 1, y0), fx);
  const RGB bottom = Mix(tap(x0, y0 + 1), tap(x0 + 1, y0 + 1), fx);
  return Mix(top, bottom, fy);
}

void Canvas::FillRoundRect(double x, double y, double w, double h, double r, RGB c, double a) {
  // The bounds are exactly the rectangle, and Shade adds the one-pixel margin for the anti-aliased
  // edge.
  Shade(SDRoundRect(x, y, w, h, r), Solid(c, a), x, y, x + w, y + h);
}

void Canvas::DrawImage(const ::vantorel::gfx::Image& img, int x, int y) {
  // Images whose pixel buffer is shorter than w·h·4 bytes are not drawn at all.
  if (!valid() || img.w <= 0 || img.h <= 0 || img.pix.size() < size_t(img.w) * size_t(img.h) * 4) {
    return;
  }
  for (int sy = 0; sy < img.h; ++sy) {
    int64_t ty = int64_t(y) + sy;
    if (ty < 0 || ty >= H) continue;
    for (int sx = 0; sx < img.w; ++sx) {
      int64_t tx = int64_t(x) + sx;
      if (tx < 0 || tx >= W) continue;
      const uint8_t* p = img.At(sx, sy);
      // 16-bit premultiplied form, as a 16-bit colour model reports it.
      uint32_t a = uint32_t(p[3]) * 0x101;
      if (a == 0) continue;
      auto pre = [a](uint8_t v) { return double(uint32_t(v) * 0x101 * a / 0xFFFF); };
      // Dividing back by a gives the channel in 0..1, apart from the truncation of the integer
      // premultiply; for alpha 128 and red 255, red comes out as 1 and k ≈ 0.502.
      RGB c{pre(p[0]) / a, pre(p[1]) / a, pre(p[2]) / a};
      blend((size_t(ty) * size_t(W) + size_t(tx)) * 3, c, std::min(a / 65535.0, 1.0));
    }
  }
}

}  // namespace vantorel::gfx
