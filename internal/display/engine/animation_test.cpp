/*
 * Checks how a graphic's number changes from push to push: smooth gauges easing in halves, canvas
 * bars holding against jitter, pulses stepping through bands, other kinds passing through
 * unchanged, and whether the engine still needs to animate. The fixture rebuilds the engine for
 * each animation setting and feeds the bound key "v" through the test value source. drawn() reads
 * widget 0's value through EnginePeer with animStep on only for that one call, so each call stands
 * for one push.
 */
#include <gtest/gtest.h>

#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using testing::EngineFixture;

gfx::Spec graphic(std::string kind, std::string bind = "v") {
  gfx::Spec s;
  s.Kind = std::move(kind);
  s.Bind = std::move(bind);
  return s;
}

Scene graphicScene(const std::string& id, const gfx::Spec& spec) {
  Scene s = testing::TextScene(id, {"x"});
  s.Widgets[0].Type = "graphic";
  s.Widgets[0].Graphic = spec;
  return s;
}

class Animation : public EngineFixture {
 protected:
  // Rebuilds the engine, so eased, held and phase state all start empty.
  void use(const std::string& animation, const std::string& mode = "grid") {
    Settings s = DefaultSettings();
    s.Animation = animation;
    s.PictureMode = mode;
    engine = make(s);
  }
  void set(double v) { values.SetMany("test", {{"v", data::Value(v)}}); }
  // The number drawn at one push (or, with step off, between pushes).
  double drawn(const gfx::Spec& spec, bool canvas = false, bool step = true) {
    EnginePeer::animStep(*engine) = step;
    const gfx::Value v = EnginePeer::animatedValue(*engine, 0, spec, canvas);
    // Cleared again so that direct animatedValue calls outside drawn() act as calls between
    // pushes.
    EnginePeer::animStep(*engine) = false;
    EXPECT_TRUE(v.HasNum);
    EXPECT_TRUE(v.Str.empty());
    return v.Num;
  }
};

TEST_F(Animation, SmoothGaugesEaseInHalves) {
  use("smooth");
  const gfx::Spec g = graphic("gauge");
  set(20);
  EXPECT_EQ(drawn(g), 20);  // the first value is drawn directly
  set(80);
  EXPECT_EQ(drawn(g, false, false), 20);  // no change outside a push
  std::vector<double> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(drawn(g));
  // From 79.0625 the next half leaves less than half a step, so the value snaps to 80 and stays
  // there.
  EXPECT_EQ(seen, (std::vector<double>{50, 65, 72.5, 76.25, 78.125, 79.0625, 80, 80}));

  // Outside the range: the nearest end, reached the same way.
  set(150);
  for (int i = 0; i < 12; ++i) drawn(g);
  EXPECT_EQ(drawn(g), 100);

  // A mode change forgets the eased value: the next value is drawn directly.
  EnginePeer::setMode(*engine, Mode{.Kind = "idle"});
  set(5);
  EXPECT_EQ(drawn(g), 5);
}

TEST_F(Animation, CanvasScreensIgnoreJitterBelowThreeQuartersOfAStep) {
  for (const char* a : {"calm", "off"}) {
    use(a);
    const gfx::Spec g = graphic("bar");
    const struct {
      double in, out;
    } steps[] = {{50.3, 50}, {50.6, 50}, {50.8, 51}, {50.4, 51}, {49.9, 50}, {-7, 0}, {400, 100}};
    for (const auto& s : steps) {
      set(s.in);
      EXPECT_EQ(drawn(g, true), s.out) << a << " " << s.in;
    }
    EXPECT_EQ(EnginePeer::held(*engine).count("0|v"), 1u);
    // Not on a canvas: the live value as it is.
    set(50.3);
    const gfx::Value v = EnginePeer::animatedValue(*engine, 0, g, false);
    EXPECT_EQ(v.Num, 50.3);
    EXPECT_EQ(v.Str, "50.3");
  }
}

TEST_F(Animation, PulsesStepThroughTheirBand) {
  use("smooth");
  gfx::Spec p = graphic("pulse");
  p.Steps = 12;
  const struct {
    double value;
    bool canvas;
    std::vector<double> frames;
  } cases[] = {
      {80, false, {27, 30, 33, 24, 27}},
      {10, false, {1, 2, 3, 4, 5}},
      {50, false, {14, 16, 18, 20, 22}},
      {80, true, {24, 24, 24, 24, 24}},
  };
  for (const auto& c : cases) {
    EnginePeer::phase(*engine).clear();
    set(c.value);
    std::vector<double> got;
    for (size_t i = 0; i < c.frames.size(); ++i) got.push_back(drawn(p, c.canvas));
    EXPECT_EQ(got, c.frames) << c.value << (c.canvas ? " on a canvas" : "");
  }
}

TEST_F(Animation, OtherKindsAreNeverEasedOrSnapped) {
  use("smooth");
  set(42.4);
  for (const char* k : {"spark", "number", "label"}) {
    EnginePeer::animStep(*engine) = true;
    const gfx::Value v = EnginePeer::animatedValue(*engine, 0, graphic(k), true);
    EXPECT_EQ(v.Num, 42.4) << k;
    EXPECT_EQ(v.Str, "42.4") << k;
  }
  EXPECT_TRUE(EnginePeer::ease(*engine).empty());
  EXPECT_TRUE(EnginePeer::held(*engine).empty());
}

TEST_F(Animation, Animating) {
  const struct {
    const char* name;
    const char* anim;
    const char* kind;
    double eased, live;
    bool want;
  } cases[] = {
      {"a pulse always animates", "calm", "pulse", 0, 0, true},
      {"a gauge on its way", "smooth", "gauge", 50, 80, true},
      {"a gauge that arrived", "smooth", "gauge", 80, 80, false},
      {"calm never eases", "calm", "gauge", 50, 80, false},
      {"off stops even pulses", "off", "pulse", 0, 0, false},
  };
  for (const auto& c : cases) {
    use(c.anim);
    EXPECT_FALSE(EnginePeer::animating(*engine)) << "no scene";
    save(graphicScene("g", graphic(c.kind)));
    ASSERT_TRUE(activate("g"));
    set(c.live);
    // Plants an eased value directly so that animating compares it with the live one.
    EnginePeer::ease(*engine)[0] = c.eased;
    EXPECT_EQ(EnginePeer::animating(*engine), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vantorel::display
