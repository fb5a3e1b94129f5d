#include "gfx/dial_pulse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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

// The pulse trace: one point per column, drawn by two passes that both cover the whole plot.
// Its shape is SDPolyline's distance, found without visiting every segment: blocks of segments
// are skipped whose box lies farther away than the nearest segment found so far.
class Trace {
 public:
  explicit Trace(std::vector<Point> pts) : pts_(std::move(pts)) {
    const size_t segs = pts_.size() < 2 ? 0 : pts_.size() - 1;
    for (size_t b = 0; b * kBlock < segs; ++b) {
      const size_t first = b * kBlock, end = std::min(segs, first + kBlock);
      Box box{pts_[first].X, pts_[first].X, pts_[first].Y, pts_[first].Y};
      for (size_t i = first + 1; i <= end; ++i) {
        box.x0 = std::min(box.x0, pts_[i].X);
        box.x1 = std::max(box.x1, pts_[i].X);
        box.y0 = std::min(box.y0, pts_[i].Y);
        box.y1 = std::max(box.y1, pts_[i].Y);
      }
      boxes_.push_back(box);
    }
  }

  const Point& back() const { return pts_.back(); }

  // The stroke of the given width. Distances from `reach` on are reported as `reach`: the pass
  // that uses the shape paints nothing there anyway, and the search may stop early.
  static Shape Stroke(std::shared_ptr<const Trace> t, double width, double reach) {
    if (t->boxes_.empty()) return SDPolyline(t->pts_, width);
    return [t = std::move(t), width, reach](double x, double y) {
      return t->nearest(x, y, reach + width / 2) - width / 2;
    };
  }

 private:
  static constexpr size_t kBlock = 8;  // segments per block
  struct Box {
    double x0, x1, y0, y1;
  };

  double nearest(double x, double y, double limit) const {
    const size_t segs = pts_.size() - 1;
    const int64_t nb = int64_t(boxes_.size());
    // Squares throughout: only order counts, and one square root at the end is cheap.
    double best2 = limit * limit;
    // Returns how far the block lies across, so a walk can stop once blocks are out of reach.
    auto visit = [&](int64_t b) {
      const Box& bx = boxes_[size_t(b)];
      const double dx = std::max({bx.x0 - x, 0.0, x - bx.x1});
      const double dy = std::max({bx.y0 - y, 0.0, y - bx.y1});
      if (dx * dx + dy * dy < best2) {
        const size_t end = std::min(segs, size_t(b + 1) * kBlock);
        for (size_t i = size_t(b) * kBlock; i < end; ++i) {
          best2 =
              std::min(best2, segDist2(x, y, pts_[i].X, pts_[i].Y, pts_[i + 1].X, pts_[i + 1].Y));
        }
      }
      return dx * dx;
    };
    const int64_t start = base::SafeInt((x - pts_[0].X) / double(kBlock), 0, nb - 1);
    for (int64_t b = start; b >= 0 && visit(b) < best2; --b) {
    }
    for (int64_t b = start + 1; b < nb && visit(b) < best2; ++b) {
    }
    return std::sqrt(best2);
  }

  std::vector<Point> pts_;
  std::vector<Box> boxes_;  // block b holds the segments from b·kBlock
};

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
    c.Glow(SDCircle(kx, ky, 0.42 * sw), Solid(second, 0.45), kx - 2 * sw, ky - 2 * sw, kx + 2 * sw,
           ky + 2 * sw, 0.6 * sw);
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
  const int64_t frame = v.HasNum ? base::SafeRound(v.Num, 0, 3 * steps - 1) : 0;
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
    c.Text(s.Label.empty() ? "ACTIVITY" : s.Label, -1, "black", p + 0.6 * fs + 6, p + 0.7 * fs, fs,
           s.mutedColor(), 1, 0.08 * fs);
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
  auto trace = std::make_shared<const Trace>(std::move(pts));

  const double tw = std::max(1.9, 0.03 * h);
  Paint fade = [col, p, span](double x, double) {
    return PaintSample{col, 0.35 + 0.65 * clamp01(1.5 * (x - p) / span)};
  };
  // The glow ends at 2.5 times its radius, the shading one pixel out.
  c.Glow(Trace::Stroke(trace, tw, 5 * tw + 1), faded(fade, 0.22), p, top, right, bottom, 2 * tw);
  c.Shade(Trace::Stroke(trace, tw, 1), fade, p, top - tw, right, bottom + tw);

  const Point head = trace->back();
  const double xe = head.X, ye = head.Y;
  Shape knob = SDCircle(xe, ye, 1.3 * tw);
  c.Glow(knob, Solid(col, 0.5), xe - 8, ye - 8, xe + 8, ye + 8, 1.6 * tw);
  // The head outgrows a fixed 6-pixel box on tall pictures; the box follows its radius there.
  const double hb = std::max(6.0, 1.3 * tw);
  c.Shade(knob, Solid(Mix(col, white, 0.55), 1), xe - hb, ye - hb, xe + hb, ye + hb);
}

}  // namespace vantorel::gfx
