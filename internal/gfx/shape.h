// Signed-distance shapes and paints: the vocabulary every drawing composes.
//
// A Shape maps a point in canvas pixels (x right, y down, pixel centres at half-integers) to the
// signed distance to its edge: negative inside. A Paint maps a point to a colour and an alpha.
// Both are plain function objects, so a drawing may also write its own as a lambda.
#pragma once

#include <functional>
#include <vector>

#include "gfx/color.h"

namespace vantorel::gfx {

using Shape = std::function<double(double x, double y)>;

struct PaintSample {
  RGB c;
  double a = 0;
};
using Paint = std::function<PaintSample(double x, double y)>;

struct Point {
  double X = 0;
  double Y = 0;
};

// Squared distance from (x, y) to the segment a–b (to a when both ends coincide). Searches for
// the nearest of many segments compare these and take one square root at the end.
inline double segDist2(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 == 0 ? 0 : clamp01(((x - ax) * dx + (y - ay) * dy) / len2);
  const double ex = x - (ax + dx * t), ey = y - (ay + dy * t);
  return ex * ex + ey * ey;
}
// Distance from (x, y) to the segment a–b (to a when both ends coincide).
double segDist(double x, double y, double ax, double ay, double bx, double by);
// Clock degrees of (x, y) seen from (cx, cy): 0 up, growing clockwise, 0 <= angle < 360.
double clockAngle(double cx, double cy, double x, double y);

Shape SDCircle(double cx, double cy, double r);
Shape SDRing(double cx, double cy, double r, double w);
Shape SDRoundRect(double x, double y, double w, double h, double r);
Shape SDSegment(double ax, double ay, double bx, double by, double w);
Shape SDPolyline(std::vector<Point> pts, double w);
Shape SDPolygon(std::vector<Point> pts);
// Thick arc with round caps from clock angle a0 to a1 (degrees).
Shape SDArc(double cx, double cy, double r, double w, double a0, double a1);

Shape Union(std::vector<Shape> shapes);
Shape Intersect(Shape a, Shape b);
Shape Subtract(Shape a, Shape b);

Paint Solid(RGB c, double a);
Paint VGrad(double y0, double y1, RGB c0, RGB c1, double a0, double a1);
Paint HGrad(double x0, double x1, RGB c0, RGB c1);
// One colour, opaque in the middle of x0..x1 and fading to nothing at both ends.
Paint HGradOp(double x0, double x1, RGB c);
Paint ArcGrad(double cx, double cy, double a0, double a1, RGB c0, RGB c1);

}  // namespace vantorel::gfx
