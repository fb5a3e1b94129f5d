// The real server on 127.0.0.1 with real services behind it: a settings file in a temporary
// folder, the live value store, a pad link that is not started, the display engine on a test
// pad, and the scene store. The API's own timers run on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/api.h"
#include "api/testing/client.h"
#include "base/clock.h"
#include "base/context.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/engine/engine.h"
#include "display/images.h"
#include "display/scene_store.h"
#include "display/testing/fake_device.h"
#include "testutil/temp_dir.h"

namespace vantorel::api::testing {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct Fixture {
  struct Options {
    bool engine = true;     // build and run the display engine
    bool runEngine = true;  // run its loop (off: jobs wait, for slow handlers)
    Deps extra;             // services beyond the basic ones (copied over the basics when set)
    std::string padPort;    // set: the pad link runs against this serial port
    std::string padDrive;   // set: the pad link's fixed drive root
    // Set: the pad link's drive search, in place of the machine's mounted volumes.
    std::function<std::string(const std::string& id)> padFindDrive;
    // Called before the server is built: fills Deps from the fixture's own services.
    std::function<void(Fixture&, Deps&)> wire;
    // Set: the data folder (the settings' folder), else <tmp>/data.
    std::string dataDir;
  };

  Fixture() : Fixture(Options{}) {}
  explicit Fixture(Options o) {
    std::filesystem::create_directories(tmp.File("scenes"));
    std::filesystem::create_directories(tmp.File("images"));
    auto opened = config::Open(o.dataDir.empty() ? tmp.File("data") : o.dataDir);
    cfg = std::move(opened.store);
    EXPECT_TRUE(cfg->Update([](config::Config& c) { c.token = kToken; }));
    device::Options dopt;
    dopt.Logf = [](std::string_view) {};
    dopt.Port = o.padPort;
    dopt.Drive = o.padDrive;
    if (o.padFindDrive) dopt.FindDrive = o.padFindDrive;
    link = device::New(dopt);
    scenes = std::make_unique<display::SceneStore>(tmp.File("scenes"));
    images = std::make_unique<display::ImageLib>(tmp.File("images"));
    if (o.engine) {
      engine = display::NewEngine(&pad, &values, images.get(), nullptr, scenes.get(), nullptr,
                                  display::DefaultSettings(),
                                  o.runEngine ? base::SystemClock() : engineClock);
      if (o.runEngine) engineTask = std::jthread([this] { engine->Run(root.Ctx()); });
    }
    Deps d = o.extra;
    d.Version = "1.0.2";
    d.Config = cfg.get();
    d.Store = &values;
    d.Device = link.get();
    d.Engine = engine.get();
    d.Scenes = scenes.get();
    d.Images = images.get();
    if (!d.Web) {
      d.Web = [](std::string_view name) -> std::optional<std::string_view> {
        if (name == "index.html") return std::string_view("<!doctype html><title>Studio</title>");
        if (name == "js/app.js") return std::string_view("console.log(1)");
        return std::nullopt;
      };
    }
    if (o.wire) o.wire(*this, d);
    server = New(std::move(d), root.Ctx(), clock);
  }

  // Starts the pad link (a listener sees only what happens after it was registered).
  void RunLink() {
    linkTask = std::jthread([this] { link->Run(root.Ctx()); });
  }

  // Ends everything the root context runs and waits for the pad link: its listeners are not
  // called after this.
  void StopLink() {
    root.Cancel();
    if (linkTask.joinable()) linkTask.join();
  }

  // Binds a free port and serves on a task of its own.
  void Start() {
    auto p = server->Listen(0);
    ASSERT_TRUE(p) << p.error().What();
    port = *p;
    serveTask = std::jthread([this] { (void)server->Serve(); });
  }

  ~Fixture() {
    root.Cancel();
    if (server) {
      std::atomic<bool> done{false};
      std::jthread shut([&] {
        server->Shutdown();
        done = true;
      });
      // Shutdown waits on the fake clock for requests still in flight.
      while (!done) {
        clock.Advance(std::chrono::milliseconds(500));
        std::this_thread::yield();
      }
    }
    if (serveTask.joinable()) serveTask.join();
    if (engineTask.joinable()) engineTask.join();
    if (linkTask.joinable()) linkTask.join();
    server.reset();
  }

  std::string Auth() const { return std::string("X-Vantorel-Token: ") + kToken; }
  HTTPReply Get(const std::string& path) { return Call(port, "GET", path, {Auth()}); }
  HTTPReply Post(const std::string& path, const std::string& body) {
    return Call(port, "POST", path, {Auth()}, body);
  }
  HTTPReply Delete(const std::string& path) { return Call(port, "DELETE", path, {Auth()}); }

  testutil::TempDir tmp;
  base::FakeClock clock;
  base::FakeClock engineClock;
  base::CancelSource root;
  std::unique_ptr<config::Store> cfg;
  data::Store values;
  std::unique_ptr<device::Manager> link;
  display::testing::FakeDevice pad;
  std::unique_ptr<display::SceneStore> scenes;
  std::unique_ptr<display::ImageLib> images;
  std::unique_ptr<display::Engine> engine;
  std::jthread engineTask;
  std::jthread linkTask;
  std::unique_ptr<Server> server;
  std::jthread serveTask;
  int port = 0;
};

}  // namespace vantorel::api::testing
