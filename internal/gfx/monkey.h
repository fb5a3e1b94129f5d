// The desk pet: the monkey cartoon in its poses, the picture that fits it under a rope and swings
// it, and the jungle branch band above it. The kinds are drawMonkey and drawJungle (kinds.h).
#pragma once

#include <string_view>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/palette.h"
#include "gfx/shape.h"

namespace vantorel::gfx {

// (hypot((x − cx)/rx, (y − cy)/ry) − 1)·min(rx, ry): exact on circles; nothing for a radius
// that is not positive.
Shape sdEllipse(double cx, double cy, double rx, double ry);
// The lens between A and B, w thick on each side of AB at its middle. A zero thickness or A = B
// is no shape at all.
Shape sdLeaf(double ax, double ay, double bx, double by, double w);

bool hasExtra(const std::vector<std::string>& extras, std::string_view name);

// Paints the cartoon for one pose with s pixels per monkey unit and the unit box's top-left
// corner at (ox, oy).
void paintMonkey(Canvas& c, double s, double ox, double oy, const monkeyPose& pose);

// How the monkey fits a W × H picture: scale, left edge, room for the rope above it, the rope's
// centre line and the picture's swing in degrees for a pose angle.
struct MonkeyFit {
  double s = 0;
  double ox = 0;
  double d = 0;
  double cx = 0;
  double f = 0;
  std::vector<Point> rope;     // empty without room above the monkey
  std::vector<double> leaves;  // rows of the rope's leaves, alternately right and left
};
MonkeyFit FitMonkey(double W, double H, double angle);

// Leaf positions along the jungle band: x of each spot and whether the rope at rx hides it.
struct JungleSpot {
  double m = 0;
  int count = 0;
  bool skipped = false;
};
std::vector<JungleSpot> jungleSpots(double w, double rx);

}  // namespace vantorel::gfx
