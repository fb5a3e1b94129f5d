/*
 * Turns an icon name into a signed-distance Shape and draws it. Each table entry is a builder that
 * gets a Grid. The Grid maps 24 × 24 grid units onto pixels around a chosen centre, and the
 * builder combines circles, segments, rounded rectangles, polygons and arcs with Union, Subtract
 * and Intersect. iconSDF looks up a builder by exact name and falls back to the dot. IconNames is
 * a separate fixed list, so an icon added to the table reaches authors only if it is also listed
 * there. Canvas::Icon shades the built shape inside a square a little larger than the grid.
 */
#include "gfx/icons.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "gfx/canvas.h"

namespace vantorel::gfx {

namespace {

// Grid units to canvas pixels for one placement; every piece is built directly in pixels so the
// anti-aliasing ramp stays one pixel wide at any size.
struct Grid {
  // (cx, cy) is where grid point (12, 12) lands in pixels, and u is pixels per grid unit (size /
  // 24).
  double cx, cy, u;

  // Example: cx = 24 and u = 2 (a 48-pixel icon) send grid x 0 to pixel 0 and grid x 24 to pixel
  // 48.
  double X(double gx) const { return cx + (gx - 12) * u; }
  double Y(double gy) const { return cy + (gy - 12) * u; }

  // Radii, widths and corner radii are multiplied by u as well, so every piece measures its
  // distance in pixels.
  Shape C(double x, double y, double r) const { return SDCircle(X(x), Y(y), r * u); }
  Shape S(double x0, double y0, double x1, double y1, double w) const {
    return SDSegment(X(x0), Y(y0), X(x1), Y(y1), w * u);
  }
  Shape R(double x, double y, double w, double h, double r) const {
    return SDRoundRect(X(x), Y(y), w * u, h * u, r * u);
  }
  // Each vertex is mapped on its own before the polygon is built; the vector is reserved to the
  // list's length.
  Shape P(std::initializer_list<Point> pts) const {
    std::vector<Point> v;
    v.reserve(pts.size());
    for (const Point& p : pts) v.push_back(Point{X(p.X), Y(p.Y)});
    return SDPolygon(std::move(v));
  }
  // Only positions and lengths are scaled; the angles a0 and a1 pass through unchanged, and the
  // wifi entry gives 315 to 405, a span that crosses 360.
  Shape A(double x, double y, double r, double w, double a0, double a1) const {
    return SDArc(X(x), Y(y), r * u, w * u, a0, a1);
  }
  // A stroke of width w centred on the shape's edge.
  Shape O(Shape s, double w) const {
    return
        [s = std::move(s), hw = w * u / 2](double x, double y) { return std::abs(s(x, y)) - hw; };
  }
};

// Lets builders write a brace list of shapes for one Union.
Shape U(std::initializer_list<Shape> s) { return Union(std::vector<Shape>(s)); }

using Builder = Shape (*)(const Grid&);

// Builders are plain function pointers, which the captureless lambdas of the table convert to.
struct Entry {
  std::string_view name;
  Builder build;
};

// Kept outside the table because iconSDF also returns it for names that match nothing.
Shape dot(const Grid& g) { return g.C(12, 12, 6); }

// The order here is not menu order. Lookup stops at the first match, so a repeated name would hide
// its later entry.
const Entry kIcons[] = {
    {"alert",
     [](const Grid& g) {
       // The bar and point are cut out of the triangle, so they show as holes rather than as marks
       // of another colour.
       return Subtract(g.P({{12, 2.5}, {22.5, 20.5}, {1.5, 20.5}}),
                       U({g.R(10.8, 8, 2.4, 7.5, 1.2), g.C(12, 17.6, 1.4)}));
     }},
    {"bell",
     [](const Grid& g) {
       return U({g.C(12, 9.5, 6.5), g.R(5.5, 9.5, 13, 7, 0.5),
                 g.P({{3.5, 17.5}, {20.5, 17.5}, {18.5, 14.5}, {5.5, 14.5}}), g.C(12, 20, 2.2),
                 g.R(11, 1.8, 2, 2.5, 1)});
     }},
    {"bolt",
     [](const Grid& g) {
       return g.P({{13.5, 1.5}, {4.5, 13.5}, {11, 13.5}, {9.5, 22.5}, {19.5, 9.5}, {13, 9.5}});
     }},
    {"chat",
     [](const Grid& g) {
       return Subtract(U({g.R(2.5, 3.5, 19, 13.5, 4.5), g.P({{6, 15}, {6, 21.5}, {12, 15.5}})}),
                       U({g.C(8, 10.25, 1.5), g.C(12, 10.25, 1.5), g.C(16, 10.25, 1.5)}));
     }},
    {"check",
     [](const Grid& g) {
       return U({g.S(4.5, 12.5, 9.5, 17.5, 3), g.S(9.5, 17.5, 19.5, 6.5, 3)});
     }},
    {"clock",
     [](const Grid& g) {
       // O keeps only the rim of the face; the two hands are segments from the centre.
       return U({g.O(g.C(12, 12, 9), 2.2), g.S(12, 12, 12, 6.5, 2.2), g.S(12, 12, 15.5, 14, 2.2)});
     }},
    {"cloud",
     [](const Grid& g) {
       return U(
           {g.C(8.5, 13, 4.5), g.C(13.5, 10, 5.8), g.C(18, 13.5, 4), g.R(4, 13, 18, 4.5, 2.2)});
     }},
    {"code",
     [](const Grid& g) {
       return U({g.S(8, 6.5, 2.5, 12, 2.4), g.S(2.5, 12, 8, 17.5, 2.4), g.S(16, 6.5, 21.5, 12, 2.4),
                 g.S(21.5, 12, 16, 17.5, 2.4), g.S(13.5, 4, 10.5, 20, 2.2)});
     }},
    {"cpu",
     [](const Grid& g) {
       // The die is a square with a hole, and the eight pins are segments whose round ends stay
       // inside the grid.
       return U({Subtract(g.R(5, 5, 14, 14, 2.5), g.R(9, 9, 6, 6, 1)), g.S(9, 1.5, 9, 4, 1.8),
                 g.S(15, 1.5, 15, 4, 1.8), g.S(9, 20, 9, 22.5, 1.8), g.S(15, 20, 15, 22.5, 1.8),
                 g.S(1.5, 9, 4, 9, 1.8), g.S(1.5, 15, 4, 15, 1.8), g.S(20, 9, 22.5, 9, 1.8),
                 g.S(20, 15, 22.5, 15, 1.8)});
     }},
    {"cup",
     [](const Grid& g) {
       return U({g.R(4, 10, 12, 10, 2.5), g.O(g.R(15, 12, 5, 5.5, 2.5), 1.8),
                 g.S(8, 3, 8, 7.5, 1.6), g.S(12, 2, 12, 7.5, 1.6), g.R(3, 20.5, 14, 1.8, 0.9)});
     }},
    {"disk",
     [](const Grid& g) {
       return U(
           {g.O(g.R(3, 4, 18, 16, 3), 2), g.C(16.5, 15.5, 1.6), g.S(6.5, 15.5, 12, 15.5, 1.8)});
     }},
    {"dot", dot},
    {"fire",
     [](const Grid& g) {
       // The flame is a disc joined to a pointed polygon, with a small disc cut from its lower
       // middle.
       return Subtract(
           U({g.C(12, 15.5, 6.5),
              g.P({{5.6, 14.5}, {9, 7}, {11, 9.5}, {12.5, 1.5}, {17, 8}, {18.4, 14.5}})}),
           g.C(12, 17.5, 2.6));
     }},
    {"game",
     [](const Grid& g) {
       return Subtract(g.R(1.5, 6.5, 21, 12, 6),
                       U({g.R(5.2, 11.2, 5.6, 1.8, 0.5), g.R(7.1, 9.3, 1.8, 5.6, 0.5),
                          g.C(16, 11, 1.4), g.C(18.4, 13.5, 1.4)}));
     }},
    {"gpu",
     [](const Grid& g) {
       return U({Subtract(g.R(4.5, 5, 18, 11.5, 2), g.C(13.5, 10.75, 4.6)),
                 g.O(g.C(13.5, 10.75, 3.6), 1.6), g.C(13.5, 10.75, 1.1), g.R(1.5, 3, 2, 18.5, 0.8),
                 g.S(6, 18.5, 12, 18.5, 1.6)});
     }},
    {"headset",
     [](const Grid& g) {
       // The band is a ring whose part from grid y 13 down is cut away by the full-width
       // rectangle, leaving only the upper half over the ear pads.
       return U({Subtract(g.O(g.C(12, 13, 8.5), 2.2), g.R(0, 13, 24, 11, 0)),
                 g.R(2.5, 12, 4.5, 8, 2), g.R(17, 12, 4.5, 8, 2), g.S(19, 19, 15, 21.5, 1.8),
                 g.C(14, 21.6, 1.6)});
     }},
    {"heart",
     [](const Grid& g) {
       return U({g.C(8, 9, 5), g.C(16, 9, 5), g.P({{3.3, 10.8}, {20.7, 10.8}, {12, 21}})});
     }},
    {"hourglass",
     [](const Grid& g) {
       return U({g.R(5, 2, 14, 2.2, 1), g.R(5, 19.8, 14, 2.2, 1),
                 Subtract(U({g.P({{6.5, 4.2}, {17.5, 4.2}, {12, 11.8}}),
                             g.P({{12, 12.2}, {17.5, 19.8}, {6.5, 19.8}})}),
                          g.P({{9, 4.2}, {15, 4.2}, {12, 8.6}}))});
     }},
    {"mail",
     [](const Grid& g) {
       return U(
           {g.O(g.R(2.5, 5, 19, 14, 2.5), 2), g.S(3.5, 6.5, 12, 13, 2), g.S(20.5, 6.5, 12, 13, 2)});
     }},
    {"memory",
     [](const Grid& g) {
       // Two subtractions cut the notch and three chips out of the board; the pins below are
       // separate segments.
       return U({Subtract(Subtract(g.R(1.5, 6, 21, 10, 1.5), g.R(11, 13.5, 2, 3, 0.4)),
                          U({g.R(4, 8.2, 3.6, 4.6, 0.6), g.R(10.2, 8.2, 3.6, 4.6, 0.6),
                             g.R(16.4, 8.2, 3.6, 4.6, 0.6)})),
                 g.S(4, 17.2, 4, 19.5, 1.5), g.S(7, 17.2, 7, 19.5, 1.5),
                 g.S(17, 17.2, 17, 19.5, 1.5), g.S(20, 17.2, 20, 19.5, 1.5)});
     }},
    {"moon", [](const Grid& g) { return Subtract(g.C(12, 12, 9), g.C(16.5, 8, 7.5)); }},
    {"music",
     [](const Grid& g) {
       return U({g.C(7, 18, 3.5), g.C(17, 16, 3.5), g.R(9, 4, 2.2, 14, 1), g.R(19, 2.5, 2.2, 14, 1),
                 g.P({{9, 4}, {21.2, 1.8}, {21.2, 6.2}, {9, 8.4}})});
     }},
    {"net",
     [](const Grid& g) {
       return U({g.S(8, 3.5, 8, 19, 2.2), g.S(8, 3.5, 4, 7.5, 2.2), g.S(8, 3.5, 12, 7.5, 2.2),
                 g.S(16, 20.5, 16, 5, 2.2), g.S(16, 20.5, 12, 16.5, 2.2),
                 g.S(16, 20.5, 20, 16.5, 2.2)});
     }},
    {"noentry",
     [](const Grid& g) { return Subtract(g.C(12, 12, 10), g.R(5, 10.2, 14, 3.6, 1.2)); }},
    {"pause",
     [](const Grid& g) {
       return U({g.R(6, 4.5, 4.2, 15, 1.4), g.R(13.8, 4.5, 4.2, 15, 1.4)});
     }},
    {"people",
     [](const Grid& g) {
       // Each body is a large circle clipped by a rectangle, so it ends flat at the rectangle's
       // lower edge instead of curving.
       return U({g.C(9, 7.5, 3.6), g.C(17, 8.5, 3),
                 Intersect(g.C(9, 21, 8), g.R(1, 13.5, 16, 8, 0)),
                 Intersect(g.C(17.5, 21, 6.2), g.R(14, 14.5, 9.5, 7, 0))});
     }},
    {"phone",
     [](const Grid& g) {
       return g.P({{4, 3},
                   {9, 3},
                   {10.5, 8},
                   {8, 10},
                   {14, 16},
                   {16, 13.5},
                   {21, 15},
                   {21, 20},
                   {19, 21.5},
                   {2.5, 5}});
     }},
    {"play",
     [](const Grid& g) {
       return g.P({{7, 4}, {20, 12}, {7, 20}});
     }},
    {"send",
     [](const Grid& g) {
       return Subtract(g.P({{2, 11}, {22, 2.5}, {15, 21.5}, {11, 13.5}}),
                       g.S(11, 13.5, 19.5, 5.5, 1.4));
     }},
    {"spark",
     [](const Grid& g) {
       return U({g.P({{11, 2},
                      {13.4, 9.6},
                      {21, 12},
                      {13.4, 14.4},
                      {11, 22},
                      {8.6, 14.4},
                      {1, 12},
                      {8.6, 9.6}}),
                 g.P({{19, 1.5},
                      {19.9, 4.1},
                      {22.5, 5},
                      {19.9, 5.9},
                      {19, 8.5},
                      {18.1, 5.9},
                      {15.5, 5},
                      {18.1, 4.1}})});
     }},
    {"target",
     [](const Grid& g) {
       return U({g.O(g.C(12, 12, 9.5), 2), g.O(g.C(12, 12, 5.5), 2), g.C(12, 12, 2)});
     }},
    {"wifi",
     [](const Grid& g) {
       // Both arcs share the centre (12, 19) with radii 13 and 8.5; the dot sits just above that
       // centre.
       return U({g.A(12, 19, 13, 2.4, 315, 405), g.A(12, 19, 8.5, 2.4, 315, 405), g.C(12, 18, 2)});
     }},
};

}  // namespace

// With size 24 one grid unit is one pixel. The table is searched in order and the shape is built
// anew each call, so callers that reuse an icon keep the Shape.
Shape iconSDF(std::string_view name, double cx, double cy, double size) {
  const Grid g{cx, cy, size / 24};
  for (const Entry& e : kIcons) {
    if (e.name == name) return e.build(g);
  }
  // Any name not matched exactly, including the empty name, other letter case or extra spaces,
  // gets the dot.
  return dot(g);
}

// Built once on first use and returned by reference. It is not derived from kIcons, so both must
// be edited together.
const std::vector<std::string>& IconNames() {
  static const std::vector<std::string> names = {
      "chat",  "mail",  "bell",  "spark", "check", "alert",  "clock", "bolt",   "cpu",
      "music", "send",  "phone", "code",  "moon",  "dot",    "game",  "people", "play",
      "pause", "heart", "wifi",  "cloud", "fire",  "memory", "gpu",   "disk",   "net"};
  return names;
}

void Canvas::Icon(std::string_view name, double cx, double cy, double size, RGB c, double alpha) {
  // Reaches 2 pixels past half the grid, leaving room for the edge coverage of pieces that lie
  // close to the grid's border.
  const double half = size / 2 + 2;
  Shade(iconSDF(name, cx, cy, size), Solid(c, alpha), cx - half, cy - half, cx + half, cy + half);
}

}  // namespace vantorel::gfx
