// The meter kinds: gauge (a 270° arc open at the bottom), ring (a full circle) and bar.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// Below this the arc or fill would be a speck, so none is drawn.
constexpr double kMinFrac = 0.002;

Paint faded(Paint p, double a) {
  return [p = std::move(p), a](double x, double y) {
    PaintSample s = p(x, y);
    s.a *= a;
    return s;
  };
}

// What the three meters share.
struct Meter {
  double p;
  RGB main, second, track;
  double f;
  std::string text, unit;
  RGB textC, mutedC;

  Meter(double w, double h, const Spec& s, const Value& v) {
    p = pad(w, h);
    std::tie(main, second) = s.colors(v.Num, v.HasNum);
    track = s.trackColor(main);
    f = s.frac(v.Num, v.HasNum);
    std::tie(text, unit) = s.FormatValue(v.Num, v.HasNum);
    textC = s.textColor();
    mutedC = s.mutedColor();
  }
};

}  // namespace

void drawGauge(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const Meter m(w, h, s, v);
  const double p = m.p;
  const double r = std::min((w - 2 * p) / 2.22, (h - 2 * p) / 1.93);
  const double sw = 0.22 * r;
  const double cx = w / 2;
  // The open ends lie 0.707 r below the centre; centre the whole arc in the padded area.
  const double cy = p + ((h - 2 * p) - (1.707 * r + sw)) / 2 + r + sw / 2;
  const double bx0 = cx - r - sw, by0 = cy - r - sw, bx1 = cx + r + sw, by1 = cy + r + sw;

  c.Shade(SDArc(cx, cy, r, sw, 225, 495), Solid(m.track, 1), bx0, by0, bx1, by1);
  if (m.f > kMinFrac) {
    const double end = 225 + 270 * m.f;
    Shape arc = SDArc(cx, cy, r, sw, 225, end);
    Paint grad = ArcGrad(cx, cy, 225, 495, m.main, m.second);
    c.Glow(arc, faded(grad, 0.22), bx0, by0, bx1, by1, 0.55 * sw);
    c.Shade(arc, grad, bx0, by0, bx1, by1);
    const double t = end * std::numbers::pi / 180;
    const double tx = cx + r * std::sin(t), ty = cy - r * std::cos(t);
    c.Shade(SDCircle(tx, ty, 0.22 * sw), Solid(Mix(m.second, white, 0.7), 0.9), tx - sw, ty - sw,
            tx + sw, ty + sw);
  }

  const double size = s.FontSize != 0
                          ? s.FontSize
                          : std::min(0.66 * r, FitSize(m.text, "black", 1.25 * r, 0.66 * r));
  valueGroup(c, m.text, m.unit, cx, cy + 0.35 * size, size, m.textC, m.mutedC);

  if (!s.Label.empty()) {
    const double ls = FitSize(s.Label, "bold", 1.1 * r, std::max(9.0, 0.25 * r));
    c.Text(s.Label, 0, "bold", cx, cy + 0.707 * r + 0.35 * sw, ls, m.mutedC, 1, 0.04 * ls);
  }
}

void drawRing(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const Meter m(w, h, s, v);
  const double cx = w / 2, cy = h / 2;
  const double r = (std::min(w, h) - 2 * m.p) / 2.16;
  const double sw = 0.16 * r;
  const double bx0 = cx - r - sw, by0 = cy - r - sw, bx1 = cx + r + sw, by1 = cy + r + sw;

  c.Shade(SDRing(cx, cy, r, sw), Solid(m.track, 1), bx0, by0, bx1, by1);
  if (m.f > kMinFrac) {
    // Just short of 360 reaches the arc's full-ring case, so a full ring shows no cap seam.
    Shape arc = SDArc(cx, cy, r, sw, 0, std::min(359.999, 360 * m.f));
    Paint grad = ArcGrad(cx, cy, 0, 360, m.main, m.second);
    c.Glow(arc, faded(grad, 0.2), bx0, by0, bx1, by1, 0.6 * sw);
    c.Shade(arc, grad, bx0, by0, bx1, by1);
  }

  const double size =
      s.FontSize != 0 ? s.FontSize : std::min(0.6 * r, FitSize(m.text, "black", 1.3 * r, 0.6 * r));
  double y = h / 2 + 0.35 * size;
  if (!s.Label.empty()) y -= 0.1 * r;
  valueGroup(c, m.text, m.unit, w / 2, y, size, m.textC, m.mutedC);

  if (!s.Label.empty()) {
    const double ls = FitSize(s.Label, "bold", 1.2 * r, std::max(9.0, 0.22 * r));
    c.Text(s.Label, 0, "bold", w / 2, y + 1.25 * ls, ls, m.mutedC, 1, 0);
  }
}

void drawBar(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const Meter m(w, h, s, v);
  const double p = m.p;
  const double bh = std::max(6.0, std::min(24.0, 0.22 * h));
  const double fh = h - 2 * p - bh;
  const double size = s.FontSize != 0 ? s.FontSize : std::max(10.0, std::min(1.05 * fh, 0.16 * w));
  const double lmax = std::max(9.0, 0.55 * size);

  // A tall free area lifts the texts by 15 % of the height beyond 0.95 size.
  double y;
  if (fh < 0.6 * size) {
    y = fh + p;
  } else {
    y = std::min(fh, 0.95 * size) + p - 0.15 * std::max(0.0, fh - 0.95 * size);
  }

  double uw = 0;
  if (!m.unit.empty()) {
    const double us = 0.45 * size;
    c.Text(m.unit, 1, "bold", w - p, y, us, m.mutedC, 1, 0);
    uw = 0.05 * size + Measure(m.unit, "bold", us);
  }
  const double vw = c.Text(m.text, 1, "black", w - p - uw, y, size, m.textC, 1, 0);
  if (!s.Label.empty()) {
    const double ls = FitSize(s.Label, "bold", w - 2 * p - vw - uw - 8, lmax);
    c.Text(s.Label, -1, "bold", p, y, ls, m.mutedC, 1, 0);
  }

  const double by = h - p - bh;
  c.FillRoundRect(p, by, w - 2 * p, bh, bh / 2, m.track, 1);
  if (m.f > kMinFrac) {
    // A tiny value still shows a round dot of the bar's thickness.
    const double fw = std::max(bh, m.f * (w - 2 * p));
    Shape fill = SDRoundRect(p, by, fw, bh, bh / 2);
    const double fx1 = p + fw, fy1 = by + bh;
    c.Glow(fill, Solid(m.main, 0.1), p, by, fx1, fy1, 0.35 * bh);
    // The gradient spans the whole track: a half-full bar shows only its first half.
    c.Shade(fill, HGrad(p, w - p, m.main, m.second), p, by, fx1, fy1);
    c.Shade(SDRoundRect(p + 0.2 * bh, by + 0.18 * bh, fw - 0.4 * bh, 0.22 * bh, 0.11 * bh),
            Solid(white, 0.18), p, by, fx1, fy1);
  }
}

}  // namespace vantorel::gfx
