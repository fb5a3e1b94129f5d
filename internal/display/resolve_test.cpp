/*
 * Checks how widgets resolve against live values held in a map: rules in order, bindings and
 * colour forms, picture naming through the engine's function, text for the pad's font, and the
 * boxes of bars and line pieces. Each case builds a scene and normalises it so that cell
 * rectangles exist. It then fills a MapResolver and compares the Resolved entries or the helpers'
 * results.
 */
#include "display/resolve.h"

#include <gtest/gtest.h>

#include <map>

#include "data/testing/map_resolver.h"
#include "data/value.h"

namespace vantorel::display {
namespace {

using data::testing::MapResolver;

// A one-cell grid scene whose cell is the whole 480 x 200 screen.
Scene oneWidget(Widget w) {
  // A default widget has an empty type, which Normalize turns into text. Empty track lists become
  // one star column and one star row, so the cell covers 480 x 200 when the scene is not
  // fullscreen.
  Scene s;
  s.Widgets = {std::move(w)};
  s.Normalize();
  return s;
}

TEST(Resolve, RulesApplyInOrder) {
  Widget w;
  w.Text = "own";
  w.Fg = "#111111";
  w.Rules = {{"a", "#AAAAAA", "", ""}, {"b", "#BBBBBB", "", "rule b"}};
  Scene s = oneWidget(w);
  // Rules run in list order, so a later rule that holds overrides an earlier one. A rule's empty
  // text keeps the widget's own text, which is why rule a alone changes only the colour.
  struct Case {
    bool a, b;
    const char* fg;
    const char* text;
  } cases[] = {
      {true, true, "#BBBBBB", "rule b"},
      {true, false, "#AAAAAA", "own"},
      {false, true, "#BBBBBB", "rule b"},
      {false, false, "#111111", "own"},
  };
  for (const auto& c : cases) {
    MapResolver r;
    r.values["a"] = c.a;
    r.values["b"] = c.b;
    auto res = Resolve(s, r);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].Fg, c.fg) << c.a << c.b;
    EXPECT_EQ(res[0].Text, c.text) << c.a << c.b;
  }
  // An empty condition never holds.
  s.Widgets[0].Rules = {{"", "#CCCCCC", "", "x"}};
  EXPECT_EQ(Resolve(s, MapResolver{})[0].Text, "own");
}

TEST(Resolve, ColoursBordersAndBindings) {
  MapResolver r;
  r.values["weather.color"] = "#ff8800";
  r.values["cpu.load"] = 42;
  Widget w;
  w.Text = "CPU {{cpu.load}}%";
  // A lower-case colour from a binding comes back in upper case. An unknown binding leaves Bg
  // empty rather than keeping the braces text.
  w.Fg = "{{weather.color}}";
  w.Bg = "{{missing.color}}";
  w.BorderC = "#abc";
  Scene s = oneWidget(w);
  auto res = Resolve(s, r);
  EXPECT_EQ(res[0].Text, "CPU 42%");
  EXPECT_EQ(res[0].Fg, "#FF8800");
  EXPECT_EQ(res[0].Bg, "");
  EXPECT_EQ(res[0].BorderC, "");  // no border, no border colour
  // Once the widget has a border, the short form #abc expands to six upper-case digits.
  s.Widgets[0].Border = 2;
  EXPECT_EQ(Resolve(s, r)[0].BorderC, "#AABBCC");
  EXPECT_EQ(res[0].Image, "");
  EXPECT_FALSE(res[0].Live);
}

TEST(Resolve, PictureFunctionSeesPositionAndCell) {
  Scene s;
  s.Grid.Cols = {"*", "*"};
  Widget text, pic;
  text.Type = "text";
  pic.Type = "graphic";
  pic.Col = 1;
  s.Widgets = {text, pic};
  s.Normalize();
  std::vector<int> calls;
  // Only picture widgets reach the function. The text widget at position 0 is skipped, and the
  // graphic in the second of two equal star columns gets the cell starting at x 240, 240 wide and
  // 200 high.
  auto res = Resolve(s, MapResolver{}, [&](int i, const Rect& rect, const Widget& w) {
    calls.push_back(i);
    EXPECT_EQ(rect, (Rect{240, 0, 240, 200}));
    EXPECT_EQ(w.Type, "graphic");
    return std::make_pair(std::string("g1_42.png"), true);
  });
  EXPECT_EQ(calls, std::vector<int>{1});
  EXPECT_EQ(res[1].Image, "g1_42.png");
  EXPECT_TRUE(res[1].Live);
  EXPECT_EQ(res[0].Image, "");
  // Without a picture function no picture is named.
  EXPECT_EQ(Resolve(s, MapResolver{})[1].Image, "");
}

TEST(NormColor, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" #22d3ee ", "#22D3EE"},
      {"22d3ee", "#22D3EE"},
      {"#abc", "#AABBCC"},
      {"red", ""},
      {"#22D3EE80", ""},
      {"#22D3E", ""},
      {"", ""},
      {"#xyz", ""},
      {"#a\xC3\xA9", ""},
      {"abc", ""},
      {"##abcdef", ""},
  };
  // Blanks are trimmed and a missing hash is added, but only three or six hex digits count. Alpha,
  // five digits, colour names and a doubled hash all give empty.
  for (const auto& c : cases) EXPECT_EQ(normColor(c.in), c.want) << c.in;
}

TEST(PadText, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Caf\xC3\xA9 \xE2\x80\x94 5 \xC2\xB0"
       "C",
       "Cafe - 5 C"},
      {"na\xC3\xAFve\xE2\x80\xA6", "naive.."},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "Lodz"},
      {"plain\nascii\t{sym}", "plain\nascii\t{sym}"},
      {"a\xF0\x9F\x98\x80"
       "b\xE4\xB8\xAD"
       "c",
       "abc"},
      {"\xC3\x9F \xC3\x86 \xC2\xA9 \xE2\x84\xA2 \xE2\x86\x92", "ss AE (c) TM ->"},
      {"bad\xFF\xC3"
       "byte",
       "badbyte"},
  };
  // ASCII passes through unchanged, line feeds, tabs and braces included. Other characters are
  // transliterated or dropped, and so are bytes that do not form valid UTF-8.
  for (const auto& c : cases) EXPECT_EQ(padText(c.in), c.want) << c.in;
}

TEST(BarBox, Table) {
  // A 100 x 40 canvas box.
  struct Case {
    const char* dir;
    int64_t thick;
    std::optional<double> value;
    Rect want;
  } cases[] = {
      {"right", 12, 0.5, {0, 14, 51, 12}},      {"rest", 12, 0.5, {54, 14, 46, 12}},
      {"right", 12, 0, {0, 14, 3, 12}},         {"right", 12, 2, {0, 14, 99, 12}},
      {"right", 40, 0.5, {0, 0, 51, 40}},       {"", 12, 0.5, {0, 19, 100, 21}},
      {"up", 0, std::nullopt, {0, 37, 100, 3}},
  };
  // The bar is centred across its thickness: (40 - 12) / 2 = 14. A half value fills 51 of 100, a
  // multiple of 3; zero still fills 3, and a value of 2 stops at 99. "rest" starts 3 pixels past
  // the fill and runs to the edge. An empty direction fills upward over the full width, 21 of 40
  // rows, and an unset value fills the bottom 3.
  for (const auto& c : cases) {
    Scene s;
    s.Layout = "canvas";
    Widget w;
    w.Type = "bar";
    w.W = 100;
    w.H = 40;
    w.Dir = c.dir;
    w.Thick = c.thick;
    w.Fill = "v";
    s.Widgets = {w};
    s.Normalize();
    MapResolver r;
    if (c.value) r.values["v"] = *c.value;
    auto res = Resolve(s, r);
    EXPECT_EQ(res[0].Sub, c.want) << c.dir << " " << c.value.value_or(-1);
    EXPECT_EQ(res[0].Text, " ");
  }
  // Bars shorter than a step are not raised to 3: half of 2 pixels stays 2, and a zero length
  // still yields 1.
  EXPECT_EQ(barPixels(2, 0.5), 2);
  EXPECT_EQ(barPixels(0, 0.5), 1);
}

TEST(LineBox, Pieces) {
  std::map<int64_t, double> points = {{0, 0.5}, {1, 1.0}};
  // Points without an entry read as 0, which puts piece 9 on the bottom row at 57.
  auto value = [&](int64_t k) { return points.count(k) ? points[k] : 0.0; };
  const int64_t W = 300, H = 60;
  // span 57, step 3: 0.5 sits at 30, 1 at the top, 0 at 57.
  EXPECT_EQ(lineBox("level", 0, 10, 3, 3, value, W, H), (Rect{0, 30, 29, 3}));
  // Piece 1 starts past piece 0's 29 pixels and the 3-pixel joint, at 32. The last piece runs to
  // the right edge: 272 + 28 = 300.
  EXPECT_EQ(lineBox("level", 1, 10, 3, 3, value, W, H), (Rect{32, 0, 27, 3}));
  EXPECT_EQ(lineBox("level", 9, 10, 3, 3, value, W, H), (Rect{272, 57, 28, 3}));
  // Joints exist only between pieces, so index 0 and index n give an empty box.
  EXPECT_EQ(lineBox("joint", 0, 10, 3, 3, value, W, H), Rect{});
  EXPECT_EQ(lineBox("joint", 10, 10, 3, 3, value, W, H), Rect{});
  // The joint before piece 1 sits at x 29. It reaches from the top (value 1) down to 30 + 3,
  // covering both levels.
  EXPECT_EQ(lineBox("joint", 1, 10, 3, 3, value, W, H), (Rect{29, 0, 3, 33}));
  // Defaults for thickness, step and point count.
  EXPECT_EQ(lineBox("level", 0, 0, 0, 0, value, W, H), (Rect{0, 30, 300, 3}));

  // Through Resolve: point k reads <bind>.<k>.
  Scene s;
  s.Layout = "canvas";
  Widget w;
  w.Type = "line";
  w.W = W;
  w.H = H;
  w.Line = LinePart{"joint", 1, 10, "net.h", 3, 3};
  s.Widgets = {w};
  s.Normalize();
  MapResolver r;
  r.values["net.h.0"] = 0.5;
  r.values["net.h.1"] = "1";
  // Point 1 holds the text "1", which still reads as the number 1, so the box matches the direct
  // call above.
  EXPECT_EQ(Resolve(s, r)[0].Sub, (Rect{29, 0, 3, 33}));
}

}  // namespace
}  // namespace vantorel::display
