/*
 * Tests that check the pad commands byte for byte, and that splitting, cutting and failing happen
 * at exactly 2043 bytes. Fixed scenes go through Normalize and Resolve, or use hand-built
 * resolutions, and are compared with literal JSON strings. setFrames and UpdateFrames are also
 * called directly, the latter through a table of single changes. A seeded random run feeds odd
 * scenes through setup and update and checks that every frame stays within the limit, is valid
 * UTF-8 and parses as JSON.
 */
#include "display/grid_frames.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "base/json.h"
#include "base/text.h"
#include "data/testing/map_resolver.h"
#include "data/value.h"

namespace vantorel::display {
namespace {

using data::testing::MapResolver;

// Records a failure and returns no frames, so the calling test goes on and its comparison shows
// the difference.
std::vector<std::string> setup(const Scene& s, const std::vector<Resolved>& r,
                               std::string_view cmd = "start") {
  auto f = SetupFrames(s, r, cmd);
  EXPECT_TRUE(f) << (f ? "" : f.error().What());
  return f ? *f : std::vector<std::string>{};
}

Widget textWidget(std::string text) {
  Widget w;
  w.Type = "text";
  w.Text = std::move(text);
  return w;
}

Resolved textRes(std::string text) {
  Resolved r;
  r.Text = std::move(text);
  return r;
}

// The opening every update frame has with devUpdate's default cmd and layout.
const std::string kUpdateHead = R"({"cmd":"update","layout":"grid","set":[)";

// Covers a template text resolved from a value, colours and alignment made upper case, and a
// graphic that gets a picture becoming an image cell that keeps only its bg. It also covers an
// image widget without a picture becoming an empty text cell, and unreadable light colours written
// as null.
TEST(SetupFrames, OneFrameWithEveryKindOfWidget) {
  Scene s;
  s.Grid = {{"*", "*"}, {"*", "*"}, 4, 8};
  Widget title = textWidget("CPU {{cpu.load}}%");
  title.ColSpan = 2;
  title.Fg = "#22d3ee";
  title.Align = "center";
  title.LongMode = "dot";
  title.Border = 2;
  title.BorderC = "#abc";
  title.Radius = 6;
  Widget gauge;
  gauge.Type = "graphic";
  gauge.Row = 1;
  gauge.Bg = "#000000";
  gauge.Align = "LEFT";
  gauge.Border = 1;
  Widget photo;
  photo.Type = "image";
  photo.Row = 1;
  photo.Col = 1;
  photo.Fg = "#fff";
  s.Widgets = {title, gauge, photo};
  s.LEDs = LEDs{};
  s.LEDs->On = true;
  s.LEDs->Keys = {"#22d3ee", "bad", ""};
  s.Normalize();
  MapResolver values;
  values.values["cpu.load"] = 42;
  // The callback gives a picture name only to widget 1.
  auto res = Resolve(s, values, [](int i, const Rect&, const Widget&) {
    return std::make_pair(std::string(i == 1 ? "g1.png" : ""), false);
  });
  EXPECT_EQ(setup(s, res),
            std::vector<std::string>{
                R"({"cmd":"start","layout":"grid","fullscreen":false,)"
                R"("grid":{"cols":["*","*"],"rows":["*","*"],"gap":4,"pad":8},"widgets":[)"
                R"({"id":0,"type":"text","row":0,"col":0,"col_span":2,"text":"CPU 42%",)"
                R"("fg":"#22D3EE","align":"CENTER","long_mode":"DOT","border":2,)"
                R"("border-color":"#AABBCC","border-radius":6},)"
                R"({"id":1,"type":"image","row":1,"col":0,"image":"g1.png","bg":"#000000"},)"
                R"({"id":2,"type":"text","row":1,"col":1,"text":"","fg":"#FFFFFF"}],)"
                R"("leds":{"on":true,"keys":["#22D3EE",null,null]}})"});
}

// An empty scene still gets Normalize's one-by-one grid and a null widget list. A bar with no
// border shows as a single space, and <, & and > stay unescaped. Keys given to lights that are off
// are not written.
TEST(SetupFrames, EmptyScenesShapesLightsAndNoHTMLEscaping) {
  Scene empty;
  empty.Normalize();
  EXPECT_EQ(setup(empty, {}, "update"),
            std::vector<std::string>{
                R"({"cmd":"update","layout":"grid","fullscreen":false,)"
                R"("grid":{"cols":["*"],"rows":["*"],"gap":0,"pad":0},"widgets":null})"});

  Scene s;
  s.Fullscreen = true;
  Widget bar;
  bar.Type = "bar";
  bar.Bg = "#334155";
  bar.RowSpan = 1;
  bar.Border = 0;
  bar.BorderC = "#FFFFFF";  // no border: no border keys
  s.Widgets = {bar, textWidget("a < b & c > d")};
  s.LEDs = LEDs{};
  s.LEDs->Keys = {"#FFFFFF"};
  s.Normalize();
  auto res = Resolve(s, MapResolver{});
  EXPECT_EQ(setup(s, res),
            std::vector<std::string>{
                R"({"cmd":"start","layout":"grid","fullscreen":true,)"
                R"("grid":{"cols":["*"],"rows":["*"],"gap":0,"pad":0},"widgets":[)"
                R"({"id":0,"type":"text","row":0,"col":0,"text":" ","bg":"#334155"},)"
                R"({"id":1,"type":"text","row":0,"col":0,"text":"a < b & c > d"}],)"
                R"("leds":{"on":false}})"});
}

TEST(SetupFrames, SplitsAtTheLimit) {
  // Two texts around a picture; the first text is sized so the whole setup is `size` bytes.
  auto build = [](size_t size) {
    Scene s;
    Widget pic;
    pic.Type = "image";
    s.Widgets = {textWidget(""), pic, textWidget("tail")};
    s.Normalize();
    std::vector<Resolved> res = {textRes(""), Resolved{}, textRes("tail")};
    auto frames = SetupFrames(s, res, "start");
    res[0].Text = std::string(size - frames->at(0).size(), 'x');
    return std::make_pair(s, res);
  };
  auto [s43, r43] = build(2043);
  auto one = setup(s43, r43);
  // At exactly 2043 bytes the full setup is still one frame.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), 2043u);

  auto [s44, r44] = build(2044);
  auto split = setup(s44, r44);
  ASSERT_EQ(split.size(), 2u);
  // At 2044 the bare setup has no text keys, and the picture without an image is a plain text
  // cell.
  EXPECT_EQ(split[0],
            R"({"cmd":"start","layout":"grid","fullscreen":false,)"
            R"("grid":{"cols":["*"],"rows":["*"],"gap":0,"pad":0},"widgets":[)"
            R"({"id":0,"type":"text","row":0,"col":0},{"id":1,"type":"text","row":0,"col":0},)"
            R"({"id":2,"type":"text","row":0,"col":0}]})");
  // Updates carry only widgets 0 and 2, because the picture is skipped; both texts fit in one
  // frame.
  EXPECT_EQ(split[1],
            kUpdateHead + R"({"id":0,"text":")" + r44[0].Text + R"("},{"id":2,"text":"tail"}]})");
}

TEST(SetupFrames, LongTextIsCutToFitItsOwnFrame) {
  Scene s;
  s.Widgets = {textWidget("first"), textWidget("long"), textWidget("last")};
  s.Normalize();
  std::vector<Resolved> res = {textRes("first"), textRes(std::string(5000, 'x')), textRes("last")};
  // Expected frames: the bare setup; "first" alone, because the long text does not fit beside it;
  // the long text cut to fill a frame exactly; and "last", which does not fit after it.
  auto frames = setup(s, res);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], kUpdateHead + R"({"id":0,"text":"first"}]})");
  const std::string head = kUpdateHead + R"({"id":1,"text":")";
  const std::string tail = R"("}]})";
  // Single-byte characters let the cut land exactly on the limit.
  EXPECT_EQ(frames[2], head + std::string(2043 - head.size() - tail.size(), 'x') + tail);
  EXPECT_EQ(frames[3], kUpdateHead + R"({"id":2,"text":"last"}]})");
}

TEST(SetupFrames, LayoutTooBigFails) {
  Scene s;
  for (int i = 0; i < 12; ++i) {
    Widget w = textWidget("x");
    w.Align = std::string(200, 'l');
    s.Widgets.push_back(w);
  }
  s.Normalize();
  // Twelve 200-byte alignments make even the bare layout 3115 bytes, so the error reports that
  // size.
  auto r = SetupFrames(s, std::vector<Resolved>(12, textRes("x")), "start");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "scene layout is 3115 bytes; the pad accepts 2043. Remove widgets or styling");
}

TEST(SetFrames, PacksInOrderAndCutsWholeCharacters) {
  // No sets give no frames.
  EXPECT_TRUE(setFrames({})->empty());
  // 1,000 two-byte characters need a cut that never splits one.
  std::string e;
  // Each text is 2000 bytes, and e plus e is 4000, far over one frame.
  for (int i = 0; i < 1000; ++i) e += "\xC3\xA9";
  std::vector<devSet> sets(3);
  sets[0].ID = 0;
  sets[0].Text = "a";
  sets[1].ID = 1;
  sets[1].Text = e + e;
  sets[2].ID = 2;
  sets[2].Image = "p.png";
  auto frames = setFrames(sets);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[0], kUpdateHead + R"({"id":0,"text":"a"}]})");
  EXPECT_LE((*frames)[1].size(), kFrameLimit);
  // Dropping whole two-byte characters can leave one spare byte, so the cut frame is 2042 or 2043
  // bytes.
  EXPECT_GE((*frames)[1].size(), kFrameLimit - 1);
  EXPECT_TRUE(base::ValidUTF8((*frames)[1]));
  EXPECT_EQ((*frames)[2], kUpdateHead + R"({"id":2,"image":"p.png"}]})");

  // A picture name that cannot fit is refused rather than sent.
  std::vector<devSet> huge(1);
  // A picture name cannot be cut, so a 3000-byte one makes setFrames fail.
  huge[0].Image = std::string(3000, 'p');
  EXPECT_FALSE(setFrames(huge));
}

TEST(UpdateFrames, Table) {
  Scene grid;
  Widget pic;
  pic.Type = "image";
  Widget log = textWidget("");
  log.Log = true;
  grid.Widgets = {textWidget(""), log, pic};
  grid.Normalize();
  Scene canvas = grid;
  canvas.Layout = "canvas";

  const std::vector<Resolved> last = {textRes("a"), textRes("l"),
                                      Resolved{"", "", "", "", "a.png"}};
  // Copies last and applies one change, so each case differs from last in one field.
  auto with = [&](auto change) {
    auto next = last;
    change(next);
    return next;
  };
  struct Case {
    const char* name;
    const Scene* scene;
    std::vector<Resolved> next;
    bool inPlace;
    bool full;
    std::vector<std::string> frames;
  } cases[] = {
      {"identical", &grid, last, true, false, {}},
      {"text",
       &grid,
       with([](auto& n) { n[0].Text = "b"; }),
       true,
       false,
       {kUpdateHead + R"({"id":0,"text":"b"}]})"}},
      {"log text",
       &grid,
       with([](auto& n) { n[1].Text = "l2"; }),
       true,
       false,
       {kUpdateHead + R"({"id":1,"text":"l2","text_op":"append"}]})"}},
      {"two texts",
       &grid,
       with([](auto& n) {
         n[0].Text = "";
         n[1].Text = "x";
       }),
       true,
       false,
       {kUpdateHead + R"({"id":0,"text":""},{"id":1,"text":"x","text_op":"append"}]})"}},
      {"colour", &grid, with([](auto& n) { n[0].Fg = "#FFFFFF"; }), true, true, {}},
      {"border colour", &grid, with([](auto& n) { n[0].BorderC = "#FFFFFF"; }), true, true, {}},
      {"picture gone", &grid, with([](auto& n) { n[2].Image = ""; }), true, true, {}},
      {"picture",
       &grid,
       with([](auto& n) { n[2].Image = "b.png"; }),
       true,
       false,
       {kUpdateHead + R"({"id":2,"image":"b.png"}]})"}},
      {"picture, redraw", &grid, with([](auto& n) { n[2].Image = "b.png"; }), false, true, {}},
      {"length", &grid, with([](auto& n) { n.pop_back(); }), true, true, {}},
      {"canvas", &canvas, with([](auto& n) { n[0].Text = "b"; }), true, true, {}},
      {"canvas identical", &canvas, last, true, false, {}},
  };
  for (const auto& c : cases) {
    auto r = UpdateFrames(*c.scene, last, c.next, c.inPlace);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Full, c.full) << c.name;
    EXPECT_EQ(r->Frames, c.frames) << c.name;
  }
  // A picture that appears needs a new setup too.
  auto r = UpdateFrames(grid, with([](auto& n) { n[2].Image = ""; }), last, true);
  EXPECT_TRUE(r->Full);
}

TEST(CanvasFrames, PanelsPerWidget) {
  Scene s;
  s.Layout = "canvas";
  Widget text = textWidget("");
  text.X = 12;
  text.Y = 8;
  text.W = 150;
  text.H = 60;
  text.Fg = "#E2E8F0";
  text.Bg = "#0D1322";
  text.Align = "CENTER";
  text.LongMode = "WRAP";
  text.Border = 1;
  text.BorderC = "#0D1322";
  text.Radius = 10;
  Widget pic;
  pic.Type = "image";
  Widget shown = pic;
  shown.X = 200;
  Widget bar;
  bar.Type = "bar";
  bar.X = 100;
  bar.Y = 40;
  bar.W = 100;
  bar.H = 40;
  bar.Dir = "right";
  bar.Thick = 12;
  bar.Bg = "#22D3EE";
  s.Widgets = {text, pic, shown, bar};
  s.LEDs = LEDs{};
  s.Normalize();
  auto res = Resolve(s, MapResolver{}, [](int i, const Rect&, const Widget&) {
    return std::make_pair(std::string(i == 2 ? "p.png" : ""), false);
  });
  // The start panel has no layout key. The empty text panel shows a space, and the picture without
  // an image gives no frame. The bar moves to its sub-box at y 54, sized 3 by 12.
  EXPECT_EQ(setup(s, res, "update"),
            (std::vector<std::string>{
                R"({"cmd":"update","fullscreen":false,"clear_canvas":true,"leds":{"on":false}})",
                R"({"cmd":"update","x":12,"y":8,"w":150,"h":60,"text":" ","fg":"#E2E8F0",)"
                R"("bg":"#0D1322","align":"CENTER","long_mode":"WRAP","border":1,)"
                R"("border-color":"#0D1322","border-radius":10})",
                R"({"cmd":"update","x":200,"y":0,"w":160,"h":40,"image":"p.png"})",
                R"({"cmd":"update","x":100,"y":54,"w":3,"h":12,"text":" ","bg":"#22D3EE"})"}));
}

TEST(CanvasFrames, PanelOverTheLimitNamesTheWidget) {
  Scene s;
  s.Layout = "canvas";
  s.Widgets = {textWidget("a"), textWidget("b"), textWidget("c")};
  s.Normalize();
  std::vector<Resolved> res = {textRes("a"), textRes("b"), textRes("c")};
  // Frame 3 is the third widget's panel, counting the start panel as frame 0; it is measured with
  // a one-character text.
  const size_t oneChar = SetupFrames(s, res, "start")->at(3).size();
  // One character makes oneChar bytes, so 2043 minus oneChar plus 1 characters make exactly 2043
  // bytes, which passes; one more makes 2044 and fails, naming widget 3.
  res[2].Text = std::string(2043 - oneChar + 1, 'c');
  EXPECT_TRUE(SetupFrames(s, res, "start"));
  res[2].Text += "c";
  auto r = SetupFrames(s, res, "start");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "widget 3 is 2044 bytes; shorten its text");
}

// Random scenes through the whole road: no frame ever passes the limit, every frame is valid
// JSON and UTF-8, and split texts arrive for every text widget in widget order.
TEST(Frames, RandomScenesNeverExceedTheLimit) {
  // A fixed seed makes each round repeatable when it fails.
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // Pieces that need JSON escaping, multi-byte sequences, stray bytes and template markers, to
  // exercise encoding sizes and character-safe cuts.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "<&>",
                                           "\xC3\xA9",
                                           "\xE2\x80\xA6",
                                           "\xF0\x9F\x98\x80",
                                           "\x01",
                                           "\xFF",
                                           "{{v.0}}",
                                           "{{cpu.load|pct}}",
                                           "{refresh}"};
  auto text = [&](int maxLen) {
    std::string t;
    int n = pick(maxLen + 1);
    for (int i = 0; i < n; ++i) t += pieces[size_t(pick(int(pieces.size())))];
    return t;
  };
  const std::vector<std::string> types = {"text", "image", "graphic", "bar", "line", "odd"};
  const std::vector<std::string> colours = {"", "#abc", "#22D3EE", "red", "{{v.color}}", "zzz"};
  for (int round = 0; round < 300; ++round) {
    Scene s;
    s.Layout = pick(4) == 0 ? "canvas" : "grid";
    s.Fullscreen = pick(2);
    for (int i = 0, n = pick(5); i < n; ++i) s.Grid.Cols.push_back(std::to_string(pick(200)));
    for (int i = 0, n = pick(5); i < n; ++i) s.Grid.Rows.push_back(pick(2) ? "*" : "2*");
    s.Grid.Gap = pick(60);
    s.Grid.Pad = pick(80);
    // A third of the rounds allow texts of up to 2000 pieces, so splitting and cutting are
    // reached.
    const int big = pick(3) == 0 ? 2000 : 40;
    for (int i = 0, n = pick(24); i < n; ++i) {
      Widget w;
      w.Type = types[size_t(pick(int(types.size())))];
      // Rows, columns, sizes, borders and radii can be negative or out of range on purpose, so
      // Normalize and the frame code see bad input.
      w.Row = pick(10) - 1;
      w.Col = pick(10) - 1;
      w.RowSpan = pick(4);
      w.ColSpan = pick(4);
      w.X = pick(600) - 50;
      w.Y = pick(400) - 50;
      w.W = pick(600) - 50;
      w.H = pick(400) - 50;
      w.Text = text(big);
      w.Fg = colours[size_t(pick(int(colours.size())))];
      w.Bg = colours[size_t(pick(int(colours.size())))];
      w.BorderC = colours[size_t(pick(int(colours.size())))];
      w.Border = pick(30) - 5;
      w.Radius = pick(80) - 5;
      w.Align = pick(2) ? "center" : "";
      w.Log = pick(2);
      w.Fill = "v.0";
      w.Dir = pick(2) ? "right" : "rest";
      w.Thick = pick(20);
      if (pick(2))
        w.Line = LinePart{pick(2) ? "joint" : "level", pick(12) - 1, pick(12), "v", 3, 3};
      if (pick(3) == 0) w.Rules = {{"v.0 > 0.5", "#FFF", "", text(big)}};
      s.Widgets.push_back(w);
    }
    s.Normalize();
    MapResolver values;
    auto resolveWith = [&](double v) {
      values.values["v.0"] = v;
      values.values["v.color"] = v > 0.5 ? "#FF0000" : "nope";
      return Resolve(s, values, [&](int i, const Rect&, const Widget&) {
        return std::make_pair(pick(3)
                                  ? "p" + std::to_string(i) + "_" + std::to_string(pick(9)) + ".png"
                                  : std::string(),
                              false);
      });
    };
    auto first = resolveWith(0.2);
    // Every frame must stay within the limit, be valid UTF-8 and parse as JSON.
    auto check = [&](const std::vector<std::string>& frames) {
      for (const auto& f : frames) {
        ASSERT_LE(f.size(), kFrameLimit) << "round " << round;
        ASSERT_TRUE(base::ValidUTF8(f)) << "round " << round;
        ASSERT_TRUE(base::json::Parse(f)) << "round " << round;
      }
    };
    auto frames = SetupFrames(s, first, "start");
    if (frames) {
      check(*frames);
      // A split grid setup must send exactly one set for each non-picture widget, in widget order,
      // across all update frames.
      if (frames->size() > 1 && s.Layout == "grid") {
        std::vector<int64_t> ids, want;
        for (size_t f = 1; f < frames->size(); ++f) {
          auto doc = base::json::Parse((*frames)[f]);
          for (const auto& set : doc->Find("set")->AsArray()) {
            ids.push_back(set.Find("id")->AsInt());
          }
        }
        for (size_t i = 0; i < s.Widgets.size(); ++i) {
          if (!isPicture(s.Widgets[i])) want.push_back(int64_t(i));
        }
        EXPECT_EQ(ids, want) << "round " << round;
      }
    } else {
      const std::string& e = frames.error().What();
      // A setup may fail only for a too-long layout or a too-long widget or change.
      EXPECT_TRUE(e.rfind("scene layout is", 0) == 0 || e.rfind("widget ", 0) == 0) << e;
    }
    // Resolving at 0.9 flips the rule and the template colour, so updates see text, colour and
    // picture changes.
    auto next = resolveWith(0.9);
    for (bool inPlace : {true, false}) {
      auto upd = UpdateFrames(s, first, next, inPlace);
      ASSERT_TRUE(upd) << upd.error().What();
      // A result marked Full carries no frames.
      if (upd->Full) {
        EXPECT_TRUE(upd->Frames.empty());
      }
      check(upd->Frames);
    }
  }
}

}  // namespace
}  // namespace vantorel::display
