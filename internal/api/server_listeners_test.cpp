// The server's listeners on the services it is given: the services outlive it, and going, it
// waits for a call of its listener under way and is reached by none after.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/testing/fixture.h"
#include "base/listeners.h"
#include "testutil/eventually.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
using testutil::Eventually;

// The plug-in host as the server sees it; its pipes can hold the thread that asks for them, so
// a call of the server's listener stays under way until the test lets it go.
struct heldHost : PluginHost {
  base::Listeners<> changed;
  std::atomic<bool> hold{false};
  mutable std::atomic<bool> held{false};
  mutable std::atomic<int> asked{0};
  base::CancelSource gate;

  base::json::Value Sessions() const override { return base::json::Array{}; }
  std::map<std::string, std::string> Pipes() const override {
    ++asked;
    if (hold) {
      held = true;
      (void)base::WaitFor(gate.Ctx(), std::chrono::hours(1));
    }
    return {{"vantorel-studio", "listening"}};
  }
  base::Subscription OnChange(std::function<void()> f) override { return changed.Add(f); }
};

// Opens the gate however the test ends, before the threads it holds are joined.
struct openAtEnd {
  base::CancelSource& gate;
  ~openAtEnd() { gate.Cancel(); }
};

struct plainManager : PluginManager {
  base::Listeners<> changed;
  base::json::Value Installed() const override { return base::json::Array{}; }
  std::string Folder() const override { return "/plugins"; }
  base::Subscription OnChange(std::function<void()> f) override { return changed.Add(f); }
};

// A plug-in change fired on another thread while the server goes (a plug-in that ends after
// the exit began): the server's end waits for the call under way, which finishes its work on a
// whole server (its event reaches a stream still open), and later changes reach nothing.
TEST(ServerListeners, TheServerWaitsForACallUnderWayAndIsReachedByNoneAfter) {
  for (const bool fromManager : {false, true}) {
    SCOPED_TRACE(fromManager ? "the manager's change" : "the host's change");
    heldHost host;
    plainManager manager;
    Fixture::Options o{.engine = false};
    o.extra.Host = &host;
    o.extra.Plugins = &manager;
    Fixture f(o);
    auto stream = f.server->Hub().add();
    ASSERT_NE(stream, nullptr);
    base::Listeners<>& fired = fromManager ? manager.changed : host.changed;
    ASSERT_EQ(fired.Size(), 1u);

    host.hold = true;
    std::jthread change([&] { fired.Call(); });
    openAtEnd open{host.gate};
    ASSERT_TRUE(Eventually([&] { return host.held.load(); }));

    std::atomic<bool> gone{false};
    std::jthread end([&] {
      f.server.reset();
      gone = true;
    });
    openAtEnd openToo{host.gate};
    ASSERT_TRUE(Eventually([&] { return fired.waiting() == 1; }));
    EXPECT_FALSE(gone.load()) << "the server went while its listener ran";
    host.gate.Cancel();
    end.join();
    change.join();

    bool published = false;
    while (auto frame = stream->take()) {
      published = published || (*frame)->starts_with("event: plugins\n");
    }
    EXPECT_TRUE(published) << "the call under way published before the streams closed";
    EXPECT_TRUE(stream->closed());

    EXPECT_EQ(host.changed.Size(), 0u);
    EXPECT_EQ(manager.changed.Size(), 0u);
    host.hold = false;
    const int asked = host.asked;
    host.changed.Call();
    manager.changed.Call();
    EXPECT_EQ(host.asked.load(), asked);
  }
}

}  // namespace
}  // namespace vantorel::api
