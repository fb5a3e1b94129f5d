/*
 * Tests how the engine reacts to settings changes, reaching its private state through EnginePeer.
 * A table test stores a 'from' record under the lock, seeds applied, a preparation, one ease entry
 * and npSent, applies the 'to' record with SetSettings and runs the queued jobs, then checks
 * whether the scene is set up again. Other tests check that turning screen lights off in a scene
 * clears the key-light effect, that saves through OnSettingsChanged stay in order and keep a
 * concurrent user change, and that a failed save is logged once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "display/testing/engine_fixture.h"
#include "testutil/eventually.h"
#include "testutil/log_lines.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

using SettingsChange = EngineFixture;

TEST_F(SettingsChange, WhatSetsTheSceneUpAgain) {
  // Each case edits two DefaultSettings records, and again tells whether the change must force a
  // fresh set-up of the scene.
  struct Case {
    const char* name;
    std::function<void(Settings&)> from, to;
    bool again;
  } cases[] = {
      {"smooth to calm while canvas caps it", [](Settings& s) { s.PictureMode = "canvas"; },
       [](Settings& s) {
         // With canvas picture mode the same Animation change is expected not to set the scene up
         // again, while on a grid, in the next case, it does.
         s.PictureMode = "canvas";
         s.Animation = "calm";
       },
       false},
      {"smooth to calm on a grid", [](Settings& s) { s.PictureMode = "grid"; },
       [](Settings& s) {
         s.PictureMode = "grid";
         s.Animation = "calm";
       },
       true},
      {"big to off", [](Settings& s) { s.Pictures = "big"; },
       [](Settings& s) { s.Pictures = "off"; }, true},
      {"big to small", [](Settings& s) { s.Pictures = "big"; },
       [](Settings& s) { s.Pictures = "small"; }, true},
      {"big to empty", [](Settings& s) { s.Pictures = "big"; },
       [](Settings& s) { s.Pictures = ""; }, false},
      {"picture mode", [](Settings&) {}, [](Settings& s) { s.PictureMode = "grid"; }, true},
      {"redraw on a grid stops animation", [](Settings& s) { s.PictureMode = "grid"; },
       [](Settings& s) {
         s.PictureMode = "grid";
         s.ImageUpdate = "redraw";
       },
       true},
      {"the heartbeat", [](Settings&) {}, [](Settings& s) { s.Heartbeat = false; }, false},
      {"covers", [](Settings&) {}, [](Settings& s) { s.CoverSize = 120; }, false},
  };
  for (const auto& c : cases) {
    // Both records start from DefaultSettings, so only the fields the lambdas touch differ.
    Settings from = DefaultSettings();
    c.from(from);
    Settings to = DefaultSettings();
    c.to(to);
    // State is reset on every pass so one case cannot leak into the next.
    EnginePeer::setSettingsLocked(*engine, from);
    EnginePeer::applied(*engine) = true;
    EnginePeer::prep(*engine) = prepState{};
    EnginePeer::ease(*engine) = {{1, 2.0}};
    EnginePeer::npSent(*engine) = clock.Mono();
    const Mode mode = EnginePeer::mode(*engine);

    engine->SetSettings(to);
    EXPECT_EQ(engine->Settings(), to) << c.name;  // at once, before the reaction
    EXPECT_TRUE(EnginePeer::applied(*engine)) << c.name;
    // runJobs runs the reaction that SetSettings queued, which is why the checks before it still
    // see applied as true.
    EnginePeer::runJobs(*engine);

    // When again holds, applied and prep are cleared and ease is emptied; npSent is reset and the
    // mode kept in every case.
    EXPECT_EQ(EnginePeer::applied(*engine), !c.again) << c.name;
    EXPECT_EQ(EnginePeer::prep(*engine).has_value(), !c.again) << c.name;
    EXPECT_EQ(EnginePeer::ease(*engine).empty(), c.again) << c.name;
    EXPECT_EQ(EnginePeer::npSent(*engine), base::MonoTime{}) << c.name;
    EXPECT_EQ(EnginePeer::mode(*engine), mode) << c.name;
  }
}

TEST_F(SettingsChange, TurningScreenLightsOffClearsTheSceneEffect) {
  Settings on = DefaultSettings();
  on.ScreenLights = true;
  Settings off = DefaultSettings();
  struct Case {
    const char* mode;
    Settings from, to;
    bool cleared;
  } cases[] = {{"scene", on, off, true}, {"idle", on, off, false}, {"scene", off, on, false}};
  for (const auto& c : cases) {
    EnginePeer::setSettingsLocked(*engine, c.from);
    EnginePeer::mode(*engine).Kind = c.mode;
    EnginePeer::leds(*engine).effect = "wave";
    // setSettingsLocked takes effect at once with no jobs run, so the effect is checked straight
    // after.
    EnginePeer::setSettingsLocked(*engine, c.to);
    EXPECT_EQ(EnginePeer::leds(*engine).effect.empty(), c.cleared) << c.mode;
  }
}

TEST_F(SettingsChange, EngineChangesAreSavedInOrderAndKeepUserChanges) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Settings> saved;
  // The hook may run on another thread, so each saved record is appended under m and the waiter is
  // woken.
  engine->OnSettingsChanged = [&](const Settings& s) {
    std::lock_guard lk(m);
    saved.push_back(s);
    cv.notify_all();
    return base::Ok();
  };
  // A user change lands between the engine's read and write: an edit under the lock keeps it.
  Settings user = DefaultSettings();
  user.Heartbeat = false;
  engine->SetSettings(user);
  // Fifty edits set CoverSize to 1..50; the result must still carry the user's Heartbeat false.
  for (int i = 1; i <= 50; ++i) {
    EnginePeer::saveEdit(*engine, [i](Settings& s) {
      s.CalmLights = true;
      s.CoverSize = i;
    });
  }
  Settings want = user;
  want.CalmLights = true;
  want.CoverSize = 50;
  EXPECT_EQ(engine->Settings(), want);
  std::unique_lock lk(m);
  // Intermediate saves may be skipped, so the wait is for the last one to equal want, and the
  // saves that did happen must have strictly rising CoverSize.
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return !saved.empty() && saved.back() == want; }));
  // Saves never run backwards: each one is newer than the one before.
  for (size_t i = 1; i < saved.size(); ++i) EXPECT_LT(saved[i - 1].CoverSize, saved[i].CoverSize);

  // saveSettings hands over the whole record.
  lk.unlock();
  Settings whole = DefaultSettings();
  whole.Pictures = "off";
  whole.PicturesOffWhy = "the pad dropped out";
  // saveSettings replaces the whole record, PicturesOffWhy included.
  EnginePeer::saveSettings(*engine, whole);
  EXPECT_EQ(engine->Settings(), whole);
  lk.lock();
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return saved.back() == whole; }));
}

// A save the hook could not make is logged with its reason, once per failed save.
TEST_F(SettingsChange, AFailedSaveIsLogged) {
  testutil::LogLines logs;
  std::atomic<int> calls{0};
  // The hook always fails, and a count of 1 shows the save is not retried.
  engine->OnSettingsChanged = [&](const Settings&) -> base::Status {
    ++calls;
    return base::Fail("write config.json.tmp: No space left on device");
  };
  Settings s = DefaultSettings();
  s.Pictures = "off";
  EnginePeer::saveSettings(*engine, s);
  ASSERT_TRUE(testutil::Eventually(
      [&] { return !logs.With("display: could not save the settings: ").empty(); }));
  EXPECT_EQ(logs.With("display: could not save the settings: "),
            std::vector<std::string>{
                "display: could not save the settings: write config.json.tmp: No space left on "
                "device"});
  EXPECT_EQ(calls.load(), 1);
  // The engine goes on with the settings it took.
  EXPECT_EQ(engine->Settings(), s);
}

}  // namespace
}  // namespace vantorel::display
