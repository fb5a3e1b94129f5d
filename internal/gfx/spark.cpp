// The spark kind: a line graph of a value's recent history with an optional second series,
// either with its header and grid or, bare, only the lines. A graph may span several key tiles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

constexpr RGB kViolet = Hex("#A78BFA", black);

// The colour of the second series follows the warning pair only when the scene set color2.
RGB secondSeriesColor(const Spec& s, RGB second) { return s.Color2.empty() ? kViolet : second; }

// Largest sample of both series, at least 0 (the callers' scale never drops below 1 anyway);
// NaN samples compare false and are skipped.
double largest(const Value& v) {
  double m = 0;
  for (const auto* series : {&v.History, &v.History2}) {
    for (double x : *series) m = x > m ? x : m;
  }
  return m;
}

// Points spaced evenly from x0 to x1; y from the given mapping.
template <typename Y>
std::vector<Point> points(const std::vector<double>& series, double x0, double x1, Y y) {
  std::vector<Point> pts;
  pts.reserve(series.size());
  const double n1 = double(series.size() - 1);
  for (size_t i = 0; i < series.size(); ++i) {
    pts.push_back({x0 + double(i) * (x1 - x0) / n1, y(series[i])});
  }
  return pts;
}

std::vector<Point> areaOf(const std::vector<Point>& pts, double base) {
  std::vector<Point> poly;
  poly.reserve(pts.size() + 2);
  poly.push_back({pts.front().X, base});
  poly.insert(poly.end(), pts.begin(), pts.end());
  poly.push_back({pts.back().X, base});
  return poly;
}

bool xOrdered(const std::vector<Point>& pts) {
  return pts.size() >= 2 &&
         std::is_sorted(pts.begin(), pts.end(),
                        [](const Point& a, const Point& b) { return a.X < b.X; });
}

// The segment of an x-ordered line under x (the first or last one beyond the ends).
size_t segmentUnder(const std::vector<Point>& v, double x) {
  auto it =
      std::lower_bound(v.begin() + 1, v.end(), x, [](const Point& a, double x) { return a.X < x; });
  return std::min(size_t(it - v.begin()) - 1, v.size() - 2);
}

// The graph's shapes are evaluated at every pixel of the chart, and the generic polyline and
// polygon look at every sample there. A graph runs left to right, so only the samples near x
// can be near the point: these give the same coverage as SDPolyline and SDPolygon with the
// work of a few segments.

// SDPolyline's distance wherever it is below w / 2 + reach; beyond that some larger value.
Shape graphLine(std::vector<Point> pts, double w, double reach) {
  if (!xOrdered(pts)) return SDPolyline(std::move(pts), w);
  auto p = std::make_shared<const std::vector<Point>>(std::move(pts));
  const double cap = w / 2 + reach;
  return [p, w, cap2 = cap * cap](double x, double y) {
    const auto& v = *p;
    // Squared distances: one square root per pixel instead of one per segment.
    auto dist2 = [&](size_t i) { return segDist2(x, y, v[i].X, v[i].Y, v[i + 1].X, v[i + 1].Y); };
    const size_t k = segmentUnder(v, x);
    double best2 = dist2(k);
    // A segment whose x-range lies farther away than that cannot be nearer, and the walk stops
    // there; one whose box lies farther away is skipped.
    auto near = [&](double gap) { return gap <= 0 || gap * gap <= std::min(best2, cap2); };
    auto visit = [&](size_t i, double gapX) {
      const double gapY =
          std::max(std::min(v[i].Y, v[i + 1].Y) - y, y - std::max(v[i].Y, v[i + 1].Y));
      const double gx = std::max(gapX, 0.0);
      if (gapY > 0 && gx * gx + gapY * gapY > std::min(best2, cap2)) return;
      best2 = std::min(best2, dist2(i));
    };
    for (size_t i = k; i-- > 0 && near(x - v[i + 1].X);) visit(i, x - v[i + 1].X);
    for (size_t i = k + 1; i + 1 < v.size() && near(v[i].X - x); ++i) visit(i, v[i].X - x);
    return std::sqrt(best2) - w / 2;
  };
}

// SDPolygon of the area between the line and base (the outline of areaOf): the same sign
// everywhere and the same distance wherever it is below half a pixel, the only distances that
// change a pixel's coverage.
Shape graphArea(const std::vector<Point>& pts, double base) {
  std::vector<Point> outline = areaOf(pts, base);
  if (!xOrdered(pts)) return SDPolygon(std::move(outline));
  auto o = std::make_shared<const std::vector<Point>>(std::move(outline));
  auto line = std::make_shared<const std::vector<Point>>(pts);
  // The canvas asks row by row, so the outline's crossings of the row are found once per row:
  // a point is inside when an odd number of them lie to its right (SDPolygon's even-odd walk,
  // with the same arithmetic per edge). The memo makes one shape unfit for two threads at once;
  // each drawing calls its shapes from one.
  return [o, line, rowY = std::numeric_limits<double>::quiet_NaN(),
          crossings = std::vector<double>()](double x, double y) mutable {
    constexpr double kCap = 1;
    const auto& v = *o;
    const size_t n = v.size();
    if (!(y == rowY)) {
      rowY = y;
      crossings.clear();
      for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point& a = v[i];
        const Point& b = v[j];
        if ((y < b.Y) != (y < a.Y)) {
          const double cx = (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X;
          if (!std::isnan(cx)) crossings.push_back(cx);  // no x lies left of NaN
        }
      }
      std::sort(crossings.begin(), crossings.end());
    }
    // even-odd, as SDPolygon decides it
    const bool inside =
        (crossings.end() - std::upper_bound(crossings.begin(), crossings.end(), x)) % 2 == 1;
    // Edge i runs from v[i - 1] to v[i] (edge 0 from the last corner), as SDPolygon walks it.
    auto edge2 = [&](size_t i) {
      const Point& a = v[i == 0 ? n - 1 : i - 1];
      const Point& b = v[i];
      return segDist2(x, y, a.X, a.Y, b.X, b.Y);
    };
    double best2 = std::numeric_limits<double>::infinity();                        // squared
    if (std::fabs(y - v[0].Y) <= kCap) best2 = std::min(best2, edge2(0));          // base
    if (std::fabs(x - v[0].X) <= kCap) best2 = std::min(best2, edge2(1));          // left side
    if (std::fabs(x - v[n - 1].X) <= kCap) best2 = std::min(best2, edge2(n - 1));  // right side
    // Line segment s is edge s + 2.
    const auto& l = *line;
    const size_t k = segmentUnder(l, x);
    for (size_t s = k + 1; s-- > 0 && x - l[s + 1].X <= kCap;) {
      if (l[s].X - x <= kCap) best2 = std::min(best2, edge2(s + 2));
    }
    for (size_t s = k + 1; s + 1 < l.size() && l[s].X - x <= kCap; ++s) {
      best2 = std::min(best2, edge2(s + 2));
    }
    const double best = std::sqrt(best2);
    return inside ? -best : best;
  };
}

// Half the side of the end dot's box: the fixed box of key sizes, grown on tall pictures so the
// dot (radius 1.5 line widths) is not cut square.
double dotReach(double fixed, double lw) { return std::max(fixed, 1.5 * lw); }

void drawSparkLines(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const auto [main, second] = s.colors(v.Num, v.HasNum);
  const RGB c2 = secondSeriesColor(s, second);
  const double lw = std::max(2.0, 0.016 * h);
  const double y0 = h - lw - 1;
  const double top = 3 * lw;
  const double xr = w - 7;

  c.Shade(SDSegment(3, y0, xr, y0, 0.6), Solid(white, 0.1), 3, y0 - 1, xr, y0 + 1);

  // The bare form always starts at 0; Min only decides whether Max applies.
  const double hi = s.Max > s.Min ? s.Max : std::max(1.0, 1.12 * largest(v));
  auto series = [&](const std::vector<double>& data, double lws, RGB col, double area) {
    if (data.size() < 2) return;
    auto pts = points(data, 3, xr, [&](double x) { return y0 - clamp01(x / hi) * (y0 - top); });
    c.Shade(graphArea(pts, y0), VGrad(top, y0, col, col, area, 0), 3, top - lw, xr, y0);
    const double glow = 1.8 * lws;
    Shape line = graphLine(pts, lws, 2.5 * glow + 1);
    c.Glow(line, Solid(col, 0.2), 3, top - 2 * lw, xr, y0 + lw, glow);
    c.Shade(line, Solid(col, 1), 3, top - 2 * lw, xr, y0 + lw);
    const double lx = pts.back().X, ly = pts.back().Y, e = dotReach(7, lws);
    c.Glow(SDCircle(lx, ly, 1.4 * lws), Solid(col, 0.5), lx - e, ly - e, lx + e, ly + e, 2 * lws);
    c.Shade(SDCircle(lx, ly, 1.5 * lws), Solid(Mix(col, white, 0.45), 1), lx - e, ly - e, lx + e,
            ly + e);
  };
  series(v.History2, 0.9 * lw, c2, 0.22);
  series(v.History, lw, main, 0.35);
}

}  // namespace

void drawSpark(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  if (s.Bare) return drawSparkLines(c, w, h, s, v);

  const double p = pad(w, h);
  const auto [main, second] = s.colors(v.Num, v.HasNum);
  const RGB c2 = secondSeriesColor(s, second);
  const RGB muted = s.mutedColor();

  const auto [text, unit] = s.FormatValue(v.Num, v.HasNum);
  const double B = s.FontSize != 0 ? s.FontSize : std::max(11.0, std::min(0.2 * h, 30.0));
  const double r = w - p;
  const double hb = p + 0.7 * B;
  const double us = 0.45 * B;

  double uw = 0;
  if (!unit.empty()) {
    c.Text(unit, 1, "bold", r, hb, us, muted, 1, 0);
    uw = 0.06 * B + Measure(unit, "bold", us);
  }
  const double vw = c.Text(text, 1, "black", r - uw, hb, B, s.textColor(), 1, 0);
  if (!s.Label.empty()) {
    const double ls = FitSize(s.Label, "bold", w - 2 * p - vw - uw - 8, 0.66 * B);
    c.Text(s.Label, -1, "bold", p, hb, ls, muted, 1, 0);
  }

  const double top = hb + std::max(6.0, us);
  const double bottom = h - p;
  const double ch = bottom - top;
  if (ch < 8) return;  // only room for the header

  for (int k = 1; k <= 3; ++k) {
    const double y = top + k * ch / 4;
    c.Shade(SDSegment(p, y, r, y, 1), Solid(white, 0.05), p, y - 1, r, y + 1);
  }

  double lo = s.Min, hi = s.Max;
  if (!(lo < hi)) {  // an empty range scales to the data
    lo = 0;
    hi = std::max(1.0, 1.15 * largest(v));
  }
  auto yOf = [&](double x) { return bottom - clamp01((x - lo) / (hi - lo)) * ch; };
  const double lw = std::max(1.6, 0.018 * h);

  if (v.History.size() >= 2) {
    auto pts = points(v.History, p, r, yOf);
    c.Shade(graphArea(pts, bottom), VGrad(top, bottom, main, main, 0.42, 0), p, top, r, bottom);
    const double glow = 1.6 * lw;
    Shape line = graphLine(pts, lw, 2.5 * glow + 1);
    c.Glow(line, Solid(main, 0.18), p, top, r, bottom, glow);
    c.Shade(line, Solid(main, 1), p, top - lw, r, bottom + lw);
    const double lx = pts.back().X, ly = pts.back().Y, e = dotReach(6, lw);
    c.Glow(SDCircle(lx, ly, 1.4 * lw), Solid(main, 0.5), lx - e, ly - e, lx + e, ly + e, 1.8 * lw);
    c.Shade(SDCircle(lx, ly, 1.5 * lw), Solid(Mix(main, white, 0.4), 1), lx - e, ly - e, lx + e,
            ly + e);
  }
  if (v.History2.size() >= 2) {
    auto pts = points(v.History2, p, r, yOf);
    c.Shade(graphLine(pts, 0.9 * lw, 1), Solid(c2, 0.95), p, top - lw, r, bottom + lw);
  }
}

Image renderTile(int w, int h, Spec spec, Value value) {
  const int tw = std::clamp(w, 8, kMaxCanvasSide);
  const int th = std::clamp(h, 8, kMaxCanvasSide);
  // The strip is drawn in full for every tile: keep it within a key row and within one canvas.
  // Tiles past what fits show the last one that does.
  const int64_t fit = std::min<int64_t>(kMaxSparkTiles, kMaxCanvasSide / tw);
  const int n = int(std::clamp<int64_t>(spec.Tiles, 1, fit));
  const int f = int(std::clamp<int64_t>(spec.Tile, 0, n - 1));
  spec.Tiles = 0;
  spec.Tile = 0;
  const Image strip = Render(n * tw, th, std::move(spec), std::move(value));

  Image out(tw, th);
  for (int y = 0; y < th; ++y) {
    std::memcpy(out.At(0, y), strip.At(f * tw, y), size_t(tw) * 4);
  }
  return out;
}

}  // namespace vantorel::gfx
