/*
 * Draws the planet kind back to front: the moon when it is behind, the planet's glow, the back
 * half of the ring, the shaded planet disc, the front half of the ring with the planet's shadow,
 * then the moon when it is in front. Splitting the ring into two passes around the disc lets one
 * ring shape pass both behind and in front of the planet. The value only picks the moon's place,
 * through PlanetPhase.
 */
#include "gfx/planet.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// In radians, since it feeds cos and sin.
constexpr double kTilt = -0.38;

constexpr RGB ringInner = Hex("#C9A46A", black);
constexpr RGB ringOuter = Hex("#F3E1B5", black);
constexpr RGB halo = Hex("#F59E66", black);
constexpr RGB moonHalo = Hex("#9FB4D8", black);
constexpr RGB moonDark = Hex("#4B556B", black);
constexpr RGB moonLit = Hex("#E8EEF8", black);
constexpr RGB crater = Hex("#7D879C", black);
constexpr RGB bandDark = Hex("#B4532A", black);
constexpr RGB bandLight = Hex("#F2C48D", black);
constexpr RGB storm = Hex("#E2683C", black);
constexpr RGB night = Hex("#1A0E14", black);
constexpr RGB rimLight = Hex("#FFB27A", black);

void drawMoon(Canvas& c, double mx, double my, double r) {
  const Shape disc = SDCircle(mx, my, r);
  c.Glow(disc, Solid(moonHalo, 0.35), mx - r, my - r, mx + r, my + r, 0.5 * r);
  c.Shade(
      disc,
      [=](double x, double y) {
        // Lit from the upper left.
        const double t = clamp01(0.45 + 0.55 * (-0.7 * (x - mx) - 0.7 * (y - my)) / r);
        // t is 0.45 at the centre and about 0.99 at the upper-left edge, where both offsets are
        // −0.7 r.
        return PaintSample{Mix(moonDark, moonLit, t), 1};
      },
      mx - r - 2, my - r - 2, mx + r + 2, my + r + 2);
  // Both craters are drawn after the disc, so they darken it.
  c.Shade(SDCircle(mx - 0.25 * r, my + 0.15 * r, 0.22 * r), Solid(crater, 0.55), mx - r, my - r,
          mx + r, my + r);
  c.Shade(SDCircle(mx + 0.35 * r, my - 0.3 * r, 0.14 * r), Solid(crater, 0.5), mx - r, my - r,
          mx + r, my + r);
}

}  // namespace

int PlanetPhase(double num) {
  // The remainder is taken on the double, so no value reaches an undefined conversion; for
  // finite values it equals the integer part's remainder.
  const double r = std::fmod(num, 8.0);
  // fmod gives NaN for NaN and infinite inputs, and these map to phase 0.
  if (std::isnan(r)) return 0;
  return int(std::trunc(r));
}

void drawPlanet(Canvas& c, double w, double h, const Spec& spec, const Value& value) {
  const RGB B = Hex(spec.Bg, black);
  const double Cx = 0.5 * w, Cy = 0.52 * h;
  const double R = 0.215 * std::min(w, h);
  const double ct = std::cos(kTilt), st = std::sin(kTilt);

  // The ring: an elliptical band squashed to 0.3 of its height and turned by the tilt.
  auto rho = [=](double x, double y) {
    const double dx = x - Cx, dy = y - Cy;
    const double u = dx * ct + dy * st;
    // Dividing by 0.3 stretches distances across the ring's axis, so circles of constant rho
    // become flat ellipses.
    const double v = (dy * ct - dx * st) / 0.3;
    return std::hypot(u, v);
  };
  const Shape ring = [=](double x, double y) {
    const double p = rho(x, y);
    // Negative only between 1.38 R and 1.95 R; at rho = 1.6 R it is max(−0.22 R, −0.35 R) × 0.48.
    return std::max(1.38 * R - p, p - 1.95 * R) * 0.3 * 1.6;
  };
  // True on one side of the tilted axis through the centre; that half of the ring is the part
  // drawn over the planet.
  auto front = [=](double x, double y) { return -(x - Cx) * st + (y - Cy) * ct > 0; };
  auto ringColor = [=](double x, double y) {
    const double t = (rho(x, y) - 1.38 * R) / (0.57 * R);
    // t runs from 0 at the inner edge to 1 at the outer; between 0.55 and 0.62 a dim gap,
    // elsewhere the ripple keeps k between 0.5 and 1.
    const double k = t > 0.55 && t < 0.62 ? 0.25 : 0.75 + 0.25 * std::sin(26 * t);
    return Mix(B, Mix(ringInner, ringOuter, t), 0.9 * k);
  };

  const int p = PlanetPhase(value.Num);
  // Each phase moves the moon 45° along its tilted ellipse, so the place repeats every 8 phases
  // and −5 lands on 3.
  const double phi = p * std::numbers::pi / 4 + 0.4;
  const double a = 2.1 * R, b = 0.42 * a;
  const double mx = Cx + std::cos(phi) * a * ct - std::sin(phi) * b * st;
  const double my = Cy + std::cos(phi) * a * st + std::sin(phi) * b * ct;
  const double r = 0.17 * R;
  // sin(phi) is positive for phases 0 to 3 (phi from 0.4 to 2.76) and negative for 4 to 7.
  const bool behind = std::sin(phi) < 0;

  // Drawn first, so the planet and the ring cover it.
  if (behind) drawMoon(c, mx, my, r);
  const Shape planet = SDCircle(Cx, Cy, R);
  c.Glow(planet, Solid(halo, 0.28), Cx - R, Cy - R, Cx + R, Cy + R, 0.35 * R);
  c.Shade(
      ring,
      [=](double x, double y) {
        // Alpha 0 leaves the front half untouched here, so it can be drawn over the planet later.
        if (front(x, y)) return PaintSample{B, 0};
        return PaintSample{ringColor(x, y), 1};
      },
      0, 0, w, h);
  c.Shade(
      planet,
      [=](double x, double y) {
        const double pa = (x - Cx) / R, pb = (y - Cy) / R;
        // z is the sphere's height above the disc, 1 at the centre and 0 at the rim.
        const double z = std::sqrt(std::max(0.0, 1 - pa * pa - pb * pb));
        const double d = -pa * st + pb * ct;  // across the bands, which follow the ring's tilt
        const double f = 0.5 * std::sin(0.6 * std::sin(3 * pa) + 9 * d) + 0.5;
        const double sa = (pa - 0.28) / 0.16, sd = (d - 0.32) / 0.08;
        // A soft storm spot centred at pa = 0.28 across the band coordinate d = 0.32.
        const double spot = std::exp(-(sa * sa + sd * sd));
        // Light from the upper left and front; S keeps at least 0.12, so the night side never goes
        // fully dark.
        const double L = std::max(0.0, -0.62 * pa - 0.55 * pb + 0.55 * z);
        const double S = std::min(1.0, 0.12 + 1.05 * L);
        // Rim light grows toward the edge as z falls, but only where L lights the disc.
        const double g = (1 - z) * (1 - z) * (1 - z) * 0.5 * L;
        const RGB c1 = Mix(bandDark, bandLight, f);
        const RGB c2 = Mix(c1, storm, 0.8 * spot);
        const RGB c3 = Mix(night, c2, S);
        return PaintSample{Mix(c3, rimLight, g), 1};
      },
      Cx - R - 2, Cy - R - 2, Cx + R + 2, Cy + R + 2);
  c.Shade(
      ring,
      [=](double x, double y) {
        if (!front(x, y)) return PaintSample{B, 0};
        const double dx = x - Cx, dy = y - Cy;
        const RGB col = ringColor(x, y);
        // The planet's shadow falls on the ring at the lower right.
        if (0.7 * dx + 0.7 * dy > 0 && std::hypot(dx, dy) < 1.6 * R) {
          return PaintSample{Mix(col, B, 0.55), 1};
        }
        return PaintSample{col, 1};
      },
      0, 0, w, h);
  if (!behind) drawMoon(c, mx, my, r);
}

}  // namespace vantorel::gfx
