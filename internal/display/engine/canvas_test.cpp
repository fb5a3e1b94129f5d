/*
 * Tests for the canvas engine, run through EnginePeer against a fixture device that keeps every
 * payload it was sent. The payloads are reduced to short tags to compare what the pad received.
 * Each test draws a scene in full, drains the tags with fresh(), then pushes changed values and
 * checks the tags, the recorded stack, pushed, last_ and canvasTurn. Settings, the clock, the idle
 * hook and failing sends are set by hand to reach each wipe rule, per-push cap and error path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;

// One panel as a short tag: "start"/"clear", "img:<name>", "text:<text>", or for a blank panel
// "bar@x,y,w,h" (painted) or "cover@x,y,w,h" (background only).
std::string tag(const std::string& payload) {
  auto v = base::json::Parse(payload);
  if (!v) return "bad";
  // str gives an empty string for a missing or non-string field; num gives "?" for a missing one.
  auto str = [&](std::string_view k) {
    const base::json::Value* m = v->Find(k);
    return m != nullptr && m->IsString() ? m->AsString() : std::string();
  };
  auto num = [&](std::string_view k) {
    const base::json::Value* m = v->Find(k);
    return m != nullptr ? std::to_string(m->AsInt()) : std::string("?");
  };
  // A clear payload tags as start only when its cmd is start, as applyCanvas sends it; a wipe's
  // clear tags as clear.
  if (v->Find("clear_canvas") != nullptr) return str("cmd") == "start" ? "start" : "clear";
  if (!str("image").empty()) return "img:" + str("image");
  // A single space is the text of the bar helper's blank panels, so any other text, even an empty
  // one, tags as text.
  if (str("text") != " ") return "text:" + str("text");
  const std::string box = "@" + num("x") + "," + num("y") + "," + num("w") + "," + num("h");
  // Only the bar helper's colour marks a painted panel; any other background tags as a cover.
  return (str("bg") == "#22D3EE" ? "bar" : "cover") + box;
}

// Log lines while it lives.
class LogCapture {
 public:
  LogCapture()
      : id_(base::AddLogListener([this](std::string_view m) {
          std::lock_guard lk(mu_);
          lines_.emplace_back(m);
        })) {}
  ~LogCapture() { base::RemoveLogListener(id_); }
  bool Has(const std::string& line) {
    std::lock_guard lk(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  int Count(const std::string& prefix) {
    std::lock_guard lk(mu_);
    // rfind from position 0 can only match at the start, so this counts lines that begin with the
    // prefix.
    return int(std::count_if(lines_.begin(), lines_.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  uint64_t id_;
};

class Canvas : public EngineFixture {
 protected:
  void SetUp() override {
    Settings s = DefaultSettings();
    // Regular cleanup is the default here; flash-free tests switch the settings themselves.
    s.Cleanup = "regular";
    engine = make(s);
  }
  std::vector<std::string> tags() {
    std::vector<std::string> out;
    for (const auto& p : payloads()) out.push_back(tag(p));
    return out;
  }
  // Tags sent since the last call.
  std::vector<std::string> fresh() {
    std::vector<std::string> all = tags();
    // seen_ assumes the payload list only grows between calls.
    std::vector<std::string> out(all.begin() + std::ptrdiff_t(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  base::Status draw(const Scene& s, const std::vector<Resolved>& r) {
    return EnginePeer::drawCanvas(*engine, s, r);
  }
  base::Status push(const Scene& s, const std::vector<Resolved>& r) {
    return EnginePeer::pushCanvas(*engine, s, r);
  }
  size_t seen_ = 0;
};

Resolved text(std::string t) {
  Resolved r;
  r.Text = std::move(t);
  return r;
}
Resolved bar(Rect sub) {
  Resolved r;
  // A bar is a blank painted panel: a single-space text in the colour tag treats as a bar, placed
  // at sub inside its cell.
  r.Text = " ";
  r.Bg = "#22D3EE";
  r.Sub = sub;
  return r;
}
Resolved picture(std::string name) {
  Resolved r;
  r.Image = std::move(name);
  return r;
}

// n text widgets side by side in one row.
Scene texts(size_t n) {
  Scene s = testing::TextScene("t", std::vector<std::string>(n, "x"));
  // The background is set before Normalize, and each builder normalizes again after its edits.
  s.Background = "#000000";
  s.Normalize();
  return s;
}

// Widgets of the given types in one row, graphics of the given kinds.
Scene row(const std::vector<std::pair<std::string, std::string>>& kinds) {
  Scene s = texts(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    Widget& w = s.Widgets[i];
    w.Type = kinds[i].first;
    if (w.Type == "graphic") {
      gfx::Spec g;
      g.Kind = kinds[i].second;
      // "tiles" is a test-only kind. It becomes a spark with 3 tiles, which the engine lets past
      // the picture cap.
      if (g.Kind == "tiles") {
        g.Kind = "spark";
        g.Tiles = 3;
      }
      w.Graphic = g;
    }
  }
  s.Normalize();
  return s;
}

TEST_F(Canvas, BarMakesAGridSceneCanvasDrawn) {
  // A grid scene gets a bar in a fourth column. It draws as a canvas: one start payload and four
  // panels, all recorded. Showing a plain grid scene afterwards leaves canvas mode and sends a
  // grid layout.
  Scene s = testing::TextScene("bars", {"a", "b", "c"});
  Widget b;
  b.Type = "bar";
  b.Col = 3;
  s.Widgets.push_back(b);
  s.Grid.Cols.push_back("*");
  save(s);
  Scene plain = testing::TextScene("plain", {"a", "b", "c"});
  save(plain);

  show("bars");
  EXPECT_TRUE(EnginePeer::canvas(*engine));
  std::vector<std::string> got = fresh();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "start");
  EXPECT_EQ(EnginePeer::stack(*engine).size(), 4u);
  EXPECT_EQ(EnginePeer::pushed(*engine), 4);

  show("plain");
  EXPECT_FALSE(EnginePeer::canvas(*engine));
  got = fresh();
  ASSERT_FALSE(got.empty());
  EXPECT_NE(payloads().back().find("\"layout\":\"grid\""), std::string::npos);
}

TEST_F(Canvas, DrawOrder) {
  // A wide text, two narrow ones and a picture: largest first, ties by index, pictures last.
  Scene s = texts(4);
  // Columns 0 and 3 stretch while 1 and 2 are 60 wide. Text 3 therefore outranks texts 1 and 2,
  // and named picture 0 comes last.
  s.Grid.Cols = {"*", "60", "60", "*"};
  s.Widgets[0].Type = "image";
  s.Normalize();
  ASSERT_TRUE(draw(s, {picture("p.png"), text("a"), text("b"), text("c")}));
  EXPECT_EQ(fresh(), (std::vector<std::string>{"text:c", "text:a", "text:b", "img:p.png"}));

  // A picture without a name draws with the texts, by its own area.
  ASSERT_TRUE(draw(s, {picture(""), text("a"), text("b"), text("c")}));
  fresh();
  const std::vector<Rect> rects = EnginePeer::canvasRects(*engine, s);
  std::vector<int> want = {0, 1, 2, 3};
  // A stable sort by descending area keeps index order among equal areas, matching the engine's
  // tie rule.
  std::stable_sort(want.begin(), want.end(),
                   [&](int a, int b) { return rects[a].W * rects[a].H > rects[b].W * rects[b].H; });
  EXPECT_EQ(EnginePeer::stack(*engine), want);

  // Overlapping rectangles: index order.
  Scene over = s;
  over.Layout = "grid";
  // Moving widget 2 into column 1 makes it overlap widget 1, and the expected tags then follow
  // plain index order, picture first.
  over.Widgets[2].Col = 1;
  over.Normalize();
  ASSERT_TRUE(draw(over, {picture("p.png"), text("a"), text("b"), text("c")}));
  EXPECT_EQ(fresh(), (std::vector<std::string>{"img:p.png", "text:a", "text:b", "text:c"}));
}

TEST_F(Canvas, PicturesAreCentredInTheirCells) {
  Scene s = row({{"graphic", "gauge"}, {"text", ""}});
  const std::vector<Rect> cells = s.CellRects();
  const std::vector<Rect> rects = EnginePeer::canvasRects(*engine, s);
  const PicSize p = engine->Settings().pictureSize(cells[0], s.Widgets[0]);
  // Halving the spare width and height with integer division centres the picture, rounding down;
  // the text keeps its whole cell.
  EXPECT_EQ(rects[0], (Rect{cells[0].X + (cells[0].W - p.W) / 2,
                            cells[0].Y + (cells[0].H - p.H) / 2, p.W, p.H}));
  EXPECT_EQ(rects[1], cells[1]);
}

TEST_F(Canvas, PicturesPerPush) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> kinds;
    std::vector<size_t> firstPush;  // widgets sent by the first push
  };
  // The caps apply as follows. Two ordinary pictures hit the cap of 1, so only widget 0 goes.
  // Digits and tiled sparks pass the cap. Three segments hit the cap of 2. Texts are never capped,
  // so the image after two texts still fits in the first push.
  const std::vector<Case> cases = {
      {"two ordinary pictures take two pushes", {{"image", ""}, {"graphic", "gauge"}}, {0}},
      {"two digits go together", {{"graphic", "digit"}, {"graphic", "digit"}}, {0, 1}},
      {"tiled sparks go together", {{"graphic", "tiles"}, {"graphic", "tiles"}}, {0, 1}},
      {"two segments of three",
       {{"graphic", "segment"}, {"graphic", "segment"}, {"graphic", "segment"}},
       {0, 1}},
      {"texts are not limited", {{"text", ""}, {"text", ""}, {"image", ""}}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s = row(c.kinds);
    std::vector<Resolved> a, b;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      const bool pic = c.kinds[i].first != "text";
      a.push_back(pic ? picture("a" + std::to_string(i) + ".png") : text("a" + std::to_string(i)));
      b.push_back(pic ? picture("b" + std::to_string(i) + ".png") : text("b" + std::to_string(i)));
    }
    // Turn 0 puts widget 0 first, so firstPush lists what the caps allow in index order. The
    // second push starts at widget 1 and sends the rest; the third finds nothing changed.
    EnginePeer::canvasTurn(*engine) = 0;
    ASSERT_TRUE(draw(s, a));
    fresh();
    ASSERT_TRUE(push(s, b));
    std::vector<std::string> want;
    for (size_t i : c.firstPush) {
      want.push_back(c.kinds[i].first == "text" ? "text:b" + std::to_string(i)
                                                : "img:b" + std::to_string(i) + ".png");
    }
    EXPECT_EQ(fresh(), want);
    EXPECT_EQ(EnginePeer::canvasTurn(*engine), 1);
    // The rest follows with the next push.
    ASSERT_TRUE(push(s, b));
    EXPECT_EQ(fresh().size(), c.kinds.size() - c.firstPush.size());
    ASSERT_TRUE(push(s, b));
    EXPECT_TRUE(fresh().empty());
  }
}

TEST_F(Canvas, FlashFreeCoversAnOldPictureInTheSameBatch) {
  Settings set = engine->Settings();
  set.Cleanup = "flashfree";
  EnginePeer::setSettingsLocked(*engine, set);
  Scene s = row({{"image", ""}, {"image", ""}});
  const std::vector<Rect> rects = EnginePeer::canvasRects(*engine, s);
  // Widget 1 has no image name, so it draws with the texts and the named picture 0 draws last. The
  // stack is 1 then 0, and the push adds the cover and the panel, both as 0.
  ASSERT_TRUE(draw(s, {picture("a.png"), picture("")}));
  dev.Clear();
  ASSERT_TRUE(push(s, {picture("b.png"), picture("")}));
  const auto calls = dev.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "batch");
  ASSERT_EQ(calls[0].payloads.size(), 2u);
  EXPECT_EQ(calls[0].payloads[0], CanvasCover(s, 0, rects[0]));
  EXPECT_EQ(tag(calls[0].payloads[1]), "img:b.png");
  EXPECT_EQ(EnginePeer::stack(*engine), (std::vector<int>{1, 0, 0, 0}));
  // A picture that had none before goes alone.
  dev.Clear();
  // Widget 0 is unchanged, and widget 1 gets its first image, so it goes without a cover. Its
  // one-frame batch reaches the device as a single cus call.
  ASSERT_TRUE(push(s, {picture("b.png"), picture("c.png")}));
  ASSERT_EQ(dev.Calls().size(), 1u);
  EXPECT_EQ(dev.Calls()[0].kind, "cus");
}

TEST_F(Canvas, ShrinkingBarIsCoveredAndOverlappingShapesRedrawn) {
  // Two bars in one cell (both span it), a third bar elsewhere and a text.
  Scene s = texts(3);
  s.Widgets[0].Type = "bar";
  s.Widgets[1].Type = "bar";
  s.Widgets[1].Col = 0;
  s.Widgets[2].Type = "bar";
  s.Widgets[2].Col = 2;
  Widget t;
  t.Type = "text";
  t.Col = 1;
  s.Widgets.push_back(t);
  s.Normalize();
  // Bars 0 and 1 share cell 0: bar 1's box {0,5,40,10} overlaps bar 0's box {0,0,100,10}. Bar 2
  // sits in column 2, apart from both.
  const Rect cell = s.CellRects()[0];
  std::vector<Resolved> a = {bar({0, 0, 100, 10}), bar({0, 5, 40, 10}), bar({0, 0, 50, 10}),
                             text("t")};
  ASSERT_TRUE(draw(s, a));
  fresh();

  // Bar 0 shrinks: its old box is covered, then bar 0 and bar 1 (under the cover) are redrawn.
  std::vector<Resolved> b = a;
  // Going from width 100 to 60 leaves 40 of the old box outside the new one. A cover goes first,
  // then bar 0, then bar 1 under it; bar 2 lies outside the cover.
  b[0] = bar({0, 0, 60, 10});
  ASSERT_TRUE(push(s, b));
  auto box = [](const Rect& c, int64_t x, int64_t y, int64_t w, int64_t h) {
    return "@" + std::to_string(c.X + x) + "," + std::to_string(c.Y + y) + "," + std::to_string(w) +
           "," + std::to_string(h);
  };
  EXPECT_EQ(fresh(), (std::vector<std::string>{"cover" + box(cell, 0, 0, 100, 10),
                                               "bar" + box(cell, 0, 0, 60, 10),
                                               "bar" + box(cell, 0, 5, 40, 10)}));
  EXPECT_EQ(EnginePeer::last(*engine)[0], b[0]);

  // Growing needs no cover; the bar far away is untouched.
  std::vector<Resolved> c = b;
  // Going from 60 to 90 leaves nothing outside, so there is no cover and no neighbour redraw.
  c[0] = bar({0, 0, 90, 10});
  ASSERT_TRUE(push(s, c));
  EXPECT_EQ(fresh(), (std::vector<std::string>{"bar" + box(cell, 0, 0, 90, 10)}));
}

TEST_F(Canvas, KeepAlivesGoOutBeforeEachNewFrame) {
  // Widget 0 never changes; widget 1 changes on every push. Before the pad would lose panel 0,
  // the engine sends it again from its last value.
  Scene s = texts(2);
  ASSERT_TRUE(draw(s, {text("still"), text("v0")}));
  fresh();
  std::vector<std::string> sent;
  // Each push sends one panel for widget 1, plus a resend of widget 0 when a keep-alive is due.
  for (int k = 1; k <= 18; ++k) {
    ASSERT_TRUE(push(s, {text("still"), text("v" + std::to_string(k))}));
    for (const auto& t : fresh()) sent.push_back(t);
  }
  // 2 drawn + 16 pushed fill the 18; the 17th push would drop panel 0.
  ASSERT_EQ(sent.size(), 19u);
  // Eighteen new values plus one resend of "still" make 19 panels. The resend goes right before
  // v17, and pushed ends at 2 drawn plus 19, which is 21. Afterwards the stack holds panel 0 only
  // once.
  EXPECT_EQ(sent[16], "text:still");
  EXPECT_EQ(sent[17], "text:v17");
  const std::vector<int> st = EnginePeer::stack(*engine);
  EXPECT_EQ(std::count(st.begin(), st.end(), 0), 1);
  EXPECT_EQ(EnginePeer::pushed(*engine), 21);
}

TEST_F(Canvas, RegularWipes) {
  struct Case {
    int64_t pushed;
    base::Duration since;
    bool wipe;
  };
  // With 20 kept: 100 pushed is 80 deleted, a count wipe even after 1 s. 25 pushed is 5 deleted,
  // which wipes at 40 s but not at 39 s. 20 pushed deletes none, so even 10 min does not wipe. 21
  // pushed deletes one, enough at 40 s.
  const std::vector<Case> cases = {
      {100, 1s, true}, {25, 39s, false}, {25, 40s, true}, {20, 10min, false}, {21, 40s, true},
  };
  Scene s = texts(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pushed) + " panels");
    // Each case draws first, which resets pushed and the full-draw time. It then overrides the
    // count and advances the clock.
    ASSERT_TRUE(draw(s, {text("a"), text("b")}));
    EnginePeer::pushed(*engine) = c.pushed;
    clock.Advance(c.since);
    fresh();
    ASSERT_TRUE(push(s, {text("a"), text("c")}));
    const std::vector<std::string> got = fresh();
    if (c.wipe) {
      // A wipe clears and redraws both widgets, which leaves pushed at 2.
      EXPECT_EQ(got, (std::vector<std::string>{"clear", "text:a", "text:c"}));
      EXPECT_EQ(EnginePeer::pushed(*engine), 2);
    } else {
      EXPECT_EQ(got, (std::vector<std::string>{"text:c"}));
    }
  }
}

TEST_F(Canvas, FlashFreeWipesOnlyWhenNobodyIsThere) {
  Settings set = engine->Settings();
  set.Cleanup = "flashfree";
  EnginePeer::setSettingsLocked(*engine, set);
  base::Duration idle = 3min;
  struct Case {
    std::string name;
    bool hook;
    int64_t pushed;
    base::Duration since;
    base::Duration idle;
    bool wipe;
  };
  // 220 pushed is exactly 200 deleted, and 219 is one short. 299 s and 179 s each fall one second
  // short of 300 s and 180 s. The last case has 100 deleted after 10 min, which would wipe in
  // regular mode but not here.
  const std::vector<Case> cases = {
      {"all met", true, 220, 5min, 3min, true},
      {"no idle source", false, 220, 5min, 3min, false},
      {"too few deleted", true, 219, 5min, 3min, false},
      {"too soon", true, 220, 299s, 3min, false},
      {"user active", true, 220, 5min, 179s, false},
      {"regular numbers do not apply", true, 120, 10min, 3min, false},
  };
  Scene s = texts(2);
  LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // idle is captured by reference, so the hook reports the value set on the next line whenever
    // push calls it.
    engine->IdleFor = c.hook ? std::function<base::Duration()>([&] { return idle; }) : nullptr;
    idle = c.idle;
    ASSERT_TRUE(draw(s, {text("a"), text("b")}));
    EnginePeer::pushed(*engine) = c.pushed;
    clock.Advance(c.since);
    fresh();
    ASSERT_TRUE(push(s, {text("a"), text("c")}));
    EXPECT_EQ(fresh().front() == "clear", c.wipe);
  }
  // Only the all-met case wipes, so the idle line appears once: 3 min shows as 3m0s, and 220
  // pushed minus 20 kept gives 200 deleted.
  EXPECT_EQ(logs.Count("display: nobody has used the PC for"), 1);
  EXPECT_TRUE(
      logs.Has("display: nobody has used the PC for 3m0s: cleaning up the pad's screen "
               "(200 panels deleted since the last clean-up)"));
}

TEST_F(Canvas, WidgetCountChangeStartsOver) {
  Scene s = texts(2);
  ASSERT_TRUE(draw(s, {text("a"), text("b")}));
  Scene more = texts(3);
  fresh();
  // Three values against two recorded force a restart: a start payload plus three panels, with
  // pushed counting only those three.
  ASSERT_TRUE(push(more, {text("a"), text("b"), text("c")}));
  const std::vector<std::string> got = fresh();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "start");
  EXPECT_EQ(EnginePeer::pushed(*engine), 3);
}

TEST_F(Canvas, FailedSendMidPushLeavesConsistentRecords) {
  struct Case {
    std::string name;
    bool shapes;
  };
  // Texts exercise the main loop and bars exercise pushShapes. The bars only grow from width 10 to
  // 20, so no covers are sent.
  for (const Case& c : {Case{"texts", false}, Case{"shapes", true}}) {
    SCOPED_TRACE(c.name);
    Scene s = texts(3);
    std::vector<Resolved> a = {text("a"), text("b"), text("c")};
    std::vector<Resolved> b = {text("A"), text("B"), text("C")};
    if (c.shapes) {
      for (auto& w : s.Widgets) w.Type = "bar";
      s.Normalize();
      a = {bar({0, 0, 10, 5}), bar({0, 0, 10, 5}), bar({0, 0, 10, 5})};
      b = {bar({0, 0, 20, 5}), bar({0, 0, 20, 5}), bar({0, 0, 20, 5})};
    }
    EnginePeer::canvasTurn(*engine) = 0;
    ASSERT_TRUE(draw(s, a));
    fresh();
    // Widget 0's panel goes out, widget 1's fails.
    dev.FailSendsAfter(1, 1);
    EXPECT_FALSE(push(s, b));
    EXPECT_EQ(fresh().size(), 1u);
    // Only widget 0 is recorded, so last_ takes its new value, pushed goes from 3 to 4 and the
    // stack gains one more 0. The failed push leaves canvasTurn at 0.
    const std::vector<Resolved> want = {b[0], a[1], a[2]};
    EXPECT_EQ(EnginePeer::last(*engine), want);
    EXPECT_EQ(EnginePeer::pushed(*engine), 4);
    EXPECT_EQ(EnginePeer::stack(*engine), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(EnginePeer::canvasTurn(*engine), 0);
    // The next push sends only what is still missing.
    ASSERT_TRUE(push(s, b));
    EXPECT_EQ(fresh().size(), 2u);
    EXPECT_EQ(EnginePeer::last(*engine), b);
  }
}

}  // namespace
}  // namespace vantorel::display
