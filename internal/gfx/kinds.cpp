// The pieces of layout the kinds share: margin, value-and-unit group and the two cards.
#include "gfx/kinds.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gfx/font.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// The card outline: a one-pixel band just inside the rounded rectangle's edge.
Shape insideEdge(Shape shape) {
  // The result is zero or below only where the shape's value lies in -1..0: a value of -0.5 gives
  // 0, and -2 gives 1.
  return
      [shape = std::move(shape)](double x, double y) { return std::fabs(shape(x, y) + 0.5) - 0.5; };
}

void card(Canvas& c, double w, double h, RGB fill_top, RGB edge_top, RGB edge_bottom,
          double edge_bottom_alpha) {
  // The corner radius is 14% of the shorter side, capped at 16: a 72×72 card gets 10.08.
  const double r = std::min(16.0, 0.14 * std::min(w, h));
  // Inset by half a pixel on each side, so the rectangle spans w - 1 by h - 1.
  Shape shape = SDRoundRect(0.5, 0.5, w - 1, h - 1, r);
  c.Shade(shape, VGrad(0, h, fill_top, cardBottom, 1, 1), 0, 0, w, h);
  // The edge is shaded after the fill, so it paints over the fill's rim.
  c.Shade(insideEdge(shape), VGrad(0, h, edge_top, edge_bottom, 1, edge_bottom_alpha), 0, 0, w, h);
}

}  // namespace

// The pad is 7% of the shorter side, clamped to 5..16: 96 gives 6.72, and 50 gives 3.5, raised to
// 5.
double pad(double w, double h) { return std::max(5.0, std::min(16.0, 0.07 * std::min(w, h))); }

void valueGroup(Canvas& c, std::string_view text, std::string_view unit, double cx, double baseline,
                double size, RGB text_color, RGB unit_color) {
  const double vw = Measure(text, "black", size);
  // The unit is drawn at 42% of the value's size.
  const double us = 0.42 * size;
  double uw = 0;
  double gap = 0;
  // An empty unit adds neither width nor gap, so the value alone is centred.
  if (!unit.empty()) {
    uw = Measure(unit, "bold", us);
    gap = 0.06 * size;
  }
  // The whole group is centred on cx: for widths 40 and 12 with a 3 gap, it starts at cx - 27.5.
  const double x = cx - (vw + gap + uw) / 2;
  c.Text(text, -1, "black", x, baseline, size, text_color, 1, 0);
  if (!unit.empty()) c.Text(unit, -1, "bold", x + vw + gap, baseline, us, unit_color, 1, 0);
}

void drawCard(Canvas& c, double w, double h) {
  card(c, w, h, cardTop, Mix(cardEdge, white, 0.08), cardEdge, 0.8);
}

void drawDialCard(Canvas& c, double w, double h, RGB color) {
  card(c, w, h, Mix(cardTop, color, 0.05), Mix(cardEdge, color, 0.62), Mix(cardEdge, color, 0.38),
       1);
}

}  // namespace vantorel::gfx
