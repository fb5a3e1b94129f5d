#include "plugins/frame_budget.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "testutil/eventually.h"

namespace vantorel::plugins {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kBudget = 1024 * kKiB;
constexpr uint64_t kAhead = frameBudget::kAhead;

const auto never = [] { return false; };

// A frame of size bytes that has room for its first n.
frameBudget::lease holding(frameBudget& b, uint64_t size, uint64_t n, const base::Context& ctx) {
  base::Wake unused;
  auto l = b.take(size, unused, ctx, never);
  EXPECT_TRUE(l);
  EXPECT_TRUE(b.grow(*l, n, unused, ctx, never, [] {}));
  return std::move(*l);
}

// Frames start one after another, each on a task of its own as a session's would; it holds its
// room until the test lets all go.
TEST(FrameBudget, WhoStartsAtOnceAndWhoWaits) {
  struct Row {
    const char* name;
    std::vector<uint64_t> held;  // frames of twice this size in flight, holding this much
    std::vector<uint64_t> next;  // then these start, in this order
    std::vector<bool> atOnce;    // read at once, or waits for room
    uint64_t heldAfter;          // by all once those at once are in
  };
  const Row rows[] = {
      {"a large frame holds its start, not its length", {}, {32 * kBudget}, {true}, kAhead},
      {"beside others", {600 * kKiB}, {500 * kKiB}, {true}, 600 * kKiB + 2 * kAhead},
      {"goes past a full budget while fewer than two have less left",
       {kBudget},
       {500 * kKiB},
       {true},
       kBudget + kAhead},
      {"waits behind two with less left",
       {512 * kKiB, 512 * kKiB},
       {600 * kKiB},
       {false},
       2 * (512 * kKiB + kAhead)},
      {"small ones pass large ones that wait",
       {512 * kKiB, 512 * kKiB},
       {600 * kKiB, 8, 64 * kKiB},
       {false, true, true},
       2 * (512 * kKiB + kAhead) + 8 + 64 * kKiB},
      {"small ones are held whole and take the spare, no more",
       {kBudget},
       {64 * kKiB, 64 * kKiB, 64 * kKiB},
       {true, true, false},
       kBudget + 128 * kKiB},
      {"the spare is theirs, whatever frames past the budget hold",
       {kBudget, kBudget},
       {64 * kKiB, 64 * kKiB, 64 * kKiB},
       {true, true, false},
       2 * kBudget + kAhead + 128 * kKiB},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    frameBudget b(kBudget);
    base::CancelSource stop;
    std::vector<frameBudget::lease> held;
    for (uint64_t n : r.held) held.push_back(holding(b, 2 * n, n, stop.Ctx()));
    std::promise<void> letGo;
    std::shared_future<void> go = letGo.get_future().share();
    std::vector<std::unique_ptr<std::atomic<bool>>> in;
    std::vector<std::jthread> frames;
    size_t waiting = 0;
    for (size_t i = 0; i < r.next.size(); ++i) {
      in.push_back(std::make_unique<std::atomic<bool>>(false));
      frames.emplace_back([&b, &stop, go, n = r.next[i], &flag = *in.back()] {
        base::Wake room;
        auto l = b.take(n, room, stop.Ctx(), never);
        flag = l.has_value();
        go.wait();
      });
      // Either it is in, or it has joined the line (it looked at the budget under its lock).
      EXPECT_TRUE(testutil::Eventually([&] { return *in[i] || b.waiting() == waiting + 1; }));
      EXPECT_EQ(*in[i], r.atOnce[i]) << "frame " << i;
      if (!*in[i]) ++waiting;
    }
    EXPECT_EQ(b.held(), r.heldAfter);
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

// A frame's room follows what it reads: a little ahead while the budget has room, else just
// what its next bytes need. When none is left, the two frames in flight with the least left to
// read go past the budget; the others wait for them. A shorter frame that comes meanwhile
// passes them, and one that went past waits again while two have less left.
TEST(FrameBudget, RoomGrowsAsAFrameComesAndTheTwoWithLeastLeftPassTheBudget) {
  static_assert(frameBudget::kPast == 2);
  frameBudget b(kBudget);
  base::CancelSource stop;
  base::Wake unused;
  std::optional<frameBudget::lease> a = b.take(4 * kBudget, unused, stop.Ctx(), never);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->held(), kAhead);
  ASSERT_TRUE(b.grow(*a, 100 * kKiB, unused, stop.Ctx(), never, [] {}));
  EXPECT_EQ(a->held(), 100 * kKiB + kAhead);
  std::optional<frameBudget::lease> bl = holding(b, 4 * kBudget, 100 * kKiB, stop.Ctx());
  std::optional<frameBudget::lease> c = holding(b, kBudget, 100 * kKiB, stop.Ctx());
  std::optional<frameBudget::lease> d = holding(b, 4 * kBudget, 100 * kKiB, stop.Ctx());
  EXPECT_EQ(b.held(), 4 * (100 * kKiB + kAhead));
  // Not room for the step ahead: just the bytes.
  const uint64_t fill = kBudget - 3 * (100 * kKiB + kAhead) - 10;
  ASSERT_TRUE(b.grow(*a, fill, unused, stop.Ctx(), never, [] {}));
  EXPECT_EQ(a->held(), fill);
  // The budget is full: a, with less left than all but c, goes past it, as far as it needs.
  ASSERT_TRUE(b.grow(*a, 2 * kBudget, unused, stop.Ctx(), never, [] {}));
  EXPECT_EQ(a->held(), 2 * kBudget + kAhead);
  struct growing {
    std::atomic<bool> grew{false};
    std::atomic<int> waits{0};
    std::jthread t;
  };
  const auto grow = [&](frameBudget::lease& l, uint64_t need, growing& g) {
    g.t = std::jthread([&b, &stop, &l, need, &g] {
      base::Wake room;
      g.grew = b.grow(l, need, room, stop.Ctx(), never, [&] { ++g.waits; });
    });
  };
  growing ga, gb, gd;
  // A wait the test gives up on ends before its thread is joined.
  struct atEnd {
    base::CancelSource& stop;
    ~atEnd() { stop.Cancel(); }
  } end{stop};
  // bl and d wait behind c and a.
  grow(*bl, 2 * kBudget, gb);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 1));
  grow(*d, 2 * kBudget, gd);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 2));
  // A short frame's start passes all of them, and then a waits for more while it is read.
  std::optional<frameBudget::lease> e = holding(b, 300 * kKiB, 100 * kKiB, stop.Ctx());
  EXPECT_EQ(e->held(), 100 * kKiB + kAhead);
  grow(*a, 3 * kBudget, ga);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 3));
  e.reset();
  ASSERT_TRUE(testutil::Eventually([&] { return ga.grew.load(); }));
  ga.t.join();
  EXPECT_EQ(a->held(), 3 * kBudget + kAhead);
  // Once a goes, bl (the earlier of two equals) goes past beside c; then d once c goes.
  a.reset();
  ASSERT_TRUE(testutil::Eventually([&] { return gb.grew.load(); }));
  EXPECT_FALSE(gd.grew);
  EXPECT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 1));
  c.reset();
  ASSERT_TRUE(testutil::Eventually([&] { return gd.grew.load(); }));
  gb.t.join();
  gd.t.join();
  EXPECT_EQ(gb.waits, 1);
  EXPECT_EQ(gd.waits, 1);
  EXPECT_EQ(ga.waits, 1);
  EXPECT_EQ(b.held(), bl->held() + d->held());
}

// A slow frame (its bytes stopped or crawl) keeps what it holds, but its place past the budget
// goes to the next with the least left, and it waits there for room until it is slow no more.
// Slow frames together hold the budget at most, what slow frames grow by included.
TEST(FrameBudget, SlowFramesHaveNoPlacePastTheBudget) {
  frameBudget b(kBudget);
  base::CancelSource stop;
  base::Wake unused;
  // A wait the test gives up on ends before its thread is joined.
  struct atEnd {
    base::CancelSource& stop;
    ~atEnd() { stop.Cancel(); }
  } end{stop};
  // Two with less left than the next fill the budget.
  std::optional<frameBudget::lease> a = holding(b, 2 * kBudget, kBudget / 2 - kAhead, stop.Ctx());
  std::optional<frameBudget::lease> c = holding(b, 2 * kBudget, kBudget / 2 - kAhead, stop.Ctx());
  ASSERT_EQ(b.held(), kBudget);
  std::atomic<bool> in{false};
  std::optional<frameBudget::lease> d;
  std::jthread starting([&] {
    base::Wake room;
    if (auto l = b.take(4 * kBudget, room, stop.Ctx(), never)) d.emplace(std::move(*l));
    in = d.has_value();
  });
  ASSERT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 1));
  // One of the two is slow: its place goes to the next.
  ASSERT_TRUE(b.slow(*a, true));
  ASSERT_TRUE(testutil::Eventually([&] { return in.load(); }));
  starting.join();
  ASSERT_TRUE(b.slow(*c, true));
  // A slow one waits for room, though it has less left than any other.
  std::atomic<bool> grew{false};
  std::jthread growing([&] {
    base::Wake room;
    grew = b.grow(*a, kBudget, room, stop.Ctx(), never, [] {});
  });
  ASSERT_TRUE(testutil::EventuallyCount([&] { return b.waiting(); }, 1));
  // One more that would be slow while the slow ones hold the budget is refused.
  std::optional<frameBudget::lease> e = holding(b, 2 * kBudget, kBudget / 4, stop.Ctx());
  EXPECT_FALSE(b.slow(*e, true));
  EXPECT_FALSE(grew);
  // Slow no more, it goes past the budget.
  ASSERT_TRUE(b.slow(*a, false));
  ASSERT_TRUE(testutil::Eventually([&] { return grew.load(); }));
  growing.join();
  EXPECT_EQ(a->held(), kBudget + kAhead);
  // A slow frame grows within the budget, and what it grew by goes with it.
  d.reset();
  e.reset();
  a.reset();
  ASSERT_EQ(b.held(), kBudget / 2);
  ASSERT_TRUE(b.grow(*c, kBudget / 2 + kBudget / 4, unused, stop.Ctx(), never, [] {}));
  EXPECT_EQ(c->held(), kBudget / 2 + kBudget / 4 + kAhead);
  std::optional<frameBudget::lease> f = holding(b, 2 * kBudget, kBudget / 4, stop.Ctx());
  EXPECT_FALSE(b.slow(*f, true));
  c.reset();
  EXPECT_TRUE(b.slow(*f, true));
  f.reset();
  EXPECT_EQ(b.held(), 0u);
}

// A wait ends without room when the session's connection is closed or the host goes.
TEST(FrameBudget, AWaitEndsWithItsSessionOrTheHost) {
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "connection closed" : "host going");
    frameBudget b(kBudget);
    base::CancelSource stop;
    // Two with less left than the frame that waits fill the budget.
    auto first = holding(b, kBudget, kBudget / 2, stop.Ctx());
    auto second = holding(b, kBudget, kBudget / 2, stop.Ctx());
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
    EXPECT_EQ(b.held(), 2 * (kBudget / 2 + kAhead));
  }
}

}  // namespace
}  // namespace vantorel::plugins
