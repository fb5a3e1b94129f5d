/*
 * Builds signed-distance shapes as closures of a point, negative inside, zero on the edge and
 * positive outside, and paints as closures giving a colour and alpha at a point. Shapes are
 * combined by min and max of their distances: Union takes the minimum, Intersect the maximum, and
 * Subtract the maximum with the second shape negated. Point and shape lists are held behind shared
 * pointers, so copying a shape never copies its points. Angles are in degrees, measured clockwise
 * from straight up.
 */
#include "gfx/shape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace vantorel::gfx {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRad = std::numbers::pi / 180.0;

// Shapes are copied freely (into unions, into lambdas); point lists are shared, not copied.
using Points = std::shared_ptr<const std::vector<Point>>;

}  // namespace

double segDist(double x, double y, double ax, double ay, double bx, double by) {
  return std::sqrt(segDist2(x, y, ax, ay, bx, by));
}

double clockAngle(double cx, double cy, double x, double y) {
  // atan2(dx, -dy) puts 0 straight up, 90 to the right and 180 straight down; negative angles move
  // into 0..360.
  double a = std::atan2(x - cx, -(y - cy)) / kRad;
  if (a < 0) a += 360;
  return a;
}

Shape SDCircle(double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) - r; };
}

Shape SDRing(double cx, double cy, double r, double w) {
  return [=](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - r) - w / 2; };
}

Shape SDRoundRect(double x, double y, double w, double h, double r) {
  // The radius is capped at half the smaller side: w = 10, h = 4, r = 5 gives r = 2, a stadium.
  r = std::min({r, w / 2, h / 2});
  double cx = x + w / 2, cy = y + h / 2;
  double ex = w / 2 - r, ey = h / 2 - r;
  return [=](double px, double py) {
    double qx = std::abs(px - cx) - ex;
    double qy = std::abs(py - cy) - ey;
    // Outside, the distance is measured to the rounded corner; inside, the largest of the two
    // negative axis gaps is the distance.
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  };
}

Shape SDSegment(double ax, double ay, double bx, double by, double w) {
  return [=](double x, double y) { return segDist(x, y, ax, ay, bx, by) - w / 2; };
}

Shape SDPolyline(std::vector<Point> pts, double w) {
  if (pts.empty()) {
    // An empty list is infinitely far from every point, so it shades nothing.
    return [](double, double) { return kInf; };
  }
  Points p = std::make_shared<const std::vector<Point>>(std::move(pts));
  return [p, w](double x, double y) {
    const auto& v = *p;
    // A single point is a disc of diameter w.
    if (v.size() == 1) return std::hypot(x - v[0].X, y - v[0].Y) - w / 2;
    double best2 = kInf;  // squared
    for (size_t i = 0; i + 1 < v.size(); ++i) {
      const Point& a = v[i];
      const Point& b = v[i + 1];
      // A segment whose x-range lies farther away than the best so far cannot win.
      const double gap = std::max(std::min(a.X, b.X) - x, x - std::max(a.X, b.X));
      // The true distance is at least the horizontal gap, so such a segment cannot improve the
      // best: with best2 = 4 and x = 5 against a segment spanning 10..20, the gap is 5 and 25 > 4.
      if (gap > 0 && gap * gap > best2) continue;
      best2 = std::min(best2, segDist2(x, y, a.X, a.Y, b.X, b.Y));
    }
    return std::sqrt(best2) - w / 2;
  };
}

Shape SDPolygon(std::vector<Point> pts) {
  if (pts.empty()) {
    return [](double, double) { return kInf; };
  }
  Points p = std::make_shared<const std::vector<Point>>(std::move(pts));
  return [p](double x, double y) {
    const auto& v = *p;
    size_t n = v.size();
    double best2 = kInf;  // squared
    bool inside = false;
    // j trails i and starts at the last vertex, so the closing edge back to the first point is
    // included.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      const Point& pi = v[i];
      const Point& pj = v[j];
      best2 = std::min(best2, segDist2(x, y, pj.X, pj.Y, pi.X, pi.Y));
      // Even-odd rule: an edge straddling y whose crossing lies right of x flips inside.
      // Straddling implies the two Y values differ, so the division never divides by zero.
      if ((y < pj.Y) != (y < pi.Y) && x < (pj.X - pi.X) * (y - pi.Y) / (pj.Y - pi.Y) + pi.X) {
        inside = !inside;
      }
    }
    const double best = std::sqrt(best2);
    return inside ? -best : best;
  };
}

Shape SDArc(double cx, double cy, double r, double w, double a0, double a1) {
  // A sweep of nearly a whole turn draws the full ring.
  if (a1 - a0 >= 359.99) return SDRing(cx, cy, r, w);
  double sweep = a1 - a0;
  double c0x = cx + r * std::sin(a0 * kRad), c0y = cy - r * std::cos(a0 * kRad);
  double c1x = cx + r * std::sin(a1 * kRad), c1y = cy - r * std::cos(a1 * kRad);
  return [=](double x, double y) {
    double rel = std::fmod(clockAngle(cx, cy, x, y) - a0, 360.0);
    if (rel < 0) rel += 360;
    if (rel >= 360) rel = 0;  // a tiny negative remainder can round up to a whole turn
    // Within the sweep the distance is to the ring; beyond it, to the nearer endpoint, which gives
    // round caps.
    if (rel <= sweep) return std::abs(std::hypot(x - cx, y - cy) - r) - w / 2;
    return std::min(std::hypot(x - c0x, y - c0y), std::hypot(x - c1x, y - c1y)) - w / 2;
  };
}

Shape Union(std::vector<Shape> shapes) {
  return [s = std::make_shared<const std::vector<Shape>>(std::move(shapes))](double x, double y) {
    // An empty union is infinitely far everywhere.
    double d = kInf;
    for (const auto& f : *s) d = std::min(d, f(x, y));
    return d;
  };
}

Shape Intersect(Shape a, Shape b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) {
    return std::max(a(x, y), b(x, y));
  };
}

Shape Subtract(Shape a, Shape b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) {
    return std::max(a(x, y), -b(x, y));
  };
}

Paint Solid(RGB c, double a) {
  return [=](double, double) { return PaintSample{c, a}; };
}

Paint VGrad(double y0, double y1, RGB c0, RGB c1, double a0, double a1) {
  return [=](double, double y) {
    // t is clamped, so the end colours hold beyond y0..y1.
    double t = clamp01((y - y0) / (y1 - y0));
    return PaintSample{Mix(c0, c1, t), a0 + (a1 - a0) * t};
  };
}

Paint HGrad(double x0, double x1, RGB c0, RGB c1) {
  return [=](double x, double) {
    double t = clamp01((x - x0) / (x1 - x0));
    return PaintSample{Mix(c0, c1, t), 1};
  };
}

Paint HGradOp(double x0, double x1, RGB c) {
  return [=](double x, double) {
    double t = clamp01((x - x0) / (x1 - x0));
    // Alpha is 1 at the midpoint and 0 at both ends: t = 0.25 gives e = 0.5 and alpha 0.75.
    double e = 2 * std::abs(t - 0.5);
    return PaintSample{c, 1 - e * e};
  };
}

Paint ArcGrad(double cx, double cy, double a0, double a1, RGB c0, RGB c1) {
  return [=](double x, double y) {
    double rel = clockAngle(cx, cy, x, y) - a0;
    // Whole turns at once, so a far-off start angle cannot spin a loop; the result is the
    // same as adding 360 while below -1 and subtracting it while above 360.
    if (rel < -1) rel += 360 * std::ceil((-1 - rel) / 360);
    if (rel > 360) rel -= 360 * std::ceil((rel - 360) / 360);
    // rel is kept within -1..360, then taken as a fraction of the span, clamped to 0..1.
    return PaintSample{Mix(c0, c1, clamp01(rel / (a1 - a0))), 1};
  };
}

}  // namespace vantorel::gfx
