/*
 * Checks the scene model on its own, with no files involved: track sizes, the defaults and limits
 * that Normalize applies, widget placement from CellRects, and the JSON encoding and parsing. Each
 * test builds a Scene, from JSON text or by hand, and compares the result with expected values.
 * Normalize is called before CellRects wherever clamped input is meant, except in
 * GridCellsAndSpans, which also shows what CellRects does with a span that was never normalised.
 */
#include "display/scene.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vantorel::display {
namespace {

// A parse failure is reported through EXPECT_TRUE and an empty Scene is returned, so the calling
// test keeps running and its later checks fail on their own lines.
Scene parse(std::string_view text) {
  auto s = ParseScene(text);
  EXPECT_TRUE(s) << (s ? "" : s.error().What());
  return s ? *s : Scene{};
}

// Every widget is otherwise a default Widget, so only the layout and the mix of types decide how
// many widgets Normalize keeps.
Scene withWidgets(const std::string& layout, const std::vector<std::string>& types) {
  Scene s;
  s.Layout = layout;
  for (const auto& t : types) {
    Widget w;
    w.Type = t;
    s.Widgets.push_back(w);
  }
  return s;
}

TEST(NormTrack, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "*"},
      {"*", "*"},
      {"2.0*", "2*"},
      {"0.50*", "0.5*"},
      {"0.5*", "0.5*"},
      {"0*", "*"},
      {"-1*", "*"},
      {"nan*", "*"},
      {"inf*", "*"},
      {"1e400*", "*"},
      {"1e-7*", "0.0000001*"},
      {"100px", "100"},
      {"600", "480"},
      {" 40 ", "40"},
      {"0", "0"},
      {"007", "7"},
      {"+5", "5"},
      {"-5", "*"},
      {"abc", "*"},
      {"1.5", "*"},
      {"px", "*"},
      {"100 px", "*"},
      {"99999999999999999999", "*"},
  };
  // Weighted tracks are rewritten in their shortest form and pixel tracks lose "px" and leading
  // zeros. A pixel size above 480 is cut to 480. Anything else, including negative,
  // fractional-pixel, non-finite or overflowing input, becomes "*".
  for (const auto& c : cases) EXPECT_EQ(normTrack(c.in), c.want) << "track " << c.in;
}

TEST(Tracks, SharesAndFixedSizes) {
  struct Case {
    std::vector<std::string> tracks;
    int64_t total, gap, pad;
    std::vector<int64_t> want;
  } cases[] = {
      {{"*", "*", "*"}, 200, 0, 0, {66, 66, 68}},
      {{"40", "*", "*"}, 320, 6, 8, {40, 126, 126}},
      {{"300", "300"}, 480, 0, 0, {300, 300}},
      {{"2*", "*"}, 300, 0, 0, {200, 100}},
      {{"*", "100", "*"}, 480, 10, 20, {160, 100, 160}},
      {{"400", "*"}, 480, 40, 60, {400, 0}},
      {{}, 480, 0, 0, {}},
  };
  // Padding is taken from both ends and a gap from between each pair of tracks; fixed tracks come
  // off next, and stars share what is left. With 40,*,* over 320, gap 6 and pad 8: 320-16-12-40 =
  // 252, so each star gets 126. With three stars over 200, the last one takes the remainder, 68,
  // after 66 and 66. When fixed tracks already use up the space, as with 400,* over 480, a star
  // gets 0.
  for (const auto& c : cases) {
    EXPECT_EQ(Tracks(c.tracks, c.total, c.gap, c.pad), c.want) << c.tracks.size() << " tracks";
  }
}

TEST(Normalize, EmptyObjectGetsDefaults) {
  Scene s = parse("{}");
  s.Normalize();
  EXPECT_EQ(s.Layout, "grid");
  EXPECT_EQ(s.Name, "Untitled scene");
  EXPECT_EQ(s.Grid.Cols, std::vector<std::string>{"*"});
  EXPECT_EQ(s.Grid.Rows, std::vector<std::string>{"*"});
  EXPECT_EQ(s.Grid.Gap, 0);
  EXPECT_EQ(s.Grid.Pad, 0);
  EXPECT_TRUE(s.Widgets.empty());
  EXPECT_EQ(s.Refresh, 1);
  EXPECT_FALSE(s.LEDs);
}

TEST(Normalize, WidgetLimits) {
  struct Case {
    const char* name;
    Scene scene;
    size_t want;
  };
  std::vector<std::string> texts14(14, "text");
  auto bar14 = texts14;
  bar14[5] = "bar";
  std::vector<std::string> pic18(18, "text");
  pic18[0] = "image";
  // Fourteen texts are cut to 12, but a single bar lets all 14 stay. With a picture, 18 widgets
  // are cut to 16, and on a canvas 22 are cut to 20. The layout name is matched with case intact,
  // so "Canvas" is treated as a grid.
  std::vector<Case> cases = {
      {"14 texts", withWidgets("grid", texts14), 12},
      {"14 with a bar", withWidgets("grid", bar14), 14},
      {"18 with a picture", withWidgets("grid", pic18), 16},
      {"22 on a canvas", withWidgets("canvas", std::vector<std::string>(22, "text")), 20},
      {"Canvas is a grid", withWidgets("Canvas", std::vector<std::string>(14, "text")), 12},
  };
  for (auto& c : cases) {
    c.scene.Normalize();
    EXPECT_EQ(c.scene.Widgets.size(), c.want) << c.name;
  }
}

TEST(Normalize, WidgetFields) {
  Scene s = parse(R"({
    "grid": {"cols": ["*", "*"], "rows": ["*", "*", "*"], "gap": 50, "pad": -2},
    "widgets": [
      {"type": "text", "row": 5, "row_span": 3, "col": 1, "col_span": 2, "align": "center",
       "long_mode": "scroll_circular", "border": 25, "border_radius": -3},
      {"type": "graphic"},
      {"type": "line"},
      {"type": "Image"},
      {"type": "line", "line": {"kind": "level", "i": 0, "n": 4, "bind": "x"}}
    ],
    "refresh": -1,
    "leds": {"on": true, "keys": ["1","2","3","4","5","6","7","8","9","10","11","12","13","14"]}
  })");
  s.Normalize();
  EXPECT_EQ(s.Grid.Gap, 40);
  EXPECT_EQ(s.Grid.Pad, 0);
  const Widget& w = s.Widgets[0];
  // With three rows, row 5 is clamped to the last row, 2, and the span of 3 drops to 1. Column 1
  // of two columns can only span 1.
  EXPECT_EQ(w.Row, 2);
  EXPECT_EQ(w.RowSpan, 1);
  EXPECT_EQ(w.Col, 1);
  EXPECT_EQ(w.ColSpan, 1);
  EXPECT_EQ(w.Align, "CENTER");
  EXPECT_EQ(w.LongMode, "SCROLL_CIRCULAR");
  EXPECT_EQ(w.Border, 20);
  EXPECT_EQ(w.Radius, 0);
  ASSERT_TRUE(s.Widgets[1].Graphic);
  EXPECT_EQ(s.Widgets[1].Graphic->Kind, "gauge");
  EXPECT_EQ(s.Widgets[1].Graphic->Bind, "cpu.load");
  EXPECT_EQ(s.Widgets[1].Graphic->Label, "CPU");
  EXPECT_EQ(s.Widgets[1].Graphic->Unit, "%");
  // A "line" widget without a line part, and the type "Image" (letter case counts), both read as
  // text.
  EXPECT_EQ(s.Widgets[2].Type, "text");
  EXPECT_EQ(s.Widgets[3].Type, "text");
  EXPECT_EQ(s.Widgets[4].Type, "line");
  EXPECT_EQ(s.Refresh, 1);
  EXPECT_EQ(s.LEDs->Keys.size(), 12u);
  EXPECT_EQ(s.LEDs->Keys.back(), "12");
  EXPECT_TRUE(s.DrawsAsCanvas());
  EXPECT_TRUE(s.HasBars());
  EXPECT_TRUE(s.HasPictures());
  EXPECT_TRUE(isShape(s.Widgets[4]));
  EXPECT_FALSE(isPicture(s.Widgets[3]));
}

TEST(Normalize, CanvasBoxes) {
  struct Case {
    int64_t x, y, w, h;
    bool fullscreen;
    Rect want;
  } cases[] = {
      {470, 0, 160, 40, false, {470, 0, 10, 40}}, {0, 250, 100, 40, false, {0, 199, 100, 1}},
      {10, 10, 0, 0, false, {10, 10, 160, 40}},   {-5, 300, 50, 50, true, {0, 300, 50, 20}},
      {600, 10, 10, 10, true, {479, 10, 1, 10}},
  };
  // With fullscreen off the height is 200, with it on 320; the width is 480 either way. Boxes are
  // clipped to keep at least 1 pixel on screen, so x 600 becomes 479 with width 1. A box of 0 by 0
  // gets a size of 160 by 40.
  for (const auto& c : cases) {
    Scene s = withWidgets("canvas", {"text"});
    s.Fullscreen = c.fullscreen;
    s.Widgets[0].X = c.x;
    s.Widgets[0].Y = c.y;
    s.Widgets[0].W = c.w;
    s.Widgets[0].H = c.h;
    s.Normalize();
    const Widget& w = s.Widgets[0];
    EXPECT_EQ((Rect{w.X, w.Y, w.W, w.H}), c.want) << c.x << "," << c.y;
    EXPECT_EQ(s.CellRects()[0], c.want);
  }
}

TEST(CellRects, GridCellsAndSpans) {
  Scene s;
  s.Grid = {{"40", "*", "*"}, {"*", "*"}, 6, 8};
  s.Fullscreen = true;
  Widget a;
  a.Row = 0;
  a.Col = 0;
  Widget b;
  b.Row = 1;
  b.Col = 1;
  b.ColSpan = 2;
  Widget c;  // not normalised: a span past the last column is cut there
  c.Row = 0;
  c.Col = 2;
  c.ColSpan = 2;
  s.Widgets = {a, b, c};
  auto rects = s.CellRects();
  // Columns 40, 206, 206 over 480; rows 149, 149 over 320.
  EXPECT_EQ(rects[0], (Rect{8, 8, 40, 149}));
  // Widget b starts at x = 8+40+6 = 54 and y = 8+149+6 = 163, and its two columns span 206+6+206 =
  // 418.
  EXPECT_EQ(rects[1], (Rect{54, 163, 418, 149}));
  EXPECT_EQ(rects[2], (Rect{266, 8, 206, 149}));
  s.Normalize();
  EXPECT_EQ(s.Widgets[2].ColSpan, 1);
}

TEST(CellRects, OverflowingFixedTracksStayOnScreen) {
  Scene s = parse(R"({"grid": {"cols": ["300", "300", "*"], "rows": ["*"]},
    "widgets": [{"col": 0}, {"col": 1}, {"col": 2}]})");
  s.Normalize();
  auto rects = s.CellRects();
  // Fixed columns are not shrunk to fit; each is clipped at the right edge, 480. The second column
  // keeps only 180, and the star column starts at 480 with width 0.
  EXPECT_EQ(rects[0], (Rect{0, 0, 300, 200}));
  EXPECT_EQ(rects[1], (Rect{300, 0, 180, 200}));
  EXPECT_EQ(rects[2], (Rect{480, 0, 0, 200}));
}

TEST(SceneJSON, FileFormatAndRoundTrip) {
  Scene s;
  s.ID = "abc";
  s.Name = "CPU <hot> & cold";
  s.Layout = "grid";
  s.Grid = {{"*"}, {"*"}, 4, 8};
  Widget w;
  w.Type = "bar";
  w.Fill = "cpu.load";
  w.Dir = "right";
  w.Rules = {{"cpu.load > 80", "#F00", "", ""}};
  w.Line = LinePart{"joint", 1, 10, "net.h", 0, 0};
  s.Widgets = {w};
  s.LEDs = LEDs{};
  s.LEDs->Zones = {{{1, 2}, "#fff", "", 0}};
  s.Refresh = 0.5;
  const std::string want = R"({
  "id": "abc",
  "name": "CPU \u003chot\u003e \u0026 cold",
  "layout": "grid",
  "fullscreen": false,
  "grid": {
    "cols": [
      "*"
    ],
    "rows": [
      "*"
    ],
    "gap": 4,
    "pad": 8
  },
  "widgets": [
    {
      "type": "bar",
      "row": 0,
      "col": 0,
      "x": 0,
      "y": 0,
      "w": 0,
      "h": 0,
      "rules": [
        {
          "if": "cpu.load \u003e 80",
          "fg": "#F00"
        }
      ],
      "fill": "cpu.load",
      "dir": "right",
      "line": {
        "kind": "joint",
        "i": 1,
        "n": 10,
        "bind": "net.h"
      }
    }
  ],
  "leds": {
    "on": false,
    "keys": [],
    "zones": [
      {
        "keys": [
          1,
          2
        ],
        "color": "#fff"
      }
    ]
  },
  "refresh": 0.5
})";
  EXPECT_EQ(EncodeSceneFile(s), want);
  auto back = ParseScene(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(SceneJSON, ReadingRules) {
  // Keys match without regard to letter case; null leaves a field empty; null list entries
  // read as empty values.
  Scene s = parse(R"({"ID": "x1", "Name": null, "grid": {"COLS": ["*", null]},
    "widgets": [null, {"Type": "text", "ROW_SPAN": 2, "graphic": null}],
    "leds": {"on": true, "keys": null}})");
  EXPECT_EQ(s.ID, "x1");
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Grid.Cols, (std::vector<std::string>{"*", ""}));
  ASSERT_EQ(s.Widgets.size(), 2u);
  EXPECT_EQ(s.Widgets[0], Widget{});
  EXPECT_EQ(s.Widgets[1].RowSpan, 2);
  EXPECT_FALSE(s.Widgets[1].Graphic);
  EXPECT_TRUE(s.LEDs->Keys.empty());

  // Every error names the JSON path of the bad value, with the array index included, so each case
  // is matched by substring only.
  struct Bad {
    const char* json;
    const char* want;
  } bad[] = {
      {R"({"widgets": [{}, {"row": 1.5}]})", "widgets[1].row: expected an integer"},
      {R"({"widgets": [{"graphic": {"max": "x"}}]})", "widgets[0].graphic.max"},
      {R"({"grid": {"gap": "4"}})", "grid.gap"},
      {R"({"leds": {"zones": [{"keys": [1, 2.5]}]}})", "leds.zones[0].keys[1]"},
      {R"({"widgets": {}})", "widgets"},
      {R"({"name": )", "unexpected end of JSON input"},
  };
  for (const auto& b : bad) {
    auto r = ParseScene(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().What().find(b.want), std::string::npos) << r.error().What();
  }
}

}  // namespace
}  // namespace vantorel::display
