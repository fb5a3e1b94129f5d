// Action texts from anywhere (API, plug-ins, bindings) into the dispatcher over a recording
// engine: nothing may crash, and every action is announced once before it runs.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "config/store.h"
#include "control/control.h"
#include "control/testing/fakes.h"
#include "display/scene_store.h"

using namespace vantorel;

namespace {
struct world {
  world() {
    base::SetLogToStderr(false);
    dir = std::filesystem::temp_directory_path() / ("action_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "scenes");
    cfg = config::Open((dir / "data").string(), clock).store;
    scenes = std::make_unique<display::SceneStore>((dir / "scenes").string(), clock);
    display::Scene s;
    s.ID = "timer";
    s.Name = "Timer";
    s.Layout = "grid";
    (void)scenes->Save(s);
    ctl = std::make_unique<control::Controller>(
        control::Controller::Services{cfg.get(), &eng, scenes.get(), &hub, &net, nullptr, &clock});
    ctl->Handle("timer", [](const std::string&) { return base::Ok(); });
    selected = ctl->OnSelect("timer", [] {});
    announced = ctl->OnAction([this](const std::string&) { heard++; });
  }
  std::filesystem::path dir;
  base::FakeClock clock;
  std::unique_ptr<config::Store> cfg;
  std::unique_ptr<display::SceneStore> scenes;
  control::testing::FakeDisplay eng;
  control::testing::FakePlayer hub;
  control::testing::FakeNet net;
  std::unique_ptr<control::Controller> ctl;
  int64_t heard = 0;
  base::Subscription selected, announced;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static world* w = new world();
  std::string action(reinterpret_cast<const char*>(data), size);
  const char* modes[] = {"scene", "nowplaying", "notify", "off"};
  w->eng.SetModeNow({modes[size % 4], size % 3 == 0 ? "netwatch" : "timer", "", 0});
  w->net.picking = size % 2 == 0;
  w->eng.Clear();
  w->net.calls.clear();
  w->hub.calls.clear();
  int64_t before = w->heard;
  (void)w->ctl->Do(action);
  if (w->heard <= before) std::abort();
  return 0;
}
