#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "base/text.h"
#include "display/testing/engine_fixture.h"
#include "display/text_only.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;
namespace json = base::json;

std::string cmdOf(const std::string& payload) {
  auto v = json::Parse(payload);
  if (!v || !v->IsObject()) return "?";
  const json::Value* c = v->Find("cmd");
  return c != nullptr && c->IsString() ? c->AsString() : "?";
}

std::vector<std::string> cmds(const std::vector<std::string>& payloads) {
  std::vector<std::string> out;
  for (const auto& p : payloads) out.push_back(cmdOf(p));
  return out;
}

class Activation : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    heardModes = engine->OnMode([this](const Mode& m) { modes.push_back(m); });
    values.SetMany("test", {{"cpu.load", 42}});
    save(TextScene("a", {"CPU {{cpu.load}}", "two", "three"}));
    save(TextScene("b", {"other"}));
  }
  std::vector<Mode> modes;
  base::Subscription heardModes;  // after what it fills
};

TEST_F(Activation, AStoredSceneIsPreparedThenSentOnce) {
  ASSERT_TRUE(activate("a"));
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].Kind, "scene");
  EXPECT_EQ(modes[0].SceneID, "a");
  EXPECT_EQ(engine->Status().SceneName, "Scene a");
  EXPECT_TRUE(payloads().empty());

  tick();  // preparation
  tick();  // the whole scene
  ASSERT_EQ(cmds(payloads()), std::vector<std::string>{"start"});
  EXPECT_NE(payloads()[0].find("CPU 42"), std::string::npos);

  // The same scene already on the pad: nothing happens at all.
  dev.Clear();
  int statusEvents = 0;
  auto heard = engine->OnStatus([&](const Status&) { ++statusEvents; });
  ASSERT_TRUE(activate("a"));
  tick(10);
  EXPECT_EQ(modes.size(), 1u);
  EXPECT_EQ(statusEvents, 0);
  EXPECT_TRUE(payloads().empty());

  // A missing or unreadable scene leaves the screen as it was.
  std::ofstream(dir.File("bad.json")) << "{ not json";
  for (const char* id : {"nope", "bad", "../etc", ""}) {
    auto st = activate(id);
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().What(), "scene " + base::Quote(id) + " not found");
  }
  EXPECT_EQ(modes.size(), 1u);
  EXPECT_EQ(EnginePeer::mode(*engine).SceneID, "a");
  EXPECT_TRUE(EnginePeer::applied(*engine));
}

TEST_F(Activation, ActivatingWhileStillPreparingRestarts) {
  ASSERT_TRUE(activate("a"));
  ASSERT_TRUE(activate("a"));
  EXPECT_EQ(modes.size(), 2u);
}

TEST_F(Activation, ShowSceneAgainResendsWithoutAModeEvent) {
  show("a");
  dev.Clear();
  ASSERT_TRUE(call([&] { return engine->ShowSceneAgain("a"); }));
  EXPECT_EQ(modes.size(), 1u);
  tick(2);
  EXPECT_EQ(cmds(payloads()), std::vector<std::string>{"start"});

  // On another scene it is an activation, without the already-applied shortcut.
  ASSERT_TRUE(call([&] { return engine->ShowSceneAgain("b"); }));
  EXPECT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes.back().SceneID, "b");
  auto st = call([&] { return engine->ShowSceneAgain("gone"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "scene \"gone\" not found");
}

TEST_F(Activation, AnEditedCopyWithNewTextsOnlyPushesValues) {
  show("a");
  dev.Clear();
  Scene edited = TextScene("a", {"CPU {{cpu.load}}", "TWO", "three"});
  ASSERT_TRUE(call([&] { return engine->ShowScene(edited); }));
  EXPECT_EQ(modes.size(), 1u);
  tick();
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0], R"({"cmd":"update","layout":"grid","set":[{"id":1,"text":"TWO"}]})");

  // Moving a widget needs the whole scene again, under a new mode.
  dev.Clear();
  Scene moved = edited;
  moved.Widgets[2].Col = 0;
  ASSERT_TRUE(call([&] { return engine->ShowScene(moved); }));
  EXPECT_EQ(modes.size(), 2u);
  tick(2);
  EXPECT_EQ(cmds(payloads()), std::vector<std::string>{"start"});

  // An unsaved scene without an id still shows.
  Scene unsaved = TextScene("", {"draft"});
  ASSERT_TRUE(call([&] { return engine->ShowScene(unsaved); }));
  EXPECT_EQ(modes.back().SceneID, "");
  EXPECT_EQ(call([&] { return engine->CurrentScene(); }).first.Widgets[0].Text, "draft");
}

// What goes to the pad from now on: how many set-ups, and every text sent.
struct Sends {
  int starts = 0;
  std::vector<std::string> all;
  bool Has(const std::string& text) const {
    for (const auto& p : all) {
      if (p.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class EditedCopy : public Activation {
 protected:
  void SetUp() override {
    Activation::SetUp();
    show("a");
    // The page mirrors an unsaved edit of the scene on the pad.
    Scene edited = stored("a");
    edited.Widgets[1].Text = "Dropped words";
    ASSERT_TRUE(call([&] { return engine->ShowScene(edited); }));
    tick();
    ASSERT_EQ(payloads().back(),
              R"({"cmd":"update","layout":"grid","set":[{"id":1,"text":"Dropped words"}]})");
    mirrored = edited;
    dev.Clear();
  }
  Scene stored(const std::string& id) {
    auto s = scenes.Get(id);
    EXPECT_TRUE(s) << id;
    return s ? *s : Scene{};
  }
  // The page's Reconnect: the port closed on request and open again.
  void reconnect() {
    dev.CloseOnRequest();
    tick();
    dev.SetConnected(true);
  }
  Sends since(size_t from) const {
    Sends out;
    const auto all = payloads();
    for (size_t i = from; i < all.size(); ++i) {
      out.all.push_back(all[i]);
      if (cmdOf(all[i]) == "start") ++out.starts;
    }
    return out;
  }
  Scene mirrored;
};

// One Reconnect of an edited, mirrored scene: the program sends the copy it shows on the pad's new
// session and the page saves the scene it pressed Reconnect on. Saved as it was sent, the save
// sends nothing; with texts that differ, only those go; a moved widget needs the whole scene.
TEST_F(EditedCopy, OneReconnectSetsTheSceneUpOnce) {
  struct Case {
    const char* name;
    bool saveBeforeResend;
    std::function<void(Scene&)> edit;  // what the page saves beyond the mirrored copy
    int starts;
    const char* lastText;
  } cases[] = {
      {"saved as mirrored, after the re-send", false, [](Scene&) {}, 1, "Dropped words"},
      {"saved as mirrored, before the re-send", true, [](Scene&) {}, 1, "Dropped words"},
      {"typed on after the mirror, saved after the re-send", false,
       [](Scene& s) { s.Widgets[1].Text = "Typed on"; }, 1, "Typed on"},
      {"typed on after the mirror, saved before the re-send", true,
       [](Scene& s) { s.Widgets[1].Text = "Typed on"; }, 1, "Typed on"},
      {"a widget moved after the mirror", false, [](Scene& s) { s.Widgets[2].Col = 1; }, 2,
       "Dropped words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from the mirrored copy on the pad, the stored scene as it was.
    save(TextScene("a", {"CPU {{cpu.load}}", "two", "three"}));
    ASSERT_TRUE(call([&] { return engine->ShowScene(mirrored); }));
    tick(3);
    const size_t from = payloads().size();
    reconnect();
    Scene page = mirrored;
    c.edit(page);
    auto pageSaves = [&] {
      save(page);
      engine->SceneSaved("a");
    };
    if (c.saveBeforeResend) pageSaves();
    for (int i = 0; i < 10 && since(from).starts == 0; ++i) tick();
    ASSERT_EQ(since(from).starts, 1);
    if (!c.saveBeforeResend) pageSaves();
    run(15s);
    const Sends got = since(from);
    EXPECT_EQ(got.starts, c.starts) << ::testing::PrintToString(got.all);
    EXPECT_NE(got.all.back().find(c.lastText), std::string::npos) << got.all.back();
    EXPECT_TRUE(EnginePeer::applied(*engine));
  }
}

// The page lets go of the mirrored copy (Discard, or the page closed): the stored scene takes its
// place on the pad at once, as an update, and no later send brings the copy back, a new session
// of the pad included.
TEST_F(EditedCopy, ADiscardedCopyNeverGoesToThePadAgain) {
  ASSERT_TRUE(call([&] { return engine->ShowStored("a"); }));
  EXPECT_EQ(modes.size(), 1u);
  tick();
  EXPECT_EQ(payloads(), std::vector<std::string>{
                            R"({"cmd":"update","layout":"grid","set":[{"id":1,"text":"two"}]})"});
  EXPECT_EQ(EnginePeer::scene(*engine), stored("a"));
  run(15s);
  reconnect();
  run(15s);
  const Sends got = since(0);
  EXPECT_EQ(got.starts, 1);
  EXPECT_FALSE(got.Has("Dropped words")) << ::testing::PrintToString(got.all);
  EXPECT_TRUE(got.Has("\"two\""));

  // The stored scene already shown: nothing goes.
  dev.Clear();
  ASSERT_TRUE(call([&] { return engine->ShowStored("a"); }));
  tick(5);
  EXPECT_TRUE(payloads().empty()) << ::testing::PrintToString(payloads());

  // Another screen shows: it stays, and so does a copy of another scene.
  ASSERT_TRUE(call([&] { return engine->ShowScene(mirrored); }));
  show("b");
  dev.Clear();
  ASSERT_TRUE(call([&] { return engine->ShowStored("a"); }));
  tick(5);
  EXPECT_EQ(EnginePeer::mode(*engine).SceneID, "b");
  EXPECT_TRUE(payloads().empty());
  Scene b = stored("b");
  b.Widgets[0].Text = "b edited";
  ASSERT_TRUE(call([&] { return engine->ShowScene(b); }));
  ASSERT_TRUE(call([&] { return engine->ShowStored("a"); }));
  EXPECT_EQ(EnginePeer::scene(*engine)->Widgets[0].Text, "b edited");
}

// The set-up time tells the scene's own whole send in the pad's current session: not a frame of
// the screen before, nor of the session before.
TEST_F(EditedCopy, TheSetUpTimeIsTheScreensOwnInThisSession) {
  auto setUpAt = [&] { return engine->Status().SetUpAt; };
  const int64_t first = setUpAt();
  EXPECT_GT(first, 0);
  // The mirrored copy with a moved widget: set up anew, still the same screen meanwhile.
  Scene moved = mirrored;
  moved.Widgets[2].Col = 1;
  ASSERT_TRUE(call([&] { return engine->ShowScene(moved); }));
  EXPECT_EQ(setUpAt(), first);
  tick(3);
  EXPECT_GT(setUpAt(), first);

  // The pad's own screen: its stop frame is its set-up; the scene after it waits for its own.
  ASSERT_TRUE(call([&] { return engine->SetMode("off"); }));
  EXPECT_EQ(setUpAt(), 0);
  tick();
  ASSERT_EQ(payloads().back(), R"({"cmd":"stop"})");
  EXPECT_GT(setUpAt(), 0);
  ASSERT_TRUE(activate("a"));
  EXPECT_EQ(setUpAt(), 0);
  for (int i = 0; i < 5 && cmdOf(payloads().back()) != "start"; ++i) tick();
  const int64_t shown = setUpAt();
  EXPECT_GT(shown, 0);

  // A new session: nothing of the old one counts until the scene went again, also when the
  // next session was up before the engine saw the old one end.
  // The set-up times reported since the listener came or was cleared, the one before left out.
  std::vector<int64_t> seen;
  int64_t was = shown;
  auto heard = engine->OnStatus([&](const Status& st) {
    const int64_t last = seen.empty() ? was : seen.back();
    if (st.SetUpAt != last) seen.push_back(st.SetUpAt);
  });
  dev.CloseOnRequest();
  tick();
  EXPECT_EQ(setUpAt(), 0);
  dev.SetConnected(true);
  for (int i = 0; i < 10 && setUpAt() == 0; ++i) tick();
  EXPECT_GT(setUpAt(), shown);
  EXPECT_EQ(cmdOf(payloads().back()), "start");
  EXPECT_EQ(seen, (std::vector<int64_t>{0, setUpAt()}));
  const int64_t before = setUpAt();
  was = before;
  seen.clear();
  dev.Renew(false);
  for (int i = 0; i < 10 && setUpAt() <= before; ++i) tick();
  EXPECT_EQ(seen, (std::vector<int64_t>{0, setUpAt()}));
  EXPECT_GT(setUpAt(), before);
  dev.SetConnected(false);
  tick();
  EXPECT_EQ(setUpAt(), 0);
}

TEST(SameLayout, WhatForcesAWholeSend) {
  Scene base = TextScene("a", {"one", "two"});
  base.Widgets[0].Rules.push_back(Rule{});
  base.Normalize();
  struct Case {
    const char* name;
    std::function<void(Scene&)> edit;
    bool same;
  } cases[] = {
      {"identical", [](Scene&) {}, true},
      {"texts, names and rules",
       [](Scene& s) {
         s.Widgets[0].Text = "uno";
         s.Widgets[1].Name = "x";
         s.Widgets[0].Rules.clear();
         s.Name = "renamed";
       },
       true},
      {"a widget moves", [](Scene& s) { s.Widgets[1].Col = 0; }, false},
      {"a colour", [](Scene& s) { s.Widgets[0].Fg = "#FF0000"; }, false},
      {"a border", [](Scene& s) { s.Widgets[0].Border = 2; }, false},
      {"a widget more", [](Scene& s) { s.Widgets.push_back(s.Widgets[0]); }, false},
      {"full screen", [](Scene& s) { s.Fullscreen = true; }, false},
      {"the grid", [](Scene& s) { s.Grid.Gap = 9; }, false},
      {"the background", [](Scene& s) { s.Background = "#101010"; }, false},
      {"key lights appear", [](Scene& s) { s.LEDs = LEDs{}; }, false},
      {"a type", [](Scene& s) { s.Widgets[0].Type = "image"; }, false},
      {"canvas layout", [](Scene& s) { s.Layout = "canvas"; }, false},
  };
  for (const auto& c : cases) {
    Scene b = base;
    c.edit(b);
    EXPECT_EQ(EnginePeer::sameLayout(base, b), c.same) << c.name;
  }
  Scene canvas = base;
  canvas.Layout = "canvas";
  EXPECT_FALSE(EnginePeer::sameLayout(canvas, canvas));
}

TEST_F(Activation, SetModeAndTakeBack) {
  auto bad = engine->SetMode("scene");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "unknown mode \"scene\"");
  EXPECT_EQ(EnginePeer::queue(*engine).Size(), 0u);

  show("a");
  struct Case {
    const char* name;
    Mode prev;
    const char* wantKind;
    const char* err;
  } cases[] = {
      {"nothing saved", Mode{}, "idle", nullptr},
      {"a notify screen", Mode{"notify", "", "", 1}, "idle", nullptr},
      {"an external screen", Mode{"external", "", "p", 1}, "idle", nullptr},
      {"off", Mode{"off", "", "", 1}, "off", nullptr},
      {"a stored scene", Mode{"scene", "b", "", 1}, "scene", nullptr},
      {"a scene that is gone", Mode{"scene", "gone", "", 1}, "scene", "scene \"gone\" not found"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call([&] { return engine->SetMode("nowplaying"); }));
    if (std::string(c.prev.Kind) == "scene" && c.err != nullptr) {
      // The screen stays when the scene cannot be loaded.
      EnginePeer::mode(*engine) = Mode{"scene", "a", "", 1};
    }
    EnginePeer::prevMode(*engine) = c.prev;
    const Mode before = EnginePeer::mode(*engine);
    auto st = call([&] { return engine->TakeBack(); });
    if (c.err != nullptr) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().What(), c.err);
      EXPECT_EQ(EnginePeer::mode(*engine), before) << c.name;
      continue;
    }
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(EnginePeer::mode(*engine).Kind, c.wantKind) << c.name;
  }
  EXPECT_EQ(EnginePeer::scene(*engine)->ID, "b");
}

TEST_F(Activation, PostedNudges) {
  show("a");
  // Saving another scene changes nothing; saving the shown one reloads it.
  engine->SceneSaved("b");
  tick();
  EXPECT_TRUE(EnginePeer::applied(*engine));
  Scene renamed = TextScene("a", {"x"});
  renamed.Name = "Renamed";
  save(renamed);
  engine->SceneSaved("a");
  EnginePeer::runJobs(*engine);
  EXPECT_FALSE(EnginePeer::applied(*engine));
  EXPECT_EQ(engine->Status().SceneName, "Renamed");
  EXPECT_EQ(EnginePeer::scene(*engine)->Widgets.size(), 1u);

  EnginePeer::applied(*engine) = true;
  engine->Reapply();
  EnginePeer::runJobs(*engine);
  EXPECT_FALSE(EnginePeer::applied(*engine));

  EnginePeer::onDrive(*engine) = {"ab12cd34.png"};
  EnginePeer::prep(*engine) = prepState{};
  EnginePeer::applied(*engine) = true;
  engine->ForgetDrive();
  EnginePeer::runJobs(*engine);
  EXPECT_TRUE(EnginePeer::onDrive(*engine).empty());
  EXPECT_FALSE(EnginePeer::prep(*engine));
  EXPECT_FALSE(EnginePeer::applied(*engine));

  engine->Hurry();
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::hurryUntil(*engine), clock.Mono() + 1s);

  // Re-show times stay sorted; a negative delay counts as none.
  engine->Reassert(10s);
  engine->Reassert(1200ms);
  engine->Reassert(-5s);
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::reshow(*engine),
            (std::vector<base::MonoTime>{clock.Mono(), clock.Mono() + 1200ms, clock.Mono() + 10s}));

  // Dismiss ends a notify screen only.
  engine->Dismiss();
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::notifyUntil(*engine), base::MonoTime{});
  EnginePeer::mode(*engine).Kind = "notify";
  engine->Dismiss();
  EnginePeer::runJobs(*engine);
  EXPECT_EQ(EnginePeer::notifyUntil(*engine), clock.Mono());
}

TEST_F(Activation, TheSceneAsItIsDrawn) {
  Scene bars = TextScene("bars", {"t"});
  Widget bar;
  bar.Type = "bar";
  bars.Widgets.push_back(bar);
  bars.LEDs = LEDs{};
  bars.LEDs->On = true;
  Scene pics = TextScene("pics", {"t"});
  Widget img;
  img.Type = "image";
  img.Image = "x.png";
  img.Alt = "photo";
  pics.Widgets.push_back(img);
  pics.Widgets.push_back(bar);
  bars.Normalize();
  pics.Normalize();

  struct Case {
    const char* name;
    Scene scene;
    std::string pictures;
    bool driveMissing;
    bool lights;
    size_t widgets;
    bool textOnly;
    bool leds;
  } cases[] = {
      {"as it is", bars, "", false, true, 2, false, true},
      {"pictures off: a bar goes", bars, "off", false, true, 1, true, true},
      {"drive missing: bars stay", bars, "", true, true, 2, false, true},
      {"drive missing: pictures become text", pics, "", true, true, 2, true, false},
      {"pictures off: pictures become text", pics, "off", false, true, 2, true, false},
      {"lights off", bars, "", false, false, 2, false, false},
  };
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.Pictures = c.pictures;
    s.ScreenLights = c.lights;
    EnginePeer::setSettingsLocked(*engine, s);
    EnginePeer::scene(*engine) = c.scene;
    EnginePeer::driveMissing(*engine) = c.driveMissing;
    Scene d = EnginePeer::drawScene(*engine);
    EXPECT_EQ(d.Widgets.size(), c.widgets) << c.name;
    Scene want = c.textOnly ? TextOnly(c.scene) : c.scene;
    if (!c.leds) want.LEDs.reset();
    EXPECT_EQ(d, want) << c.name;
  }
}

}  // namespace
}  // namespace vantorel::display
