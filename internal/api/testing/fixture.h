// The real server with real services behind it: a settings file in a temporary folder, the live
// value store, a pad link that is not started, the display engine on a test pad, and the scene
// store. The API's own timers run on a fake clock. Requests go through Server::Handle with no
// socket (Dispatch), or over 127.0.0.1 once Start has bound a port (for what the transport
// itself does: heads, bodies on the wire, ranges, event streams).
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
#include "api/forms.h"
#include "api/testing/client.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/text.h"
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

  // One request as the transport hands it to Server::Handle: the path %-decoded, the query
  // parsed, a Host of 127.0.0.1 unless one is given, a JSON type on a body unless one is given,
  // a multipart body parsed into its parts. Headers as "Name: value". The reply as the wire
  // carries it, less what only the transport adds (ranges, lengths). Event streams need Start.
  HTTPReply Dispatch(const std::string& method, const std::string& target,
                     const std::vector<std::string>& headers = {},
                     const std::string* body = nullptr) {
    Request req;
    req.method = method;
    const size_t qm = target.find('?');
    req.path = api::DecodeTarget(std::string_view(target).substr(0, qm), false);
    if (qm != std::string::npos)
      api::ParseQuery(std::string_view(target).substr(qm + 1), req.query);
    for (const auto& h : headers) {
      const size_t colon = h.find(':');
      std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(h.substr(0, colon), std::move(value));
    }
    if (!req.HasHeader("Host")) req.headers.emplace_back("Host", "127.0.0.1");
    if (body != nullptr) {
      if (!req.HasHeader("Content-Type"))
        req.headers.emplace_back("Content-Type", "application/json");
      req.body = *body;
      const std::string type = req.Header("Content-Type");
      if (base::ToLowerASCII(type).starts_with("multipart/form-data")) {
        if (auto form = ParseMultipart(type, req.body)) {
          req.form = std::move(*form);
          req.body.clear();
        }
      }
    }
    req.ctx = root.Ctx();
    Response res;
    server->Handle(req, res);
    EXPECT_EQ(res.events, nullptr) << target << ": an event stream needs the socket (Start)";
    HTTPReply r;
    r.status = res.status;
    for (const auto& [name, value] : res.headers) r.headers[LowerName(name)] = value;
    if (!r.headers.contains("content-type"))
      r.headers["content-type"] = "text/plain; charset=utf-8";
    r.body = res.sharedBody ? *res.sharedBody : res.body;
    if (method == "HEAD") r.body.clear();
    return r;
  }
  HTTPReply Dispatch(const std::string& method, const std::string& target,
                     const std::vector<std::string>& headers, const std::string& body) {
    return Dispatch(method, target, headers, &body);
  }

  std::string Auth() const { return std::string("X-Vantorel-Token: ") + kToken; }
  // Over the socket once Start has bound one, else through Dispatch.
  HTTPReply Send(const std::string& method, const std::string& path,
                 const std::string* body = nullptr) {
    if (port != 0) return Call(port, method, path, {Auth()}, body);
    return Dispatch(method, path, {Auth()}, body);
  }
  HTTPReply Get(const std::string& path) { return Send("GET", path); }
  HTTPReply Post(const std::string& path, const std::string& body) {
    return Send("POST", path, &body);
  }
  HTTPReply Delete(const std::string& path) { return Send("DELETE", path); }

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
