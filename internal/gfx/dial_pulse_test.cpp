#include "gfx/dial_pulse.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Value number(double n) {
  Value v;
  v.Num = n;
  v.HasNum = true;
  return v;
}

Spec dialSpec(bool card = false, const std::string& label = "CPU", double warn = 0) {
  Spec s;
  s.Kind = "dial";
  s.Label = label;
  s.Card = card;
  s.Warn = warn;
  s.Color = "#22D3EE";
  s.Color2 = "#A78BFA";
  return s;
}

Spec pulseSpec(int64_t steps, const std::string& label = "") {
  Spec s;
  s.Kind = "pulse";
  s.Steps = steps;
  s.Label = label;
  s.Color = "#34D399";
  return s;
}

TEST(Pulse, StepsAndFrames) {
  struct Case {
    int64_t steps, want;
  };
  const Case cases[] = {{0, 12}, {-3, 12}, {1, 1}, {7, 7}, {24, 24}, {30, 24}};
  for (const Case& c : cases) {
    Spec s;
    s.Steps = c.steps;
    EXPECT_EQ(pulseSteps(s), c.want) << c.steps;
    EXPECT_EQ(PulseFrames(s), 3 * c.want) << c.steps;
  }
}

Image pulse(int w, int h, const Spec& s, const Value& v) { return Render(w, h, s, v); }

TEST(Pulse, FrameNumbers) {
  const Spec s = pulseSpec(12);
  struct Case {
    Value v;
    double frame;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round away from zero; past the last frame is the last frame; below 1, nothing or
  // not a number is frame 0.
  const Case cases[] = {{number(12.5), 13}, {number(40), 35},   {number(1e300), 35},
                        {number(-5), 0},    {Value{}, 0},       {number(0.4), 0},
                        {number(nan), 0},   {number(-1e300), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(pulse(120, 80, s, c.v).pix, pulse(120, 80, s, number(c.frame)).pix)
        << c.v.Num << " has " << c.v.HasNum;
  }
  // Every frame of the eager set is its own picture.
  const Spec few = pulseSpec(3);
  std::vector<Image> frames;
  for (int64_t f = 0; f < PulseFrames(few); ++f) frames.push_back(pulse(120, 80, few, number(f)));
  for (size_t a = 0; a < frames.size(); ++a) {
    for (size_t b = a + 1; b < frames.size(); ++b) {
      EXPECT_NE(frames[a].pix, frames[b].pix) << a << " " << b;
    }
  }
}

TEST(Pulse, Golden) {
  const Spec s = pulseSpec(12);
  Spec second = s;
  second.Color2 = "#38BDF8";
  second.Label = "NETWORK";
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({
          // The three levels, then a phase step of each; the second colour only for level 1.
          {pulse(200, 100, s, Value{}), pulse(200, 100, s, number(13)),
           pulse(200, 100, s, number(35))},
          {pulse(200, 100, s, number(1)), pulse(200, 100, second, number(14)),
           pulse(200, 100, second, number(26))},
          // Key size, header only, no room for a trace.
          {pulse(96, 96, s, number(5)), pulse(200, 30, s, number(20)), pulse(10, 60, s, Value{}),
           pulse(8, 8, s, Value{})},
          {pulse(480, 320, pulseSpec(24, "HEART RATE"), number(60))},
      }),
      "pulse"));
}

Image dial(int w, int h, const Spec& s, const Value& v) { return Render(w, h, s, v); }

TEST(Dial, ArcThreshold) {
  const Spec s = dialSpec();
  // 0.4 % of the range draws no arc, 0.5 % does; past the end is the end.
  EXPECT_EQ(dial(120, 120, s, number(0.4)).pix, dial(120, 120, s, number(0)).pix);
  EXPECT_NE(dial(120, 120, s, number(0.5)).pix, dial(120, 120, s, number(0)).pix);
  EXPECT_EQ(dial(120, 120, s, number(150)).pix, dial(120, 120, s, number(100)).pix);
  // An empty icon is the chip.
  Spec cpu = s;
  cpu.Icon = "cpu";
  EXPECT_EQ(dial(120, 120, s, number(40)).pix, dial(120, 120, cpu, number(40)).pix);
}

TEST(Dial, Golden) {
  Spec gpu = dialSpec(true, "GPU", 75);
  gpu.Icon = "gpu";
  Spec unknown = dialSpec(false, "");
  unknown.Icon = "nosuchicon";
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({
          // With and without the card; no number; the warning pair from 75 on.
          {dial(160, 160, dialSpec(true), number(62)), dial(160, 160, dialSpec(false), number(62)),
           dial(160, 160, dialSpec(true), Value{}), dial(160, 160, gpu, number(80))},
          // Key sizes, a wide cell, the full range and an unknown icon.
          {dial(96, 96, dialSpec(), number(100)), dial(120, 96, unknown, number(25)),
           dial(72, 72, dialSpec(true, "MEMORY USED"), number(-10)), dial(8, 8, gpu, number(90))},
          {dial(480, 320, gpu, number(50))},
      }),
      "dial"));
}

}  // namespace
}  // namespace vantorel::gfx
