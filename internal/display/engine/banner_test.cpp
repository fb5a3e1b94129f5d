#include "display/engine/banner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "display/canvas_frames.h"
#include "display/grid_frames.h"
#include "display/testing/engine_fixture.h"
#include "testutil/eventually.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A card with the texts and seconds given.
Card cardOf(std::string app, std::string title = "", std::string body = "", double seconds = 0) {
  Card c;
  c.App = std::move(app);
  c.Title = std::move(title);
  c.Body = std::move(body);
  c.Seconds = seconds;
  return c;
}

// A member of a frame's JSON, as text ("" when missing).
std::string field(const std::string& frame, std::string_view key) {
  auto v = base::json::Parse(frame);
  if (!v) return "bad json";
  const base::json::Value* m = v->Find(key);
  if (m == nullptr) return "";
  if (m->IsString()) return m->AsString();
  return base::json::Encode(*m);
}

TEST(BannerColors, HexRGBAndCardColors) {
  struct Hex {
    double r, g, b;
    std::string want;
  } hexes[] = {
      {0, 0, 0, "#000000"},
      {1, 1, 1, "#FFFFFF"},
      {0.5, 0.5, 0.5, "#808080"},
      // Below 0, above 1 and NaN stay within the channel.
      {-0.5, 2, std::nan(""), "#00FF00"},
      // 0.5 / 255 rounds up to 1; just below it stays 0.
      {0.5 / 255, 0.49 / 255, 254.6 / 255, "#0100FF"},
  };
  for (const auto& h : hexes) EXPECT_EQ(hexRGB(h.r, h.g, h.b), h.want) << h.want;

  struct Colors {
    std::string card;
    bannerColors want;
  } cases[] = {
      {"#38BDF8", {"#122D43", "#60CAF9", "#B9D2E4"}},
      {"", {"#122D43", "#60CAF9", "#B9D2E4"}},
      {"not a colour", {"#122D43", "#60CAF9", "#B9D2E4"}},
      {"#FF0000", {"#320E1B", "#FF3333", "#D1BBC6"}},
      {" f00 ", {"#320E1B", "#FF3333", "#D1BBC6"}},
  };
  for (const auto& c : cases) {
    const bannerColors got = cardColors(c.card);
    EXPECT_EQ(got.tint, c.want.tint) << c.card;
    EXPECT_EQ(got.light, c.want.light) << c.card;
    EXPECT_EQ(got.body, c.want.body) << c.card;
  }
}

TEST(BannerPlace, FitBanner) {
  const Rect bottom{6, 214, 468, 100};
  const Rect top{6, 6, 468, 100};
  struct Case {
    std::string name;
    Rect box;
    std::vector<Rect> rects;
    Rect want;
  } cases[] = {
      {"nothing to cut", bottom, {}, bottom},
      {"grows up over a widget", bottom, {{10, 180, 100, 80}}, {6, 180, 468, 134}},
      {"a widget too tall keeps the box", bottom, {{10, 100, 100, 200}}, bottom},
      {"touching edges do not cut", bottom, {{10, 314, 100, 6}, {0, 150, 6, 100}}, bottom},
      {"empty boxes do not cut", bottom, {{10, 180, 0, 80}}, bottom},
      {"grows down from the top", top, {{200, 90, 50, 40}}, {6, 6, 468, 124}},
      // The first rectangle reaches the box only after the second has grown it.
      {"passes repeat", bottom, {{10, 170, 50, 25}, {100, 190, 50, 30}}, {6, 170, 468, 144}},
      {"growth stops at 150", bottom, {{10, 160, 50, 60}}, bottom},
      {"exactly 150", bottom, {{10, 164, 50, 60}}, {6, 164, 468, 150}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitBanner(c.box, c.rects), c.want) << c.name;
}

TEST(BannerPlace, BannerTop) {
  // A full-screen canvas of four cells; the types say where the pictures are.
  auto scene = [](std::vector<std::string> types) {
    Scene s;
    s.Layout = "grid";
    s.Fullscreen = true;
    s.Grid.Cols = {"*", "*"};
    s.Grid.Rows = {"*", "*"};
    for (size_t i = 0; i < types.size(); ++i) {
      Widget w;
      w.Type = types[i];
      w.Row = int64_t(i / 2);
      w.Col = int64_t(i % 2);
      s.Widgets.push_back(w);
    }
    s.Normalize();
    return s;
  };
  struct Case {
    std::string name;
    std::vector<std::string> types;  // upper left, upper right, lower left, lower right
    bool top;
  } cases[] = {
      {"two graphics up, one down", {"graphic", "graphic", "graphic", "text"}, false},
      {"no pictures", {"text", "text", "text", "bar"}, false},
      {"one picture up, two down", {"image", "text", "graphic", "image"}, true},
      {"equal counts go down", {"image", "text", "text", "graphic"}, false},
  };
  for (const auto& c : cases) {
    const Scene s = scene(c.types);
    EXPECT_EQ(bannerTop(s, s.CellRects()), c.top) << c.name;
  }
}

TEST(BannerPlace, BannerWidget) {
  auto text = [](int64_t row, int64_t col, int64_t colSpan = 1) {
    Widget w;
    w.Type = "text";
    w.Row = row;
    w.Col = col;
    w.ColSpan = colSpan;
    return w;
  };
  struct Case {
    std::string name;
    std::vector<std::string> cols, rows;
    std::vector<Widget> widgets;
    int64_t want;
  };
  Widget wideImage = text(0, 0);
  wideImage.Type = "image";
  const std::vector<Case> cases = {
      {"all narrower than 288", {"*", "*"}, {"*"}, {text(0, 0), text(0, 1)}, -1},
      {"the lowest", {"*"}, {"*", "*", "*"}, {text(0, 0), text(2, 0), text(1, 0)}, 1},
      {"only the wide one", {"300", "*"}, {"*"}, {text(0, 1), text(0, 0)}, 1},
      {"equal bottoms: the wider", {"300", "*"}, {"*", "*"}, {text(1, 0), text(1, 0, 2)}, 1},
      {"equal cells: the first", {"*"}, {"*"}, {text(0, 0), text(0, 0)}, 0},
      {"pictures do not count", {"*"}, {"*"}, {wideImage}, -1},
  };
  for (const auto& c : cases) {
    Scene s;
    s.Layout = "grid";
    s.Grid.Cols = c.cols;
    s.Grid.Rows = c.rows;
    s.Widgets = c.widgets;
    s.Normalize();
    EXPECT_EQ(bannerWidget(s), c.want) << c.name;
  }
}

TEST(BannerText, SecondsAndText) {
  struct Case {
    double in;
    base::Duration want;
  } cases[] = {
      {0, 7s},
      {-3, 7s},
      {std::nan(""), 7s},
      {2.5, 2500ms},
      {900, 900s},
      {1e300, 24h},
      {std::numeric_limits<double>::infinity(), 24h},
  };
  for (const auto& c : cases) EXPECT_EQ(bannerSeconds(c.in), c.want) << c.in;

  EXPECT_EQ(bannerText(cardOf("caf\xC3\xA9", "\xC3\x9Cn\xC3\xAF \xE2\x9C\x94 done", "a\n\nb  c")),
            "{bell} CAFE  ::  Uni done\na b c");
  // Cut to 30, 60 and 160 characters; the pad's font writes the ellipsis as two dots.
  const std::string got = bannerText(cardOf(repeat("a", 31), repeat("t", 61), repeat("b", 161)));
  EXPECT_EQ(got, "{bell} " + repeat("A", 29) + "..  ::  " + repeat("t", 59) + "..\n" +
                     repeat("b", 159) + "..");
}

TEST(BannerText, Frames) {
  Card c = cardOf("ci bot \xC3\xA9t\xC3\xA9", repeat("t", 81), "all green");
  auto got = bannerFrames(true, Rect{6, 214, 468, 100}, c);
  ASSERT_TRUE(got) << got.error().What();
  ASSERT_EQ(got->frames.size(), 3u);
  EXPECT_EQ(got->rect, (Rect{6, 214, 468, 100}));
  EXPECT_EQ(got->frames[0],
            R"({"cmd":"update","fullscreen":true,"x":6,"y":214,"w":468,"h":100,)"
            "\"text\":\"{bell}  CI BOT \xC3\x89T\xC3\x89\","
            R"("fg":"#60CAF9","bg":"#122D43","align":"LEFT","long_mode":"DOT","border":2,)"
            R"("border-color":"#38BDF8","border-radius":12})");
  EXPECT_EQ(got->frames[1], R"({"cmd":"update","fullscreen":true,"x":8,"y":244,"w":464,"h":24,)"
                            R"("text":")" +
                                repeat("t", 79) +
                                "\xE2\x80\xA6"
                                R"(","bg":"#122D43","align":"LEFT","long_mode":"DOT"})");
  EXPECT_EQ(got->frames[2], R"({"cmd":"update","fullscreen":true,"x":8,"y":269,"w":464,"h":42,)"
                            R"("text":"all green","fg":"#B9D2E4","bg":"#122D43","align":"LEFT",)"
                            R"("long_mode":"DOT"})");

  // Another colour paints the border and the tints; empty texts are a blank.
  Card red;
  red.Color = "#f00";
  got = bannerFrames(false, Rect{6, 6, 468, 120}, red);
  ASSERT_TRUE(got);
  EXPECT_EQ(field(got->frames[0], "border-color"), "#FF0000");
  EXPECT_EQ(field(got->frames[0], "fullscreen"), "false");
  EXPECT_EQ(field(got->frames[1], "text"), " ");
  EXPECT_EQ(field(got->frames[2], "h"), "62");
  EXPECT_EQ(field(got->frames[2], "fg"), "#D1BBC6");

  // The longest texts in the widest characters stay within the pad's frame limit.
  const std::string wide = "\xF0\x9D\x90\x80";  // a four-byte letter the pad's font may have
  got = bannerFrames(true, Rect{6, 214, 468, 100},
                     cardOf(repeat(wide, 50), repeat(wide, 90), repeat("\x01", 300)));
  ASSERT_TRUE(got);
  for (const auto& f : got->frames) EXPECT_LE(f.size(), kFrameLimit);
}

// --- on the engine ---

class Banner : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save(TextScene("wide", {"cpu"}));
    save(TextScene("narrow", {"a", "b"}));
    save(gauges());
    save(canvasLayout("board", true));
    values.SetMany("test", {{"a", data::Value("up")}, {"b", data::Value("one")}, {"c", 40}});
  }
  // An engine call's answer: ok when err is empty, else that refusal.
  static void expectAnswer(const base::Status& st, const std::string& err) {
    if (err.empty()) {
      ASSERT_TRUE(st) << st.error().What();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), err);
    }
  }
  // Canvas-drawn because of its bar: a text across the top half, a text and a bar below.
  static Scene gauges() {
    Scene s;
    s.ID = "gauges";
    s.Name = "Gauges";
    s.Layout = "grid";
    s.Fullscreen = true;
    s.Background = "#101010";
    s.Grid.Cols = {"*", "*"};
    s.Grid.Rows = {"*", "*"};
    Widget top;
    top.Type = "text";
    top.Text = "{{a}}";
    top.ColSpan = 2;
    Widget low;
    low.Type = "text";
    low.Row = 1;
    low.Text = "{{b}}";
    Widget bar;
    bar.Type = "bar";
    bar.Row = 1;
    bar.Col = 1;
    bar.Fill = "c";
    s.Widgets = {top, low, bar};
    return s;
  }
  // A canvas layout as the New canvas scene card makes it (one text 400 pixels wide near the
  // top), on the full screen or the strip, with a graphic at pic when it has a width.
  static Scene canvasLayout(std::string id, bool full, Rect pic = {}) {
    Scene s;
    s.ID = std::move(id);
    s.Name = s.ID;
    s.Layout = "canvas";
    s.Fullscreen = full;
    s.Background = "#0F172A";
    Widget hello;
    hello.Type = "text";
    hello.Text = "Hello {{a}}";
    hello.X = 40;
    hello.Y = 40;
    hello.W = 400;
    hello.H = 80;
    hello.Bg = "#1E293B";
    s.Widgets = {hello};
    if (pic.W > 0) {
      Widget g;
      g.Type = "graphic";
      g.X = pic.X;
      g.Y = pic.Y;
      g.W = pic.W;
      g.H = pic.H;
      s.Widgets.push_back(g);
    }
    return s;
  }
  // The banner's time is over: the wide text's own value is pushed again, on the same scene.
  void expectTextBack() {
    EXPECT_FALSE(banner().has_value());
    EXPECT_EQ(engine->Status().Notification, "");
    ASSERT_EQ(payloads().size(), 2u);
    EXPECT_NE(payloads()[1].find(R"({"id":0,"text":"cpu"})"), std::string::npos) << payloads()[1];
    EXPECT_EQ(mode().Kind, "scene");
  }
  // Starts a case on scene (idle when empty), the screen kept or not, with no return point.
  void from(const std::string& scene, bool kept) {
    keep(false);
    if (scene.empty()) {
      ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
    } else {
      show(scene);
    }
    keep(kept);
    EnginePeer::prevMode(*engine) = Mode{};
  }
  void keep(bool on) {
    Settings s = engine->Settings();
    s.Sticky = on;
    engine->SetSettings(s);
    EnginePeer::runJobs(*engine);
  }
  base::Status card(Card c) {
    return call([&] { return engine->ShowCard(c); });
  }
  std::optional<bannerState>& banner() { return EnginePeer::banner(*engine); }
  Mode mode() { return EnginePeer::mode(*engine); }
};

TEST_F(Banner, WhereACardGoes) {
  struct Case {
    std::string name;
    std::string scene;  // empty: idle
    bool kept, force;
    std::string mode;  // the mode after the card
    bool banner;
    bool sent;
  } cases[] = {
      {"wide text: banner", "wide", false, false, "scene", true, true},
      {"banners show while the screen is kept", "wide", true, false, "scene", true, true},
      {"canvas: banner", "gauges", false, false, "scene", true, true},
      {"canvas layout: banner", "board", false, false, "scene", true, true},
      {"canvas layout, kept: banner", "board", true, false, "scene", true, true},
      {"no room: card screen", "narrow", false, false, "notify", false, true},
      {"no room and kept: only the flash", "narrow", true, false, "scene", false, false},
      {"no room, kept, forced: card screen", "narrow", true, true, "notify", false, true},
      {"no scene: card screen", "", false, false, "notify", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(from(c.scene, c.kept));
    EnginePeer::leds(*engine).overlay.reset();
    dev.Clear();
    Card flashing = cardOf("ci", "Build");
    flashing.Flash = true;
    flashing.Force = c.force;
    ASSERT_TRUE(card(flashing));
    EXPECT_EQ(mode().Kind, c.mode);
    EXPECT_EQ(banner().has_value(), c.banner);
    EXPECT_EQ(!payloads().empty(), c.sent);
    if (c.banner) {
      EXPECT_EQ(EnginePeer::prevMode(*engine).Kind, "") << "no return point is kept";
    }
    EXPECT_EQ(engine->Status().Notification, c.sent ? "ci: Build" : "");
    EnginePeer::runJobs(*engine);
    ASSERT_TRUE(EnginePeer::leds(*engine).overlay.has_value());
    EXPECT_EQ(EnginePeer::leds(*engine).overlay->kind, "flash");
    // Back to a clean slate for the next case.
    ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
    EnginePeer::updateStatus(*engine, [](Status& s) { s.Notification.clear(); });
  }
}

// A message while the user keeps the screen rides over the scene as a card's banner would; it
// never takes the screen.
// The refusal where no banner can be drawn: what to do, in words a caller can quote.
const std::string kNoRoom =
    "the scene on the pad has no room for a banner: give it a text widget at least 288 pixels "
    "wide, or turn off 'Keep the screen' in Pad & settings so messages take the screen";

TEST_F(Banner, WhereAMessageGoes) {
  struct Case {
    std::string name;
    std::string scene;  // empty: idle
    bool kept, connected;
    std::string mode;  // the mode after the message
    bool banner, sent;
    std::string err;
  } cases[] = {
      {"kept over a wide text: banner", "wide", true, true, "scene", true, true, ""},
      {"kept over a canvas: banner", "gauges", true, true, "scene", true, true, ""},
      {"kept over a canvas layout: banner", "board", true, true, "scene", true, true, ""},
      {"kept, no room: refused", "narrow", true, true, "scene", false, false, kNoRoom},
      {"kept, pad unplugged", "wide", true, false, "scene", false, false, "pad not connected"},
      {"kept, canvas, pad unplugged", "gauges", true, false, "scene", false, false,
       "pad not connected"},
      {"not kept: message screen", "wide", false, true, "notify", false, true, ""},
      {"not kept, pad unplugged", "wide", false, false, "scene", false, false, "pad not connected"},
      {"idle is not kept: message screen", "", true, true, "notify", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(from(c.scene, c.kept));
    dev.SetConnected(c.connected);
    dev.Clear();
    base::Status st = call([&] { return engine->Notify("{ok} Build passed", "", "", 0, false); });
    ASSERT_NO_FATAL_FAILURE(expectAnswer(st, c.err));
    EXPECT_EQ(mode().Kind, c.mode);
    EXPECT_EQ(banner().has_value(), c.banner);
    EXPECT_EQ(!payloads().empty(), c.sent);
    if (c.banner) {
      EXPECT_EQ(EnginePeer::prevMode(*engine).Kind, "") << "no return point is kept";
      EXPECT_EQ(engine->Status().Notification, "Message: {ok} Build passed");
      EXPECT_EQ(banner()->until - clock.Mono(), 6s);
    }
    dev.SetConnected(true);
    ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
    EnginePeer::updateStatus(*engine, [](Status& s) { s.Notification.clear(); });
  }
}

// A message that comes while the kept scene is not on the pad yet (the first scene after a
// start, a scene switch, a redraw) waits for it and is then shown as it would be a moment
// later, within its own seconds; only a real refusal is one.
TEST_F(Banner, AMessageBeforeItsSceneIsDrawnWaitsForIt) {
  struct Case {
    std::string name;
    std::string from;                    // the scene on the pad before (idle when empty)
    std::function<void()> change;        // what makes the kept scene not drawn
    std::function<void()> whileWaiting;  // what happens before the next step
    std::string err;
    std::string mode;  // after the answer
    bool banner;
  } cases[] = {
      {"the first scene", "", [&] { ASSERT_TRUE(activate("wide")); }, [] {}, "", "scene", true},
      {"a switch to a grid", "gauges", [&] { ASSERT_TRUE(activate("wide")); }, [] {}, "", "scene",
       true},
      {"a switch to a canvas", "wide", [&] { ASSERT_TRUE(activate("gauges")); }, [] {}, "", "scene",
       true},
      {"the scene drawn again", "wide",
       [&] { ASSERT_TRUE(call([&] { return engine->ShowSceneAgain("wide"); })); }, [] {}, "",
       "scene", true},
      {"a switch to a canvas layout", "wide", [&] { ASSERT_TRUE(activate("board")); }, [] {}, "",
       "scene", true},
      {"no room once drawn", "wide", [&] { ASSERT_TRUE(activate("narrow")); }, [] {}, kNoRoom,
       "scene", false},
      {"unplugged meanwhile", "wide", [&] { ASSERT_TRUE(activate("gauges")); },
       [&] { dev.SetConnected(false); }, "pad not connected", "scene", false},
      {"the screen let go meanwhile", "wide", [&] { ASSERT_TRUE(activate("gauges")); },
       [&] { keep(false); }, "", "notify", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(from(c.from, true));
    ASSERT_NO_FATAL_FAILURE(c.change());
    ASSERT_FALSE(EnginePeer::applied(*engine));
    dev.Clear();
    const base::MonoTime sent = clock.Mono();
    auto answer = std::async(std::launch::async,
                             [&] { return engine->Notify("{ok} Build passed", "", "", 0, false); });
    ASSERT_TRUE(testutil::Eventually([&] { return EnginePeer::queue(*engine).Size() > 0; }));
    EnginePeer::runJobs(*engine);
    EXPECT_EQ(EnginePeer::heldMessages(*engine), 1u);
    EXPECT_FALSE(banner().has_value());
    c.whileWaiting();
    for (int i = 0; i < 10 && answer.wait_for(0s) != std::future_status::ready; ++i) {
      tick();
      // The answer comes from the step that drew the scene; let the caller take it.
      if (EnginePeer::heldMessages(*engine) == 0) answer.wait();
    }
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    const base::Status st = answer.get();
    ASSERT_NO_FATAL_FAILURE(expectAnswer(st, c.err));
    EXPECT_EQ(mode().Kind, c.mode);
    EXPECT_EQ(banner().has_value(), c.banner);
    if (c.banner) {
      // Over the scene's own frames, for the seconds counted from when the message came.
      const auto sentNow = payloads();
      const auto first = std::find_if(sentNow.begin(), sentNow.end(), [](const std::string& p) {
        return p.find("MESSAGE") != std::string::npos;
      });
      ASSERT_NE(first, sentNow.end());
      EXPECT_NE(first, sentNow.begin()) << "the scene goes up first";
      EXPECT_EQ(banner()->until, sent + 6s);
      EXPECT_EQ(engine->Status().Notification, "Message: {ok} Build passed");
    }
    EXPECT_EQ(EnginePeer::heldMessages(*engine), 0u);
    dev.SetConnected(true);
    ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
    EnginePeer::updateStatus(*engine, [](Status& s) { s.Notification.clear(); });
  }
}

// A message whose scene is not drawn within its seconds ends unseen and its caller hears so; a
// long one answers its caller no later than any call to the engine, then still goes up once its
// scene is drawn.
TEST_F(Banner, AHeldMessageEndsWithItsSeconds) {
  struct Case {
    double seconds;
    base::Duration answered;  // when the caller gets its answer
    bool ok;
    base::Duration drawnAfter;  // when the scene is drawn at last (0: never in the message's time)
  } cases[] = {
      {2, 2s, false, 0s},
      {600, Engine::kDoWait, true, 0s},
      {600, Engine::kDoWait, true, Engine::kDoWait + 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << " s, drawn after " << c.drawnAfter.count());
    ASSERT_NO_FATAL_FAILURE(from("wide", true));
    ASSERT_TRUE(activate("gauges"));
    // The scene's next try is far off.
    EnginePeer::retryAt(*engine) = clock.Mono() + 1h;
    const auto came = clock.Mono();
    auto answer = std::async(std::launch::async, [&] {
      return engine->Notify("{ok} Build passed", "", "", c.seconds, false);
    });
    ASSERT_TRUE(testutil::Eventually([&] { return EnginePeer::queue(*engine).Size() > 0; }));
    EnginePeer::runJobs(*engine);
    ASSERT_EQ(EnginePeer::heldMessages(*engine), 1u);
    run(c.answered - Engine::kStepEvery);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    tick();
    const base::Status st = answer.get();
    EXPECT_EQ(bool(st), c.ok) << (st ? "" : st.error().What());
    if (!c.ok) {
      EXPECT_EQ(st.error().What(),
                "the message's seconds ended before the screen under it was drawn");
    }
    EXPECT_FALSE(banner().has_value());
    EXPECT_EQ(EnginePeer::heldMessages(*engine), c.ok ? 1u : 0u);
    if (c.drawnAfter > 0s) {
      // The scene comes at last: the message goes up over it for the seconds it has left.
      run(came + c.drawnAfter - clock.Mono());
      EnginePeer::retryAt(*engine) = {};
      for (int i = 0; i < 20 && !banner().has_value(); ++i) tick();
      ASSERT_TRUE(banner().has_value());
      EXPECT_EQ(banner()->until, came + 600s);
    } else if (c.ok) {
      run(came + 600s - clock.Mono());
      EXPECT_EQ(EnginePeer::heldMessages(*engine), 0u) << "gone with its seconds";
      EXPECT_FALSE(banner().has_value());
    }
    EXPECT_EQ(mode().Kind, "scene");
    EnginePeer::retryAt(*engine) = {};
  }
}

TEST_F(Banner, KeptMessageShowsForItsSecondsThenTheSceneReturns) {
  show("wide");
  keep(true);
  struct Case {
    double seconds;
    base::Duration want;
  } cases[] = {{0, 6s}, {-1, 6s}, {2.5, 2500ms}, {1000, 600s}};
  for (const auto& c : cases) {
    ASSERT_TRUE(call([&] { return engine->Notify("hello", "", "", c.seconds, false); }));
    ASSERT_TRUE(banner().has_value());
    EXPECT_EQ(banner()->until - clock.Mono(), c.want) << c.seconds;
  }
  dev.Clear();
  ASSERT_TRUE(call([&] { return engine->Notify("{ok} Build passed", "", "", 3, false); }));
  ASSERT_EQ(payloads().size(), 1u) << "pushed at once";
  EXPECT_NE(payloads()[0].find(R"({"id":0,"text":"{bell} MESSAGE  ::  {ok} Build passed\n"})"),
            std::string::npos)
      << payloads()[0];
  run(3s - Engine::kStepEvery);
  EXPECT_TRUE(banner().has_value());
  tick();
  ASSERT_NO_FATAL_FAILURE(expectTextBack());
  EXPECT_EQ(mode().SceneID, "wide");
}

TEST_F(Banner, TextBannerReplacesTheWideTextForItsSeconds) {
  show("wide");
  dev.Clear();
  ASSERT_TRUE(card(cardOf("ci", "Build", "green", 3)));
  ASSERT_TRUE(banner().has_value());
  EXPECT_EQ(banner()->kind, "text");
  EXPECT_EQ(banner()->widget, 0);
  ASSERT_EQ(payloads().size(), 1u) << "pushed at once";
  EXPECT_NE(payloads()[0].find(R"({"id":0,"text":"{bell} CI  ::  Build\ngreen"})"),
            std::string::npos)
      << payloads()[0];

  // The banner rides on the pushes until its time is up; then the widget's own text returns.
  run(3s - Engine::kStepEvery);
  EXPECT_EQ(payloads().size(), 1u);
  EXPECT_EQ(engine->Status().Notification, "ci: Build");
  tick();
  ASSERT_NO_FATAL_FAILURE(expectTextBack());
}

TEST_F(Banner, SecondsBecomeASafeTimePoint) {
  struct Case {
    double seconds;
    base::Duration want;
  } cases[] = {
      {0, 7s},      {-3, 7s}, {std::nan(""), 7s},
      {900, 900s},  // the card screens' ceiling of 600 s is not a banner's
      {1e300, 24h},
  };
  show("wide");
  for (const auto& c : cases) {
    ASSERT_TRUE(card(cardOf("ci", "", "", c.seconds)));
    ASSERT_TRUE(banner().has_value());
    EXPECT_EQ(banner()->until - clock.Mono(), c.want) << c.seconds;
  }
  // 900 s is honoured on the clock too.
  ASSERT_TRUE(card(cardOf("ci", "", "", 900)));
  run(899s);
  EXPECT_TRUE(banner().has_value());
  run(1s);
  EXPECT_FALSE(banner().has_value());
}

TEST_F(Banner, CanvasBannerHoldsValuesAndRestoresWhatItCovered) {
  show("gauges");
  ASSERT_TRUE(EnginePeer::canvas(*engine));
  const Scene drawn = EnginePeer::drawScene(*engine);
  const int64_t pushedBefore = EnginePeer::pushed(*engine);
  dev.Clear();

  ASSERT_TRUE(card(cardOf("ci", "Build", "green")));
  EXPECT_EQ(mode().Kind, "scene");
  ASSERT_TRUE(banner().has_value());
  EXPECT_EQ(banner()->kind, "panels");
  // The lower half is 160 pixels tall, too tall to grow over: the box stays at the bottom.
  const Rect rect{6, 214, 468, 100};
  EXPECT_EQ(banner()->rect, rect);
  auto calls = dev.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "batch");
  auto want = bannerFrames(true, rect, cardOf("ci", "Build", "green"));
  ASSERT_TRUE(want);
  EXPECT_EQ(calls[0].payloads, want->frames);
  std::vector<int> stack = EnginePeer::stack(*engine);
  EXPECT_EQ(std::vector<int>(stack.end() - 3, stack.end()), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(EnginePeer::pushed(*engine), pushedBefore + 3);

  // A value changes under the banner: nothing is drawn while it shows.
  values.SetMany("test", {{"b", data::Value("two")}});
  EnginePeer::dirty(*engine) = true;
  dev.Clear();
  run(7s - Engine::kStepEvery);
  EXPECT_TRUE(payloads().empty());

  // The end: the box painted in the scene's background, then the covered widgets from the
  // values they showed, in one batch.
  tick();
  EXPECT_FALSE(banner().has_value());
  EXPECT_EQ(engine->Status().Notification, "");
  calls = dev.Calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].payloads.size(), 3u);
  EXPECT_EQ(calls[0].payloads[0], CanvasCover(drawn, -1, rect));
  EXPECT_EQ(field(calls[0].payloads[0], "bg"), "#101010");
  EXPECT_EQ(field(calls[0].payloads[1], "text"), "one");
  const std::vector<Rect> rects = EnginePeer::canvasRects(*engine, drawn);
  auto bar = CanvasPanel(drawn, 2, rects[2].X, rects[2].Y, rects[2].W, rects[2].H,
                         EnginePeer::last(*engine)[2]);
  ASSERT_TRUE(bar);
  EXPECT_EQ(calls[0].payloads[2], *bar);
  stack = EnginePeer::stack(*engine);
  EXPECT_EQ(std::vector<int>(stack.end() - 3, stack.end()), (std::vector<int>{-1, 1, 2}));

  // The held value follows with the next push.
  dev.Clear();
  run(2s);
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(field(payloads()[0], "text"), "two");
}

TEST_F(Banner, SecondCardKeepsTheBoxAndPanelsGoOutAlive) {
  show("gauges");
  ASSERT_TRUE(card(cardOf("one")));
  ASSERT_TRUE(banner().has_value());
  // Pretend the first banner sits higher; a second card replaces it in place.
  banner()->rect = Rect{6, 180, 468, 134};
  ASSERT_TRUE(card(cardOf("two", "", "", 20)));
  EXPECT_EQ(banner()->rect, (Rect{6, 180, 468, 134}));
  EXPECT_EQ(banner()->until - clock.Mono(), 20s);
  EXPECT_EQ(engine->Status().Notification, "two: ");

  // A full stack: the panels the banner would push out of the pad's memory go out again first.
  ASSERT_TRUE(call([&] { return engine->ShowSceneAgain("gauges"); }));
  tick();
  ASSERT_TRUE(EnginePeer::applied(*engine));
  std::vector<int> stack = EnginePeer::stack(*engine);
  ASSERT_EQ(stack.size(), 3u);
  // [top, low, bar, low, bar x 12]: three new panels would push the top text out.
  EnginePeer::recordPanel(*engine, 1);
  for (int i = 0; i < 12; ++i) EnginePeer::recordPanel(*engine, 2);
  dev.Clear();
  ASSERT_TRUE(card(cardOf("three")));
  const auto calls = dev.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "cus");
  EXPECT_EQ(field(calls[0].payloads[0], "text"), "up") << "the oldest panel, sent again";
  EXPECT_EQ(calls[1].kind, "batch");
  stack = EnginePeer::stack(*engine);
  EXPECT_EQ(stack.size(), 18u);
  EXPECT_EQ(std::vector<int>(stack.end() - 4, stack.end()), (std::vector<int>{0, -1, -1, -1}));
}

TEST_F(Banner, WideTextGoesOutPanelByPanel) {
  show("gauges");
  const int64_t pushedBefore = EnginePeer::pushed(*engine);
  // Four-byte letters, which the cleaning keeps, and Chinese: more than the pad's buffer.
  const std::string han = "\xE4\xB8\xAD";
  const std::string math = "\xF0\x9D\x90\x80";
  Card c = cardOf(repeat(han, 40), repeat(han, 80), repeat(math, 200));
  auto frames = bannerFrames(true, Rect{6, 214, 468, 100}, c);
  ASSERT_TRUE(frames);
  size_t total = 0;
  for (const auto& f : frames->frames) total += f.size() + 5;
  ASSERT_GT(total, device::Manager::kBatchMax);

  dev.Clear();
  ASSERT_TRUE(card(c));
  const auto calls = dev.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].kind, "cus");
    EXPECT_EQ(calls[i].payloads[0], frames->frames[i]);
  }
  EXPECT_EQ(EnginePeer::pushed(*engine), pushedBefore + 3);
  const std::vector<int> stack = EnginePeer::stack(*engine);
  EXPECT_EQ(std::vector<int>(stack.end() - 3, stack.end()), (std::vector<int>{-1, -1, -1}));
}

TEST_F(Banner, FailuresOfACanvasBanner) {
  show("gauges");
  // A send failure shows no banner and reaches the caller.
  dev.FailSends(1, "pad went away");
  base::Status st = card(cardOf("ci"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "pad went away");
  EXPECT_FALSE(banner().has_value());
  EXPECT_EQ(mode().Kind, "scene");

  // A failed restore draws the whole scene again.
  ASSERT_TRUE(card(cardOf("ci", "", "", 1)));
  run(1s - Engine::kStepEvery);
  dev.FailSends(1);
  tick();
  EXPECT_FALSE(banner().has_value());
  EXPECT_FALSE(EnginePeer::applied(*engine));
  dev.Clear();
  tick();
  EXPECT_TRUE(EnginePeer::applied(*engine));
  ASSERT_FALSE(payloads().empty());
  EXPECT_EQ(field(payloads()[0], "clear_canvas"), "true");
}

// A canvas layout takes the panel banner too, in the box with fewer pictures under it, on the
// strip as on the full screen; its wide text is never the banner.
TEST_F(Banner, OnACanvasLayoutTheBoxAvoidsPictures) {
  struct Case {
    std::string name;
    bool full;
    Rect pic;  // the graphic's box; none when empty
    Rect want;
  } cases[] = {
      {"full, no picture: bottom", true, {}, {6, 214, 468, 100}},
      {"full, picture below: top, grown over the text",
       true,
       {300, 220, 160, 90},
       {6, 6, 468, 114}},
      {"full, picture above: bottom", true, {300, 10, 100, 100}, {6, 214, 468, 100}},
      {"strip, no picture: bottom of the strip", false, {}, {6, 94, 468, 100}},
      {"strip, picture below: top", false, {300, 130, 100, 60}, {6, 6, 468, 114}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save(canvasLayout("place", c.full, c.pic));
    ASSERT_NO_FATAL_FAILURE(from("place", true));
    dev.Clear();
    const Card ci = cardOf("ci", "Build", "green");
    ASSERT_TRUE(card(ci));
    EXPECT_EQ(mode().Kind, "scene");
    EXPECT_EQ(mode().SceneID, "place");
    ASSERT_TRUE(banner().has_value());
    EXPECT_EQ(banner()->kind, "panels");
    EXPECT_EQ(banner()->rect, c.want);
    const auto calls = dev.Calls();
    ASSERT_EQ(calls.size(), 1u);
    auto want = bannerFrames(c.full, c.want, ci);
    ASSERT_TRUE(want);
    EXPECT_EQ(calls[0].payloads, want->frames);
    const std::vector<int> stack = EnginePeer::stack(*engine);
    EXPECT_EQ(std::vector<int>(stack.end() - 3, stack.end()), (std::vector<int>{-1, -1, -1}));
    ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
  }
}

// When the banner ends, a canvas layout is drawn whole again: widgets lie on one another there,
// and only a whole draw puts each back in its place in the pile, with the values that waited.
TEST_F(Banner, ACanvasLayoutIsDrawnWholeWhenItsBannerEnds) {
  Scene s = canvasLayout("pile", true);
  Widget back;
  back.Type = "text";
  back.Text = "{{b}}";
  back.X = 0;
  back.Y = 0;
  back.W = 480;
  back.H = 320;
  s.Widgets.insert(s.Widgets.begin(), back);
  save(s);
  show("pile");
  EXPECT_EQ(EnginePeer::stack(*engine), (std::vector<int>{0, 1}));
  EXPECT_EQ(EnginePeer::pushed(*engine), 2);

  ASSERT_TRUE(card(cardOf("ci", "Build", "green", 3)));
  ASSERT_TRUE(banner().has_value());
  EXPECT_EQ(engine->Status().Notification, "ci: Build");
  // A value changes under the banner: nothing is drawn while it shows.
  values.SetMany("test", {{"b", data::Value("two")}});
  EnginePeer::dirty(*engine) = true;
  dev.Clear();
  run(3s - Engine::kStepEvery);
  EXPECT_TRUE(payloads().empty());

  tick();
  EXPECT_FALSE(banner().has_value());
  EXPECT_EQ(engine->Status().Notification, "");
  EXPECT_EQ(mode().SceneID, "pile");
  const auto sent = payloads();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(field(sent[0], "clear_canvas"), "true");
  EXPECT_EQ(field(sent[1], "text"), "two") << "under the rest, with the value that waited";
  EXPECT_EQ(field(sent[2], "text"), "Hello up");
  EXPECT_EQ(EnginePeer::stack(*engine), (std::vector<int>{0, 1}));
  EXPECT_EQ(EnginePeer::pushed(*engine), 2);
}

// A canvas layout of many panels sends none of them again before the banner: a panel sent
// again would lie over the widgets above it, and those the pad lets go of come back with the
// whole draw at the banner's end.
TEST_F(Banner, ACanvasLayoutOfManyPanelsTakesTheBannerAlone) {
  Scene s;
  s.ID = "many";
  s.Name = "Many";
  s.Layout = "canvas";
  s.Fullscreen = true;
  for (int i = 0; i < 17; ++i) {
    Widget w;
    w.Type = "text";
    w.Text = "t" + std::to_string(i);
    w.X = (i % 6) * 80;
    w.Y = (i / 6) * 100;
    w.W = 80;
    w.H = 40;
    s.Widgets.push_back(w);
  }
  save(s);
  show("many");
  const std::vector<std::string> drawn = payloads();
  ASSERT_EQ(drawn.size(), 18u);
  dev.Clear();
  ASSERT_TRUE(card(cardOf("ci", "", "", 2)));
  auto calls = dev.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "batch");
  EXPECT_EQ(calls[0].payloads.size(), 3u);

  dev.Clear();
  run(2s);
  EXPECT_FALSE(banner().has_value());
  const std::vector<std::string> again = payloads();
  ASSERT_EQ(again.size(), drawn.size());
  EXPECT_EQ(field(again[0], "clear_canvas"), "true");
  EXPECT_EQ(std::vector<std::string>(again.begin() + 1, again.end()),
            std::vector<std::string>(drawn.begin() + 1, drawn.end()))
      << "every panel again, as it was";
}

TEST_F(Banner, ModeChangeDropsTheBannerWithoutRestoring) {
  show("gauges");
  ASSERT_TRUE(card(cardOf("ci")));
  ASSERT_TRUE(banner().has_value());
  EXPECT_NE(engine->Status().Notification, "");
  ASSERT_TRUE(call([&] { return engine->SetMode("off"); }));
  EXPECT_FALSE(banner().has_value());
  // The dropped banner's label does not linger in the status.
  EXPECT_EQ(engine->Status().Notification, "");
  dev.Clear();
  run(10s);
  EXPECT_EQ(payloads(), (std::vector<std::string>{R"({"cmd":"stop"})"}));
}

}  // namespace
}  // namespace vantorel::display
