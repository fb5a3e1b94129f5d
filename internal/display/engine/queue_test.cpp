/*
 * Tests the display engine's job queue and run loop, using a fake clock and fake device from
 * EngineFixture. The first test drives a bare jobQueue: it fills capacity plus overflow, checks
 * that further posts are refused and logged once, then drains the queue in post order and checks
 * that cancellation refuses new jobs. The fixture tests reach engine internals through EnginePeer:
 * a full queue still accepts a post at once while a doJob call waits for room, jobs run on the
 * engine task, a timed-out call still takes effect, and the loop steps on 200 ms ticks. Loop tests
 * call start() before stepping, and TearDown cancels the root context and joins the loop thread.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/log.h"
#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

TEST(JobQueue, OverflowKeepsOrderAndHasABound) {
  base::Wake wake;
  base::TaskGroup tasks;
  base::CancelSource stop;
  jobQueue q(wake, tasks, stop.Ctx());
  std::vector<int> ran;
  // Every post up to kCapacity plus kOverflow must succeed, so overflow counts as accepted room,
  // not as a drop.
  const int total = int(jobQueue::kCapacity + jobQueue::kOverflow);
  for (int i = 0; i < total; ++i) ASSERT_TRUE(q.Post([&ran, i] { ran.push_back(i); }));
  // Past the overflow bound a job is dropped, and logged once for the burst.
  std::vector<std::string> lines;
  auto id = base::AddLogListener([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_FALSE(q.Post([] {}));
  // The second drop belongs to the same burst, so the expected log still holds a single line.
  EXPECT_FALSE(q.Post([] {}));
  base::RemoveLogListener(id);
  EXPECT_EQ(lines, std::vector<std::string>{"display: too many jobs waiting; dropping new ones"});

  // The feeder refills the queue in order as the engine takes jobs.
  while (int(ran.size()) < total) {
    // Take returns an empty optional when no job is ready, and the loop yields rather than
    // blocking until all total jobs, overflow ones included, have run.
    if (auto job = q.Take()) {
      (*job)();
    } else {
      std::this_thread::yield();
    }
  }
  std::vector<int> want(total);
  for (int i = 0; i < total; ++i) want[i] = i;
  // want is 0 to total-1, so jobs held in overflow must run after the capacity jobs, in the order
  // they were posted.
  EXPECT_EQ(ran, want);

  // Once the context is cancelled, both Post and Put are refused, and the group is waited on
  // before q and ran go out of scope.
  stop.Cancel();
  EXPECT_FALSE(q.Post([] {}));
  EXPECT_FALSE(q.Put([] {}));
  tasks.Wait();
}

using Queue = EngineFixture;

TEST_F(Queue, AFullQueueTakesPostsAtOnceAndMakesDoWait) {
  std::vector<int> ran;
  // 128 posts fill the engine queue, so the 129th post below lands in overflow, and Overflowing
  // plus Size reads 129.
  for (int i = 0; i < 128; ++i) EnginePeer::post(*engine, [&ran, i] { ran.push_back(i); });
  EXPECT_EQ(EnginePeer::queue(*engine).Size(), 128u);
  EnginePeer::post(*engine, [&ran] { ran.push_back(128); });  // returns at once
  EXPECT_EQ(EnginePeer::queue(*engine).Overflowing() + EnginePeer::queue(*engine).Size(), 129u);

  std::atomic<bool> doing{false};
  // doJob runs on its own thread because it waits for room in the full queue; doing is set first
  // so the main thread knows the call has started.
  auto waiter = std::async(std::launch::async, [&] {
    doing = true;
    return EnginePeer::doJob(*engine, [&ran] {
      ran.push_back(-1);
      return base::Ok();
    });
  });
  while (!doing) std::this_thread::yield();
  // Time spent waiting for room does not count against the 30 s.
  clock.Advance(31s);
  // 130 entries are 128 posts, the overflow post and the doJob's -1.
  while (ran.size() < 130) {
    EnginePeer::runJobs(*engine);
    std::this_thread::yield();
  }
  EXPECT_TRUE(waiter.get());
  for (int i = 0; i < 128; ++i) ASSERT_EQ(ran[i], i);
  // The overflow post and the waiting doJob may enter in either order, so both are accepted.
  EXPECT_TRUE((ran[128] == 128 && ran[129] == -1) || (ran[128] == -1 && ran[129] == 128));
}

TEST_F(Queue, DoRunsInlineOnTheEngineTaskAndFailsAfterTheStop) {
  base::Status inner = base::Fail("not run");
  // SetMode is called from inside a job while runJobs drives it, and it must succeed there instead
  // of waiting on the queue that job is draining.
  EnginePeer::post(*engine, [&] { inner = engine->SetMode("off"); });
  EnginePeer::runJobs(*engine);
  EXPECT_TRUE(inner) << inner.error().What();
  EXPECT_EQ(engine->Status().Mode.Kind, "off");

  base::CancelSource root;
  std::jthread loop([&] { engine->Run(root.Ctx()); });
  // After the loop is cancelled and joined, SetMode reports busy and posted jobs are never run, so
  // runJobs returns 0.
  root.Cancel();
  loop.join();
  auto st = engine->SetMode("off");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "display engine is busy");
  bool ran = false;
  EnginePeer::post(*engine, [&] { ran = true; });
  EXPECT_EQ(EnginePeer::runJobs(*engine), 0);
  EXPECT_FALSE(ran);
}

// Through the loop: ticks of the fake clock, jobs and the live values' wake-up.
class Loop : public EngineFixture {
 protected:
  void start() {
    // One sleeper on the fake clock means the loop is waiting for its next tick before the test
    // moves time.
    loop = std::jthread([this] { engine->Run(root.Ctx()); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }
  void TearDown() override {
    root.Cancel();
    if (loop.joinable()) loop.join();
  }
  // Advances by one step once the loop is waiting, and waits for the step to run.
  void stepLoop() {
    const uint64_t before = EnginePeer::loopSteps(*engine);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(200ms);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // loopSteps must change before stepLoop returns, and a 10 s real-time limit turns a stuck loop
    // into a failure instead of a hang.
    while (EnginePeer::loopSteps(*engine) == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit);
      std::this_thread::yield();
    }
  }
  base::CancelSource root;
  std::jthread loop;
};

TEST_F(Loop, ADoThatTimesOutStillTakesEffect) {
  save(TextScene("a", {"one"}));
  start();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> blocked{false};
  // The loop blocks on gate inside this job until release is set, so ActivateScene's own job
  // cannot run yet.
  EnginePeer::post(*engine, [&, gate] {
    blocked = true;
    gate.wait();
  });
  while (!blocked) std::this_thread::yield();

  std::promise<Mode> changed;
  auto heard = engine->OnMode([&](const Mode& m) { changed.set_value(m); });
  auto waiter = std::async(std::launch::async, [&] { return engine->ActivateScene("a"); });
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the caller's 30 s wait; the loop is in the job
  // The 30 s advance ends the caller's wait: it returns busy while the mode is still idle.
  clock.Advance(30s);
  auto st = waiter.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "display engine is busy");
  EXPECT_EQ(engine->Status().Mode.Kind, "idle");

  // Once released, the queued activation still runs, and OnMode reports scene "a".
  release.set_value();
  const Mode m = changed.get_future().get();
  EXPECT_EQ(m.Kind, "scene");
  EXPECT_EQ(m.SceneID, "a");
  EXPECT_EQ(engine->Status().Mode, m);
}

TEST_F(Loop, StepsEveryTwoHundredMillisecondsAndValueWakeUps) {
  values.SetMany("test", {{"n", 1}});
  save(TextScene("a", {"N {{n}}"}));
  start();
  ASSERT_TRUE(engine->ActivateScene("a"));
  stepLoop();  // preparation
  stepLoop();  // the scene
  ASSERT_TRUE(dev.WaitFor([](const auto& calls) { return calls.size() == 1; }));
  const base::MonoTime shown = dev.Calls()[0].at;

  // A new value only marks the screen; a step at the second's pace pushes it.
  values.SetMany("test", {{"n", 2}});
  // Fifteen 200 ms steps give 3 s; the expected push falls 1 s to 1.2 s after the first frame,
  // that is, five or six steps later.
  for (int i = 0; i < 15 && dev.Count() < 2; ++i) stepLoop();
  ASSERT_TRUE(dev.WaitFor([](const auto& calls) { return calls.size() == 2; }));
  EXPECT_GE(dev.Calls()[1].at - shown, 1s);
  EXPECT_LE(dev.Calls()[1].at - shown, 1200ms);
  // The update carries only widget 0's new text.
  EXPECT_EQ(dev.Calls()[1].payloads[0],
            R"({"cmd":"update","layout":"grid","set":[{"id":0,"text":"N 2"}]})");
}

}  // namespace
}  // namespace vantorel::display
