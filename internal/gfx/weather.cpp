/*
 * Draws the weather pictures. drawWeather turns the value into one of weatherKeys and sets one
 * picture unit to m = min(w, h) / 100 pixels, centred in the canvas. It then calls painters for
 * sun, moon, star, cloud, drops, flake, bolt or horizon at fixed unit positions. Each painter
 * paints its glow first and its solid shapes after, so later shapes cover earlier ones. Each Glow
 * and Shade call gets a pixel box that limits where it paints. A box that is too small clips the
 * shape.
 */
#include "gfx/weather.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// Multiplies degrees into radians for cos and sin.
constexpr double kRad = std::numbers::pi / 180.0;

constexpr RGB fogGrey = Hex("#A9B6CC", black);
constexpr RGB moonGlow = Hex("#FFF3C4", black);
constexpr RGB starLight = Hex("#FFF7D6", black);
constexpr RGB flakeGlow = Hex("#DDF3FF", black);
constexpr RGB boltGlow = Hex("#FDE047", black);
constexpr RGB boltLight = Hex("#FFF59D", black);
constexpr RGB boltDeep = Hex("#F59E0B", black);
constexpr RGB horizonSun = Hex("#FFD166", black);
constexpr RGB sunriseLow = Hex("#FF8A3D", black);
constexpr RGB sunsetLow = Hex("#FF6B3D", black);
constexpr RGB horizonRose = Hex("#FB7185", black);
constexpr RGB horizonAmber = Hex("#FB923C", black);
constexpr RGB horizonLine = Hex("#FDBA74", black);
constexpr RGB arrowYellow = Hex("#FDE68A", black);

// A segment shaded in the bounding box of its ends grown by g.
void segment(Canvas& c, double x0, double y0, double x1, double y1, double width,
             const Paint& paint, double g) {
  // A stroke reaches half its width past each end, so g must cover at least that much. Callers
  // pass the width or the radius.
  c.Shade(SDSegment(x0, y0, x1, y1, width), paint, std::min(x0, x1) - g, std::min(y0, y1) - g,
          std::max(x0, x1) + g, std::max(y0, y1) + g);
}

}  // namespace

// A linear scan over the 13 keys that needs an exact match. "Rain" and " rain" both give "cloudy".
std::string WeatherIconKey(std::string_view text) {
  for (std::string_view k : weatherKeys) {
    if (k == text) return std::string(k);
  }
  return "cloudy";
}

void wxSun(Canvas& c, double cx, double cy, double r) {
  const Shape disc = SDCircle(cx, cy, r);
  c.Glow(disc, Solid(sunAmber, 0.28), cx - r, cy - r, cx + r, cy + r, 0.5 * r);
  // Eight rays at 45° steps, from 1.3 r to 1.62 r. With r = 25 they run from 32.5 to 40.5 pixels
  // out.
  for (int i = 0; i < 8; ++i) {
    const double a = 45.0 * i * kRad;
    const double ca = std::cos(a), sa = std::sin(a);
    segment(c, cx + 1.3 * r * ca, cy + 1.3 * r * sa, cx + 1.62 * r * ca, cy + 1.62 * r * sa,
            0.17 * r, Solid(sunGold, 0.95), r);
  }
  // The box is one pixel larger than the disc, so its antialiased edge is not cut off.
  c.Shade(disc, VGrad(cy - r, cy + r, sunCore, sunOrange, 1, 1), cx - r - 1, cy - r - 1, cx + r + 1,
          cy + r + 1);
  // A faint highlight, up and to the left of the centre.
  c.Shade(SDCircle(cx - 0.32 * r, cy - 0.34 * r, 0.36 * r), Solid(white, 0.18), cx - r, cy - r,
          cx + r, cy + r);
}

void wxMoon(Canvas& c, double cx, double cy, double r) {
  // The bite is taken from the upper right.
  const Shape crescent =
      Subtract(SDCircle(cx, cy, r), SDCircle(cx + 0.55 * r, cy - 0.38 * r, 0.84 * r));
  c.Glow(crescent, Solid(moonGlow, 0.22), cx - r, cy - r, cx + r, cy + r, 0.16 * r);
  c.Shade(crescent, VGrad(cy - r, cy + r, moonLight, moonShade, 1, 1), cx - r - 1, cy - r - 1,
          cx + r + 1, cy + r + 1);
}

void wxStar(Canvas& c, double cx, double cy, double r) {
  // Two crossing strokes form a four-pointed star.
  const Shape star = Union(
      {SDSegment(cx - r, cy, cx + r, cy, 0.32 * r), SDSegment(cx, cy - r, cx, cy + r, 0.32 * r)});
  c.Glow(star, Solid(starLight, 0.35), cx - r, cy - r, cx + r, cy + r, 0.5 * r);
  c.Shade(star, Solid(starLight, 1), cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1);
}

void wxFlake(Canvas& c, double cx, double cy, double r) {
  std::vector<Shape> arms;
  // Three full-length strokes at 0°, 60° and 120° give six arms.
  for (double deg : {0.0, 60.0, 120.0}) {
    const double ca = std::cos(deg * kRad), sa = std::sin(deg * kRad);
    arms.push_back(SDSegment(cx - r * ca, cy - r * sa, cx + r * ca, cy + r * sa, 0.26 * r));
  }
  const Shape flake = Union(std::move(arms));
  c.Glow(flake, Solid(flakeGlow, 0.3), cx - r, cy - r, cx + r, cy + r, 0.35 * r);
  c.Shade(flake, Solid(white, 1), cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1);
}

Shape cloudShape(double cx, double cy, double s) {
  // Three overlapping circles and a pill along the bottom, with a corner radius of half its 15.5
  // height. The shape spans cx − 31 s to cx + 27.5 s and cy − 25 s to cy + 17.5 s.
  return Union({SDCircle(cx - 18 * s, cy + 4 * s, 13 * s), SDCircle(cx - 2 * s, cy - 7 * s, 18 * s),
                SDCircle(cx + 15 * s, cy + 3 * s, 12.5 * s),
                SDRoundRect(cx - 31 * s, cy + 2 * s, 58 * s, 15.5 * s, 7.75 * s)});
}

void wxCloud(Canvas& c, double cx, double cy, double s, RGB top, RGB bottom) {
  // The shape's extent grown by about two units on each side, so the glow fits.
  const double x0 = cx - 33 * s, y0 = cy - 27 * s, x1 = cx + 30 * s, y1 = cy + 19 * s;
  const Shape body = cloudShape(cx, cy, s);
  c.Glow(body, Solid(Mix(top, black, 0.4), 0.18), x0, y0, x1, y1, 2.5 * s);
  // A darker copy, 2.2 units lower, painted before the body. Only its lower rim shows, as a
  // shadow, so its box reaches 2 s further down.
  c.Shade(cloudShape(cx, cy + 2.2 * s, s), Solid(Mix(bottom, black, 0.45), 0.9), x0, y0, x1,
          y1 + 2 * s);
  c.Shade(body, VGrad(cy - 23 * s, cy + 19 * s, top, bottom, 1, 1), x0, y0, x1, y1);
}

void wxDrops(Canvas& c, const std::vector<double>& xs, const std::vector<double>& ys, double x,
             double y, double m, double length, double width) {
  // Extra offsets in the longer list are ignored.
  const size_t n = std::min(xs.size(), ys.size());
  for (size_t i = 0; i < n; ++i) {
    // Each drop starts 2 units right of its offset and slants 3.5 units left over its length.
    const double x0 = x + xs[i] * m + 2 * m, y0 = y + ys[i] * m;
    const double x1 = x0 - 3.5 * m, y1 = y0 + length * m;
    segment(c, x0, y0, x1, y1, width * m, VGrad(y0, y1, dropLight, dropBlue, 1, 1), width * m);
  }
}

void wxBolt(Canvas& c, double cx, double cy, double s) {
  std::vector<Point> pts;
  // Seven corners of the bolt, in units of s around the centre.
  for (auto [a, b] : {std::pair{2.0, -18.0},
                      {11.0, -18.0},
                      {5.0, -5.0},
                      {12.0, -5.0},
                      {-5.0, 20.0},
                      {0.0, 3.0},
                      {-7.0, 3.0}}) {
    pts.push_back({cx + a * s, cy + b * s});
  }
  const Shape bolt = SDPolygon(std::move(pts));
  // The box covers the corners (−7 to 12 across, −18 to 20 down), grown by about a unit.
  const double x0 = cx - 8 * s, y0 = cy - 19 * s, x1 = cx + 13 * s, y1 = cy + 21 * s;
  c.Glow(bolt, Solid(boltGlow, 0.45), x0, y0, x1, y1, 3.5 * s);
  c.Shade(bolt, VGrad(cy - 18 * s, cy + 20 * s, boltLight, boltDeep, 1, 1), x0, y0, x1, y1);
}

void wxHorizon(Canvas& c, bool sunrise, double cx, double cy, double m, double w, RGB bg) {
  // The horizon lies 12 units below the centre, and the sun's radius is 21 units.
  const double Y = cy + 12 * m, R = 21 * m;
  const RGB lo = sunrise ? sunriseLow : sunsetLow;
  const Shape sun = SDCircle(cx, Y, R);
  // Both glow boxes end at the horizon row, so neither glows below it.
  c.Glow(sun, Solid(horizonRose, 0.2), cx - R, Y - R, cx + R, Y, 0.38 * R);
  c.Glow(sun, Solid(horizonAmber, 0.3), cx - R, Y - R, cx + R, Y, 0.22 * R);
  // Angles 210° to 330°. Their sines are negative, so the five rays fan out above the horizon.
  for (int i = 1; i <= 5; ++i) {
    const double a = (180.0 + 30.0 * i) * kRad;
    const double ca = std::cos(a), sa = std::sin(a);
    segment(c, cx + 1.3 * R * ca, Y + 1.3 * R * sa, cx + 1.6 * R * ca, Y + 1.6 * R * sa, 0.15 * R,
            Solid(sunGold, 0.95), R);
  }
  // y − Y is negative above the horizon, so the intersection keeps only the upper half of the
  // disc.
  c.Shade(Intersect(sun, [Y](double, double y) { return y - Y; }),
          VGrad(Y - R, Y, horizonSun, lo, 1, 1), cx - R - 1, Y - R - 1, cx + R + 1, Y + 1);
  // The ground hides the glows below the horizon, over a card too.
  const double ground = Y + 1.2 * m;
  // ground − y is negative below the ground line, so this fills from there to 60 units lower,
  // across the full width.
  c.Shade([ground](double, double y) { return ground - y; }, Solid(bg, 1), 0, ground, w,
          Y + 60 * m);
  c.Shade(SDSegment(cx - 38 * m, Y, cx + 38 * m, Y, 2.6 * m),
          HGradOp(cx - 38 * m, cx + 38 * m, horizonLine), cx - 40 * m, Y - 3 * m, cx + 40 * m,
          Y + 3 * m);
  // Two reflections, 7 and 13 units below the horizon, with half-lengths 14 and 8 and opacities
  // 0.55 and 0.35.
  for (int j = 0; j < 2; ++j) {
    const double y = Y + (j == 0 ? 7 : 13) * m, half = (j == 0 ? 14 : 8) * m;
    segment(c, cx - half, y, cx + half, y, 2.2 * m, Solid(lo, 0.55 - 0.2 * j), 2 * m);
  }
  // The shaft always runs from cy − 22 m to cy − 38 m. For sunrise the tip is the top end and the
  // head strokes go 6 units down from it. For sunset the tip is the bottom end and the head
  // strokes go up, so the arrow points down.
  const double tip = sunrise ? cy - 38 * m : cy - 22 * m;
  const double head = sunrise ? tip + 6 * m : tip - 6 * m;
  const Shape arrow = Union({SDSegment(cx, cy - 22 * m, cx, cy - 38 * m, 3 * m),
                             SDSegment(cx, tip, cx - 6 * m, head, 3 * m),
                             SDSegment(cx, tip, cx + 6 * m, head, 3 * m)});
  c.Shade(arrow, Solid(arrowYellow, 1), cx - 9 * m, cy - 41 * m, cx + 9 * m, cy - 19 * m);
}

void drawWeather(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const std::string key = WeatherIconKey(v.Str);
  const RGB bg = Hex(s.Bg, black);
  // On 160 × 96, m = 0.96 and the centre is (80, 48). The unit square covers x 32 to 128.
  const double m = std::min(w, h) / 100;
  const double cx = w / 2, cy = h / 2;
  auto X = [&](double u) { return cx + u * m; };
  auto Y = [&](double u) { return cy + u * m; };
  auto cloud = [&](double x, double y, double scale, RGB top, RGB bottom) {
    wxCloud(c, X(x), Y(y), scale * m, top, bottom);
  };
  // Offsets, length and width are in units. wxDrops scales them by m.
  auto drops = [&](double x, double y, std::vector<double> xs, std::vector<double> ys,
                   double length,
                   double width) { wxDrops(c, xs, ys, X(x), Y(y), m, length, width); };

  if (key == "clear-day") {
    wxSun(c, X(0), Y(0), 25 * m);
  } else if (key == "clear-night") {
    wxMoon(c, X(-3), Y(2), 27 * m);
    wxStar(c, X(25), Y(-24), 5 * m);
    wxStar(c, X(31), Y(10), 3.4 * m);
    wxStar(c, X(-30), Y(-28), 3 * m);
  } else if (key == "partly-day") {
    wxSun(c, X(13), Y(-13), 17 * m);
    cloud(-5, 13, 1.08, cloudTop1, cloudBottom1);
  } else if (key == "partly-night") {
    wxMoon(c, X(13), Y(-15), 18 * m);
    wxStar(c, X(-27), Y(-29), 3.4 * m);
    cloud(-5, 13, 1.08, cloudTop2, cloudBottom2);
  } else if (key == "cloudy") {
    cloud(11, -9, 0.8, cloudTop5, cloudBottom5);
    cloud(-6, 9, 1.08, cloudTop1, cloudBottom1);
  } else if (key == "fog") {
    cloud(0, -12, 0.95, cloudTop3, cloudBottom3);
    const double lines[3] = {17, 26, 35}, shifts[3] = {-4, 5, -1};
    for (int i = 0; i < 3; ++i) {
      const double y = Y(lines[i]), dx = shifts[i] * m;
      // Each line's box spans the full width. Opacity falls from 0.9 to 0.75 and then 0.6.
      c.Shade(SDSegment(X(-27) + dx, y, X(27) + dx, y, 4.2 * m), Solid(fogGrey, 0.9 - 0.15 * i), 0,
              y - 4 * m, w, y + 4 * m);
    }
  } else if (key == "drizzle") {
    cloud(0, -10, 1, cloudTop3, cloudBottom3);
    drops(0, 19, {-17, 0, 17}, {0, 4, 0}, 6.5, 3);
  } else if (key == "rain") {
    cloud(0, -11, 1.02, cloudTop3, cloudBottom3);
    drops(0, 17, {-22, -8, 6, 20}, {0, 5, 0, 5}, 12, 3.6);
  } else if (key == "showers") {
    wxSun(c, X(15), Y(-17), 14 * m);
    cloud(-3, -3, 1, cloudTop1, cloudBottom1);
    drops(-3, 24, {-15, 0, 15}, {0, 4, 0}, 10, 3.4);
  } else if (key == "snow") {
    cloud(0, -11, 1.02, cloudTop1, cloudBottom1);
    wxFlake(c, X(-17), Y(25), 6 * m);
    wxFlake(c, X(0), Y(32), 6 * m);
    wxFlake(c, X(17), Y(25), 6 * m);
  } else if (key == "storm") {
    cloud(11, -17, 0.75, cloudTop5, cloudBottom5);
    cloud(-3, -6, 1.05, cloudTop4, cloudBottom4);
    drops(-3, 22, {-20, 16}, {0, 3}, 9, 3.2);
    wxBolt(c, X(-1), Y(24), m);
  } else if (key == "sunrise" || key == "sunset") {
    wxHorizon(c, key == "sunrise", cx, cy, m, w, bg);
  }
}

}  // namespace vantorel::gfx
