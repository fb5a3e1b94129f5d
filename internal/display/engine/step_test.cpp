#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/json.h"
#include "base/log.h"
#include "display/fixed_frames.h"
#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;
namespace json = base::json;

bool isStart(const std::string& p) { return p.rfind(R"({"cmd":"start")", 0) == 0; }

// Fake-clock offsets (from the test's start) at which the pad got whole scenes.
class Step : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    t0 = clock.Mono();
    values.SetMany("test", {{"n", 0}});
    save(TextScene("a", {"N {{n}}", "two", "three"}));
  }
  std::vector<base::Duration> startTimes() const {
    std::vector<base::Duration> out;
    for (const auto& c : dev.Calls()) {
      for (const auto& p : c.payloads) {
        if (isStart(p)) out.push_back(c.at - t0);
      }
    }
    return out;
  }
  base::MonoTime t0;
};

TEST_F(Step, OffSendsOneStopAndRetriesFiveSecondsAfterAFailure) {
  dev.FailSends(1, "write failed");
  ASSERT_TRUE(call([&] { return engine->SetMode("off"); }));
  tick();  // fails at 200 ms
  EXPECT_EQ(engine->Status().LastError, "write failed");
  run(5s - 200ms);  // up to 5.0 s: the retry falls due at 5.2 s
  EXPECT_TRUE(dev.Calls().empty());
  tick();
  ASSERT_EQ(dev.Calls().size(), 1u);
  EXPECT_EQ(dev.Calls()[0].at - t0, 5200ms);
  EXPECT_EQ(dev.Calls()[0].payloads[0], R"({"cmd":"stop"})");
  EXPECT_EQ(StopFrame(), R"({"cmd":"stop"})");
  run(10s);
  EXPECT_EQ(dev.Calls().size(), 1u);

  // Setting the mode again sends the stop again.
  ASSERT_TRUE(call([&] { return engine->SetMode("off"); }));
  tick();
  EXPECT_EQ(dev.Calls().size(), 2u);
}

TEST_F(Step, ScenesAreSentAgainAtTheReshowTimes) {
  show("a");
  // A preparation that copied files: the grid scene goes out again 4, 10, 20 and 30 s later.
  EnginePeer::applied(*engine) = false;
  EnginePeer::prep(*engine)->wrote = 3;
  dev.Clear();
  t0 = clock.Mono();
  tick();
  run(40s);
  EXPECT_EQ(startTimes(), (std::vector<base::Duration>{200ms, 4400ms, 10400ms, 20400ms, 30400ms}));

  // Reassert 1.2 s: once more, within one step of the time.
  dev.Clear();
  t0 = clock.Mono();
  engine->Reassert(1200ms);
  EnginePeer::runJobs(*engine);
  run(3s);
  EXPECT_EQ(startTimes(), std::vector<base::Duration>{1400ms});

  // Off with reshows pending: they are dropped.
  EnginePeer::scheduleReshow(*engine);
  ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
  EXPECT_TRUE(EnginePeer::reshow(*engine).empty());
}

TEST_F(Step, NoReshowWhenNothingWasCopiedOrTheSettingIsOff) {
  Settings s = DefaultSettings();
  s.ReapplyWrites = false;
  engine->SetSettings(s);
  show("a");
  EnginePeer::applied(*engine) = false;
  EnginePeer::prep(*engine)->wrote = 3;
  tick();
  EXPECT_TRUE(EnginePeer::reshow(*engine).empty());
  EXPECT_EQ(EnginePeer::prep(*engine)->wrote, 0);
}

TEST_F(Step, PushEveryByScene) {
  auto withPicture = [](std::string layout, double refresh, bool everySecond) {
    Scene s = TextScene("p", {"t"});
    Widget g;
    g.Type = "graphic";
    g.Graphic = gfx::Spec{};
    g.Graphic->Kind = "gauge";
    s.Widgets.push_back(g);
    s.Layout = std::move(layout);
    s.Refresh = refresh;
    s.EverySecond = everySecond;
    return s;
  };
  auto text = [](double refresh) {
    Scene s = TextScene("t", {"t"});
    s.Refresh = refresh;
    return s;
  };
  struct Case {
    const char* name;
    Scene scene;
    bool canvas;
    const char* animation;
    const char* mode;
    base::Duration want;
  } cases[] = {
      {"panels with pictures", withPicture("grid", 0.2, false), true, "smooth", "grid", 2s},
      {"panels, slow refresh", withPicture("grid", 3, false), true, "smooth", "grid", 3s},
      {"panels, every second", withPicture("grid", 0.2, true), true, "smooth", "grid", 1s},
      {"pad canvas, smooth, quick", withPicture("canvas", 0.2, false), false, "smooth", "grid",
       400ms},
      {"pad canvas, smooth, 450 ms", withPicture("canvas", 0.45, false), false, "smooth", "grid",
       450ms},
      {"pad canvas, smooth, slow", withPicture("canvas", 2, false), false, "smooth", "grid", 500ms},
      {"pad canvas, calm, slow", withPicture("canvas", 2, false), false, "calm", "grid", 2s},
      {"pad canvas, canvas mode caps smooth", withPicture("canvas", 2, false), false, "smooth",
       "canvas", 2s},
      {"pad canvas, calm, quick", withPicture("canvas", 0.1, false), false, "calm", "grid", 400ms},
      {"texts", text(0), false, "smooth", "grid", 1s},
      {"texts, quick refresh", text(0.2), false, "smooth", "grid", 1s},
      {"texts, slow refresh", text(2.5), false, "smooth", "grid", 2500ms},
  };
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.Animation = c.animation;
    s.PictureMode = c.mode;
    EnginePeer::setSettingsLocked(*engine, s);
    EnginePeer::scene(*engine) = c.scene;
    EnginePeer::canvas(*engine) = c.canvas;
    EXPECT_EQ(EnginePeer::pushEvery(*engine), c.want) << c.name;
  }
}

TEST_F(Step, ValuesArePushedAtTheScenesPace) {
  show("a");
  dev.Clear();
  t0 = clock.Mono();
  // A change every 200 ms reaches the pad at most once a second.
  for (int i = 1; i <= 25; ++i) {
    values.SetMany("test", {{"n", i}});
    EnginePeer::dirty(*engine) = true;
    tick();
  }
  std::vector<base::Duration> at;
  for (const auto& c : dev.Calls()) at.push_back(c.at - t0);
  EXPECT_EQ(at, (std::vector<base::Duration>{1000ms, 2000ms, 3000ms, 4000ms, 5000ms}));
  EXPECT_EQ(dev.Payloads().back(),
            R"({"cmd":"update","layout":"grid","set":[{"id":0,"text":"N 25"}]})");

  // Hurry: 250 ms apart until a second has passed, which the 200 ms step turns into every other
  // step; then the second's pace again.
  dev.Clear();
  t0 = clock.Mono();
  engine->Hurry();
  for (int i = 26; i <= 35; ++i) {
    values.SetMany("test", {{"n", i}});
    EnginePeer::dirty(*engine) = true;
    tick();
  }
  at.clear();
  for (const auto& c : dev.Calls()) at.push_back(c.at - t0);
  EXPECT_EQ(at, (std::vector<base::Duration>{400ms, 800ms, 1800ms}));

  // A push that sent nothing (the same value again) leaves the pace where it was: the next
  // change goes out at the first step its second allows, not a second after the empty push.
  run(3s);
  dev.Clear();
  t0 = clock.Mono();
  EnginePeer::dirty(*engine) = true;  // nothing changed
  tick();
  values.SetMany("test", {{"n", 36}});
  EnginePeer::dirty(*engine) = true;
  tick();
  at.clear();
  for (const auto& c : dev.Calls()) at.push_back(c.at - t0);
  EXPECT_EQ(at, (std::vector<base::Duration>{400ms}));
}

TEST_F(Step, AWidgetWithEveryHoldsItsValue) {
  Scene s = TextScene("e", {"{{n}}", "{{m}}"});
  s.Widgets[0].Every = 10;
  save(s);
  values.SetMany("test", {{"n", 0}, {"m", 0}});
  show("e");
  dev.Clear();
  t0 = clock.Mono();
  for (int i = 1; i <= 25; ++i) {
    values.SetMany("test", {{"n", i}, {"m", i}});
    EnginePeer::dirty(*engine) = true;
    run(1s);
  }
  std::vector<std::string> held;
  for (const auto& p : dev.Payloads()) {
    auto v = json::Parse(p);
    for (const auto& set : v->Find("set")->AsArray()) {
      if (set.Find("id")->AsInt() == 0) held.push_back(set.Find("text")->AsString());
    }
  }
  // The first change counts from long ago; then one change per 10 s.
  EXPECT_EQ(held, (std::vector<std::string>{"1", "11", "21"}));
  EXPECT_EQ(dev.Payloads().size(), 25u);
}

TEST_F(Step, ASetupIsRepeatedAtMostEveryFiveSeconds) {
  Scene s = TextScene("c", {"{{n}}"});
  Rule r;
  r.If = "n > 0";
  r.Fg = "#FF0000";
  s.Widgets[0].Rules.push_back(r);
  save(s);
  show("c");
  dev.Clear();
  t0 = clock.Mono();
  run(1s);
  values.SetMany("test", {{"n", 1}});  // a colour change needs the whole scene
  EnginePeer::dirty(*engine) = true;
  run(6s);
  ASSERT_EQ(dev.Payloads().size(), 1u);
  EXPECT_TRUE(dev.Payloads()[0].rfind(R"({"cmd":"update","layout":"grid","fullscreen")", 0) == 0)
      << dev.Payloads()[0];
  EXPECT_EQ(dev.Calls()[0].at - t0, 5000ms);
}

TEST_F(Step, NothingIsSentOrEndsWhileThePadIsAway) {
  show("a");
  const Status before = engine->Status();
  dev.SetConnected(false);
  EnginePeer::mode(*engine).Kind = "notify";
  EnginePeer::prevMode(*engine) = Mode{"scene", "a", "", 1};
  EnginePeer::notifyUntil(*engine) = clock.Mono() + 1s;
  EnginePeer::reshow(*engine) = {clock.Mono() + 500ms};
  dev.Clear();
  for (int i = 0; i < 20; ++i) {
    values.SetMany("test", {{"n", i}});
    EnginePeer::dirty(*engine) = true;
    tick();
  }
  EXPECT_TRUE(dev.Calls().empty());
  EXPECT_EQ(EnginePeer::mode(*engine).Kind, "notify");
  EXPECT_EQ(engine->Status().Frames, before.Frames);

  // Back: the notify screen ends and the scene is sent whole again.
  dev.SetConnected(true);
  tick(3);
  EXPECT_EQ(EnginePeer::mode(*engine).Kind, "scene");
  ASSERT_FALSE(dev.Payloads().empty());
  EXPECT_TRUE(isStart(dev.Payloads()[0]));
}

// A pad that comes back holds nothing of before: each feature starts over with it, and not
// before it is back (a pad away for a moment may still hold everything).
TEST_F(Step, APadThatComesBackIsToldEverythingAgain) {
  show("a");
  auto remember = [&] {
    EnginePeer::npSent(*engine) = clock.Mono();
    EnginePeer::npArt(*engine) = "art";
    EnginePeer::cover(*engine).hash = "art";
    EnginePeer::onDrive(*engine) = {"a.png"};
    EnginePeer::graph(*engine).scene = "a";
    EnginePeer::prep(*engine).emplace().key = "before";
  };
  remember();
  dev.SetConnected(false);
  tick();
  EXPECT_EQ(EnginePeer::npArt(*engine), "art");
  EXPECT_EQ(EnginePeer::onDrive(*engine), std::set<std::string>{"a.png"});
  EXPECT_EQ(EnginePeer::graph(*engine).scene, "a");

  dev.SetConnected(true);
  EnginePeer::step(*engine);
  EXPECT_FALSE(EnginePeer::applied(*engine));
  EXPECT_EQ(EnginePeer::npSent(*engine), base::MonoTime{});
  EXPECT_EQ(EnginePeer::npArt(*engine), "");
  EXPECT_EQ(EnginePeer::cover(*engine).hash, "");
  EXPECT_TRUE(EnginePeer::onDrive(*engine).empty());
  EXPECT_EQ(EnginePeer::graph(*engine).scene, "");
  const auto& prep = EnginePeer::prep(*engine);
  EXPECT_TRUE(!prep || prep->key != "before");
}

// One return of the pad, one whole set-up of its scene, whatever its session before left due:
// the re-shows of the pictures copied for the first show, the back-off of a failed send. A
// re-show asked for meanwhile (the profile pinned on the new session) still goes, and pictures
// copied for the return's own set-up bring it once more, with the reason in the log.
TEST_F(Step, AReturnGetsItsSceneOnce) {
  // The scene's first show copied pictures: the re-shows 4, 10, 20 and 30 s later are due.
  auto copiedShow = [&] {
    show("a");
    EnginePeer::applied(*engine) = false;
    EnginePeer::prep(*engine)->wrote = 3;
    tick();
    ASSERT_EQ(EnginePeer::reshow(*engine).size(), 4u);
    run(1s);
  };
  const std::string why =
      "display: \"Scene a\" goes to the pad once more in 4s: 2 pictures were copied to it after "
      "it came back";
  struct Case {
    const char* name;
    std::function<void()> before;  // up to the return, which the next step sees
    std::function<void()> after;   // after that step
    std::vector<base::Duration> want;
    std::vector<std::string> log;
  } cases[] = {
      {"Reconnect right after a first show",
       [&] {
         copiedShow();
         dev.CloseOnRequest();
         tick();
         dev.SetConnected(true);
       },
       nullptr,
       {400ms},
       {}},
      {"the link's next session between two steps",
       [&] {
         copiedShow();
         dev.Renew(true);
       },
       nullptr,
       {400ms},
       {}},
      {"unplugged right after a first show",
       [&] {
         copiedShow();
         dev.SetConnected(false);
         tick();
         dev.SetConnected(true);
       },
       nullptr,
       {400ms},
       {}},
      {"a first send that failed just before",
       [&] {
         ASSERT_TRUE(activate("a"));
         tick();
         dev.FailSends(1, "write failed");
         tick();
         ASSERT_FALSE(EnginePeer::applied(*engine));
         dev.CloseOnRequest();
         tick();
         dev.SetConnected(true);
       },
       nullptr,
       {400ms},
       {}},
      {"a re-show asked for as the pad comes back",
       [&] {
         copiedShow();
         dev.CloseOnRequest();
         tick();
         dev.SetConnected(true);
         engine->Reassert(1200ms);
       },
       nullptr,
       {400ms, 1600ms},
       {}},
      {"the first connection since the start is no return",
       [&] { ASSERT_TRUE(activate("a")); },
       [&] { EnginePeer::prep(*engine)->wrote = 2; },
       {400ms, 4600ms, 10600ms, 20600ms, 30600ms},
       {}},
      {"pictures copied for the return's own set-up",
       [&] {
         show("a");
         dev.CloseOnRequest();
         tick();
         dev.SetConnected(true);
       },
       [&] { EnginePeer::prep(*engine)->wrote = 2; },
       {400ms, 4600ms},
       {why}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine = make(DefaultSettings());
    dev.SetConnected(true);
    c.before();
    dev.Clear();
    t0 = clock.Mono();
    std::vector<std::string> lines;
    auto id = base::AddLogListener([&](std::string_view l) {
      if (l.find("once more") != std::string_view::npos) lines.emplace_back(l);
    });
    tick();  // the return
    ASSERT_TRUE(EnginePeer::prep(*engine) && EnginePeer::prep(*engine)->ready);
    if (c.after) c.after();
    run(40s);
    base::RemoveLogListener(id);
    EXPECT_EQ(startTimes(), c.want);
    EXPECT_EQ(lines, c.log);
  }
}

TEST_F(Step, AFailedPushKeepsTheScreenDirty) {
  show("a");
  dev.FailSends(1, "write failed");
  values.SetMany("test", {{"n", 7}});
  EnginePeer::dirty(*engine) = true;
  run(1s);
  EXPECT_EQ(engine->Status().LastError, "write failed");
  EXPECT_TRUE(EnginePeer::dirty(*engine));
  dev.Clear();
  run(1s);
  ASSERT_EQ(dev.Payloads().size(), 1u);
  EXPECT_EQ(dev.Payloads()[0], R"({"cmd":"update","layout":"grid","set":[{"id":0,"text":"N 7"}]})");
  EXPECT_FALSE(EnginePeer::dirty(*engine));
}

TEST_F(Step, AFailedFirstSendWaitsFiveSeconds) {
  ASSERT_TRUE(activate("a"));
  tick();
  dev.FailSends(1, "write failed");
  tick();
  EXPECT_FALSE(EnginePeer::applied(*engine));
  run(4800ms);
  EXPECT_TRUE(dev.Calls().empty());
  tick();
  EXPECT_TRUE(EnginePeer::applied(*engine));
  EXPECT_EQ(engine->Status().LastError, "");
}

TEST_F(Step, AFailedPreparationIsRetriedAtGrowingGaps) {
  show("a");
  std::vector<base::Duration> retries;
  std::vector<std::string> lines;
  auto id = base::AddLogListener([&](std::string_view l) { lines.emplace_back(l); });
  for (int i = 0; i < 400 * 5; ++i) {  // 400 s
    if (auto& p = EnginePeer::prep(*engine); p && p->failedAt == base::MonoTime{}) {
      p->failedAt = clock.Mono();  // every preparation fails at once
    }
    const bool before = EnginePeer::applied(*engine);
    tick();
    if (before && !EnginePeer::applied(*engine)) retries.push_back(clock.Mono() - t0);
  }
  base::RemoveLogListener(id);
  // More than 20 s after the first failure (at 0.4 s), then 40, 80 and 160 s after each new
  // one, which fails as soon as it is made (a step after the retry).
  EXPECT_EQ(retries, (std::vector<base::Duration>{20600ms, 61000ms, 141400ms, 301800ms}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "display: the pictures still cannot be prepared; trying less often"),
            1);

  // Without a drive there is no retry.
  dev.SetDrive("");
  const size_t n = retries.size();
  run(400s);
  EXPECT_EQ(retries.size(), n);
}

TEST_F(Step, DriveBackShowsPicturesAgain) {
  show("a");
  EnginePeer::driveMissing(*engine) = true;
  dev.SetDrive("");
  tick();
  EXPECT_EQ(engine->Status().NoPictures, "drive");
  std::vector<std::string> lines;
  auto id = base::AddLogListener([&](std::string_view l) { lines.emplace_back(l); });
  dev.SetDrive("/pad/");
  tick();
  base::RemoveLogListener(id);
  EXPECT_FALSE(EnginePeer::applied(*engine));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "display: the pad's drive is there now: showing pictures again"});
  tick();
  EXPECT_EQ(engine->Status().NoPictures, "");

  Settings s = DefaultSettings();
  s.Pictures = "off";
  engine->SetSettings(s);
  tick();
  EXPECT_EQ(engine->Status().NoPictures, "off");
}

TEST_F(Step, KeepTheScreen) {
  struct Case {
    bool sticky;
    const char* mode;
    bool want;
  } cases[] = {{true, "scene", true}, {true, "idle", false}, {false, "scene", false}};
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.Sticky = c.sticky;
    EnginePeer::setSettingsLocked(*engine, s);
    EnginePeer::mode(*engine).Kind = c.mode;
    std::vector<std::string> lines;
    auto id = base::AddLogListener([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(EnginePeer::sticky(*engine, "the card \"Build\""), c.want);
    base::RemoveLogListener(id);
    EXPECT_EQ(lines, c.want ? std::vector<std::string>{"display: keeping the screen, not showing "
                                                       "the card \"Build\""}
                            : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vantorel::display
