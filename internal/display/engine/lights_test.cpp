#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "display/fixed_frames.h"
#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;

constexpr double kEps = 1e-9;

void expectColor(const ledColor& got, const ledColor& want, const std::string& what) {
  EXPECT_NEAR(got.R, want.R, 1e-6) << what;
  EXPECT_NEAR(got.G, want.G, 1e-6) << what;
  EXPECT_NEAR(got.B, want.B, 1e-6) << what;
}

const ledColor kGreen{0, 1, 0};
const ledColor kBlue{0, 0, 1};

TEST(LightColors, Effects) {
  const base::MonoTime t0{};
  auto values = [](std::string_view key) -> double {
    if (key == "cpu") return 95;
    if (key == "cpu.load") return 50;
    if (key == "gpu.load") return 150;
    return 0;
  };
  struct Case {
    std::string name;
    std::string effect;
    base::Duration at;
    std::vector<std::pair<int, ledColor>> keys;  // key -> colour
  };
  const ledColor red{1, 0.25, 0.2};
  const ledColor col4 = gfx::Mix(gfx::Mix(kGreen, kBlue, 0.8), red, 0.1 / 0.3);
  const std::vector<Case> cases = {
      {"meter 95: columns 0-4 full, 5 at 70%, right columns red",
       "meter",
       0s,
       {{0, kGreen},
        {3, gfx::Mix(kGreen, kBlue, 0.6)},
        {4, col4},
        {5, gfx::Mix(red.Scale(0.05), red, 0.7)},
        {6, kGreen},
        {11, gfx::Mix(red.Scale(0.05), red, 0.7)}}},
      {"wave at the start", "wave", 0s, {{0, gfx::Mix(kGreen, kBlue, 0.5)}}},
      {"breathe at the start", "breathe", 0s, {{0, kGreen.Scale(0.59)}, {11, kGreen.Scale(0.59)}}},
      {"comet head and tail",
       "comet",
       0s,
       {{0, kGreen}, {1, kGreen.Scale(0.06)}, {6, gfx::Mix(kGreen.Scale(0.06), kGreen, 0.5625)}}},
      {"comet one key on",
       "comet",
       200ms,
       {{1, kGreen}, {0, gfx::Mix(kGreen.Scale(0.06), kGreen, 0.5625)}}},
      {"rainbow",
       "rainbow",
       0s,
       {{0, ledColor{1, 0, 0}}, {2, ledColor{0, 1, 0}}, {6, hsv(1.0 / 12, 1, 1)}}},
      {"sparkle dim keys", "sparkle", 0s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledState st;
    st.effect = c.effect;
    st.c1 = kGreen;
    st.c2 = kBlue;
    st.bind = "cpu";
    st.t0 = t0;
    const std::vector<ledColor> got = effectColors(st, t0 + c.at, values);
    ASSERT_EQ(got.size(), 12u);
    for (const auto& [k, want] : c.keys)
      expectColor(got[size_t(k)], want, "key " + std::to_string(k));
    if (c.effect == "sparkle") {
      const ledColor dim =
          gfx::Mix(kGreen.Scale(0.08), gfx::Mix(kGreen, ledColor{1, 1, 1}, 0.5), 0.08);
      int lit = 0;
      for (const auto& k : got) {
        if (std::abs(k.G - dim.G) > kEps) ++lit;
      }
      EXPECT_LT(lit, 12);
    }
  }

  ledState none;
  none.effect = "fire";
  EXPECT_TRUE(effectColors(none, t0, values).empty());
}

TEST(LightColors, SectionsZonesAndBrightness) {
  const base::MonoTime t0{};
  double cpu = 50;
  auto values = [&](std::string_view key) -> double {
    if (key == "cpu.load") return cpu;
    if (key == "gpu.load") return 150;
    return 0;
  };
  ledState st;
  st.effect = "sections";
  st.c1 = kGreen;
  st.bright = 0.5;
  ledZone bound;
  bound.keys = {0, 6};
  bound.color = kBlue;
  bound.bind = "cpu.load + gpu.load";
  bound.max = 200;
  ledZone plain;
  plain.keys = {6, 7};
  plain.color = kGreen;
  st.zones = {bound, plain};

  // Both values add up to the maximum: full strength at once, times the shimmer and brightness.
  std::vector<ledColor> got = effectColors(st, t0, values);
  expectColor(got[0], kBlue.Scale(1.0 * 0.94 * 0.5), "bound key");
  // Key 6 is in both zones: the last one wins.
  expectColor(got[6], kGreen.Scale(0.75 * (0.94 + 0.06 * std::sin(1.0)) * 0.5), "shared key");
  expectColor(got[3], ledColor{}, "key in no zone");

  // The level moves a quarter of the way per computed tick.
  cpu = -150;  // sum 0
  got = effectColors(st, t0, values);
  EXPECT_NEAR(st.level[0], 0.75, kEps);
  expectColor(got[0], kBlue.Scale((0.84 * 0.75 + 0.16) * 0.94 * 0.5), "moving level");
}

TEST(LightColors, Overlays) {
  const base::MonoTime t0{};
  const ledColor c{1, 0.5, 0};
  struct Case {
    std::string kind;
    base::Duration at;
    std::vector<double> levels;  // per column, both rows alike
  };
  auto all = [](double l) { return std::vector<double>(6, l); };
  const double sweepMid = 1 - 0.5 / 1.6;
  const std::vector<Case> cases = {
      {"flash", 100ms, all(1)},
      {"flash", 200ms, all(0)},
      {"flash", 350ms, all(1)},
      {"pulse", 0ms, all(0.15)},
      {"pulse", 800ms, all(1)},
      {"sweep", 0ms, {1 - 1.5 / 1.6, 0, 0, 0, 0, 0}},
      {"sweep", 280ms, {0, 0.0625, sweepMid, sweepMid, 0.0625, 0}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.kind + " at " + std::to_string(cs.at.count()));
    ledOverlay o{.kind = cs.kind, .color = c, .start = t0, .until = t0 + 560ms, .times = 2};
    const std::vector<ledColor> got = overlayColors(o, t0 + cs.at);
    ASSERT_EQ(got.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
      expectColor(got[k], c.Scale(std::max(0.0, cs.levels[k % 6])), "key " + std::to_string(k));
    }
  }
}

TEST(LightColors, HSV) {
  struct Case {
    double h, s, v;
    ledColor want;
  };
  for (const auto& c : std::vector<Case>{{0, 1, 1, {1, 0, 0}},
                                         {1.0 / 3, 1, 1, {0, 1, 0}},
                                         {2.0 / 3, 1, 1, {0, 0, 1}},
                                         {1, 1, 1, {1, 0, 0}},
                                         {0.5, 0.5, 1, {0.5, 1, 1}},
                                         {0.25, 0, 0.4, {0.4, 0.4, 0.4}}}) {
    expectColor(hsv(c.h, c.s, c.v), c.want, std::to_string(c.h));
  }
}

// A scene with key lights, shown (as far as the lights care) in mode "scene".
class Lights : public EngineFixture {
 protected:
  void SetUp() override {
    Settings s = DefaultSettings();
    s.LedFx = true;
    s.ScreenLights = true;
    engine = make(s);
  }
  void settings(const std::function<void(Settings&)>& f) {
    Settings s = engine->Settings();
    f(s);
    EnginePeer::setSettingsLocked(*engine, s);
  }
  void sceneWith(const LEDs& l, bool canvas = false) {
    Scene s = testing::TextScene("lit", {"a"});
    s.LEDs = l;
    s.Accent = "#FF00FF";
    EnginePeer::scene(*engine) = s;
    EnginePeer::setMode(*engine, Mode{.Kind = "scene", .SceneID = "lit", .Owner = "", .Since = 0});
    EnginePeer::canvas(*engine) = canvas;
    EnginePeer::ledSceneChanged(*engine);
  }
  void idle() {
    EnginePeer::setMode(*engine, Mode{.Kind = "idle", .SceneID = "", .Owner = "", .Since = 0});
  }
  // Light ticks every 60 ms for d, jobs first; the frames sent, with their time from the start.
  std::vector<std::pair<int64_t, std::string>> lights(base::Duration d) {
    const base::MonoTime start = clock.Mono();
    dev.Clear();
    EnginePeer::runJobs(*engine);
    while (clock.Mono() - start <= d) {
      EnginePeer::ledTick(*engine);
      clock.Advance(Engine::kLightsEvery);
    }
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& c : dev.Calls()) {
      out.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(c.at - start).count(),
                       c.payloads.front());
    }
    return out;
  }
  static std::string all(const std::string& c, bool grid = false) {
    return LEDFrame(std::vector<std::string>(12, c), grid);
  }
};

TEST_F(Lights, SceneSettingsAreReadWithTheirFallbacks) {
  struct Case {
    std::string name;
    std::function<void(LEDs&)> edit;
    std::function<void(const ledState&)> check;
  };
  const std::vector<Case> cases = {
      {"brightness 0 is full", [](LEDs& l) { l.Brightness = 0; },
       [](const ledState& s) { EXPECT_EQ(s.bright, 1); }},
      {"brightness 0.01 is 0.05", [](LEDs& l) { l.Brightness = 0.01; },
       [](const ledState& s) { EXPECT_EQ(s.bright, 0.05); }},
      {"brightness above 1 is full", [](LEDs& l) { l.Brightness = 1.5; },
       [](const ledState& s) { EXPECT_EQ(s.bright, 1); }},
      {"speed -1 is 1", [](LEDs& l) { l.Speed = -1; },
       [](const ledState& s) { EXPECT_EQ(s.speed, 1); }},
      {"effect in any case", [](LEDs& l) { l.Effect = "RainBow"; },
       [](const ledState& s) { EXPECT_EQ(s.effect, "rainbow"); }},
      {"c1 from the first key",
       [](LEDs& l) {
         l.Color = "zzz";
         l.Keys = {"", "#00FF00"};
       },
       [](const ledState& s) { EXPECT_EQ(s.c1, kGreen); }},
      {"c1 from the accent",
       [](LEDs& l) {
         l.Color = "{{cpu}}";
         l.Keys = {"nope"};
       },
       [](const ledState& s) {
         EXPECT_EQ(s.c1, (ledColor{1, 0, 1}));
       }},
      {"c2 default", [](LEDs& l) { l.Color2 = ""; },
       [](const ledState& s) { EXPECT_EQ(s.c2, gfx::Hex("#A78BFA", {})); }},
      {"zone keys 0 and 13 are dropped, max 0 is 100",
       [](LEDs& l) {
         l.Effect = "sections";
         l.Zones = {LEDZone{.Keys = {0, 1, 12, 13}, .Color = "", .Bind = "x", .Max = 0}};
       },
       [](const ledState& s) {
         ASSERT_EQ(s.zones.size(), 1u);
         EXPECT_EQ(s.zones[0].keys, (std::vector<int64_t>{0, 11}));
         EXPECT_EQ(s.zones[0].color, kGreen);
         EXPECT_EQ(s.zones[0].max, 100);
       }},
      {"sections without zones: three column pairs", [](LEDs& l) { l.Effect = "sections"; },
       [](const ledState& s) {
         ASSERT_EQ(s.zones.size(), 3u);
         EXPECT_EQ(s.zones[0].keys, (std::vector<int64_t>{0, 1, 6, 7}));
         EXPECT_EQ(s.zones[1].keys, (std::vector<int64_t>{2, 3, 8, 9}));
         EXPECT_EQ(s.zones[2].keys, (std::vector<int64_t>{4, 5, 10, 11}));
         EXPECT_EQ(s.zones[0].color, kGreen);
         EXPECT_EQ(s.zones[1].color, kBlue);
         EXPECT_EQ(s.zones[2].color, gfx::Mix(kGreen, kBlue, 0.5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LEDs l;
    l.On = true;
    l.Effect = "wave";
    l.Color = "#00FF00";
    l.Color2 = "#0000FF";
    l.Brightness = 0.5;
    l.Speed = 2;
    c.edit(l);
    sceneWith(l);
    c.check(EnginePeer::leds(*engine));
  }
  // Lights off in the settings: no effect.
  settings([](Settings& s) { s.ScreenLights = false; });
  LEDs l;
  l.On = true;
  l.Effect = "wave";
  sceneWith(l);
  EXPECT_EQ(EnginePeer::leds(*engine).effect, "");
}

TEST_F(Lights, FlashTwiceThenRestore) {
  idle();
  engine->FlashKeys("", 2);
  const auto got = lights(900ms);
  const std::vector<std::pair<int64_t, std::string>> want = {{0, all("#FFFFFF")},
                                                             {240, all("#000000")},
                                                             {360, all("#FFFFFF")},
                                                             {540, all("#000000")},
                                                             {720, StopFrame()}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(EnginePeer::leds(*engine).overlay);
  // Light frames are not counted as screen frames.
  EXPECT_EQ(engine->Status().Frames, 0);
}

// The engine's loop wakes for the light tick only while something plays on a pad that is there:
// with no effect and no overlay, or with the pad away, it sleeps until the next step.
TEST_F(Lights, TheLoopSleepsWhileNoLightPlays) {
  auto longestWait = [&] {
    base::CancelSource root;
    std::jthread loop([&] { engine->Run(root.Ctx()); });
    EXPECT_TRUE(clock.WaitForSleepers(1));
    auto w = clock.Waits();
    root.Cancel();
    return w.empty() ? base::Duration{} : *std::max_element(w.begin(), w.end());
  };
  EXPECT_GT(longestWait(), Engine::kLightsEvery);
  // A flash plays (on a fresh engine): the loop wakes at the light's pace.
  engine = make(engine->Settings());
  idle();
  engine->FlashKeys("", 1);
  EnginePeer::runJobs(*engine);
  ASSERT_TRUE(EnginePeer::leds(*engine).overlay.has_value());
  EXPECT_LE(longestWait(), Engine::kLightsEvery);
  // An effect plays, but the pad is away: nothing can be lit, so the loop sleeps.
  engine = make(engine->Settings());
  LEDs l;
  l.On = true;
  l.Effect = "rainbow";
  sceneWith(l);
  dev.SetConnected(false);
  EXPECT_GT(longestWait(), Engine::kLightsEvery);
}

// Effects that move with time wake the loop at the lights' pace; a meter only moves with its
// value, so it is looked at with the steps, in their wake-ups, and still follows a change.
TEST_F(Lights, AMeterWakesTheLoopOnlyWithTheSteps) {
  values.SetMany("test", {{"cpu", data::Value(40.0)}});
  // Wake-ups in two seconds; the value becomes 90 after one.
  auto wakeUps = [&](const std::string& effect) {
    engine = make(engine->Settings());
    LEDs l;
    l.On = true;
    l.Effect = effect;
    l.Bind = "cpu";
    sceneWith(l);
    dev.Clear();
    base::CancelSource root;
    std::jthread loop([&] { engine->Run(root.Ctx()); });
    const base::MonoTime start = clock.Mono();
    bool changed = false;
    int n = 0;
    while (clock.Mono() - start < 2s && clock.WaitForSleepers(1)) {
      if (!changed && clock.Mono() - start >= 1s) {
        values.SetMany("test", {{"cpu", data::Value(90.0)}});
        changed = true;
      }
      const auto w = clock.Waits();
      clock.Advance(*std::min_element(w.begin(), w.end()));
      ++n;
    }
    root.Cancel();
    return n;
  };
  // Ten steps and the two frames; a rainbow sends a frame every 120 ms.
  EXPECT_LE(wakeUps("meter"), 13);
  std::vector<std::string> frames;
  for (const auto& c : dev.Calls()) {
    if (c.payloads.front().find("\"keys\"") != std::string::npos) {
      frames.push_back(c.payloads.front());
    }
  }
  ASSERT_EQ(frames.size(), 2u) << "the first frame and the one for 90";
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_GE(wakeUps("rainbow"), 16);
}

// A step and a light frame falling due close together share one wake-up, and the heartbeat
// rides on the next wake-up within a quarter second; nothing runs before it is due.
TEST(EngineLoop, NearbyTicksShareAWakeUp) {
  const base::MonoTime t0{};
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  struct Case {
    int second, step;
    std::optional<int> lights;
    int want;
  };
  const Case cases[] = {
      {1000, 200, std::nullopt, 200},    // no light plays: the step on its own time
      {1000, 200, 240, 240},             // the step waits 40 ms for the frame
      {1000, 200, 260, 200},             // 60 ms is too far: each on its own
      {1000, 200, 120, 120},             // the frame first
      {1000, 1200, std::nullopt, 1200},  // the heartbeat waits 200 ms for the step
      {1000, 1300, std::nullopt, 1000},  // but not 300
      {1000, 1200, 1100, 1100},          // the earlier of the two
      {1000, 1180, 1220, 1220},          // heartbeat, step and frame together
  };
  for (const Case& c : cases) {
    const auto lights = c.lights ? std::optional(at(*c.lights)) : std::nullopt;
    EXPECT_EQ(Engine::LoopDue(at(c.second), at(c.step), lights), at(c.want))
        << c.second << " " << c.step << " " << c.lights.value_or(-1);
  }
}

TEST_F(Lights, OverlayJobs) {
  idle();
  // The last of three wins, from its own start.
  engine->FlashKeys("#FF0000", 1);
  EnginePeer::runJobs(*engine);
  clock.Advance(100ms);
  engine->SweepKeys("#00FF00");
  EnginePeer::runJobs(*engine);
  clock.Advance(100ms);
  engine->FlashKeys("#0000FF", 3);
  EnginePeer::runJobs(*engine);
  ASSERT_TRUE(EnginePeer::leds(*engine).overlay);
  ledOverlay o = *EnginePeer::leds(*engine).overlay;
  EXPECT_EQ(o.kind, "flash");
  EXPECT_EQ(o.color, kBlue);
  EXPECT_EQ(o.start, clock.Mono());
  EXPECT_EQ(o.until - o.start, 1020ms);

  // A pulse of 0 does not end a flash; it ends a pulse at once.
  engine->PulseKeys("#FF0000", 0s);
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->kind, "flash");
  engine->PulseKeys("nonsense", 10s);
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->color, (ledColor{1, 0.75, 0.15}));
  engine->PulseKeys("", -1s);
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->until, clock.Mono());

  // Huge numbers are bounded.
  engine->FlashKeys("", std::numeric_limits<int64_t>::max());
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->until - clock.Mono(), 50 * 340ms);
  engine->PulseKeys("", base::Duration::max());
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->until - clock.Mono(), 10min);

  // No flash at all: the overlay ends on the next tick.
  engine->FlashKeys("#FF0000", 0);
  EnginePeer::runJobs(*engine);
  clock.Advance(60ms);
  EXPECT_TRUE(lights(200ms).empty());
  EXPECT_FALSE(EnginePeer::leds(*engine).overlay);
}

TEST_F(Lights, WhatSendsNothing) {
  struct Case {
    std::string name;
    std::function<void()> setup;
  };
  LEDs fire;
  fire.On = true;
  fire.Effect = "fire";
  const std::vector<Case> cases = {
      {"ledFx off",
       [&] {
         settings([](Settings& s) { s.LedFx = false; });
         LEDs l;
         l.On = true;
         l.Effect = "rainbow";
         sceneWith(l);
         engine->FlashKeys("#FF0000", 3);
       }},
      {"pad busy",
       [&] {
         dev.SetBusy(true);
         idle();
         engine->FlashKeys("#FF0000", 3);
       }},
      {"effect fire", [&] { sceneWith(fire); }},
      {"screen lights off drops overlays over scenes",
       [&] {
         settings([](Settings& s) { s.ScreenLights = false; });
         sceneWith(fire);
         engine->FlashKeys("#FF0000", 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dev.SetBusy(false);
    c.setup();
    EXPECT_TRUE(lights(1s).empty());
  }
  // Busy ends: the flash shows.
  dev.SetBusy(false);
  SetUp();
  idle();
  engine->FlashKeys("#FF0000", 3);
  EXPECT_FALSE(lights(100ms).empty());
}

TEST_F(Lights, GapsAndGridFlag) {
  struct Case {
    std::string name;
    std::string mode;
    bool canvas;
    bool calm;
    int64_t gap;
    bool grid;
  };
  const std::vector<Case> cases = {
      {"grid scene", "scene", false, false, 120, true},
      {"canvas scene", "scene", true, false, 240, false},
      {"canvas scene, calm", "scene", true, true, 1020, false},
      {"calm on a grid scene", "scene", false, true, 120, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    settings([&](Settings& s) { s.CalmLights = c.calm; });
    LEDs l;
    l.On = true;
    l.Effect = "rainbow";
    l.Speed = 40;  // a new colour on every tick
    sceneWith(l, c.canvas);
    const auto got = lights(1200ms);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1].first - got[0].first, c.gap);
    EXPECT_NE(got[0].second.find(c.grid ? "\"layout\":\"grid\"" : "\"fullscreen\":true"),
              std::string::npos);
  }
}

TEST_F(Lights, MeterFollowsTheLiveValueAndRestoreRepaints) {
  values.SetMany("test", {{"cpu", data::Value(95.0)}});
  LEDs l;
  l.On = true;
  l.Effect = "meter";
  l.Bind = "cpu";
  l.Color = "#00FF00";
  l.Color2 = "#0000FF";
  sceneWith(l);
  ledState want = EnginePeer::leds(*engine);
  std::vector<std::string> hex;
  for (const auto& c : effectColors(want, clock.Mono(),
                                    [](std::string_view k) { return k == "cpu" ? 95.0 : 0.0; })) {
    hex.push_back(c.HexString());
  }
  auto got = lights(0ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, LEDFrame(hex, true));
  EXPECT_EQ(hex[0], "#00FF00");

  // A flash over a scene with static lights: the scene's keys come back afterwards.
  LEDs st;
  st.On = true;
  st.Keys = std::vector<std::string>(12, "#123456");
  sceneWith(st);
  clock.Advance(1s);
  engine->FlashKeys("#FFFFFF", 1);
  got = lights(600ms);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().second, LEDFrame(st.Keys, true));
}

}  // namespace
}  // namespace vantorel::display
