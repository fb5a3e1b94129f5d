// Colours, the canvas, shapes and paints, and the package tables.
#include "gfx/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx/palette.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

constexpr RGB kFallback{0.1, 0.2, 0.3};

TEST(Color, Hex) {
  struct Case {
    const char* text;
    bool ok;
    int r, g, b;
  };
  const Case cases[] = {
      {"  #1e2636 \t", true, 0x1E, 0x26, 0x36},
      {"abc", true, 0xAA, 0xBB, 0xCC},
      {"#ABC", true, 0xAA, 0xBB, 0xCC},
      {"FFFFFF", true, 255, 255, 255},
      {"#12345678", false, 0, 0, 0},
      {"red", false, 0, 0, 0},
      {"#", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"#ggg", false, 0, 0, 0},
      {"##abc", false, 0, 0, 0},
      {"+12345", false, 0, 0, 0},
      {"#12 345", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    RGB got = Hex(c.text, kFallback);
    RGB want = c.ok ? RGB{c.r / 255.0, c.g / 255.0, c.b / 255.0} : kFallback;
    EXPECT_EQ(got, want) << c.text;
  }
}

TEST(Color, HexStringAndImageRounding) {
  EXPECT_EQ(C(0.5, 1.5, -1).HexString(), "#80FF00");
  EXPECT_EQ(C(0, 1, 0.04).HexString(), "#00FF0A");
  EXPECT_EQ(C(std::nan(""), 0, 0).HexString(), "#000000");
  EXPECT_EQ(Hex("#1e2636", black).HexString(), "#1E2636");

  Canvas c = NewCanvas(2, 1, C(0.5, 0.499, 2));
  c.Pix[3] = -1;
  Image img = c.Image();
  ASSERT_EQ(img.w, 2);
  ASSERT_EQ(img.h, 1);
  EXPECT_EQ(img.pix, (std::vector<uint8_t>{128, 127, 255, 255, 0, 127, 255, 255}));
  EXPECT_TRUE(NewCanvas(0, 5, black).Image().Empty());
  EXPECT_TRUE(NewCanvas(-3, 5, black).Image().Empty());
}

TEST(Canvas, SidesAreCapped) {
  Canvas c = NewCanvas(100000, 3, black);
  EXPECT_EQ(c.W, kMaxCanvasSide);
  EXPECT_EQ(c.Pix.size(), size_t(kMaxCanvasSide) * 3 * 3);
}

double red(const Canvas& c, int x, int y) { return c.Pix[(size_t(y) * c.W + x) * 3]; }

TEST(Canvas, ShadeAntialiasingAndClipping) {
  // Left half-plane with its edge at x = 2.5: the centre of pixel 2 lies on the edge.
  Shape edge = [](double x, double) { return x - 2.5; };
  Canvas c = NewCanvas(5, 1, black);
  c.Shade(edge, Solid(white, 1), 0, 0, 5, 1);
  EXPECT_DOUBLE_EQ(red(c, 1, 0), 1);
  EXPECT_DOUBLE_EQ(red(c, 2, 0), 0.5);
  EXPECT_DOUBLE_EQ(red(c, 3, 0), 0);  // half a pixel outside: nothing

  // The box limits the work: only pixels from floor(x0) - 1 to ceil(x1) + 1 are visited.
  Canvas d = NewCanvas(10, 1, black);
  d.Shade([](double, double) { return -1.0; }, Solid(white, 1), 4, 0, 5, 1);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(red(d, x, 0), (x >= 3 && x <= 5) ? 1 : 0) << x;

  // Boxes partly or wholly outside are clipped, including absurd ones.
  Canvas e = NewCanvas(4, 4, black);
  e.Shade([](double, double) { return -1.0; }, Solid(white, 0.5), -100, -100, 1, 1);
  EXPECT_DOUBLE_EQ(red(e, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(red(e, 3, 3), 0);
  e.Shade([](double, double) { return -1.0; }, Solid(white, 1), 50, 50, 60, 60);
  e.Shade([](double, double) { return -1.0; }, Solid(white, 1), -1e300, std::nan(""), 1e300,
          std::numeric_limits<double>::infinity());
  e.Shade([](double, double) { return std::nan(""); }, Solid(white, 1), 0, 0, 4, 4);
  for (double v : e.Pix) EXPECT_FALSE(std::isnan(v));
}

TEST(Canvas, GlowFalloffAndDegenerateRadius) {
  Shape dot = SDCircle(0.5, 0.5, 0.1);  // pixel 0 inside
  Canvas c = NewCanvas(20, 1, black);
  c.Glow(dot, Solid(white, 0.5), 0.4, 0.4, 0.6, 0.6, 2);
  EXPECT_DOUBLE_EQ(red(c, 0, 0), 0.5);  // inside: full paint strength
  EXPECT_GT(red(c, 1, 0), 0);
  // Beyond 2.5·r from the shape nothing is added.
  EXPECT_EQ(red(c, 6, 0), 0);

  // A glow only brightens: screen blend over grey.
  Canvas g = NewCanvas(1, 1, C(0.5, 0.5, 0.5));
  g.Glow([](double, double) { return -1.0; }, Solid(C(0.5, 0, 0), 1), 0, 0, 1, 1, 1);
  EXPECT_DOUBLE_EQ(red(g, 0, 0), 0.75);
  EXPECT_DOUBLE_EQ(g.Pix[1], 0.5);

  for (double r : {0.0, -1.0, std::nan("")}) {
    Canvas z = NewCanvas(4, 4, black);
    z.Glow(SDCircle(2, 2, 1), Solid(white, 1), 1, 1, 3, 3, r);
    for (double v : z.Pix) EXPECT_EQ(v, 0) << r;
  }
}

TEST(Shapes, Distances) {
  struct Case {
    const char* name;
    Shape s;
    double x, y, want;
  };
  const Case cases[] = {
      {"circle", SDCircle(0, 0, 2), 3, 4, 3},
      {"ring", SDRing(0, 0, 5, 2), 0, 5, -1},
      {"segment round end", SDSegment(0, 0, 10, 0, 2), -3, 4, 4},
      {"segment zero length", SDSegment(1, 1, 1, 1, 0), 4, 5, 5},
      {"roundrect inside", SDRoundRect(0, 0, 10, 10, 0), 5, 5, -5},
      {"roundrect corner", SDRoundRect(0, 0, 10, 10, 2), 11, 11, std::hypot(3, 3) - 2},
      {"stadium", SDRoundRect(0, 0, 20, 10, 100), 0, 5, 0},
      {"circle from rect", SDRoundRect(0, 0, 10, 10, 50), 5, -1, 1},
      {"polyline empty", SDPolyline({}, 2), 0, 0, std::numeric_limits<double>::infinity()},
      {"polyline one point", SDPolyline({{1, 1}}, 2), 4, 5, 4},
      {"polyline", SDPolyline({{0, 0}, {10, 0}, {10, 10}}, 0), 12, 5, 2},
      {"polygon inside", SDPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 3, 5, -3},
      {"polygon outside", SDPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 13, 5, 3},
      {"union empty", Union({}), 0, 0, std::numeric_limits<double>::infinity()},
      {"union", Union({SDCircle(0, 0, 1), SDCircle(10, 0, 1)}), 8, 0, 1},
      {"intersect", Intersect(SDCircle(0, 0, 5), SDCircle(4, 0, 5)), 0, 0, -1},
      {"subtract", Subtract(SDCircle(0, 0, 5), SDCircle(0, 0, 2)), 0, 0, 2},
      {"arc full turn", SDArc(0, 0, 10, 2, 0, 360), -10, 0, -1},
      {"arc crossing 12", SDArc(0, 0, 10, 2, 350, 370), 0, -10, -1},
      {"arc outside sweep", SDArc(0, 0, 10, 2, 0, 90), 0, 10, std::hypot(10, 10) - 1},
  };
  for (const auto& c : cases) {
    if (std::isinf(c.want)) {
      EXPECT_EQ(c.s(c.x, c.y), c.want) << c.name;
    } else {
      EXPECT_NEAR(c.s(c.x, c.y), c.want, 1e-9) << c.name;
    }
  }
  // Even-odd: the hole of a self-overlapping outline is outside.
  Shape star = SDPolygon({{0, 0}, {10, 0}, {0, 10}, {10, 10}});  // bow tie
  EXPECT_LT(star(5, 2), 0);
  EXPECT_GT(star(2, 5), 0);
}

TEST(Shapes, Angles) {
  EXPECT_DOUBLE_EQ(clockAngle(0, 0, 0, -1), 0);
  EXPECT_DOUBLE_EQ(clockAngle(0, 0, 1, 0), 90);
  EXPECT_DOUBLE_EQ(clockAngle(0, 0, 0, 1), 180);
  EXPECT_DOUBLE_EQ(clockAngle(0, 0, -1, 0), 270);
}

TEST(Paints, Gradients) {
  const RGB a = C(0, 0, 0), b = C(1, 1, 1);
  EXPECT_DOUBLE_EQ(VGrad(0, 10, a, b, 0, 1)(0, 5).c.R, 0.5);
  EXPECT_DOUBLE_EQ(VGrad(0, 10, a, b, 0, 1)(0, 5).a, 0.5);
  EXPECT_DOUBLE_EQ(HGrad(0, 10, a, b)(20, 0).c.R, 1);
  EXPECT_DOUBLE_EQ(HGradOp(0, 10, b)(5, 0).a, 1);
  EXPECT_DOUBLE_EQ(HGradOp(0, 10, b)(0, 0).a, 0);
  // A gradient of zero length has no direction: it stays finite.
  PaintSample p = VGrad(3, 3, a, b, 1, 1)(0, 3);
  EXPECT_FALSE(std::isnan(p.c.R));

  // Half a degree before the start keeps the start colour instead of jumping to the end.
  Paint arc = ArcGrad(0, 0, 90, 270, a, b);
  double x = std::sin(89.5 * M_PI / 180), y = -std::cos(89.5 * M_PI / 180);
  EXPECT_DOUBLE_EQ(arc(x, y).c.R, 0);
  EXPECT_NEAR(arc(0, 1).c.R, 0.5, 1e-9);  // 180°: half way
  // A start angle far off cannot hang the wrap-around.
  EXPECT_FALSE(std::isnan(ArcGrad(0, 0, 1e300, 2e300, a, b)(1, 1).c.R));
}

TEST(Canvas, DrawImage) {
  Image img(2, 1);
  img.pix = {255, 255, 255, 128, 9, 9, 9, 0};
  Canvas c = NewCanvas(3, 1, black);
  c.DrawImage(img, 1, 0);
  EXPECT_DOUBLE_EQ(red(c, 0, 0), 0);
  EXPECT_NEAR(red(c, 1, 0), 0.5, 0.005);  // half-transparent white over black
  EXPECT_EQ(red(c, 2, 0), 0);             // fully transparent: unchanged
  c.DrawImage(img, -5, 0);                // entirely outside
  c.DrawImage(img, 2, 0);                 // partly outside
  EXPECT_NEAR(red(c, 2, 0), 0.5, 0.005);
}

// Bilinear between pixel values, where (i, j) is pixel i, j itself; taps off the canvas take the
// fallback.
TEST(Canvas, Sample) {
  Canvas c = NewCanvas(2, 2, black);
  c.Pix = {0, 0, 0, 1, 0, 0,   // row 0: 0 and 1 in red
           0, 1, 0, 1, 1, 0};  // row 1: green 1 in both, red 0 and 1
  const RGB fb{0, 0, 1};
  struct Case {
    double x, y;
    RGB want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0, {0, 0, 0}},
      {1, 1, {1, 1, 0}},
      {0.5, 0, {0.5, 0, 0}},
      {0.25, 0.5, {0.25, 0.5, 0}},
      {1.5, 0, {0.5, 0, 0.5}},     // half the right tap is off the canvas
      {-0.5, 1, {0, 0.5, 0.5}},    // half the left tap
      {0, 1.75, {0, 0.25, 0.75}},  // mostly below the canvas
      {5, 5, fb},
      {-1e300, 0, fb},
      {nan, 0, fb},
  };
  for (const Case& k : cases) {
    const RGB got = c.sample(k.x, k.y, fb);
    EXPECT_NEAR(got.R, k.want.R, 1e-12) << k.x << "," << k.y;
    EXPECT_NEAR(got.G, k.want.G, 1e-12) << k.x << "," << k.y;
    EXPECT_NEAR(got.B, k.want.B, 1e-12) << k.x << "," << k.y;
  }
}

TEST(Palette, Tables) {
  EXPECT_EQ(defaultText, C(248 / 255.0, 250 / 255.0, 252 / 255.0));
  EXPECT_EQ(cardTop.HexString(), "#0D1322");
  EXPECT_EQ(dropBlue.HexString(), "#2F6BFF");
  EXPECT_EQ(digitColor('r'), "#FF4D4D");
  EXPECT_FALSE(digitColor('x').has_value());
  const auto& poses = monkeyPoses();
  EXPECT_EQ(poses.size(), 14u);
  EXPECT_EQ(poses.find("Idle"), poses.end());
  const auto& l = poses.at("swingl");
  const auto& r = poses.at("swingr");
  EXPECT_NE(l.angle, r.angle);
  EXPECT_NE(l.mouth, r.mouth);
  EXPECT_NE(l.gazeX, r.gazeX);
  for (const auto& [name, p] : poses) EXPECT_LE(p.extras.size(), 1u) << name;
}

TEST(Golden, Shapes) {
  Canvas c = NewCanvas(96, 64, cardBottom);
  c.Shade(SDRoundRect(4.5, 4.5, 40, 24, 6), VGrad(4, 28, cardTop, dropBlue, 1, 1), 0, 0, 48, 32);
  c.Glow(SDCircle(70, 16, 8), Solid(sunGold, 0.6), 62, 8, 78, 24, 4);
  c.Shade(SDCircle(70, 16, 8), Solid(sunCore, 1), 62, 8, 78, 24);
  c.Shade(SDArc(24, 46, 12, 4, 300, 420), ArcGrad(24, 46, 300, 420, leafLight, critColor), 8, 30,
          40, 62);
  c.Shade(SDPolygon({{52, 60}, {70, 36}, {88, 60}}), HGrad(52, 88, warnColor, critColor2), 52, 36,
          88, 60);
  c.Shade(SDPolyline({{4, 60}, {14, 52}, {20, 58}, {44, 40}}, 1.5), Solid(white, 0.8), 0, 36, 48,
          64);
  EXPECT_TRUE(golden::Matches(c.Image(), "shapes"));
}

}  // namespace
}  // namespace vantorel::gfx
