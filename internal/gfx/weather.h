// The weather pictures: 13 keys the weather source publishes, each drawn from a few painters
// (sun, moon, star, cloud, drops, snowflake, bolt, horizon) on a 100 × 100 unit square centred in
// the canvas. The kind itself is drawWeather (kinds.h).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/shape.h"

namespace vantorel::gfx {

inline constexpr std::array<std::string_view, 13> weatherKeys = {
    "clear-day", "clear-night", "partly-day", "partly-night", "cloudy",  "fog",   "drizzle",
    "rain",      "showers",     "snow",       "storm",        "sunrise", "sunset"};

// The key itself when it is one of weatherKeys exactly (case and blanks count), else "cloudy".
std::string WeatherIconKey(std::string_view text);

// Painters, in pixels. Radii and centres as named; s is pixels per unit of the painter's own
// drawing, m pixels per picture unit.
void wxSun(Canvas& c, double cx, double cy, double r);
void wxMoon(Canvas& c, double cx, double cy, double r);
void wxStar(Canvas& c, double cx, double cy, double r);
void wxFlake(Canvas& c, double cx, double cy, double r);
Shape cloudShape(double cx, double cy, double s);
void wxCloud(Canvas& c, double cx, double cy, double s, RGB top, RGB bottom);
// Slanted drops from the base point (x, y); offsets, length and width in units of m.
void wxDrops(Canvas& c, const std::vector<double>& xs, const std::vector<double>& ys, double x,
             double y, double m, double length, double width);
void wxBolt(Canvas& c, double cx, double cy, double s);
// A half sun on the horizon with an arrow up (sunrise) or down (sunset); w is the canvas width
// and bg the picture's background, which hides the glows below the horizon.
void wxHorizon(Canvas& c, bool sunrise, double cx, double cy, double m, double w, RGB bg);

}  // namespace vantorel::gfx
