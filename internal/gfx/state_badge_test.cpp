#include "gfx/state_badge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Spec states(std::vector<State> list) {
  Spec s;
  s.Kind = "state";
  s.Color = "#22D3EE";
  s.Icon = "bolt";
  s.States = std::move(list);
  return s;
}

Value text(const std::string& t) {
  Value v;
  v.Str = t;
  return v;
}

Value number(double n) {
  Value v;
  v.Num = n;
  v.HasNum = true;
  return v;
}

TEST(PickState, Rules) {
  const Spec agent = states({{"Needs you", "YOUR TURN", "#FBBF24", "alert"},
                             {"Working", "BUSY", "#F59E66", "spark"},
                             {"*", "IDLE", "#64748B", "moon"}});
  const Spec twice =
      states({{"on", "A", "", ""}, {" ON ", "B", "", ""}, {"*", "C", "", ""}, {"*", "D", "", ""}});
  const Spec noStar = states({{"a", "A", "", ""}, {" * ", "STAR", "", ""}, {"", "EMPTY", "", ""}});
  struct Case {
    const Spec* spec;
    const char* value;
    int64_t index;
  };
  const Case cases[] = {
      {&agent, " working ", 1}, {&agent, "NEEDS YOU", 0}, {&agent, "Sleeping", 2},
      {&agent, "", 2},          {&twice, "On", 0},        {&twice, "off", 3},
      {&noStar, "zzz", 0},      {&noStar, "*", 1},        {&noStar, "  ", 2},
      {&noStar, "", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickState(*c.spec, c.value).Index, c.index) << '"' << c.value << '"';
  }

  const PickedState p = PickState(agent, "working");
  EXPECT_EQ(p.Match, "Working");
  EXPECT_EQ(p.Label, "BUSY");
  EXPECT_EQ(p.Color, "#F59E66");
  EXPECT_EQ(p.Icon, "spark");

  // Without states the value itself is shown in the spec's colour and icon.
  const PickedState none = PickState(states({}), " raw ");
  EXPECT_EQ(none.Index, -1);
  EXPECT_EQ(none.Match, "");
  EXPECT_EQ(none.Label, " raw ");
  EXPECT_EQ(none.Color, "#22D3EE");
  EXPECT_EQ(none.Icon, "bolt");
}

TEST(PickState, ValueText) {
  struct Case {
    Value v;
    const char* want;
  };
  Value both = number(3);
  both.Str = "three";
  const Case cases[] = {{text("on"), "on"},
                        {number(42), "42"},
                        {number(0.1), "0.1"},
                        {number(2.50), "2.5"},
                        {number(1e21), "1000000000000000000000"},
                        {both, "three"},
                        {Value{}, ""}};
  for (const Case& c : cases) EXPECT_EQ(stateText(c.v), c.want);
}

Image state(int w, int h, Spec s, const Value& v) { return Render(w, h, std::move(s), v); }

Image badge(int w, int h, const Value& v, const std::string& label = "",
            const std::string& icon = "", bool card = false, const std::string& bg = "") {
  Spec s;
  s.Kind = "badge";
  s.Color = "#5865F2";
  s.Label = label;
  s.Icon = icon;
  s.Card = card;
  s.Bg = bg;
  return Render(w, h, s, v);
}

TEST(State, Golden) {
  Spec agent = states({{"Needs you", "YOUR TURN", "#FBBF24", "alert"},
                       {"Working", "WORKING", "#F59E66", "spark"},
                       {"*", "IDLE", "#64748B", ""}});
  Spec labelled = agent;
  labelled.Label = "CLAUDE";
  Spec odd = states({{"x", "", "not a colour", "nosuchicon"}});
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({
          // Stacked at key sizes; the fallback state without an icon takes the spec's.
          {state(96, 96, agent, text("needs you")), state(96, 96, agent, text("working")),
           state(96, 96, agent, Value{}), state(200, 200, agent, text("Working"))},
          // Side by side, with and without the spec's label.
          {state(300, 120, agent, text("Working")), state(300, 120, labelled, text("Needs you"))},
          // No states: the number as text in the spec's colour and icon; a state without colour
          // or label takes the spec's colour and the value text; an unknown icon is a dot.
          {state(160, 96, states({}), number(42)), state(96, 96, odd, text("x")),
           state(480, 320, labelled, text("working"))},
      }),
      "state"));
}

TEST(Badge, CountRules) {
  // Nothing, zero and negatives all draw the empty look; halves round away from zero; every
  // count above 99 shows "99+".
  const Image empty = badge(96, 96, Value{});
  EXPECT_EQ(badge(96, 96, number(0)).pix, empty.pix);
  EXPECT_EQ(badge(96, 96, number(-3)).pix, empty.pix);
  EXPECT_EQ(badge(96, 96, number(0.5)).pix, badge(96, 96, number(1)).pix);
  EXPECT_EQ(badge(96, 96, number(0.49)).pix, empty.pix);
  EXPECT_EQ(badge(96, 96, number(100)).pix, badge(96, 96, number(250)).pix);
  EXPECT_EQ(badge(96, 96, number(1e300)).pix, badge(96, 96, number(100)).pix);
  EXPECT_NE(badge(96, 96, number(99)).pix, badge(96, 96, number(100)).pix);
  // An empty icon is the chat bubble.
  EXPECT_EQ(badge(96, 96, number(3), "", "").pix, badge(96, 96, number(3), "", "chat").pix);
}

TEST(Badge, Golden) {
  EXPECT_TRUE(golden::Matches(
      testsheet::Sheet({
          {badge(96, 96, Value{}), badge(96, 96, number(1)), badge(96, 96, number(42), "", "mail"),
           badge(96, 96, number(250), "", "bell")},
          // Captions: muted while empty, text colour with a count.
          {badge(120, 120, number(0), "DISCORD"), badge(120, 120, number(7), "DISCORD"),
           badge(120, 120, number(7), "", "", true),
           badge(120, 120, number(7), "", "", false, "#102030")},
          {badge(480, 320, number(12), "MESSAGES", "chat"), badge(8, 8, number(5))},
      }),
      "badge"));
}

}  // namespace
}  // namespace vantorel::gfx
