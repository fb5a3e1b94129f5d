/*
 * Drives the engine fixture through pad drops and returns on a fake device and a fake clock. The
 * tests check the drop log line, the status list of drop times, the incidents, and the one
 * settings step each return may take. A shared drop helper shows a scene, disconnects, sets the
 * drop facts, and reconnects after a chosen time. Separate tests cover the ladder case by case,
 * pictures going off after two drops in half an hour, closings on request that are not drops, the
 * 200-entry cap on the status list, and the wording of the drop line on a picture screen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/log.h"
#include "display/testing/engine_fixture.h"
#include "testutil/log_lines.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

// What the pad showed at a drop, set between the drop and the return.
struct At {
  bool canvas = true;
  bool lights = false, cover = false, graph = false;
};

class PadDrops : public EngineFixture {
 protected:
  void SetUp() override {
    // Set before the fixture starts so local HH:MM formatting is UTC and the "22:13" expectations
    // hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    EngineFixture::SetUp();
    save(TextScene("t", {"a", "b"}));
    show("t");
  }

  // Installs the edited settings through the peer's locked setter rather than a user save.
  void settings(const std::function<void(Settings&)>& edit) {
    Settings s = engine->Settings();
    edit(s);
    EnginePeer::setSettingsLocked(*engine, s);
  }

  // The pad drops out under the shown scene and is back after away.
  void drop(base::Duration away, At at = {}) {
    // Waits up to five steps for the scene to be applied, so the drop happens under a shown scene.
    for (int i = 0; i < 5 && !EnginePeer::applied(*engine); ++i) tick();
    ASSERT_TRUE(EnginePeer::applied(*engine));
    // With canvas false the drop is text-only, so padDropped stores no facts and no step can
    // follow.
    EnginePeer::canvas(*engine) = at.canvas;
    dev.SetConnected(false);
    tick();
    // Overwrites the facts padDropped derived from the drawn scene, so each case picks which rung
    // is eligible.
    EnginePeer::dropLights(*engine) = at.lights;
    EnginePeer::dropCover(*engine) = at.cover;
    EnginePeer::dropGraph(*engine) = at.graph;
    clock.Advance(away - Engine::kStepEvery);  // the return's step adds one period
    dev.SetConnected(true);
    tick();
  }

  testutil::LogLines logs;
};

// A text-only drop is logged, counted in the status and recorded as a "text_restart" incident, yet
// leaves the settings as they were.
TEST_F(PadDrops, TextOnlyDropIsCountedAndRecordedButChangesNothing) {
  const Settings before = engine->Settings();
  // The drop tick itself advances the clock by one step period, so the recorded time is one period
  // after now.
  const int64_t at = std::chrono::duration_cast<std::chrono::seconds>(
                         (clock.Now() + Engine::kStepEvery).time_since_epoch())
                         .count();
  drop(5s, {.canvas = false});
  EXPECT_EQ(logs.With("display: the pad went away"),
            std::vector<std::string>{
                "display: the pad went away while \"Scene t\" was showing (text only)"});
  EXPECT_EQ(engine->Status().PadDrops, std::vector<int64_t>{at});
  ASSERT_EQ(engine->Incidents().size(), 1u);
  EXPECT_EQ(engine->Incidents()[0].Cause, "text_restart");
  EXPECT_EQ(engine->Incidents()[0].SceneID, "t");
  EXPECT_EQ(engine->Settings(), before);
  EXPECT_TRUE(logs.With("display: REGULAR").empty());

  // A reconnect with nothing pending does nothing.
  dev.SetConnected(false);
  // With the engine idle, a disconnect and reconnect add neither an incident nor a status entry.
  EnginePeer::mode(*engine).Kind = "idle";
  tick();
  dev.SetConnected(true);
  tick();
  EXPECT_EQ(engine->Incidents().size(), 1u);
  EXPECT_EQ(engine->Status().PadDrops.size(), 1u);
}

// Each case starts from default settings with regular wipes, applies its own edits, clears the
// remembered picture drops and fixes the wall time. The step lines are then collected, skipping
// the drop and incident lines, and exactly the expected line must appear.
TEST_F(PadDrops, TheLadder) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> from;
    At at;
    base::Duration away;
    const char* line;  // the one log line of the step, or empty for none
    std::function<bool(const Settings&)> holds;
  } cases[] = {
      {"away 61 s",
       [](Settings&) {},
       {.lights = true},
       61s,
       "display: the pad was away for 1m1s (the PC slept or the pad was unplugged?): not counted "
       "as a restart",
       [](const Settings& s) { return !s.CalmLights; }},
      {"lights and cover calm the lights only",
       [](Settings& s) { s.Cleanup = ""; },
       {.lights = true, .cover = true},
       59s,
       "display: KEY LIGHTS CALMER: The pad restarted at 22:13 while the key lights were "
       "animating on a picture screen, so Studio slowed them to once a second on picture "
       "screens.",
       [](const Settings& s) {
         // With lights and covers both eligible only the lights calm; the cover keeps its default
         // 200 side, and the non-regular cleanup stays as it is.
         return s.CalmLights && s.CoverSide() == 200 && s.Cleanup != "regular";
       }},
      {"cover at 200",
       [](Settings&) {},
       {.cover = true},
       60s,
       "display: COVERS SMALLER: The pad restarted at 22:13 while a 200 x 200 album cover "
       "showed, so Studio made covers 140 x 140.",
       [](const Settings& s) { return s.CoverSize == 140 && !s.SmallCovers; }},
      {"cover at 140",
       [](Settings& s) { s.CoverSize = 140; },
       {.cover = true},
       5s,
       "display: COVERS SMALLER: The pad restarted at 22:13 while a 140 x 140 album cover "
       "showed, so Studio made covers 88 x 88.",
       [](const Settings& s) { return s.SmallCovers && s.CoverSide() == 88; }},
      {"graph",
       [](Settings&) {},
       {.graph = true},
       5s,
       "display: GRAPHS SMALLER: the pad restarted at 22:13 while a 40 px tall graph showed; "
       "graphs are 32 px tall now",
       [](const Settings& s) { return s.SmallGraphs; }},
      {"wipes",
       [](Settings& s) {
         // Lights and covers are already calmed, so those rungs are skipped; the test relies on an
         // empty Cleanup reading as flash-free at the drop.
         s.Cleanup = "";
         s.CalmLights = s.SmallCovers = true;
       },
       {.lights = true, .cover = true},
       5s,
       "display: REGULAR WIPES ON: The pad restarted at 22:13 while the screen was flash-free, "
       "so Studio went back to cleaning it up every 40 seconds (a short blink).",
       [](const Settings& s) { return s.Cleanup == "regular"; }},
      {"small pictures",
       [](Settings& s) {
         // Wipes are regular and lights already calm, so the default 88 side steps down to small
         // pictures.
         s.Cleanup = "regular";
         s.CalmLights = true;
       },
       {.lights = true},
       5s,
       "display: PICTURES SMALLER: The pad restarted at 22:13 while showing 88 x 88 pictures, "
       "so Studio went back to small pictures (64 x 64).",
       [](const Settings& s) { return s.Pictures == "small"; }},
      {"pictures off: first drop only remembered",
       [](Settings& s) {
         // Small pictures with regular wipes fall through to the pictures-off rung, where a first
         // drop is only remembered.
         s.Cleanup = "regular";
         s.Pictures = "small";
       },
       {},
       5s,
       "",
       [](const Settings& s) { return s.Pictures == "small"; }},
      {"pictures off: no step at all",
       [](Settings& s) {
         s.Cleanup = "";
         // With pictures off, PicturesOn fails for every rung and padRestarted returns at once.
         s.Pictures = "off";
       },
       {.lights = false, .cover = false},
       5s,
       "",
       [](const Settings& s) { return s.Pictures == "off" && s.Cleanup == ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = DefaultSettings();
    s.Cleanup = "regular";
    c.from(s);
    EnginePeer::setSettingsLocked(*engine, s);
    EnginePeer::picDrops(*engine).clear();
    testutil::LogLines lines;
    // The same wall time in every case keeps "22:13" in each expected line.
    clock.SetWall(base::WallTime(std::chrono::seconds(1'700'000'000)));
    drop(c.away, c.at);
    std::vector<std::string> steps;
    for (const auto& l : lines.With("display: ")) {
      if (l.starts_with("display: the pad went away") || l.starts_with("display: INCIDENT"))
        continue;
      if (l.starts_with("display: KEY") || l.starts_with("display: COVERS") ||
          l.starts_with("display: GRAPHS") || l.starts_with("display: REGULAR") ||
          l.starts_with("display: PICTURES") || l.starts_with("display: the pad was away"))
        steps.push_back(l);
    }
    // gtest streams the failure message only when the check fails, so front() is reached only with
    // a non-empty list.
    if (*c.line)
      EXPECT_EQ(steps, std::vector<std::string>{c.line});
    else
      EXPECT_TRUE(steps.empty()) << steps.front();
    EXPECT_TRUE(c.holds(engine->Settings()));
  }
}

TEST_F(PadDrops, PicturesGoOffAtTheSecondDropWithinHalfAnHour) {
  settings([](Settings& s) {
    s.Cleanup = "regular";
    s.Pictures = "small";
  });
  drop(5s);
  EXPECT_EQ(engine->Settings().Pictures, "small");
  // The 31 min gap puts the first drop outside the 30 min window, so the second drop is alone
  // again.
  clock.Advance(31min);  // the first is too old now
  drop(5s);
  EXPECT_EQ(engine->Settings().Pictures, "small");
  clock.Advance(10min);
  drop(5s);
  const Settings s = engine->Settings();
  EXPECT_EQ(s.Pictures, "off");
  EXPECT_EQ(s.PicturesOffWhy,
            "The pad restarted 2 times in 30m0s while pictures were on the screen (last at "
            "22:54), so Studio switched to text only.");
  const std::vector<Incident> list = engine->Incidents();
  ASSERT_EQ(list.size(), 3u);
  // Only the drop that switched pictures off carries a reason in its incident; the first carries
  // none.
  EXPECT_EQ(list.back().Studio, s.PicturesOffWhy);
  EXPECT_EQ(list.front().Studio, "");
  // Text only from now on: later drops record only.
  drop(5s);
  EXPECT_EQ(engine->Settings(), s);
  EXPECT_EQ(engine->Incidents().size(), 4u);
}

// The program closing the port itself (the user's Reconnect or Pause) is no drop, whether the
// step sees the pad away or only the link's next session; the pad going away between two steps
// is one, and so is a hang-up right after a reconnect on request. Each time the scene goes to
// the pad again.
TEST_F(PadDrops, AClosingOnRequestIsNoDrop) {
  // A plain disconnect and reconnect across two steps, with no closing on request.
  const auto away = [this] {
    dev.SetConnected(false);
    tick();
    dev.SetConnected(true);
    tick();
  };
  // Each case checks the added drops, matching incidents, and "on request" log lines against
  // counts taken just before it. It also checks that a start command goes to the pad again.
  struct Case {
    const char* name;
    std::function<void()> run;
    size_t drops;
    size_t onRequest;  // log lines that say so
  } cases[] = {
      {"closed on request, seen away",
       [&] {
         dev.CloseOnRequest();
         tick();
         dev.SetConnected(true);
         tick();
       },
       0, 1},
      {"closed on request and back between two steps",
       [&] {
         // A new link session flagged as on request, seen without the step ever observing the pad
         // away.
         dev.Renew(true);
         tick();
       },
       0, 1},
      {"away and back between two steps",
       [&] {
         // A new session without that flag counts as a drop even though the pad was never seen
         // away.
         dev.Renew(false);
         tick();
       },
       1, 0},
      {"a hang-up right after a reconnect on request",
       [&] {
         // The reconnect on request is not a drop, but the hang-up that follows once the scene is
         // applied is one.
         dev.Renew(true);
         tick();
         for (int i = 0; i < 5 && !EnginePeer::applied(*engine); ++i) tick();
         away();
       },
       1, 1},
      {"a pad that drops as before", away, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5 && !EnginePeer::applied(*engine); ++i) tick();
    ASSERT_TRUE(EnginePeer::applied(*engine));
    // Counts are read before each case, so the expectations are differences and the cases can
    // share one engine.
    const size_t drops = engine->Status().PadDrops.size();
    const size_t incidents = engine->Incidents().size();
    const size_t said = logs.With("display: Studio closed the pad's port on request").size();
    dev.Clear();
    c.run();
    EXPECT_EQ(engine->Status().PadDrops.size(), drops + c.drops);
    EXPECT_EQ(engine->Incidents().size(), incidents + c.drops);
    EXPECT_EQ(logs.With("display: Studio closed the pad's port on request").size(),
              said + c.onRequest);
    for (int i = 0; i < 5 && !EnginePeer::applied(*engine); ++i) tick();
    const auto sent = payloads();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& p) {
      return p.find(R"("cmd":"start")") != std::string::npos;
    }));
  }
  EXPECT_EQ(logs.With("display: Studio closed the pad's port on request").front(),
            "display: Studio closed the pad's port on request while \"Scene t\" was showing: "
            "not a drop");
}

TEST_F(PadDrops, TheStatusKeepsTheNewest200Drops) {
  // 203 drops leave the newest 200 in order, and the test expects incidents to stop at 50.
  for (int i = 0; i < 203; ++i) drop(1s, {.canvas = false});
  const std::vector<int64_t> drops = engine->Status().PadDrops;
  ASSERT_EQ(drops.size(), 200u);
  EXPECT_LT(drops.front(), drops.back());
  EXPECT_EQ(engine->Incidents().size(), 50u);
}

TEST_F(PadDrops, CanvasDropDescribesThePictures) {
  // Zeroed so the line's panel count starts from a known value; the default settings show 88 x 88
  // pictures.
  EnginePeer::pushed(*engine) = 0;
  drop(2s);
  const auto lines = logs.With("display: the pad went away");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("display: the pad went away while \"Scene t\" was showing "
                           "(with 88 x 88 pictures; "))
      << lines[0];
}

}  // namespace
}  // namespace vantorel::display
