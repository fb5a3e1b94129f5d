// The controller: screen rotation, the action dispatcher, shortcut and pad-key bindings and
// learning.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/listeners.h"
#include "base/log.h"
#include "base/task_group.h"
#include "control/ports.h"
#include "hotkey/service.h"

namespace vantorel::config {
class Store;
}
namespace vantorel::display {
class SceneStore;
}

namespace vantorel::control {

// One rotation entry as the user sees it.
struct Screen {
  std::string kind;  // "scene", "nowplaying" or "pad"
  std::string id;
  std::string name;
  std::string accent;
  bool operator==(const Screen&) const = default;
};
base::json::Value ScreenToJSON(const Screen& s);

// A learned shortcut or pad key.
struct LearnResult {
  std::string kind;  // "hotkey" or "padkey"
  int64_t vk = 0;
  int64_t mods = 0;
  int64_t key = 0;
  int64_t state = 0;
  std::string label;
  bool operator==(const LearnResult&) const = default;
};
// Zero numbers are left out.
base::json::Value LearnResultToJSON(const LearnResult& r);

// F13 to F24 and the browser, volume, media and launch keys.
bool LearnableAlone(int64_t vk);

// The non-negative remainder of (c + a) by n (n > 0) for any 64-bit a, without overflow.
int64_t Wrap(int64_t c, int64_t a, int64_t n);

class Controller {
 public:
  static constexpr size_t kSteps = 8;
  static constexpr auto kMinPeriod = std::chrono::seconds(5);
  static constexpr auto kFailureLogAfter = std::chrono::seconds(1);

  // Any service but the settings and the engine may be null (absent: nothing happens).
  struct Services {
    config::Store* cfg = nullptr;
    Display* eng = nullptr;
    display::SceneStore* scenes = nullptr;
    Player* hub = nullptr;
    NetNav* net = nullptr;
    hotkey::Service* keys = nullptr;
    base::Clock* clock = nullptr;  // the system clock when null
  };
  explicit Controller(Services s);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Starts the shortcut service, registers the bindings and starts the switcher and
  // auto-rotation tasks, which end with ctx. Call once.
  void Start(const base::Context& ctx);
  // Ends every thread that calls out of the controller (the switcher, its tasks, shortcuts
  // under way on the shortcut service's threads) and takes no more shortcuts, so what its
  // listeners reach may go after it returns. Once; the destructor calls it too.
  void Stop();
  void SetProfilePin(std::function<base::Status()> pin);

  std::vector<Screen> Rotation();
  // The screen the auto-rotation shows next and the earliest time it can; none while it does
  // not rotate.
  struct Upcoming {
    Screen screen;
    base::MonoTime at{};
  };
  std::optional<Upcoming> Next();
  // Queues n without waiting; dropped when 8 steps wait.
  void Step(int64_t n);
  base::Status Show(const std::vector<Screen>& list, size_t i, bool transition);
  // The index of the entry that shows now (first match), or -1.
  int64_t current(const std::vector<Screen>& list);

  // Announces the action, then carries it out.
  //
  // These action words are the controller's: pad-key and shortcut bindings, the API and plug-ins
  // share them. The pad's keyActions setting (the key wiring's) is a table of its own with its
  // own few words: stored settings hold both, so neither folds into the other.
  base::Status Do(const std::string& action);
  void Handle(const std::string& prefix, std::function<base::Status(const std::string&)> f);
  // Listeners: the knob press on a scene, the "dismiss" action, and every action announced.
  // Dropping a handle waits for a call of its listener under way.
  base::Subscription OnSelect(const std::string& scene, std::function<void()> f);
  base::Subscription OnDismiss(std::function<void()> f);
  base::Subscription OnAction(std::function<void(const std::string&)> f);

  void Reload();
  std::string HookError();
  bool onHotkey(hotkey::Combo c);
  void OnPadKey(int64_t key, int64_t state);
  base::Result<LearnResult> Learn(base::Duration d);
  void CancelLearn();
  bool learn(const LearnResult& r);
  bool onLearnKey(hotkey::Combo c);

 private:
  using learnQueue = std::shared_ptr<base::Chan<LearnResult>>;

  void emit(const std::string& text);
  base::Status move(__int128 sum, bool transition);
  base::Status direct(const Screen& e);
  // Moves by the queued steps and, on the clock, makes the auto-rotation's steps.
  void switcher(const base::Context& ctx);
  // The auto-rotation's setting and the period it gives (at least kMinPeriod).
  struct rotation {
    int64_t secs = 0;
    base::Duration period{};
  };
  rotation rotationNow() const;
  // The auto-rotation's check at the end of a period of r.
  void rotate(const rotation& r);
  // The knob press's listeners for the scene shown; none when it has none.
  base::Listeners<>* selectFor(const display::Mode& m);
  void pinProfile();
  base::Status nav(const std::string& action);
  // Carries out an action the table knows; none for a word it does not.
  std::optional<base::Status> dispatch(const std::string& action);
  // A binding's action as Do runs it; a failure is logged, an unknown word once per binding.
  void runBinding(const std::string& binding, const std::string& action);
  void log(const std::string& line);

  const Services s_;
  base::Clock& clock_;
  base::Chan<int64_t> steps_{kSteps};
  base::Wake stepped_;  // a step was queued
  base::LogOnce unknown_;  // bindings whose action word is unknown, said once each

  // Each with a lock of its own.
  base::Listeners<> dismissers_;
  base::Listeners<const std::string&> onAction_;

  std::mutex mu_;  // guards everything below
  learnQueue learning_;
  std::string hookErr_;
  std::optional<base::MonoTime> lastSwitch_;
  base::MonoTime rotateAt_{};  // the auto-rotation's next check
  std::function<base::Status()> pin_;
  std::map<std::string, std::function<base::Status(const std::string&)>> handlers_;
  // Lists are added, never taken out, so one found stays while the controller does.
  std::map<std::string, std::unique_ptr<base::Listeners<>>> selects_;

  bool stopped_ = false;

  // Shortcuts come on the shortcut service's threads, which outlive the controller: each call
  // holds the gate shared while it runs, and Stop closes it, waiting for those under way.
  struct hotkeyGate {
    std::shared_mutex mu;
    bool closed = false;
  };
  const std::shared_ptr<hotkeyGate> gate_ = std::make_shared<hotkeyGate>();
  // Cancelled with the root context or when the controller goes.
  base::CancelSource life_;
  base::TaskGroup tasks_{64};
  std::jthread switcher_;
};

}  // namespace vantorel::control
