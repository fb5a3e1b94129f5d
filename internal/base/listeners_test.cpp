#include "base/listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "testutil/eventually.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;
using testutil::Eventually;

// A listener call that holds its thread until the test opens the gate.
struct heldCall {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  CancelSource gate;

  // Opens the gate where a test leaves early, before its threads are joined.
  struct openAtEnd {
    heldCall& h;
    ~openAtEnd() { h.gate.Cancel(); }
  };

  std::function<void(int)> Listener() {
    return [this](int) {
      entered = true;
      WaitFor(gate.Ctx(), 1h);
      finished = true;
    };
  }
};

// What adding, calling and dropping do on one thread.
TEST(ListenersTest, AddCallDrop) {
  struct tc {
    const char* name;
    std::function<void(Listeners<int>&, std::vector<Subscription>&)> between;
    std::vector<int> heard;  // by listeners "1" and "2" of the second call
  };
  const std::vector<tc> cases = {
      {"both kept", [](auto&, auto&) {}, {1, 2}},
      {"the first reset", [](auto&, auto& subs) { subs[0].Reset(); }, {2}},
      {"the second ended", [](auto&, auto& subs) { subs.pop_back(); }, {1}},
      {"moved: the new holder keeps it",
       [](auto&, auto& subs) {
         Subscription moved = std::move(subs[0]);
         EXPECT_FALSE(subs[0]);
         subs[0].Reset();  // an empty handle does nothing
         subs[0] = std::move(moved);
       },
       {1, 2}},
      {"a handle moved over another drops the one it held",
       [](auto&, auto& subs) { subs[1] = std::move(subs[0]); },
       {1}},
      {"closed", [](auto& l, auto&) { l.Close(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> heard;
    Listeners<int> list;
    std::vector<Subscription> subs;
    subs.push_back(list.Add([&](int n) { heard.push_back(n * 1); }));
    subs.push_back(list.Add([&](int n) { heard.push_back(n * 2); }));
    EXPECT_TRUE(subs[0]);
    list.Call(1);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    heard.clear();
    c.between(list, subs);
    list.Call(1);
    EXPECT_EQ(heard, c.heard);
  }
}

// A closed list refuses later listeners; handles that outlive their list do nothing.
TEST(ListenersTest, ClosedAndGone) {
  int heard = 0;
  Subscription late;
  Subscription outlived;
  {
    Listeners<> list;
    outlived = list.Add([&] { ++heard; });
    list.Close();
    late = list.Add([&] { ++heard; });
    EXPECT_FALSE(late);
    EXPECT_EQ(list.Size(), 0u);
    list.Call();
  }
  EXPECT_EQ(heard, 0);
  outlived.Reset();
  late.Reset();
}

// A removal on another thread waits for the call under way, and once it returns that call has
// ended; a close does the same.
TEST(ListenersTest, DropWaitsForCallUnderWay) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "reset");
    Listeners<int> list;
    heldCall held;
    Subscription sub = list.Add(held.Listener());
    std::jthread caller([&] { list.Call(7); });
    heldCall::openAtEnd openFirst{held};
    ASSERT_TRUE(Eventually([&] { return held.entered.load(); }));

    std::atomic<bool> returned{false};
    bool finishedFirst = false;
    std::jthread dropper([&] {
      if (close) {
        list.Close();
      } else {
        sub.Reset();
      }
      finishedFirst = held.finished.load();
      returned = true;
    });
    heldCall::openAtEnd open{held};
    // The drop is waiting for the held call, not done.
    ASSERT_TRUE(Eventually([&] { return list.waiting() == 1; }));
    EXPECT_FALSE(returned.load());
    held.gate.Cancel();
    dropper.join();
    EXPECT_TRUE(finishedFirst);
    caller.join();
  }
}

// A call that has not reached a listener yet when it is dropped does not hold the drop and
// never reaches it.
TEST(ListenersTest, DroppedBeforeItsTurnIsNotCalled) {
  Listeners<int> list;
  heldCall held;
  std::atomic<int> second{0};
  Subscription first = list.Add(held.Listener());
  Subscription later = list.Add([&](int) { ++second; });
  std::jthread caller([&] { list.Call(1); });
  heldCall::openAtEnd open{held};
  ASSERT_TRUE(Eventually([&] { return held.entered.load(); }));
  later.Reset();  // returns although the call that will pass it is under way
  held.gate.Cancel();
  caller.join();
  EXPECT_EQ(second.load(), 0);
}

// A listener may drop itself, close its list, or end the owner of both from inside a call: its
// own call is left aside, and a call of it under way on another thread is still waited for.
TEST(ListenersTest, DropFromInsideACall) {
  struct owner {
    Listeners<int> list;
    Subscription sub;  // after the list: dropped first
  };
  struct tc {
    const char* name;
    std::function<void(std::unique_ptr<owner>&)> drop;
  };
  const std::vector<tc> cases = {
      {"reset itself", [](auto& o) { o->sub.Reset(); }},
      {"close its list", [](auto& o) { o->list.Close(); }},
      {"end its owner", [](auto& o) { o.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = std::make_unique<owner>();
    Listeners<int>* list = &o->list;  // for the threads: o itself may go
    heldCall held;
    auto first = held.Listener();
    std::atomic<int> calls{0};
    bool heldEndedFirst = false;
    o->sub = list->Add([&](int n) {
      ++calls;
      if (n == 1) {
        first(n);
        return;
      }
      c.drop(o);
      heldEndedFirst = held.finished.load();
    });
    std::jthread a([&] { list->Call(1); });
    heldCall::openAtEnd openFirst{held};
    ASSERT_TRUE(Eventually([&] { return held.entered.load(); }));
    std::jthread b([&] { list->Call(2); });
    heldCall::openAtEnd open{held};
    // b's drop waits for a's call and not for its own.
    ASSERT_TRUE(Eventually([&] { return list->waiting() == 1; }));
    held.gate.Cancel();
    b.join();
    a.join();
    EXPECT_TRUE(heldEndedFirst);
    if (o != nullptr) o->list.Call(3);
    EXPECT_EQ(calls.load(), 2);
  }
}

// A listener that throws is counted down: the throw reaches Call's caller, and a drop on
// another thread does not wait for a call that ended.
TEST(ListenersTest, ThrowCountsDown) {
  Listeners<> list;
  int after = 0;
  Subscription throws = list.Add([] { throw std::runtime_error("listener failed"); });
  Subscription later = list.Add([&] { ++after; });
  EXPECT_THROW(list.Call(), std::runtime_error);
  EXPECT_EQ(after, 0);
  ASSERT_EQ(list.underWay(), 0);
  std::jthread([&] { list.Close(); }).join();
  EXPECT_EQ(list.Size(), 0u);
}

// Calls from several threads at once while a listener is dropped: none reaches it once its
// drop has returned.
TEST(ListenersTest, NoCallAfterDropReturns) {
  Listeners<> list;
  std::atomic<bool> dropped{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
  Subscription sub = list.Add([&] {
    if (dropped.load()) ++late;
  });
  Subscription counter = list.Add([&] { ++calls; });
  std::atomic<bool> stop{false};
  std::vector<std::jthread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      while (!stop.load()) list.Call();
    });
  }
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 1000; }));
  sub.Reset();
  dropped = true;
  const int at = calls.load();
  ASSERT_TRUE(Eventually([&] { return calls.load() >= at + 3000; }));
  stop = true;
  callers.clear();
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace vantorel::base
