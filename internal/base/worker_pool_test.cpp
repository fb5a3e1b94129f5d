#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "testutil/eventually.h"
#include "testutil/log_lines.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;
using Posted = WorkerPool::Posted;

// Jobs that wait for one gate and then note their name.
struct gatedJobs {
  CancelSource gate;
  std::mutex mu;
  std::vector<std::string> ran;

  std::function<void()> Job(std::string name) {
    return [this, name] {
      WaitFor(gate.Ctx(), 1h);
      std::lock_guard lk(mu);
      ran.push_back(name);
    };
  }
  std::vector<std::string> Ran() {
    std::lock_guard lk(mu);
    return ran;
  }
};

// While the first job holds its worker, what the limits let in waits, in order, and what they
// do not is refused or pushes out the oldest.
TEST(WorkerPoolTest, BoundedQueue) {
  struct tc {
    const char* name;
    WorkerPool::Limits limits;
    std::vector<Posted> posted;  // of "first", "a", "b", "c"
    size_t workers;
    size_t busy;
    std::vector<std::string> ran;  // after "first"
  };
  const std::vector<tc> cases = {
      {"past the queue: refused",
       {.workers = 1, .queued = 2},
       {Posted::Queued, Posted::Queued, Posted::Queued, Posted::Refused},
       1,
       3,
       {"a", "b"}},
      {"past the queue: the oldest dropped",
       {.workers = 1, .queued = 2, .dropOldest = true},
       {Posted::Queued, Posted::Queued, Posted::Queued, Posted::DroppedOldest},
       1,
       3,
       {"b", "c"}},
      {"a worker each, nothing queued",
       {.workers = 3, .queued = 0, .dropOldest = true},
       {Posted::Queued, Posted::Queued, Posted::Queued, Posted::Refused},
       3,
       3,
       {"a", "b"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    gatedJobs jobs;
    WorkerPool pool(t.limits);
    std::vector<Posted> posted;
    for (const char* name : {"first", "a", "b", "c"}) posted.push_back(pool.Post(jobs.Job(name)));
    EXPECT_EQ(posted, t.posted);
    EXPECT_EQ(pool.Workers(), t.workers);
    EXPECT_EQ(pool.Busy(), t.busy);
    jobs.gate.Cancel();
    pool.Flush();
    EXPECT_EQ(pool.Busy(), 0u);
    auto ran = jobs.Ran();
    std::erase(ran, "first");
    if (t.limits.workers > 1) std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, t.ran);
    // With no idle time the workers are gone once the work is.
    EXPECT_EQ(pool.Workers(), 0u);
  }
}

// Idle workers wait on the pool's clock: one that is handed a job in time is kept, and they end
// when the idle time passes with nothing to do.
TEST(WorkerPoolTest, IdleWorkersEnd) {
  FakeClock clock;
  gatedJobs jobs;
  WorkerPool pool({.workers = 2, .idle = 30s}, Context(), clock);
  ASSERT_EQ(pool.Post(jobs.Job("a")), Posted::Queued);
  ASSERT_EQ(pool.Post(jobs.Job("b")), Posted::Queued);
  EXPECT_EQ(pool.Post(jobs.Job("c")), Posted::Refused);
  jobs.gate.Cancel();
  pool.Flush();
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(clock.Waits(), (std::vector<Duration>{30s, 30s}));

  clock.Advance(20s);
  ASSERT_EQ(pool.Post(jobs.Job("d")), Posted::Queued);  // an idle worker takes it
  pool.Flush();
  ASSERT_TRUE(testutil::Eventually([&] { return clock.Waits().size() == 2; }));
  EXPECT_EQ(pool.Workers(), 2u);
  clock.Advance(10s);  // the first idle time is up, the renewed one is not
  ASSERT_TRUE(testutil::EventuallyCount([&] { return pool.Workers(); }, 1));
  EXPECT_EQ(clock.Waits(), std::vector<Duration>{20s});
  clock.Advance(20s);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return pool.Workers(); }, 0));
  EXPECT_EQ(clock.Sleepers(), 0u);

  // A new job starts a worker again.
  ASSERT_EQ(pool.Post(jobs.Job("e")), Posted::Queued);
  pool.Flush();
  EXPECT_EQ(pool.Workers(), 1u);
  EXPECT_EQ(jobs.Ran().size(), 4u);
}

// The context ends the work: new jobs are refused, queued ones never run and are let go at once
// (their owners may be waiting to hear), the running one ends and Close joins its worker.
TEST(WorkerPoolTest, EndsWithItsContext) {
  CancelSource life;
  gatedJobs jobs;
  WorkerPool pool({.workers = 1, .queued = 4}, life.Ctx());
  auto held = std::make_shared<int>(0);
  ASSERT_EQ(pool.Post(jobs.Job("first")), Posted::Queued);
  ASSERT_EQ(pool.Post([job = jobs.Job("a"), held] { job(); }), Posted::Queued);
  life.Cancel();
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_EQ(pool.Post(jobs.Job("b")), Posted::Refused);
  EXPECT_EQ(held.use_count(), 1) << "the queued job waits for Close";
  pool.Flush();  // returns: cancelled
  jobs.gate.Cancel();
  pool.Close();
  EXPECT_EQ(pool.Workers(), 0u);
  EXPECT_EQ(jobs.Ran(), std::vector<std::string>{"first"});
  EXPECT_EQ(pool.Post(jobs.Job("c")), Posted::Refused);
}

// A worker whose thread cannot be started (no memory or threads left) refuses the job and lets
// it go, leaving the counts as they were; the pool works again once threads can be started. A
// run of failures is logged once.
TEST(WorkerPoolTest, AWorkerThatCannotStartRefusesTheJob) {
  std::atomic<bool> failing{true};
  auto start = [&](std::function<void()> body) {
    if (failing)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  testutil::LogLines logs;
  gatedJobs jobs;
  jobs.gate.Cancel();
  WorkerPool pool({.workers = 2, .queued = 2}, Context(), SystemClock(), start);
  auto held = std::make_shared<int>(0);
  EXPECT_EQ(pool.Post([job = jobs.Job("a"), held] { job(); }), Posted::Refused);
  EXPECT_EQ(held.use_count(), 1) << "the refused job is let go";
  EXPECT_EQ(pool.Post(jobs.Job("b")), Posted::Refused);
  EXPECT_EQ(pool.Workers(), 0u);
  EXPECT_EQ(pool.Busy(), 0u);
  pool.Flush();  // nothing counted: returns at once
  EXPECT_EQ(logs.With("worker pool: could not start a worker: ").size(), 1u);

  failing = false;
  ASSERT_EQ(pool.Post(jobs.Job("c")), Posted::Queued);
  pool.Flush();
  EXPECT_EQ(jobs.Ran(), std::vector<std::string>{"c"});
  ASSERT_TRUE(testutil::EventuallyCount([&] { return pool.Workers(); }, 0));
  failing = true;
  EXPECT_EQ(pool.Post(jobs.Job("d")), Posted::Refused);
  EXPECT_EQ(logs.With("worker pool: could not start a worker: ").size(), 2u);
  pool.Close();
  EXPECT_EQ(jobs.Ran(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace vantorel::base
