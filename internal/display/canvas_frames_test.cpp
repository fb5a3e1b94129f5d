/*
 * Tests the canvas frame builders against exact JSON strings, and the CanvasStack window and its
 * re-send planning. Most tests are tables of named cases run in a loop, with the name attached to
 * each failed expectation. Small helpers build Resolved values, typed widgets, runs of ids and
 * pre-filled stacks. The stack cases also check that KeepAliveFor leaves the stored panels as they
 * were.
 */
#include "display/canvas_frames.h"

#include <gtest/gtest.h>

#include <numeric>

#include "display/grid_frames.h"

namespace vantorel::display {
namespace {

// Arguments follow Resolved's order (text, fg, bg, image, sub, borderC); anything left out stays
// empty or zero.
Resolved res(std::string text, std::string fg = "", std::string bg = "", std::string image = "",
             Rect sub = {}, std::string borderC = "") {
  Resolved r;
  r.Text = std::move(text);
  r.Fg = std::move(fg);
  r.Bg = std::move(bg);
  r.Image = std::move(image);
  r.Sub = sub;
  r.BorderC = std::move(borderC);
  return r;
}

Widget widget(std::string type) {
  Widget w;
  w.Type = std::move(type);
  return w;
}

// Start and clear frames differ only in cmd and fullscreen, and clear_canvas is always true.
TEST(CanvasPanels, StartClearAndCover) {
  Scene s;
  EXPECT_EQ(CanvasStart(s, "start"), R"({"cmd":"start","fullscreen":false,"clear_canvas":true})");
  s.Fullscreen = true;
  EXPECT_EQ(CanvasClear(s), R"({"cmd":"update","fullscreen":true,"clear_canvas":true})");

  s.Fullscreen = false;
  s.Background = "#0d1322";
  s.Widgets = {widget("image")};
  // A cover uppercases the colour ("#0d1322" becomes "#0D1322") and always writes its text, border
  // and radius, even when they are zero.
  EXPECT_EQ(
      CanvasCover(s, 0, Rect{10, 20, 30, 40}),
      R"({"cmd":"update","fullscreen":false,"x":10,"y":20,"w":30,"h":40,"text":" ","bg":"#0D1322","border":0,"border-radius":0})");
  // Every key is written, zeros included; a position outside the scene paints its background.
  EXPECT_EQ(
      CanvasCover(s, 7, Rect{}),
      R"({"cmd":"update","fullscreen":false,"x":0,"y":0,"w":0,"h":0,"text":" ","bg":"#0D1322","border":0,"border-radius":0})");
}

TEST(CanvasPanels, CoverColour) {
  // The graphic's Bg "#abc" comes out as "#AABBCC" in the bound-colour case.
  gfx::Spec g;
  g.Bg = "#abc";
  struct Case {
    const char* name;
    std::string sceneBg;
    Widget w;
    std::string want;
  } cases[] = {
      {"shape takes the scene's colour", "#112233",
       [] {
         Widget w = widget("bar");
         w.Bg = "#FF0000";
         return w;
       }(),
       "#112233"},
      {"shape on a scene without colour", "", widget("bar"), "#000000"},
      {"line piece is a shape", "#445566",
       [] {
         Widget w = widget("line");
         w.Line = LinePart{};
         w.Bg = "#FF0000";
         return w;
       }(),
       "#445566"},
      {"picture's own colour", "#112233",
       [] {
         Widget w = widget("image");
         w.Bg = "#123456";
         return w;
       }(),
       "#123456"},
      {"bound colour gives way to the graphic's", "#112233",
       [&] {
         // The lambda captures g by reference, so this widget carries the graphic whose colour
         // wins over the "{{x.color}}" binding.
         Widget w = widget("graphic");
         w.Bg = "{{x.color}}";
         w.Graphic = g;
         return w;
       }(),
       "#AABBCC"},
      {"colour that is not one", "#112233",
       [] {
         Widget w = widget("image");
         w.Bg = "red";
         return w;
       }(),
       "#000000"},
  };
  // Each case gets a fresh scene with only Background set, so nothing left over from an earlier
  // case changes the result.
  for (const auto& c : cases) {
    Scene s;
    s.Background = c.sceneBg;
    EXPECT_EQ(coverBg(s, c.w), c.want) << c.name;
  }
}

TEST(CanvasPanels, Panels) {
  Widget text = widget("text");
  text.Align = "CENTER";
  text.LongMode = "WRAP";
  text.Border = 2;
  text.BorderC = "#22d3ee";
  text.Radius = 6;
  Widget bordered = widget("text");
  bordered.Border = 1;
  bordered.BorderC = "{{c}}";
  Widget picture = widget("graphic");
  picture.Align = "LEFT";
  picture.Border = 3;
  Widget bar = widget("bar");
  const Resolved withText = res("Hi", "#E2E8F0", "#0D1322");
  // Text made only of white space comes out as a single space.
  const Resolved blank = res("  \t");
  const Resolved image = res("ignored", "#FFFFFF", "#000000", "g1.png");
  const Resolved noImage = res("CPU", "#FFFFFF");
  // The Sub rectangle moves a bar's panel: cell (100, 40) plus Sub (10, 4, 50, 12) gives x 110, y
  // 44, w 50, h 12.
  const Resolved fill = res(" ", "", "#22D3EE", "", Rect{10, 4, 50, 12});
  // A Sub width of 0 leaves the bar on its full cell.
  const Resolved flat = res(" ", "", "#22D3EE", "", Rect{10, 4, 0, 12});
  const Resolved borderC = res("b", "", "", "", Rect{}, "#ABCDEF");

  struct Case {
    const char* name;
    std::string sceneBg;
    bool fullscreen;
    Widget w;
    Rect at;
    Resolved r;
    std::string want;
  } cases[] = {
      {"text panel with border",
       "",
       true,
       text,
       {12, 8, 150, 60},
       withText,
       R"({"cmd":"update","fullscreen":true,"x":12,"y":8,"w":150,"h":60,"text":"Hi","fg":"#E2E8F0","bg":"#0D1322","align":"CENTER","long_mode":"WRAP","border":2,"border-color":"#22D3EE","border-radius":6})"},
      {"blank text and no colours",
       "",
       false,
       widget("text"),
       {0, 0, 0, 0},
       blank,
       R"({"cmd":"update","fullscreen":false,"x":0,"y":0,"w":0,"h":0,"text":" ","bg":"#000000"})"},
      {"scene background behind text",
       "#123",
       false,
       widget("text"),
       {1, 2, 3, 4},
       Resolved{},
       R"({"cmd":"update","fullscreen":false,"x":1,"y":2,"w":3,"h":4,"text":" ","bg":"#112233"})"},
      {"resolved border colour",
       "",
       false,
       bordered,
       {1, 2, 3, 4},
       borderC,
       R"({"cmd":"update","fullscreen":false,"x":1,"y":2,"w":3,"h":4,"text":"b","bg":"#000000","border":1,"border-color":"#ABCDEF"})"},
      {"bound border colour without a value",
       "",
       false,
       bordered,
       {1, 2, 3, 4},
       Resolved{},
       R"({"cmd":"update","fullscreen":false,"x":1,"y":2,"w":3,"h":4,"text":" ","bg":"#000000","border":1})"},
      {"picture",
       "#123",
       false,
       picture,
       {40, 30, 88, 88},
       image,
       R"({"cmd":"update","fullscreen":false,"x":40,"y":30,"w":88,"h":88,"image":"g1.png"})"},
      {"picture not ready shows its text",
       "",
       false,
       picture,
       {40, 30, 88, 88},
       noImage,
       R"({"cmd":"update","fullscreen":false,"x":40,"y":30,"w":88,"h":88,"text":"CPU","fg":"#FFFFFF","bg":"#000000","align":"LEFT","border":3})"},
      {"bar fills its box",
       "",
       false,
       bar,
       {100, 40, 200, 20},
       fill,
       R"({"cmd":"update","fullscreen":false,"x":110,"y":44,"w":50,"h":12,"text":" ","bg":"#22D3EE"})"},
      {"empty bar box keeps the cell",
       "",
       false,
       bar,
       {100, 40, 200, 20},
       flat,
       R"({"cmd":"update","fullscreen":false,"x":100,"y":40,"w":200,"h":20,"text":" ","bg":"#22D3EE"})"},
      {"text keeps its own box whatever Sub says",
       "",
       false,
       widget("text"),
       {5, 6, 7, 8},
       fill,
       R"({"cmd":"update","fullscreen":false,"x":5,"y":6,"w":7,"h":8,"text":" ","bg":"#22D3EE"})"},
  };
  for (const auto& c : cases) {
    Scene s;
    s.Background = c.sceneBg;
    s.Fullscreen = c.fullscreen;
    // The widget under test sits at position 1, behind a plain text widget, which is why the call
    // below passes i = 1.
    s.Widgets = {widget("text"), c.w};
    auto got = CanvasPanel(s, 1, c.at.X, c.at.Y, c.at.W, c.at.H, c.r);
    // On failure, the error text is printed to show why the panel was refused.
    ASSERT_TRUE(got) << c.name << ": " << got.error().What();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CanvasPanels, PanelLimitAndBadPosition) {
  Scene s;
  s.Widgets = {widget("text"), widget("text"), widget("text")};
  auto base = CanvasPanel(s, 2, 1, 2, 3, 4, res("x"));
  ASSERT_TRUE(base);
  // The base frame holds one 'x', so a text of fits bytes grows the frame to exactly kFrameLimit;
  // one byte more goes over it.
  const size_t fits = 1 + (kFrameLimit - base->size());
  auto at = CanvasPanel(s, 2, 1, 2, 3, 4, res(std::string(fits, 'x')));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), kFrameLimit);
  auto over = CanvasPanel(s, 2, 1, 2, 3, 4, res(std::string(fits + 1, 'x')));
  ASSERT_FALSE(over);
  // The refusal names the widget by its 1-based position (3 for i = 2) and the frame's size in
  // bytes.
  EXPECT_EQ(over.error().What(), "widget 3 is 2044 bytes; shorten its text");

  // -1 and 3 lie just outside a three-widget scene, one on each side.
  for (int i : {-1, 3}) {
    auto bad = CanvasPanel(s, i, 0, 0, 1, 1, Resolved{});
    ASSERT_FALSE(bad) << i;
    EXPECT_EQ(bad.error().What(), "no widget " + std::to_string(i + 1) + " in the scene");
  }
}

// The range is half open: ids(0, 18) gives 0 to 17.
std::vector<int> ids(int from, int to) {
  std::vector<int> v(size_t(to - from));
  std::iota(v.begin(), v.end(), from);
  return v;
}

// The stack is reset first, so after this it holds only the newest 18 ids of v.
void fill(CanvasStack& s, const std::vector<int>& v) {
  s.Reset();
  for (int id : v) s.Push(id);
}

TEST(CanvasStack, PushKeepsTheNewest18) {
  CanvasStack s;
  EXPECT_EQ(s.panels().size(), 0u);
  // Nineteen pushes drop the first id, 0.
  fill(s, ids(0, 19));
  EXPECT_EQ(s.panels(), ids(1, 19));
  // -1 stands for a panel of no widget; it takes a place in the window like any other id.
  s.Push(-1);
  EXPECT_EQ(s.panels().size(), 18u);
  EXPECT_EQ(s.panels().back(), -1);
  s.Reset();
  EXPECT_EQ(s.panels().size(), 0u);
}

TEST(CanvasStack, KeepAlive) {
  // In these cases, 17 entries plus 1 frame stay within 18, and ids of -1 are never chosen. In the
  // "newer copy" case the oldest id, 1, reappears further back and stays alive. When every id is
  // being sent, none is chosen.
  struct Case {
    const char* name;
    std::vector<int> stack;
    std::vector<int> send;
    int64_t n;
    std::vector<int> want;
  } cases[] = {
      {"empty stack", {}, {3}, 5, {}},
      {"room for the new frame", ids(0, 17), {5}, 1, {}},
      {"ten panels", ids(0, 10), {5}, 1, {}},
      {"full window re-sends up to the widget", ids(0, 18), {5}, 1, {0, 1, 2, 3, 4}},
      {"panels of no widget are never chosen", std::vector<int>(18, -1), {3}, 5, {}},
      {"a newer copy keeps the oldest panel alive",
       {1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
       {17},
       1,
       {}},
      {"every widget being sent", ids(0, 18), ids(0, 18), 18, {}},
  };
  for (const auto& c : cases) {
    CanvasStack s;
    fill(s, c.stack);
    const auto before = s.panels();
    EXPECT_EQ(s.KeepAliveFor(c.send, c.n), c.want) << c.name;
    // KeepAliveFor plans on a copy, so the stored stack must not move.
    EXPECT_EQ(s.panels(), before) << c.name << ": the stack itself is not changed";
  }
}

TEST(CanvasStack, CascadeStopsAtTheLimit) {
  // The window starts 5, 0, 1, 2, 3, 4, 6, ..., 17. With n = 2 the first two entries would leave;
  // 5 is being sent, so 0 is found. Because 5 is the oldest entry and has no other copy, 5 itself
  // is re-sent first.
  std::vector<int> swapped = {5, 0, 1, 2, 3, 4};
  for (int i = 6; i < 18; ++i) swapped.push_back(i);
  CanvasStack s;
  fill(s, swapped);
  // Each re-send pushes out another distinct id and the window stays full, so the cascade never
  // settles and stops at kMaxResends.
  auto got = s.KeepAlive(5, 2);
  ASSERT_EQ(got.size(), CanvasStack::kMaxResends);
  EXPECT_EQ(got.front(), 5) << "the oldest entry is the widget itself and has no other copy";
  EXPECT_EQ(std::vector<int>(got.begin() + 1, got.begin() + 6), (std::vector<int>{0, 1, 2, 3, 4}));

  // However many frames follow, the re-sends stay within the limit.
  fill(s, ids(0, 18));
  // With 99 not in the window, every entry is re-sendable and the window stays full, so every n of
  // 2 or more runs to the limit.
  for (int64_t n : {int64_t(2), int64_t(18), int64_t(1000), INT64_MAX}) {
    EXPECT_EQ(s.KeepAliveFor({99}, n).size(), CanvasStack::kMaxResends) << n;
  }
  // A negative n makes over negative, so nothing is re-sent.
  EXPECT_TRUE(s.KeepAliveFor({99}, INT64_MIN).empty());
}

}  // namespace
}  // namespace vantorel::display
