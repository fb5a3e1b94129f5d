#include "plugins/frame_budget.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testutil/eventually.h"

namespace vantorel::plugins {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kBudget = 1024 * kKiB;

// Frames come one after another, each on a task of its own as a session's would; it holds its
// room until the test lets all go.
TEST(FrameBudget, WhoIsReadAtOnceAndWhoWaits) {
  struct Row {
    const char* name;
    std::vector<uint64_t> held;  // in flight before
    std::vector<uint64_t> next;  // then these, in this order
    std::vector<bool> atOnce;    // read at once, or waits for room
  };
  const Row rows[] = {
      {"fits beside", {600 * kKiB}, {300 * kKiB}, {true}},
      {"waits for room", {600 * kKiB}, {500 * kKiB}, {false}},
      {"larger than the budget, alone", {}, {2048 * kKiB, 300 * kKiB}, {true, false}},
      {"larger than the budget waits for the large ones", {100 * kKiB}, {2048 * kKiB}, {false}},
      {"small ones pass large ones that wait",
       {800 * kKiB},
       {500 * kKiB, 8, 64 * kKiB},
       {false, true, true}},
      {"large ones keep their order", {800 * kKiB}, {500 * kKiB, 100 * kKiB}, {false, false}},
      {"small ones take the spare, no more",
       {kBudget},
       {64 * kKiB, 64 * kKiB, 64 * kKiB},
       {true, true, false}},
      {"beside small ones a large one alone", {64 * kKiB}, {2048 * kKiB}, {true}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    frameBudget b(kBudget);
    base::CancelSource stop;
    std::vector<frameBudget::lease> held;
    base::Wake unused;
    for (uint64_t n : r.held) {
      auto l = b.take(n, unused, stop.Ctx(), [] { return false; });
      ASSERT_TRUE(l);
      held.push_back(std::move(*l));
    }
    std::promise<void> letGo;
    std::shared_future<void> go = letGo.get_future().share();
    std::vector<std::unique_ptr<std::atomic<bool>>> in;
    std::vector<std::jthread> frames;
    size_t waiting = 0;
    for (size_t i = 0; i < r.next.size(); ++i) {
      in.push_back(std::make_unique<std::atomic<bool>>(false));
      frames.emplace_back([&b, &stop, go, n = r.next[i], &flag = *in.back()] {
        base::Wake room;
        auto l = b.take(n, room, stop.Ctx(), [] { return false; });
        flag = l.has_value();
        go.wait();
      });
      // Either it is in, or it has joined the line (it looked at the budget under its lock).
      EXPECT_TRUE(testutil::Eventually([&] { return *in[i] || b.waiting() == waiting + 1; }));
      EXPECT_EQ(*in[i], r.atOnce[i]) << "frame " << i;
      if (!*in[i]) ++waiting;
    }
    // As the frames in flight go, every one that waited is read in turn.
    held.clear();
    letGo.set_value();
    EXPECT_TRUE(testutil::Eventually([&] {
      for (auto& f : in) {
        if (!*f) return false;
      }
      return true;
    }));
    stop.Cancel();
    for (auto& f : frames) f.join();
    EXPECT_EQ(b.held(), 0u);
    EXPECT_EQ(b.waiting(), 0u);
  }
}

// A wait ends without room when the session's connection is closed or the host goes.
TEST(FrameBudget, AWaitEndsWithItsSessionOrTheHost) {
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "connection closed" : "host going");
    frameBudget b(kBudget);
    base::CancelSource stop;
    base::Wake unused;
    auto first = b.take(kBudget, unused, stop.Ctx(), [] { return false; });
    ASSERT_TRUE(first);
    std::atomic<bool> gone{false};
    base::Wake room;
    std::promise<bool> got;
    std::jthread t([&] {
      got.set_value(b.take(kBudget, room, stop.Ctx(), [&] { return gone.load(); }).has_value());
    });
    ASSERT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 1));
    if (closed) {
      gone = true;
      room.Send();
    } else {
      stop.Cancel();
    }
    EXPECT_FALSE(got.get_future().get());
    EXPECT_EQ(b.waiting(), 0u);
    EXPECT_EQ(b.held(), kBudget);
  }
}

}  // namespace
}  // namespace vantorel::plugins
