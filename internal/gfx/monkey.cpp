/*
 * Draws the monkey desk pet and the jungle branch band. paintMonkey paints one pose back to front
 * through a Painter that maps monkey units to pixels. drawMonkey looks up the pose by its exact
 * name and sizes it with FitMonkey. It then paints the rope, its leaves and the monkey, either
 * straight onto the canvas or, for a swinging pose, onto a scratch canvas that it resamples turned
 * about the rope's top. drawJungle lays a wavy bark branch, a rope stub at Spec.Min as a fraction
 * of the width, and the leaves from jungleSpots. Every shape is shaded through shadeReach.
 */
#include "gfx/monkey.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "gfx/kinds.h"

namespace vantorel::gfx {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Degrees to radians, for pose angles and swings.
constexpr double kRad = std::numbers::pi / 180.0;

constexpr RGB mouthInside = Hex("#5A2414", black);
constexpr RGB waveYellow = Hex("#FDE68A", black);
constexpr RGB bananaLight = Hex("#FFE066", black);
constexpr RGB bananaDeep = Hex("#F2B705", black);
constexpr RGB heartEye = Hex("#FF3B6B", black);
constexpr RGB zzBlue = Hex("#93C5FD", black);
constexpr RGB tearBlue = Hex("#7DD3FC", black);
constexpr RGB noteCyan = Hex("#67E8F9", black);
constexpr RGB yellow = Hex("#FDE047", black);
constexpr RGB heartRed = Hex("#FF4D7D", black);
constexpr RGB heartPink = Hex("#FF8FB1", black);
constexpr RGB barkTop = Hex("#9A6B3F", black);
constexpr RGB barkBottom = Hex("#5C3B1E", black);
constexpr RGB barkStreak = Hex("#B9875A", black);
constexpr RGB leafMiddle = Hex("#43A047", black);

// Shades a shape over the part of the canvas it can reach, which gives the same pixels as
// shading the whole canvas. Every shape here is a distance bound that changes by at most one per
// pixel moved, so a block whose centre lies farther out than the block's reach plus the
// one-pixel ramp holds no covered pixel; the box is the span of the remaining blocks.
void shadeReach(Canvas& c, const Shape& shape, const Paint& paint) {
  constexpr int kBlock = 8;
  // The reach is half a pixel of ramp plus half a block diagonal, 4·√2 ≈ 5.66, so about 6.16. A
  // block whose centre is 6.2 away is dropped.
  const double reach = 0.5 + kBlock / 2.0 * std::numbers::sqrt2 + 1e-6;
  int x0 = c.W, y0 = c.H, x1 = 0, y1 = 0;
  for (int by = 0; by < c.H; by += kBlock) {
    for (int bx = 0; bx < c.W; bx += kBlock) {
      const double d = shape(bx + kBlock / 2.0, by + kBlock / 2.0);
      if (d >= reach) continue;  // NaN stays in: Shade decides for it
      x0 = std::min(x0, bx);
      y0 = std::min(y0, by);
      // The last block of a row or column may be partial. With W = 118 the block at 112 ends at
      // 118, not 120.
      x1 = std::max(x1, std::min(bx + kBlock, c.W));
      y1 = std::max(y1, std::min(by + kBlock, c.H));
    }
  }
  // No block qualified, so x0 is still W and x1 is still 0, and the box is empty.
  if (x0 >= x1 || y0 >= y1) return;
  c.Shade(shape, paint, x0, y0, x1, y1);
}

// The leg is a segment from (hx, hy) to (kx, ky), with the foot ellipse centred at (fx, fy), all
// in monkey units.
struct Leg {
  double hx, hy, kx, ky, fx, fy;
};

// The arm is a segment from (sx, sy) to (ex, ey). The hand circle sits at (ex, ey + 1).
struct Arm {
  double sx, sy, ex, ey;
};

// The two legs of a legs name; "dangle" for a name outside the table.
std::pair<Leg, Leg> legsFor(std::string_view name) {
  if (name == "kick") return {{43, 150, 30, 163, 25, 165}, {57, 150, 66, 167, 70, 170}};
  if (name == "curl") return {{43, 150, 46, 162, 49, 165}, {57, 150, 54, 162, 51, 165}};
  return {{43, 150, 38, 168, 35, 172}, {57, 150, 62, 168, 65, 172}};
}

// The free arm of an arm name; "down" for a name outside the table.
Arm armFor(std::string_view name) {
  if (name == "wave") return {34, 118, 17, 97};
  if (name == "head") return {34, 118, 29, 80};
  if (name == "banana") return {35, 121, 41, 109};
  if (name == "tummy") return {34, 119, 43, 136};
  if (name == "up") return {34, 118, 20, 90};
  return {35, 121, 27, 146};
}

// Monkey units to pixels, and every layer shaded over the whole canvas.
struct Painter {
  Canvas& c;
  double s, ox, oy;

  // For example, with s = 2 and ox = 10, u = 30 maps to pixel x 70.
  double X(double u) const { return ox + u * s; }
  double Y(double v) const { return oy + v * s; }

  // Radii and widths scale by s as well, so the cartoon keeps its proportions at any size.
  Shape circle(double u, double v, double r) const { return SDCircle(X(u), Y(v), r * s); }
  Shape ellipse(double u, double v, double rx, double ry) const {
    return sdEllipse(X(u), Y(v), rx * s, ry * s);
  }
  Shape segment(double u0, double v0, double u1, double v1, double w) const {
    return SDSegment(X(u0), Y(v0), X(u1), Y(v1), w * s);
  }
  Shape arc(double u, double v, double r, double w, double a0, double a1) const {
    return SDArc(X(u), Y(v), r * s, w * s, a0, a1);
  }
  Shape polyline(std::initializer_list<Point> pts, double w) const {
    std::vector<Point> px;
    px.reserve(pts.size());
    for (const Point& p : pts) px.push_back({X(p.X), Y(p.Y)});
    return SDPolyline(std::move(px), w * s);
  }
  // The rows below the line v.
  Shape below(double v) const {
    // This distance is line − y, which is negative below the line. Used with Intersect, it keeps
    // only the lower part of a shape.
    const double line = Y(v);
    return [line](double, double y) { return line - y; };
  }

  void shade(const Shape& shape, const Paint& paint) const { shadeReach(c, shape, paint); }
  // A dark rim 1.3 units wide first, then the shape itself.
  void outlined(const Shape& shape, const Paint& paint) const {
    // The rim is the shape grown by 1.3·s and painted in ink first. The shape then covers all of
    // it except a band of that width. Painting in the other order would hide the shape.
    const double grow = 1.3 * s;
    shade([shape, grow](double x, double y) { return shape(x, y) - grow; }, Solid(ink, 1));
    shade(shape, paint);
  }

  // Both gradients run in canvas rows, so the tone depends only on height. At s = 1, row 110.5
  // gets Mix(furLight, furDark, (110.5 − 60)/120) on every fur layer.
  Paint fur() const { return VGrad(Y(60), Y(180), furLight, furDark, 1, 1); }
  Paint skin() const { return VGrad(Y(80), Y(150), faceLight, faceShade, 1, 1); }
};

// Draws one eye centred at column u. Any name not handled by the first four branches, including
// "big" and "sad", gets the open eye.
void paintEye(const Painter& p, double u, const monkeyPose& pose) {
  const std::string& eyes = pose.eyes;
  if (eyes == "happy") {
    p.shade(p.arc(u, 96.5, 4.6, 2, 292, 428), Solid(ink, 1));
  } else if (eyes == "heart") {
    p.c.Icon("heart", p.X(u), p.Y(93), 12 * p.s, heartEye, 1);
  } else if (eyes == "closed") {
    p.shade(p.segment(u - 4.5, 94, u + 4.5, 94, 1.9), Solid(ink, 1));
  } else if (eyes == "half") {
    p.shade(Intersect(p.ellipse(u, 94, 5.2, 6.2), p.below(93)), Solid(white, 1));
    p.shade(p.circle(u + 0.4, 96, 2.6), Solid(ink, 1));
    p.shade(p.segment(u - 5.5, 93, u + 5.5, 93, 1.7), Solid(ink, 1));
  } else {
    const bool big = eyes == "big";
    const double k = big ? 7 : 6.2;
    // The pupil and its highlight move together with the gaze offset. The white of the eye stays
    // put.
    const double gx = pose.gazeX, gy = pose.gazeY;
    p.shade(p.ellipse(u, 93, 0.84 * k, k), Solid(white, 1));
    p.shade(p.circle(u + gx, 94 + gy, big ? 3.8 : 3.1), Solid(ink, 1));
    p.shade(p.circle(u + gx - 1.2, 92.4 + gy, 1.25), Solid(white, 1));
    if (big) p.shade(p.circle(u + gx + 1.3, 95.6 + gy, 0.7), Solid(white, 1));
    if (eyes == "sad") {
      // Inner ends higher.
      const Shape brow =
          u < 50 ? p.segment(u - 5, 86.5, u + 4, 83, 1.8) : p.segment(u - 4, 83, u + 5, 86.5, 1.8);
      p.shade(brow, Solid(ink, 1));
    }
  }
}

// Draws the mouth for the pose. A name outside the list draws nothing.
void paintMouth(const Painter& p, const std::string& mouth) {
  const RGB tongue = blushPink;
  if (mouth == "o") {
    p.shade(p.ellipse(50, 107, 3, 3.6), Solid(mouthInside, 1));
  } else if (mouth == "chew") {
    p.shade(p.arc(50, 103.5, 4, 1.7, 120, 240), Solid(ink, 1));
    // Chewing adds two cheek bulges in the face colour over the sides of the mouth.
    p.shade(p.circle(39, 103, 4.6), Solid(faceLight, 1));
    p.shade(p.circle(61, 103, 4.6), Solid(faceLight, 1));
  } else if (mouth == "grin") {
    // The grin is the lower half of a circle. The tongue is clipped to it, so it never spills
    // outside the mouth.
    const Shape open = Intersect(p.circle(50, 104, 7.2), p.below(104));
    p.shade(open, Solid(mouthInside, 1));
    p.shade(Intersect(open, p.circle(50, 110, 4.2)), Solid(tongue, 1));
  } else if (mouth == "yawn") {
    const Shape open = p.ellipse(50, 108, 4.6, 6.6);
    p.shade(open, Solid(mouthInside, 1));
    p.shade(Intersect(open, p.circle(50, 114, 4)), Solid(tongue, 1));
  } else if (mouth == "frown") {
    p.shade(p.arc(50, 111, 5.5, 1.8, 300, 420), Solid(ink, 1));
  } else if (mouth == "sleep") {
    p.shade(p.arc(50, 103, 3.5, 1.6, 125, 235), Solid(ink, 1));
  } else if (mouth == "smile") {
    p.shade(p.arc(50, 102, 6, 1.8, 115, 245), Solid(ink, 1));
  }
}

// Draws one extra by name. Names not handled here, such as "wavelines", draw nothing.
void paintExtra(const Painter& p, const std::string& extra) {
  Canvas& c = p.c;
  const double s = p.s;
  if (extra == "zz") {
    // Each row holds x, y and size. Each step up is larger and 0.2 more mixed toward white.
    const double at[3][3] = {{70, 72, 9}, {79, 60, 12}, {90, 46, 15}};
    for (int i = 0; i < 3; ++i) {
      c.Text("z", -1, "black", p.X(at[i][0]), p.Y(at[i][1]), at[i][2] * s,
             Mix(zzBlue, white, 0.2 * i), 1, 0);
    }
  } else if (extra == "tear") {
    // The teardrop is a circle joined to a triangle whose tip points up.
    const Shape tear =
        Union({p.circle(40, 103.5, 2.2),
               SDPolygon({{p.X(38.1), p.Y(103)}, {p.X(41.9), p.Y(103)}, {p.X(40), p.Y(98.5)}})});
    p.shade(tear, Solid(tearBlue, 0.95));
  } else if (extra == "notes") {
    c.Icon("music", p.X(16), p.Y(74), 14 * s, noteCyan, 1);
    c.Icon("music", p.X(86), p.Y(66), 11 * s, yellow, 1);
  } else if (extra == "hearts") {
    c.Icon("heart", p.X(20), p.Y(72), 13 * s, heartRed, 1);
    c.Icon("heart", p.X(84), p.Y(64), 10 * s, heartPink, 1);
    c.Icon("heart", p.X(88), p.Y(84), 7 * s, heartRed, 0.8);
  } else if (extra == "question") {
    c.Text("?", -1, "black", p.X(78), p.Y(78), 20 * s, yellow, 1, 0);
  } else if (extra == "sparkles") {
    c.Icon("spark", p.X(16), p.Y(70), 11 * s, yellow, 1);
    c.Icon("spark", p.X(88), p.Y(76), 9 * s, yellow, 0.9);
  } else if (extra == "bananathought") {
    p.shade(p.circle(70, 80, 1.6), Solid(white, 0.85));
    p.shade(p.circle(75, 72, 2.4), Solid(white, 0.85));
    p.shade(Union({p.circle(84, 58, 9), p.circle(92, 61, 7), p.circle(78, 62, 6.5)}),
            Solid(white, 0.92));
    // The banana inside the bubble is a crescent made from a circle minus an offset circle, kept
    // below v = 55.
    p.shade(Intersect(Subtract(p.circle(84, 55, 6.5), p.circle(86.5, 52.5, 6)), p.below(55)),
            Solid(bananaDeep, 1));
  }
}

}  // namespace

Shape sdEllipse(double cx, double cy, double rx, double ry) {
  const double k = std::min(rx, ry);
  // The negated test also catches NaN radii. Past it both radii are positive, so the divisions are
  // defined.
  if (!(k > 0)) return [](double, double) { return kInf; };
  return [=](double x, double y) { return (std::hypot((x - cx) / rx, (y - cy) / ry) - 1) * k; };
}

// The lens is the intersection of two circles of radius R, centred k = R − w to either side of
// AB's midpoint along its normal. With A(0,0), B(10,0) and w = 2: h = 5, R = 7.25, the centres are
// (5, ±5.25), and (5,0) gives 5.25 − 7.25 = −2.
Shape sdLeaf(double ax, double ay, double bx, double by, double w) {
  const double L = std::hypot(bx - ax, by - ay);
  // Both divide below; a flat or pointless leaf would spread NaN.
  if (!(w > 0) || !(L > 0) || !std::isfinite(w) || !std::isfinite(L)) {
    return [](double, double) { return kInf; };
  }
  const double mx = (ax + bx) / 2, my = (ay + by) / 2, h = L / 2;
  // This is the radius of the circle through both tips that bulges w past the chord's middle: R =
  // (w² + h²)/(2w).
  const double R = (w * w + h * h) / (2 * w);
  const double nx = -(by - ay) / L, ny = (bx - ax) / L;
  const double k = R - w;
  const double c1x = mx + k * nx, c1y = my + k * ny;
  const double c2x = mx - k * nx, c2y = my - k * ny;
  return [=](double x, double y) {
    // The larger of the two centre distances makes the point inside only when it lies in both
    // disks.
    return std::max(std::hypot(x - c1x, y - c1y), std::hypot(x - c2x, y - c2y)) - R;
  };
}

bool hasExtra(const std::vector<std::string>& extras, std::string_view name) {
  // The match is exact and case-sensitive, so "Tear" does not find "tear".
  return std::find(extras.begin(), extras.end(), name) != extras.end();
}

// Later layers cover earlier ones: vine and leaves, tail, the limb up to the vine's end, legs,
// body, free arm, ears, head, face, then banana and extras.
void paintMonkey(Canvas& c, double s, double ox, double oy, const monkeyPose& pose) {
  const Painter p{c, s, ox, oy};
  const Paint fur = p.fur();
  const Paint skin = p.skin();

  // The vine's gradient starts at the canvas top, wherever the monkey hangs.
  p.shade(p.polyline({{52, 0}, {50.5, 12}, {53, 26}, {52, 46}}, 4.2),
          VGrad(0, p.Y(46), Mix(leafMid, leafDark, 0.3), leafMid, 1, 1));
  p.shade(sdLeaf(p.X(51), p.Y(14), p.X(38), p.Y(10), 4.5 * s),
          HGrad(p.X(38), p.X(51), leafLight, leafDark));
  p.shade(sdLeaf(p.X(53), p.Y(30), p.X(66), p.Y(25), 4.5 * s),
          HGrad(p.X(53), p.X(66), leafDark, leafLight));

  const bool curl = pose.legs == "curl";
  // Curled legs take a tucked tail under the body. The other tail loops up at the side.
  const Shape tail = curl ? p.polyline({{60, 150}, {68, 160}, {60, 168}, {48, 170}, {40, 165}}, 4.6)
                          : p.polyline({{62, 148},
                                        {70, 158},
                                        {80, 160},
                                        {87, 152},
                                        {88, 142},
                                        {83, 135},
                                        {77, 137},
                                        {77, 143}},
                                       4.6);
  p.outlined(tail, fur);
  p.outlined(p.segment(53.5, 54, 60, 84, 10), fur);
  p.outlined(p.circle(52, 49, 6.6), fur);
  p.shade(p.segment(48, 46, 56, 47, 1.2), Solid(ink, 0.6));

  // An unknown legs name falls back to the dangling pair.
  const auto [left, right] = legsFor(pose.legs);
  for (const Leg& l : {left, right}) {
    p.outlined(p.segment(l.hx, l.hy, l.kx, l.ky, 9.5), fur);
    p.outlined(p.ellipse(l.fx, l.fy, 6.5, 4.2), skin);
  }

  p.outlined(p.ellipse(50, 133, 18.5, 21.5), fur);
  p.shade(p.ellipse(50, 137, 11.5, 14.5), skin);

  const Arm arm = armFor(pose.arm);
  p.outlined(p.segment(arm.sx, arm.sy, arm.ex, arm.ey, 9), fur);
  p.outlined(p.circle(arm.ex, arm.ey + 1, 5.4), skin);
  // Wave lines appear only when the pose has both the waving arm and the extra.
  if (pose.arm == "wave" && hasExtra(pose.extras, "wavelines")) {
    for (int k = 0; k < 2; ++k) {
      // Two arcs of radius 9 and 13 are drawn. The outer one is trimmed 4 degrees at each end,
      // spanning 284 to 336.
      p.shade(p.arc(arm.ex, arm.ey + 1, 9 + 4 * k, 1.4, 280 + 4 * k, 340 - 4 * k),
              Solid(waveYellow, 0.85));
    }
  }

  // The ears come before the head, so the head circle covers their inner halves.
  for (double u : {27.0, 73.0}) {
    p.outlined(p.circle(u, 93, 10), fur);
    p.shade(p.circle(u, 93, 6), Solid(faceShade, 1));
  }
  p.outlined(p.circle(50, 96, 23.5), fur);
  p.shade(p.circle(50, 77, 8), Solid(Mix(furLight, furDark, 0.6), 0.9));
  p.shade(Union({p.circle(42, 94, 11.5), p.circle(58, 94, 11.5), p.ellipse(50, 106, 15.5, 10.5)}),
          skin);
  if (pose.blush) {
    p.shade(p.ellipse(36, 104, 4.2, 2.6), Solid(blushPink, 0.5));
    p.shade(p.ellipse(64, 104, 4.2, 2.6), Solid(blushPink, 0.5));
  }
  paintEye(p, 42, pose);
  paintEye(p, 58, pose);
  p.shade(p.ellipse(47.7, 101, 1.3, 1), Solid(ink, 0.85));
  p.shade(p.ellipse(52.3, 101, 1.3, 1), Solid(ink, 0.85));
  paintMouth(p, pose.mouth);

  // The banana is painted after the mouth, so it lies across it.
  if (pose.arm == "banana") {
    p.outlined(Intersect(Subtract(p.circle(47, 98, 10), p.circle(51, 94.5, 9.5)), p.below(96)),
               VGrad(p.Y(98), p.Y(108), bananaLight, bananaDeep, 1, 1));
  }
  // Extras are painted in the pose's order. A later one covers an earlier one.
  for (const std::string& e : pose.extras) paintExtra(p, e);
}

MonkeyFit FitMonkey(double W, double H, double angle) {
  MonkeyFit f;
  // The monkey box is 118 × 190 units and the smaller ratio wins. At 480 × 320, s = 320/190 ≈
  // 1.684 and there is no room above (d = 0). At 118 × 380, s = 1, ox = 7, d = 190 and cx = 59.
  f.s = std::min(W / 118, H / 190);
  f.ox = (W - 104 * f.s) / 2;
  f.d = std::max(0.0, H - 190 * f.s);
  f.cx = f.ox + 52 * f.s;
  f.f = angle;
  if (f.d > 0 && angle != 0) {
    // The whole picture swings about its top, so its bottom moves as far as the monkey's own
    // height would when swung by the pose's angle.
    f.f = std::asin(std::sin(angle * kRad) * 190 * f.s / H) / kRad;
  }
  // Render caps the sides; a direct caller's infinite size gets no rope rather than no end.
  if (f.d > 0 && std::isfinite(H)) {
    // The rope ends two units into the monkey box. At 118 × 380 that is row 192.
    const double end = 2 * f.s + f.d;
    for (double y = 0; y <= end; y += 6) {
      // Points are spaced every 6 rows and wobble sideways by up to 1.2·s.
      f.rope.push_back({f.cx + 1.2 * f.s * std::sin(y / 23), y});
    }
    // The last point lands exactly on the end, which the 6-row steps usually miss.
    f.rope.push_back({f.cx, end});
    // Leaves start at 0.35·d and step by 0.4·d while staying 8·s above the monkey. At d = 190 they
    // fall at 66.5 and 142.5. At d = 10 there are none.
    for (double v = 0.35 * f.d; v < f.d - 8 * f.s; v += 0.4 * f.d) f.leaves.push_back(v);
  }
  return f;
}

void drawMonkey(Canvas& c, double w, double h, const Spec& spec, const Value& value) {
  if (!c.valid()) return;
  const auto& poses = monkeyPoses();
  // Lookup is exact, so "Happy", "IDLE" or an empty string all draw the idle pose.
  auto it = poses.find(value.Str);
  if (it == poses.end()) it = poses.find("idle");
  const monkeyPose& pose = it->second;
  // The background colour matters only on the swinging path.
  const RGB bg = Hex(spec.Bg, black);
  const MonkeyFit fit = FitMonkey(w, h, pose.angle);
  const double s = fit.s, cx = fit.cx;

  // The same painting runs on the real canvas or on the scratch canvas.
  auto paint = [&](Canvas& t) {
    if (fit.d > 0) {
      shadeReach(t, SDPolyline(fit.rope, 4.2 * s),
                 VGrad(0, fit.d, Mix(leafMid, leafDark, 0.4), leafMid, 1, 1));
      for (size_t n = 0; n < fit.leaves.size(); ++n) {
        // Leaves alternate: even ones point right, odd ones point left.
        const double v = fit.leaves[n], k = n % 2 == 0 ? 1 : -1;
        shadeReach(t, sdLeaf(cx, v, cx + 13 * s * k, v - 3 * s, 4.2 * s),
                   HGrad(cx - 13 * s, cx + 13 * s, leafLight, leafDark));
      }
    }
    // The monkey box starts at row d, right under the spare room the rope hangs in.
    paintMonkey(t, s, fit.ox, fit.d, pose);
  };

  // A still pose paints over the existing pixels, so a card drawn earlier stays visible.
  if (fit.f == 0) {
    paint(c);
    return;
  }
  // Swinging replaces every pixel, the card included: bg wherever no drawing lands.
  Canvas t = NewCanvas(c.W, c.H, bg);
  paint(t);
  // Each destination pixel centre is turned back by the swing about (cx, 0) to find its source in
  // t. The −0.5 terms return to pixel-centre coordinates. Sources outside t give bg.
  const double rad = -fit.f * kRad;
  const double ct = std::cos(rad), st = std::sin(rad);
  for (int j = 0; j < c.H; ++j) {
    const double dy = j + 0.5;
    for (int i = 0; i < c.W; ++i) {
      const double dx = i + 0.5 - cx;
      const RGB px = t.sample(dx * ct - dy * st + cx - 0.5, dx * st + dy * ct - 0.5, bg);
      // Pixels are stored row by row, three bytes each.
      const size_t k = (size_t(j) * size_t(c.W) + size_t(i)) * 3;
      c.Pix[k] = px.R;
      c.Pix[k + 1] = px.G;
      c.Pix[k + 2] = px.B;
    }
  }
}

std::vector<JungleSpot> jungleSpots(double w, double rx) {
  std::vector<JungleSpot> out;
  if (!std::isfinite(w)) return out;
  int c = 0;
  // Gaps repeat 23, 32, 41 by count % 3, giving 14, 37, 69, 110, 133, and so on, while staying
  // under w − 6. The infinity check above keeps this loop finite.
  for (double m = 14; m < w - 6; ++c) {
    const int l = c % 3;
    // A spot within 16 pixels of the rope is marked skipped but still counted, so the colour and
    // side pattern of later leaves does not shift.
    out.push_back({m, c, std::abs(m - rx) < 16});
    m += 23 + 9 * l;
  }
  return out;
}

void drawJungle(Canvas& c, double w, double h, const Spec& spec) {
  // For example, Min = 0.5 on a 480-wide band puts the rope at column 240.
  const double rx = spec.Min * w;
  std::vector<Point> line;
  // Points run from 4 pixels before the left edge to 4 past the right, so the branch has no
  // visible ends.
  for (double x = -4; x <= w + 4; x += 6) {
    line.push_back({x, 0.42 * h + 0.12 * h * std::sin(x / 37) + 0.04 * h * std::sin(x / 11)});
  }
  const Paint bark = VGrad(0, h, barkTop, barkBottom, 1, 1);
  shadeReach(c, SDPolyline(line, 0.42 * h), bark);
  shadeReach(c, SDPolyline(line, 0.12 * h), Solid(barkStreak, 0.35));
  // The rope stub is a rounded bar from 0.4·h down past the bottom, plus a knot at 0.45·h. It is
  // shaded only in columns rx ± 6.
  c.Shade(Union({SDRoundRect(rx - 3.5, 0.4 * h, 7, 0.6 * h + 2, 3), SDCircle(rx, 0.45 * h, 4.5)}),
          bark, rx - 6, 0, rx + 6, h);

  const RGB base[3] = {leafLight, leafDark, leafMiddle};
  for (const JungleSpot& spot : jungleSpots(w, rx)) {
    if (spot.skipped) continue;
    const double m = spot.m;
    const int l = spot.count % 3;
    // The stem sits on the branch's main wave without the small ripple.
    const double y = 0.42 * h + 0.12 * h * std::sin(m / 37);
    const RGB b = base[l];
    const double L = (0.75 + 0.12 * l) * h;
    // The reach grows with the colour index, and its sign alternates the side. At h = 40 the first
    // leaf has L = 30 and its tip near (41, y + 16.5).
    const double A = spot.count % 2 == 0 ? L : -L;
    shadeReach(c, sdLeaf(m, y, m + 0.9 * A, y + 0.55 * L, 0.2 * h),
               HGrad(m - L, m + L, b, Mix(b, leafDark, 0.4)));
    // A smaller, lighter leaf starts 2 pixels to the right and points up toward the other side.
    shadeReach(c, sdLeaf(m + 2, y, m + 2 - 0.6 * A, y - 0.45 * L, 0.16 * h),
               Solid(Mix(b, leafLight, 0.3), 1));
  }
}

}  // namespace vantorel::gfx
