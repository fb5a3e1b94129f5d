#include "app/sources.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/seed.h"
#include "base/file.h"
#include "testutil/http_server.h"
#include "testutil/temp_dir.h"
#include "web/examples/example_plugins.h"

namespace vantorel::app {
namespace {

// Records every start; each task writes one value under its source, holds until cancelled and
// then, as a fetch under way does, writes its error value as it ends.
struct recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<data::HTTPSource> started;
  int running = 0;

  sourceRunner::RunFn fn() {
    return [this](const base::Context& ctx, data::Store& store, const data::HTTPSource& s) {
      store.SetMany("http:" + s.ID, {{"custom." + s.ID + ".v", data::Value(s.Name)}});
      {
        std::lock_guard l(mu);
        started.push_back(s);
        ++running;
      }
      cv.notify_all();
      base::Wake never;
      never.Wait(ctx);
      store.SetMany("http:" + s.ID, {{"custom." + s.ID + "._error", data::Value("")}});
      {
        std::lock_guard l(mu);
        --running;
      }
      cv.notify_all();
    };
  }
  // Waits until n starts in all and `live` tasks still running.
  void await(size_t n, int live) {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20),
                            [&] { return started.size() == n && running == live; }))
        << started.size() << " started, " << running << " running";
  }
};

data::HTTPSource src(std::string id, std::string name, int64_t interval = 30, bool on = true) {
  data::HTTPSource s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.URL = "http://127.0.0.1:1/x";
  s.Interval = interval;
  s.Fields = {{"b", "x.b"}, {"a", "x.a"}};
  s.Enabled = on;
  return s;
}

TEST(SourceRunner, KeepsOneTaskPerEnabledSourceAndRestartsOnlyOnChange) {
  data::Store store;
  base::CancelSource root;
  recorder rec;
  sourceRunner runner(root.Ctx(), store, rec.fn());

  // Duplicates: the later one runs. Without id or url, or off: not run.
  data::HTTPSource noURL = src("n", "no url");
  noURL.URL.clear();
  runner.apply({src("a", "first"), src("a", "second"), src("", "no id"), noURL,
                src("off", "off", 30, false), src("b", "bee")});
  rec.await(2, 2);
  EXPECT_EQ(store.Get("custom.a.v")->AsString(), "second");
  EXPECT_EQ(store.Get("custom.b.v")->AsString(), "bee");

  // The same settings again (a fresh copy of the maps): nothing restarts.
  runner.apply({src("a", "second"), src("b", "bee")});
  rec.await(2, 2);

  // Disabling removes the values at once, the ended task's last one too; only the interval
  // changing restarts and clears.
  store.SetMany("http:b", {{"custom.b.stale", data::Value("old")}});
  runner.apply({src("a", "second", 30, false), src("b", "bee", 60)});
  EXPECT_FALSE(store.Get("custom.a.v"));
  EXPECT_FALSE(store.Get("custom.a._error"));
  rec.await(3, 1);
  EXPECT_FALSE(store.Get("custom.b.stale"));
  EXPECT_FALSE(store.Get("custom.b._error"));
  EXPECT_EQ(rec.started.back().Interval, 60);

  // Enabled again: a new task.
  runner.apply({src("a", "second"), src("b", "bee", 60)});
  rec.await(4, 2);
  EXPECT_EQ(rec.started.back().ID, "a");

  // The root context ends them all.
  root.Cancel();
  rec.await(4, 0);
}

TEST(SourceRunner, RealSourceFillsAndEmptiesTheLiveValues) {
  testutil::LoopbackServer http;
  http.server().Get("/price", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":{"amount":42.5}})", "application/json");
  });
  http.Start();

  data::Store store;
  base::CancelSource root;
  sourceRunner runner(root.Ctx(), store);
  data::HTTPSource s = src("btc", "Bitcoin");
  s.URL = http.URL("/price");
  s.Fields = {{"price", "data.amount"}};

  auto sub = store.Subscribe();
  runner.apply({s});
  // A broken fetch fails the test after 20 s instead of hanging it.
  std::atomic<bool> late{false};
  base::CancelSource limit;
  std::jthread guard([&, c = limit.Ctx()] {
    if (base::WaitFor(c, std::chrono::seconds(20))) {
      late = true;
      sub.wake->Send();
    }
  });
  while (!store.Get("custom.btc.price") && !late) sub.wake->Wait(root.Ctx());
  limit.Cancel();
  ASSERT_TRUE(store.Get("custom.btc.price"));
  EXPECT_EQ(store.Get("custom.btc.price")->AsDouble(), 42.5);

  s.Enabled = false;
  runner.apply({s});
  EXPECT_FALSE(store.Get("custom.btc.price"));
  EXPECT_FALSE(store.Get("custom.btc._error"));
  sub.cancel();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SeedExamplePlugin, WritesIntoAnEmptyFolderAndLeavesExistingOnesAlone) {
  ::umask(022);
  testutil::TempDir tmp;
  const std::string dir = tmp.path() + "/plugins";

  seedExamplePlugin(dir);
  const auto examples = web::ExamplePlugins();
  ASSERT_TRUE(examples.contains("focus-timer"));
  for (const auto& [folder, files] : examples) {
    EXPECT_EQ(modeOf(dir + "/" + folder), 0755u);
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(*base::ReadFile(dir + "/" + folder + "/" + name), std::string(bytes));
      EXPECT_EQ(modeOf(dir + "/" + folder + "/" + name), 0644u);
    }
  }

  // An empty focus-timer folder (and a link in place of another) stays as it is.
  testutil::TempDir other;
  const std::string dir2 = other.path() + "/plugins";
  ASSERT_TRUE(base::MakeDirs(dir2 + "/focus-timer", 0700));
  ASSERT_TRUE(base::MakeDirs(other.path() + "/elsewhere", 0755));
  ASSERT_EQ(::symlink((other.path() + "/elsewhere").c_str(), (dir2 + "/linked").c_str()), 0);
  seedPlugins(dir2, {{"focus-timer", {{"plugin.json", "{}"}}},
                     {"linked", {{"plugin.json", "{}"}}},
                     {"..", {{"x", "y"}}},
                     {"fine", {{"../escape", "z"}, {"plugin.json", "ok"}}}});
  EXPECT_EQ(modeOf(dir2 + "/focus-timer"), 0700u);
  EXPECT_FALSE(base::ReadFile(dir2 + "/focus-timer/plugin.json"));
  EXPECT_FALSE(base::ReadFile(other.path() + "/elsewhere/plugin.json"));
  EXPECT_FALSE(base::ReadFile(other.path() + "/x"));
  EXPECT_FALSE(base::ReadFile(dir2 + "/escape"));
  EXPECT_EQ(*base::ReadFile(dir2 + "/fine/plugin.json"), "ok");
}

}  // namespace
}  // namespace vantorel::app
