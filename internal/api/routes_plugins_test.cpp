// The plug-in routes against the real plug-in host and manager, with a real plug-in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "api/plugin_services.h"
#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/json.h"
#include "plugins/testing/fakes.h"
#include "plugins/testing/runtime_dir.h"
#include "proto/frames.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;

using testing::parse;

struct pluginWorld {
  pluginWorld() {
    const std::string dir = folder.path() + "/ticker";
    std::filesystem::create_directories(dir);
    // The script prints "up" once and then runs until it is killed; the test waits for that line
    // in the plug-in's log.
    std::ofstream(dir + "/run.sh") << "echo up; while :; do sleep 1; done\n";
    std::ofstream(dir + "/plugin.json")
        << R"({"id":"ticker","name":"Ticker","command":"sh","args":["${dir}/run.sh"]})";
    host.Start(root.Ctx());
    manager.Scan();
  }
  ~pluginWorld() { stop(); }
  // The host and the plug-ins call the server's listeners: they end before the server goes.
  void stop() {
    // Plug-ins are closed with a grace period first, then the context is cancelled and the host is
    // stopped and waited for.
    manager.Close(plugins::Manager::kStopGrace);
    root.Cancel();
    host.Stop();
    host.wait();
  }
  struct [[nodiscard]] stopper {
    pluginWorld& w;
    // Declared after the fixture in the test, so this runs first and stops the host before the
    // server is destroyed.
    ~stopper() { w.stop(); }
  };

  plugins::testing::RuntimeDir rt;
  testutil::TempDir folder;
  data::Store store;
  plugins::testing::FakeEngine engine;
  plugins::Host host{"1.0.2", store, nullptr, nullptr, &engine, nullptr};
  std::vector<std::string> saved;
  std::string saveFails;  // set: the settings cannot be saved, with this error
  // Each switch the manager saves is recorded as "id on" or "id off"; while saveFails is set, the
  // save fails with that text.
  plugins::Manager manager{folder.path(), nullptr, nullptr,
                           [this](const std::string& id, bool on) -> base::Status {
                             if (!saveFails.empty()) return base::Fail(saveFails);
                             saved.push_back(id + (on ? " on" : " off"));
                             return base::Ok();
                           }};
  base::CancelSource root;
  HostService hostSvc{host};
  ManagerService managerSvc{manager};
};

TEST(Plugins, OverviewButtonsAndActivity) {
  pluginWorld w;
  Fixture::Options o;
  o.engine = false;
  o.extra.Host = &w.hostSvc;
  o.extra.Plugins = &w.managerSvc;
  Fixture f(o);
  const pluginWorld::stopper stopFirst{w};

  auto state = parse(f.Get("/api/plugins").body);
  EXPECT_EQ(json::Encode(*state.Find("pipes")),
            R"({"qtl-macropad":"listening","vantorel-studio":"listening"})");
  EXPECT_EQ(state.Find("folder")->AsString(), w.folder.path());
  EXPECT_EQ(json::Encode(*state.Find("sessions")), "[]");
  const auto& installed = state.Find("installed")->AsArray();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].Find("status")->AsString(), "stopped");
  // The state keeps its plug-in part between changes: after each, it is the overview again. It
  // is read between two overviews that agree, so a plug-in's output line that comes meanwhile
  // cannot tell them apart.
  const auto stateShowsOverview = [&] {
    const auto overview = [&] { return json::Encode(parse(f.Get("/api/plugins").body)); };
    for (int i = 0; i < 100; ++i) {
      const std::string before = overview();
      const json::Value reply = parse(f.Get("/api/state").body);
      const std::string after = overview();
      if (before != after) continue;
      const json::Value* part = reply.Find("plugins");
      return part != nullptr && json::Encode(*part) == before;
    }
    return false;
  };
  EXPECT_TRUE(stateShowsOverview());

  struct Row {
    std::string path;
    int status;
    std::string body;
  };
  // An unknown plug-in id gets a 400 with the id in quotes, and an unknown action gets a 404 even
  // for a known plug-in.
  const Row errors[] = {
      {"/api/plugins/nosuch/start", 400, "{\"error\":\"no plugin \\\"nosuch\\\"\"}\n"},
      {"/api/plugins/nosuch/enable", 400, "{\"error\":\"no plugin \\\"nosuch\\\"\"}\n"},
      {"/api/plugins/ticker/frobnicate", 404, "{\"error\":\"unknown action\"}\n"},
  };
  for (const auto& r : errors) {
    auto res = f.Post(r.path, "");
    EXPECT_EQ(res.status, r.status) << r.path;
    EXPECT_EQ(res.body, r.body) << r.path;
  }

  // Enabling also starts the plug-in and saves the switch.
  auto res = f.Post("/api/plugins/ticker/enable", "");
  ASSERT_EQ(res.status, 200) << res.body;
  auto st = parse(res.body).Find("installed")->AsArray()[0];
  EXPECT_EQ(st.Find("enabled")->AsBool(), true);
  EXPECT_EQ(st.Find("status")->AsString(), "running");
  // The pid is kept to show that a restart runs a new process.
  const int64_t pid = st.Find("pid")->AsInt();
  EXPECT_THAT(w.saved, ::testing::ElementsAre("ticker on"));
  EXPECT_TRUE(stateShowsOverview());
  // The plug-in's output line reaches the state too, though it tells no listener.
  ASSERT_TRUE(testutil::Eventually([&] {
    const auto log = w.manager.List()[0].Log;
    return !log.empty() && log.back().ends_with(" up");
  }));
  EXPECT_TRUE(stateShowsOverview());

  // Restart: stop, half a second on the API's clock, start again.
  const size_t sleepers = f.clock.Sleepers();
  auto restart =
      std::async(std::launch::async, [&] { return f.Post("/api/plugins/ticker/restart", ""); });
  ASSERT_TRUE(f.clock.WaitForSleepers(sleepers + 1));
  // The plug-in must be seen as stopped while the request is still asleep, before the clock is
  // moved on.
  ASSERT_TRUE(testutil::Eventually([&] { return w.manager.List()[0].Status == "stopped"; }));
  // Advancing the fake clock by the full half second lets the sleep end and the start go ahead.
  f.clock.Advance(std::chrono::milliseconds(500));
  res = restart.get();
  ASSERT_EQ(res.status, 200) << res.body;
  st = parse(res.body).Find("installed")->AsArray()[0];
  EXPECT_EQ(st.Find("status")->AsString(), "running");
  EXPECT_NE(st.Find("pid")->AsInt(), pid);

  res = f.Post("/api/plugins/ticker/disable", "");
  ASSERT_EQ(res.status, 200) << res.body;
  ASSERT_TRUE(testutil::Eventually([&] { return w.manager.List()[0].Status == "stopped"; }));
  EXPECT_FALSE(w.manager.List()[0].Enabled);
  EXPECT_TRUE(stateShowsOverview());

  // A switch the settings could not keep is answered and not made.
  w.saveFails = "save the settings: no space left on device";
  res = f.Post("/api/plugins/ticker/enable", "");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "{\"error\":\"save the settings: no space left on device\"}\n");
  EXPECT_FALSE(w.manager.List()[0].Enabled);
  EXPECT_EQ(w.manager.List()[0].Status, "stopped");
  w.saveFails.clear();

  // A new folder shows after a rescan.
  std::filesystem::create_directories(w.folder.path() + "/second");
  // This folder's plug-in.json has no id, yet the rescan still lists it as a second plug-in.
  std::ofstream(w.folder.path() + "/second/plugin.json") << R"({"name":"A second","command":"sh"})";
  res = f.Post("/api/plugins/rescan", "");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(parse(res.body).Find("installed")->AsArray().size(), 2u);
  EXPECT_TRUE(stateShowsOverview());

  // The activity feed.
  auto c = plugins::testing::Client::Dial();
  (void)c.Hello(R"({"app":"Feed"})");
  c.Send(proto::kError, "oops");
  // Sync makes sure both frames have been handled before the feed is read.
  c.Sync();
  auto feed = parse(f.Get("/api/activity").body).AsArray();
  ASSERT_EQ(feed.size(), 2u);
  // The hello carried only the app name, and the connect entry reads as shown.
  EXPECT_EQ(feed[0].Find("text")->AsString(), "connected v0.0.0 (unknown)");
  EXPECT_EQ(feed[1].Find("app")->AsString(), "Feed");
  EXPECT_EQ(feed[1].Find("text")->AsString(), "error: oops");
  auto sessions = parse(f.Get("/api/plugins").body).Find("sessions")->AsArray();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].Find("app")->AsString(), "Feed");
}

}  // namespace
}  // namespace vantorel::api
