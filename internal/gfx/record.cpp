/*
 * Draws the vinyl record shown when there is no cover, and frames a cover picture on its
 * background. drawRecord centres a square of side min(w, h), paints a dark sleeve tinted by the
 * spec colour with a one-pixel outline, then stacks the disc, seven grooves, a faint sheen, the
 * label and the spindle hole, each shaded only over its own box. Cover fills the background, draws
 * the picture unscaled at the top-left, then repaints the background outside a rounded square, so
 * only the corners change.
 */
#include "gfx/record.h"

#include <algorithm>
#include <cmath>

#include "gfx/canvas.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// Fixed near-black tones for disc, grooves and hole; only the sleeve and label follow the spec
// colour.
constexpr RGB kDisc{0.035, 0.035, 0.045};
constexpr RGB kGroove{0.16, 0.16, 0.19};
constexpr RGB kHole{0.02, 0.02, 0.03};

// A round shape shaded over its own extent plus a pixel.
void shadeRound(Canvas& c, const Shape& s, const Paint& p, double cx, double cy, double extent) {
  // The extra pixel on each side lets antialiased edge pixels just outside the radius still be
  // shaded.
  c.Shade(s, p, cx - extent - 1, cy - extent - 1, cx + extent + 1, cy + extent + 1);
}

}  // namespace

void drawRecord(Canvas& c, double w, double h, const Spec& spec) {
  // An unparsable spec colour falls back to violet.
  const RGB col = Hex(spec.Color, Hex("#A78BFA", black));
  const double s = std::min(w, h);
  const double x0 = (w - s) / 2, y0 = (h - s) / 2;
  const double cx = w / 2, cy = h / 2;
  // The disc radius is 40% of the square: s = 100 gives A = 40.
  const double A = 0.4 * s;

  Shape sleeve = SDRoundRect(x0 + 0.5, y0 + 0.5, s - 1, s - 1, 0.12 * s);
  c.Shade(sleeve, VGrad(y0, y0 + s, Mix(col, black, 0.82), Mix(col, black, 0.93), 1, 1), x0, y0,
          x0 + s, y0 + s);
  // |d + 0.5| - 0.5 is negative only where the sleeve distance lies between -1 and 0, a one-pixel
  // band just inside its edge.
  c.Shade([&](double x, double y) { return std::abs(sleeve(x, y) + 0.5) - 0.5; },
          Solid(Mix(col, black, 0.45), 1), x0, y0, x0 + s, y0 + s);

  shadeRound(c, SDCircle(cx, cy, A), Solid(kDisc, 1), cx, cy, A);
  for (int k = 0; k < 7; ++k) {
    // Radii run from 0.42A up to 0.42A + 6 × 0.55A / 7; for A = 40 that is 16.8 to about 35.7.
    // Each ring is 0.35 wide, so its extent is r + 0.175.
    const double r = 0.42 * A + k * 0.55 * A / 7;
    shadeRound(c, SDRing(cx, cy, r, 0.35), Solid(kGroove, 0.9), cx, cy, r + 0.175);
  }
  // A white sheen at 7% opacity on the arc between clock angles 290 and 350, clipped one pixel
  // inside the disc.
  shadeRound(c, Intersect(SDCircle(cx, cy, A - 1), SDArc(cx, cy, 0.72 * A, 0.5 * A, 290, 350)),
             Solid(white, 0.07), cx, cy, A);

  const double L = 0.36 * A;
  shadeRound(c, SDCircle(cx, cy, L),
             VGrad(cy - L, cy + L, Mix(col, white, 0.15), Mix(col, black, 0.25), 1, 1), cx, cy, L);
  // The hole never shrinks below 1.5 px; s = 100 gives 2.5.
  const double hole = std::max(1.5, 0.025 * s);
  shadeRound(c, SDCircle(cx, cy, hole), Solid(kHole, 1), cx, cy, hole);
}

Image Cover(const Image& picture, int size, std::string_view bg) {
  if (size < 1) return {};
  const RGB b = Hex(bg, black);
  Canvas c = NewCanvas(size, size, b);
  c.DrawImage(picture, 0, 0);
  const double n = c.W;  // the canvas caps its side
  // The corner radius is 3% of the side but at least 2: n = 100 gives 3, n = 50 gives 1.5, raised
  // to 2.
  Shape inside = SDRoundRect(0, 0, n, n, std::max(2.0, 0.03 * n));
  // The negated shape is inside everywhere outside the rounded square, so only the corners are
  // painted over with the background.
  c.Shade([&](double x, double y) { return -inside(x, y); }, Solid(b, 1), 0, 0, n, n);
  return c.Image();
}

}  // namespace vantorel::gfx
