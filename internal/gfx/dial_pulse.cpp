#include "gfx/dial_pulse.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/text.h"
#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// A paint at a fixed share of another's opacity (the glows under arcs and traces).
Paint faded(Paint p, double k) {
  return [p = std::move(p), k](double x, double y) {
    PaintSample s = p(x, y);
    s.a *= k;
    return s;
  };
}

double gauss(double u, double m, double s) {
  const double t = (u - m) / s;
  return std::exp(-t * t);
}

// One heartbeat over u in 0..1: small bump, short dip, spike, deeper dip, wide bump.
double wave(double u) {
  return 0.18 * gauss(u, 0.28, 0.04) - 0.3 * gauss(u, 0.43, 0.016) + gauss(u, 0.48, 0.022) -
         0.45 * gauss(u, 0.535, 0.02) + 0.28 * gauss(u, 0.7, 0.06);
}

}  // namespace

int64_t pulseSteps(const Spec& s) {
  if (s.Steps < 1) return 12;
  if (s.Steps > 24) return 24;
  return s.Steps;
}

int64_t PulseFrames(const Spec& s) { return 3 * pulseSteps(s); }

void drawDial(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const double p = s.Card ? pad(w, h) : 2;
  const double r = std::min((w - 2 * p) / 2.3, (h - 2 * p) / 1.95);
  const double sw = 0.17 * r;
  const double cx = w / 2;
  // The open ends lie 0.707 r below the centre; the whole arc is centred in the padded area.
  const double cy = p + ((h - 2 * p) - (1.707 * r + sw)) / 2 + r + sw / 2;
  const double bx0 = cx - r - sw, by0 = cy - r - sw, bx1 = cx + r + sw, by1 = cy + r + sw;

  const auto [main, second] = s.colors(v.Num, v.HasNum);
  const RGB track = s.trackColor(main);
  c.Shade(SDArc(cx, cy, r, sw, 225, 495), Solid(track, 1), bx0, by0, bx1, by1);

  const double tickW = std::max(1.2, 0.028 * r);
  const RGB tickC = Mix(track, white, 0.18);
  for (int i = 0; i <= 10; ++i) {
    const double a = (225 + 27 * i) * kRad;
    const double q0 = r - sw / 2 - 0.07 * r;
    const double q1 = r - sw / 2 - ((i == 0 || i == 5 || i == 10) ? 0.19 : 0.13) * r;
    const double ax = cx + q0 * std::sin(a), ay = cy - q0 * std::cos(a);
    const double bx = cx + q1 * std::sin(a), by = cy - q1 * std::cos(a);
    c.Shade(SDSegment(ax, ay, bx, by, tickW), Solid(tickC, 1), std::min(ax, bx) - tickW,
            std::min(ay, by) - tickW, std::max(ax, bx) + tickW, std::max(ay, by) + tickW);
  }

  const double f = s.frac(v.Num, v.HasNum);
  if (f > 0.004) {
    const double end = 225 + 270 * f;
    Shape arc = SDArc(cx, cy, r, sw, 225, end);
    // The colour follows the angle along the whole track, not the arc's length.
    Paint g = ArcGrad(cx, cy, 225, 495, main, second);
    c.Glow(arc, faded(g, 0.2), bx0, by0, bx1, by1, 0.7 * sw);
    c.Shade(arc, g, bx0, by0, bx1, by1);
    const double kx = cx + r * std::sin(end * kRad), ky = cy - r * std::cos(end * kRad);
    c.Glow(SDCircle(kx, ky, 0.42 * sw), Solid(second, 0.45), kx - 2 * sw, ky - 2 * sw,
           kx + 2 * sw, ky + 2 * sw, 0.6 * sw);
    c.Shade(SDCircle(kx, ky, 0.36 * sw), Solid(Mix(second, white, 0.75), 1), kx - sw, ky - sw,
            kx + sw, ky + sw);
  }

  const std::string_view icon = s.Icon.empty() ? std::string_view("cpu") : s.Icon;
  if (v.HasNum) {
    c.Icon(icon, cx, cy - 0.1 * r, 0.58 * r, Mix(main, white, 0.15), 1);
  } else {
    c.Icon(icon, cx, cy - 0.1 * r, 0.58 * r, s.mutedColor(), 0.7);
  }

  if (!s.Label.empty()) {
    const double ls = FitSize(s.Label, "black", 1.05 * r, std::max(9.0, 0.25 * r));
    c.Text(s.Label, 0, "black", cx, cy + 0.62 * r, ls, s.mutedColor(), 1, 0.08 * ls);
  }
}

void drawPulse(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const double p = pad(w, h);
  const int64_t steps = pulseSteps(s);
  int64_t frame = v.HasNum ? base::SafeRound(v.Num, 0, 3 * steps - 1) : 0;
  const int64_t level = frame / steps;
  const int64_t phase = frame % steps;

  RGB col = Hex("#F43F5E", black);
  if (level == 0) col = Hex(s.Color, Hex("#34D399", black));
  if (level == 1) col = Hex(s.Color2, warnColor);

  const double fs = std::max(9.0, std::min(0.17 * h, 15.0));
  {
    Shape dot = SDCircle(p + 0.3 * fs + 1, p + 0.35 * fs, 0.3 * fs);
    c.Glow(dot, Solid(col, 0.35), p, p, p + fs, p + fs, 0.3 * fs);
    c.Shade(dot, Solid(col, 1), p, p, p + fs, p + fs);
    c.Text(s.Label.empty() ? "ACTIVITY" : s.Label, -1, "black", p + 0.6 * fs + 6, p + 0.7 * fs,
           fs, s.mutedColor(), 1, 0.08 * fs);
  }

  const double top = p + 1.4 * fs, bottom = h - p, right = w - p;
  if (bottom - top < 10) return;

  for (int j = 0; j <= 4; ++j) {
    const double x = p + j * (right - p) / 4;
    c.Shade(SDSegment(x, top, x, bottom, 0.8), Solid(white, 0.045), x - 1, top, x + 1, bottom);
  }
  const double mid = (top + bottom) / 2;
  c.Shade(SDSegment(p, mid, right, mid, 0.8), Solid(white, 0.06), p, mid - 1, right, mid + 1);

  // Without room for a trace (pictures narrower than both margins) there is no period to divide by.
  const double span = right - p;
  if (!(span > 0)) return;
  static constexpr double kHeights[] = {0.55, 0.78, 0.97};
  const double A = 0.5 * (bottom - top) * kHeights[level];
  const double period = span / 2.2;
  const double shift = double(phase) * period / double(steps);
  // One point per pixel column; the width is a canvas's, so the count is bounded by it.
  const int64_t count = base::SafeInt(span + 0.01, 0, 4 * int64_t(kMaxCanvasSide)) + 1;
  std::vector<Point> pts;
  pts.reserve(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    const double x = p + double(i);
    const double u = std::fmod(shift + (x - p), period) / period;
    pts.push_back(Point{x, mid - A * wave(u)});
  }
  const Point head = pts.back();

  const double tw = std::max(1.9, 0.03 * h);
  Shape trace = SDPolyline(std::move(pts), tw);
  Paint fade = [col, p, span](double x, double) {
    return PaintSample{col, 0.35 + 0.65 * clamp01(1.5 * (x - p) / span)};
  };
  c.Glow(trace, faded(fade, 0.22), p, top, right, bottom, 2 * tw);
  c.Shade(trace, fade, p, top - tw, right, bottom + tw);

  const double xe = head.X, ye = head.Y;
  Shape knob = SDCircle(xe, ye, 1.3 * tw);
  c.Glow(knob, Solid(col, 0.5), xe - 8, ye - 8, xe + 8, ye + 8, 1.6 * tw);
  // The head outgrows a fixed 6-pixel box on tall pictures; the box follows its radius there.
  const double hb = std::max(6.0, 1.3 * tw);
  c.Shade(knob, Solid(Mix(col, white, 0.55), 1), xe - hb, ye - hb, xe + hb, ye + hb);
}

}  // namespace vantorel::gfx
