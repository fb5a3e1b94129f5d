#include "base/context.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "base/cancel_fd.h"
#include "base/clock.h"
#include "base/task_group.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, ChildFollowsParent) {
  CancelSource root;
  CancelSource child(root.Ctx());
  CancelSource other(root.Ctx());
  other.Cancel();
  EXPECT_TRUE(other.Ctx().Cancelled());
  EXPECT_FALSE(root.Ctx().Cancelled());
  EXPECT_FALSE(child.Ctx().Cancelled());
  root.Cancel();
  EXPECT_TRUE(child.Ctx().Cancelled());
  EXPECT_FALSE(Context().Cancelled());
}

// The descriptor and the signal wait end with their context, which is what lets the program's
// tasks block without a time-out.
TEST(ContextTest, DescriptorWaitsEndWithTheContext) {
  CancelSource src;
  CancelFd fd(src.Ctx());
  ASSERT_GE(fd.fd(), 0);
  pollfd p{fd.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  std::jthread later([&] { src.Cancel(); });
  EXPECT_EQ(::poll(&p, 1, 10'000), 1);
  CancelFd already(src.Ctx());
  pollfd q{already.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&q, 1, 0), 1);

  // A blocked signal sent to this thread is taken; cancelling ends the wait with 0.
  sigset_t usr;
  sigemptyset(&usr);
  sigaddset(&usr, SIGUSR1);
  sigset_t old;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr, &old), 0);
  CancelSource sig;
  ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0);
  EXPECT_EQ(WaitSignal(sig.Ctx(), {SIGUSR1}), SIGUSR1);
  std::jthread cancel([&] { sig.Cancel(); });
  EXPECT_EQ(WaitSignal(sig.Ctx(), {SIGUSR1}), 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ContextTest, WaitForEndsOnCancel) {
  CancelSource src;
  std::thread t([&] { src.Cancel(); });
  EXPECT_FALSE(WaitFor(src.Ctx(), 1h));
  t.join();
  EXPECT_TRUE(WaitFor(Context(), 1ms));
}

TEST(WakeTest, BurstsCoalesce) {
  Wake w;
  w.Send();
  w.Send();
  w.Send();
  EXPECT_TRUE(w.TryReceive());
  EXPECT_FALSE(w.TryReceive());
  CancelSource src;
  std::thread t([&] { w.Send(); });
  EXPECT_TRUE(w.Wait(src.Ctx()));
  t.join();
  src.Cancel();
  EXPECT_FALSE(w.Wait(src.Ctx()));
}

TEST(ChanTest, BoundedAndCancellable) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  CancelSource src;
  EXPECT_EQ(ch.Receive(src.Ctx()), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
  std::thread t([&] { src.Cancel(); });
  EXPECT_EQ(ch.Receive(src.Ctx()), std::nullopt);
  t.join();
  Chan<int> closed(1);
  closed.TrySend(7);
  closed.Close();
  EXPECT_FALSE(closed.TrySend(8));
  EXPECT_EQ(closed.Receive(Context()), 7);
  EXPECT_EQ(closed.Receive(Context()), std::nullopt);
}

TEST(FakeClockTest, SleepersWakeOnAdvanceWakeOrCancel) {
  FakeClock clock;
  CancelSource src;
  Wake wake;
  std::atomic<int> result{-1};
  std::thread t([&] { result = static_cast<int>(clock.Sleep(src.Ctx(), 2s, &wake)); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.Waits(), std::vector<Duration>{2s});
  EXPECT_EQ(clock.Advance(1s), 0u);  // the step woke no one
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(clock.Waits(), std::vector<Duration>{1s});
  EXPECT_EQ(clock.Advance(1s), 1u);
  t.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Elapsed));

  std::thread t2([&] { result = static_cast<int>(clock.Sleep(src.Ctx(), 2s, &wake)); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  wake.Send();
  t2.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Woken));

  std::thread t3([&] { result = static_cast<int>(clock.Sleep(src.Ctx(), 2s)); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  src.Cancel();
  t3.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Cancelled));

  auto m0 = clock.Mono();
  auto w0 = clock.Now();
  EXPECT_EQ(clock.Advance(5s), 0u);  // no sleeper left
  EXPECT_EQ(clock.Mono() - m0, 5s);
  // A wall-clock step moves Now but not the monotonic time.
  clock.SetWall(w0 - 1h);
  EXPECT_EQ(clock.Mono() - m0, 5s);
  EXPECT_EQ(clock.Now(), w0 - 1h);
}

// The clock moves to the next deadline, one wake-up at a time, and not while a sleep began
// since the caller last looked.
TEST(FakeClockTest, AdvanceToNextMovesToTheEarliestDeadline) {
  FakeClock clock;
  CancelSource src;
  const auto m0 = clock.Mono();
  EXPECT_EQ(clock.AdvanceToNext(), std::nullopt);  // nobody sleeps: the clock stays
  EXPECT_EQ(clock.Mono(), m0);

  std::atomic<int> slept3{-1}, slept1{-1};
  std::thread long_sleep([&] { slept3 = static_cast<int>(clock.Sleep(src.Ctx(), 3s)); });
  std::thread short_sleep([&] { slept1 = static_cast<int>(clock.Sleep(src.Ctx(), 1s)); });
  ASSERT_TRUE(clock.WaitForSleepers(2));
  const uint64_t seen = clock.Turns();
  EXPECT_EQ(clock.AdvanceToNext(seen), std::optional<Duration>(1s));
  short_sleep.join();
  EXPECT_EQ(slept1.load(), static_cast<int>(WaitResult::Elapsed));
  EXPECT_EQ(slept3.load(), -1);
  EXPECT_EQ(clock.Mono() - m0, 1s);

  // A sleep ended since seen: the caller has not looked at what its task did next.
  EXPECT_EQ(clock.AdvanceToNext(seen), std::nullopt);
  EXPECT_EQ(clock.Mono() - m0, 1s);
  // Nor while a sleep began since.
  const uint64_t before = clock.Turns();
  std::atomic<int> slept5{-1};
  std::thread later([&] { slept5 = static_cast<int>(clock.Sleep(src.Ctx(), 500ms)); });
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(clock.AdvanceToNext(before), std::nullopt);
  EXPECT_EQ(clock.Waits().size(), 2u);

  // The later sleep's deadline comes first; then the long one's, 1.5 s after it.
  EXPECT_EQ(clock.AdvanceToNext(clock.Turns()), std::optional<Duration>(500ms));
  later.join();
  EXPECT_EQ(slept5.load(), static_cast<int>(WaitResult::Elapsed));
  EXPECT_EQ(clock.AdvanceToNext(), std::optional<Duration>(1500ms));
  long_sleep.join();
  EXPECT_EQ(slept3.load(), static_cast<int>(WaitResult::Elapsed));
  EXPECT_EQ(clock.Mono() - m0, 3s);
  EXPECT_EQ(clock.AdvanceToNext(), std::nullopt);
}

TEST(TaskGroupTest, BoundedAndJoined) {
  TaskGroup g(2);
  std::atomic<int> done{0};
  CancelSource gate;
  EXPECT_TRUE(g.Go([&] {
    WaitFor(gate.Ctx(), 1h);
    ++done;
  }));
  EXPECT_TRUE(g.Go([&] {
    WaitFor(gate.Ctx(), 1h);
    ++done;
  }));
  EXPECT_FALSE(g.Go([&] { ++done; }));  // full
  gate.Cancel();
  g.Wait();
  EXPECT_EQ(done.load(), 2);
  EXPECT_FALSE(g.Go([&] { ++done; }));  // closed after Wait
}

}  // namespace
}  // namespace vantorel::base
