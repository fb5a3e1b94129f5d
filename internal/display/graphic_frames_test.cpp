/*
 * Table-driven tests for frame keys and for the values drawn ahead of time. One table checks the
 * key, Live flag and frame value that frameFor gives for each kind and for edge values. Another
 * checks the count and the first and last entries of each eagerValues list. Two more tests tie the
 * functions together. Every eager value must map to a distinct, non-live key that stays the same
 * when its frame value is fed back. Drawing a frame's value must also give the same pixels as
 * drawing the raw value.
 */
#include "display/graphic_frames.h"

#include <gtest/gtest.h>

#include <set>

#include "gfx/kinds.h"

namespace vantorel::display {
namespace {

// Min and Max default to 0, an empty range, unless a case gives one.
gfx::Spec spec(std::string kind, double min = 0, double max = 0) {
  gfx::Spec s;
  s.Kind = std::move(kind);
  s.Min = min;
  s.Max = max;
  return s;
}

gfx::Value num(double n) {
  gfx::Value v;
  v.Num = n;
  v.HasNum = true;
  return v;
}

gfx::Value str(std::string s) {
  gfx::Value v;
  v.Str = std::move(s);
  return v;
}

// The frame value in one line: "n=<number>" or "s=<text>" or "" for an empty value.
std::string show(const gfx::Value& v) {
  std::string out;
  if (v.HasNum) out += "n=" + std::to_string(v.Num);
  if (!v.Str.empty()) out += (out.empty() ? "" : " ") + ("s=" + v.Str);
  return out;
}

// These specs are built ahead because each one changes a single field from the defaults of its
// kind.
TEST(FrameFor, KeysAndFrameValues) {
  gfx::Spec twoDecimals = spec("gauge", 0, 1);
  twoDecimals.Decimals = 2;
  gfx::Spec manySteps = spec("ring", 0, 1);
  manySteps.Steps = 1000;
  gfx::Spec tenSteps = spec("bar", 0, 1);
  tenSteps.Steps = 10;
  gfx::Spec minutes = spec("number", 0, 59);
  gfx::Spec tenths = minutes;
  tenths.Decimals = 1;
  gfx::Spec states = spec("state");
  // The last state, "*", is the fallback. twoStates drops it, so unmatched text lands on index 0,
  // "on".
  states.States = {{"on", "On", "", ""}, {"off", "Off", "", ""}, {"*", "Other", "", ""}};
  gfx::Spec twoStates = states;
  twoStates.States.pop_back();
  // Steps is set to 30, yet the case for 500 expects p71, so the last pulse frame comes from
  // PulseFrames rather than from Steps directly.
  gfx::Spec pulse = spec("pulse");
  pulse.Steps = 30;
  gfx::Spec digits = spec("digit");
  // With variants "wr", "x5" is outside the variants and shows as "w5".
  digits.Variants = "wr";

  // The expected value is written in show's format; the table columns are key, Live flag and that
  // value.
  struct Case {
    const char* name;
    gfx::Spec s;
    gfx::Value v;
    std::string key;
    bool live;
    std::string value;
  } cases[] = {
      {"gauge", spec("gauge", 0, 100), num(42.4), "q42", false, "n=42.000000"},
      {"gauge above its range", spec("gauge", 0, 100), num(150), "q100", false, "n=100.000000"},
      {"gauge below its range", spec("gauge", 0, 100), num(-5), "q0", false, "n=0.000000"},
      {"gauge without a number", spec("gauge", 0, 100), str("x"), "na", false, "s=x"},
      {"gauge whose range defaults", spec("dial"), num(61.5), "q62", false, "n=62.000000"},
      {"two decimals use 100 steps", twoDecimals, num(0.424), "q42", false, "n=0.420000"},
      {"steps are capped at 400", manySteps, num(0.5), "q200", false, "n=0.500000"},
      {"halves away from zero", tenSteps, num(0.25), "q3", false, "n=0.300000"},
      {"whole minutes", minutes, num(7.6), "i8", false, "n=8.000000"},
      {"minutes clamp", minutes, num(75), "i59", false, "n=59.000000"},
      {"tenths are live", tenths, num(7.6), "t:7.6", true, "n=7.600000"},
      {"number without a range is live", spec("number", 5, 5), num(3), "t:3", true, "n=3.000000"},
      {"number as text is live", spec("number"), str("hello"), "t:hello", true, "s=hello"},
      {"nothing at all", spec("number"), gfx::Value{}, "na", false, ""},
      {"icon over the default range", spec("icon"), num(12.5), "i13", false, "n=13.000000"},
      {"state by its match", states, str(" ON "), "s0", false, "s=on"},
      {"state by the fallback", states, str("idle"), "s2", false, "s=*"},
      {"state without a fallback", twoStates, str("idle"), "s0", false, "s=on"},
      {"state of a number", states, num(3), "s2", false, "s=*"},
      {"state without states", spec("state"), str("busy"), "s:busy", true, "s=busy"},
      {"pulse capped at 24 steps", pulse, num(500), "p71", false, "n=71.000000"},
      {"pulse below zero", pulse, num(-4), "p0", false, "n=0.000000"},
      {"badge", spec("badge"), num(7.4), "n7", false, "n=7.000000"},
      {"badge beyond 100", spec("badge"), num(150), "n100", false, "n=100.000000"},
      {"planet below zero", spec("planet"), num(-3), "pl5", false, "n=5.000000"},
      {"planet beyond 7", spec("planet"), num(13), "pl5", false, "n=5.000000"},
      {"planet by the integer part", spec("planet"), num(0.9), "pl0", false, "n=0.000000"},
      {"planet below zero by the integer part", spec("planet"), num(-5.7), "pl3", false,
       "n=3.000000"},
      {"planet of no number", spec("planet"), str("x"), "pl0", false, "n=0.000000"},
      {"segment", spec("segment"), str(" 3 , 12"), "s3_9", false, "s=3,9"},
      {"weather", spec("weather"), str("rain"), "wrain", false, "s=rain"},
      {"unknown weather", spec("weather"), str("hail"), "wcloudy", false, "s=cloudy"},
      {"weather compares exactly", spec("weather"), str("Rain"), "wcloudy", false, "s=cloudy"},
      {"status word", spec("statusword"), str("DND"), "odnd", false, "s=dnd"},
      {"unknown status", spec("statusicon"), str("gone"), "oavailable", false, "s=available"},
      {"AI state", spec("aistate"), str("working"), "aWorking", false, "s=Working"},
      {"unknown AI state", spec("aistate"), str(""), "aOffline", false, "s=Offline"},
      {"monkey", spec("monkey"), str("dance"), "mdance", false, "s=dance"},
      {"monkey compares exactly", spec("monkey"), str("Dance"), "midle", false, "s=idle"},
      {"digit", digits, str("r5"), "dr5", false, "s=r5"},
      {"digit of another colour", digits, str("x5"), "dw5", false, "s=w5"},
      {"art", spec("art"), num(5), "static", false, ""},
      {"label", spec("label"), str("x"), "static", false, ""},
      {"jungle", spec("jungle"), str("x"), "static", false, ""},
      {"spark", spec("spark"), num(5), "", true, "n=5.000000"},
  };
  // Each check names its case, so a failure points to the row that broke.
  for (const auto& c : cases) {
    const PictureFrame f = frameFor(c.s, c.v);
    EXPECT_EQ(f.Key, c.key) << c.name;
    EXPECT_EQ(f.Live, c.live) << c.name;
    // Comparing show's output checks the frame value's number and text together.
    EXPECT_EQ(show(f.Value), c.value) << c.name;
  }
}

// Each case lists the expected count and the first and last values in show's format; the empty
// value shows as "".
TEST(EagerValues, Sets) {
  gfx::Spec states = spec("state");
  states.States = {{"on", "", "", ""}, {"off", "", "", ""}};
  gfx::Spec digits = spec("digit");
  // The repeats "wrw" and "011" collapse to 2 letters times 3 characters (including the blank),
  // giving 6 values.
  digits.Variants = "wrw";
  digits.Chars = "011";
  // With one decimal, a 0..59 range is not whole, so it yields no eager values.
  gfx::Spec tenths = spec("number", 0, 59);
  tenths.Decimals = 1;

  struct Case {
    const char* name;
    gfx::Spec s;
    size_t count;
    std::string first, last;
  } cases[] = {
      {"gauge", spec("gauge", 0, 100), 102, "", "n=100.000000"},
      {"whole range of one step", spec("ring", 0, 1), 3, "", "n=1.000000"},
      {"number over 0..59", spec("number", 0, 59), 60, "n=0.000000", "n=59.000000"},
      {"number over 0..150", spec("number", 0, 150), 0, "", ""},
      {"number with decimals", tenths, 0, "", ""},
      {"huge whole range", spec("number", 1e17, 1e17 + 64), 65, "n=100000000000000000.000000",
       "n=100000000000000064.000000"},
      {"spark", spec("spark"), 0, "", ""},
      {"art", spec("art"), 0, "", ""},
      {"label", spec("label"), 1, "", ""},
      {"jungle", spec("jungle"), 1, "", ""},
      {"pulse", spec("pulse"), 36, "n=0.000000", "n=35.000000"},
      {"state", states, 2, "s=on", "s=off"},
      {"state without states", spec("state"), 0, "", ""},
      {"badge: every count its key tells apart", spec("badge"), 101, "n=0.000000",
       "n=100.000000"},
      {"planet", spec("planet"), 8, "n=0.000000", "n=7.000000"},
      {"monkey", spec("monkey"), 14, "s=idle", "s=yawn"},
      {"aistate", spec("aistate"), 6, "s=Offline", "s=Done"},
      {"segment", spec("segment"), 100, "s=0,0", "s=9,9"},
      {"weather", spec("weather"), 13, "s=clear-day", "s=sunset"},
      {"statusicon", spec("statusicon"), 8, "s=available", "s=away"},
      {"statusword", spec("statusword"), 8, "s=available", "s=away"},
      {"digit, repeats drawn once, blank last", digits, 6, "s=w0", "s=r "},
      {"digit defaults and the blank", spec("digit"), 11, "s=w0", "s=w "},
      {"unknown kind", spec("whatever"), 0, "", ""},
  };
  // ASSERT_EQ ends the whole test on a wrong count, before front or back could read a list of the
  // wrong size.
  for (const auto& c : cases) {
    const auto values = eagerValues(c.s);
    ASSERT_EQ(values.size(), c.count) << c.name;
    // Empty lists have no first or last value to compare.
    if (values.empty()) continue;
    EXPECT_EQ(show(values.front()), c.first) << c.name;
    EXPECT_EQ(show(values.back()), c.last) << c.name;
  }

  // The full order of the poses is checked, not just the ends.
  std::vector<std::string> poses;
  for (const auto& v : eagerValues(spec("monkey"))) poses.push_back(v.Str);
  EXPECT_EQ(poses,
            (std::vector<std::string>{"idle", "swingl", "swingr", "blink", "wave", "scratch", "eat",
                                      "happy", "love", "dance", "sleep", "sad", "hungry", "yawn"}));
}

// Every prepared picture is the frame of its own value, and no two share a key.
TEST(EagerValues, EachIsItsOwnFrame) {
  // The fallback "*" is included so that its index must also key uniquely.
  gfx::Spec states = spec("state");
  states.States = {{"on", "", "", ""}, {"off", "", "", ""}, {"*", "", "", ""}};
  gfx::Spec digits = spec("digit");
  digits.Variants = "wrg";
  // A span of 65 split into 7 steps gives levels that are not whole numbers, so feeding a
  // quantised value back must still land on the same level.
  gfx::Spec stepped = spec("bar", -20, 45);
  stepped.Steps = 7;
  for (const gfx::Spec& s :
       {spec("gauge", 0, 100), spec("dial", 0, 1), stepped, spec("number", -10, 30), spec("pulse"),
        states, spec("badge"), spec("planet"), spec("monkey"), spec("aistate"), spec("segment"),
        spec("weather"), spec("statusicon"), digits, spec("label")}) {
    std::set<std::string> keys;
    for (const auto& v : eagerValues(s)) {
      // Three rules apply to each eager value. Its frame is not live. Its key is new within the
      // spec. Its frame value maps back to the same key.
      const PictureFrame f = frameFor(s, v);
      EXPECT_FALSE(f.Live) << s.Kind << " " << show(v);
      EXPECT_TRUE(keys.insert(f.Key).second) << s.Kind << ": " << f.Key << " twice";
      EXPECT_EQ(frameFor(s, f.Value).Key, f.Key) << s.Kind << " " << show(v);
    }
  }
}

// A prepared picture shows exactly what the value itself would draw.
TEST(FrameFor, IllustrationFramesDrawTheValuesPicture) {
  struct Case {
    gfx::Spec s;
    gfx::Value v;
  };
  // Several inputs, such as "Dance", "hail", 1e300 and -5, are not canonical, so drawing must
  // already fall back or wrap the same way frameFor does.
  const Case cases[] = {
      {spec("weather"), str("snow")}, {spec("weather"), str("hail")},
      {spec("monkey"), str("Dance")}, {spec("monkey"), str("sleep")},
      {spec("planet"), num(0.9)},     {spec("planet"), num(-5)},
      {spec("planet"), num(1e300)},   {spec("jungle", 0.25, 0), str("x")},
  };
  for (const Case& c : cases) {
    const PictureFrame f = frameFor(c.s, c.v);
    // Both pictures are drawn at the same 64 by 80 size, so only the value differs.
    const gfx::Image want = gfx::Render(64, 80, c.s, c.v);
    const gfx::Image got = gfx::Render(64, 80, c.s, f.Value);
    EXPECT_TRUE(want.pix == got.pix) << c.s.Kind << " " << show(c.v);
  }
}

}  // namespace
}  // namespace vantorel::display
