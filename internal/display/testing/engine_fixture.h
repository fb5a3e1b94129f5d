// The engine on a fake pad, a fake clock, a real live value store and a scene folder in a
// temporary directory, without its loop: tests step it and run its jobs themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "data/store.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"
#include "display/testing/engine_peer.h"
#include "display/testing/fake_device.h"
#include "testutil/temp_dir.h"

namespace vantorel::display::testing {

// A grid scene of text widgets, one cell each in a row.
inline Scene TextScene(std::string id, std::vector<std::string> texts) {
  Scene s;
  s.ID = std::move(id);
  s.Name = "Scene " + s.ID;
  s.Layout = "grid";
  s.Grid.Cols.assign(texts.size(), "*");
  s.Grid.Rows = {"*"};
  for (size_t i = 0; i < texts.size(); ++i) {
    Widget w;
    w.Type = "text";
    w.Col = int64_t(i);
    w.Text = texts[i];
    s.Widgets.push_back(w);
  }
  return s;
}

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() : dev(clock), values(clock), scenes(dir.path(), clock) {}

  void SetUp() override { engine = make(DefaultSettings()); }

  std::unique_ptr<Engine> make(const Settings& s) {
    return NewEngine(&dev, &values, nullptr, nullptr, &scenes, nullptr, s, clock);
  }

  void save(const Scene& s) {
    auto r = scenes.Save(s);
    ASSERT_TRUE(r) << r.error().What();
  }

  // Advances the clock by one step's period and runs the step with the jobs queued before it.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(Engine::kStepEvery);
      EnginePeer::runJobs(*engine);
      EnginePeer::step(*engine);
    }
  }
  // Steps until the clock has moved by d.
  void run(base::Duration d) {
    const base::MonoTime end = clock.Mono() + d;
    while (clock.Mono() < end) tick();
  }
  // Runs the engine's tasks to their end. While more than idle sleepers (the loops that never
  // end) wait on the clock, a task of the engine sleeps: the clock moves to the next deadline, one
  // step per wake-up however long the waits are. The guard only catches a hang: no job ran and no
  // sleep began or ended for a minute of real time.
  void settle(size_t idle) {
    using namespace std::chrono_literals;
    uint64_t seen = clock.Turns();
    auto still = std::chrono::steady_clock::now();
    for (;;) {
      const uint64_t turns = clock.Turns();
      const bool ran = EnginePeer::runJobs(*engine) > 0;
      if (EnginePeer::tasksRunning(*engine) == 0 && EnginePeer::queue(*engine).Size() == 0) return;
      if (clock.Sleepers() > idle && clock.AdvanceToNext(turns)) continue;
      const auto now = std::chrono::steady_clock::now();
      if (ran || turns != seen) {
        seen = turns;
        still = now;
      } else if (now - still > 60s) {
        FAIL() << "the engine's tasks did not end: nothing moved for a minute (" << clock.Sleepers()
               << " asleep on the clock, " << idle << " of them idle loops)";
      }
      std::this_thread::yield();
    }
  }

  template <class F>
  auto call(F f) {
    return EnginePeer::call(*engine, std::move(f));
  }

  base::Status activate(const std::string& id) {
    return call([&] { return engine->ActivateScene(id); });
  }

  // Activates and steps until the scene is on the pad.
  void show(const std::string& id) {
    ASSERT_TRUE(activate(id));
    for (int i = 0; i < 5 && !EnginePeer::applied(*engine); ++i) tick();
    ASSERT_TRUE(EnginePeer::applied(*engine));
  }

  std::vector<std::string> payloads() const { return dev.Payloads(); }

  base::FakeClock clock;
  testutil::TempDir dir;
  FakeDevice dev;
  data::Store values;
  SceneStore scenes;
  std::unique_ptr<Engine> engine;
};

}  // namespace vantorel::display::testing
