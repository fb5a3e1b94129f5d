// The pad's key and status events wired to the controller and the plug-ins, the profile pin,
// the watch for the maker's configuration app, and the tray tip. The start-up calls these once
// its services exist.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/listeners.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/worker_pool.h"
#include "control/control.h"
#include "device/manager.h"
#include "display/engine/state.h"

namespace vantorel::config {
class Store;
}
namespace vantorel::display {
class Engine;
class SceneStore;
}  // namespace vantorel::display

namespace vantorel::app {

// The plug-in host's broadcast: adds the event name and sends it to every plug-in that asked.
using Broadcast = std::function<void(const std::string& event, base::json::Value payload)>;

struct Wiring {
  device::Manager* link = nullptr;
  display::Engine* engine = nullptr;  // mode changes (may be null)
  control::Display* eng = nullptr;    // what key actions and the re-show ask of the engine
  control::Player* hub = nullptr;     // may be null
  display::SceneStore* scenes = nullptr;
  config::Store* cfg = nullptr;
  control::Controller* ctl = nullptr;
  Broadcast broadcast;                // may be empty until the plug-in host exists
  std::function<base::Status()> pin;  // pinProfile bound to the pad link and the settings
  base::TaskGroup* tasks = nullptr;   // the pin runs here, never on the pad link's task
  base::Context ctx;                  // the key task ends with it (or with the wiring)
};

// What the pad's key and status listeners do; one per process.
class KeyWiring {
 public:
  static constexpr auto kReshowAfter = std::chrono::milliseconds(1200);
  static constexpr auto kNotifyFor = std::chrono::seconds(5);

  // Key events waiting for the key task; past this the oldest go (logged once a burst).
  static constexpr size_t kQueue = 256;

  explicit KeyWiring(Wiring w);
  // Drops its listeners (waiting for a call under way), then stops.
  ~KeyWiring();
  KeyWiring(const KeyWiring&) = delete;
  KeyWiring& operator=(const KeyWiring&) = delete;

  // The pad reader's listener: queues the event and returns at once, so the reader never
  // waits for a binding or a key action (which may wait up to 30 s for the display engine).
  void Key(int64_t key, int64_t state);
  // Waits until every queued key has been handled (tests).
  void Flush();
  // Ends the key task: the key under way ends first, later ones are dropped. Before what the
  // keys reach (the controller's listeners among them) goes; the destructor calls it too.
  void Stop();
  void Info(const device::Info& info);
  void Action(const std::string& action);
  void Mode(const display::Mode& mode);

 private:
  // One key on the key task, in the order the pad sent them: the plug-ins' broadcast, the
  // bindings, then the key action.
  void handle(int64_t key, int64_t state);
  void keyAction(int64_t key, int64_t state);
  base::Status stepScene(int64_t by);
  void broadcast(const std::string& event, base::json::Value payload);
  friend std::unique_ptr<KeyWiring> wireKeys(Wiring w);

  const Wiring w_;
  std::atomic<bool> pinned_{false};
  base::LogOnce unknown_;  // key actions whose word is unknown, said once each

  std::atomic<bool> dropLogged_{false};  // since the queue last ran dry
  // The key task: one worker, so keys run in the order the pad sent them, and kQueue keys
  // waiting behind it; the worker ends when none waits, so an idle program keeps no thread for
  // keys. Last but the listeners, so that it ends before what its keys use.
  base::WorkerPool keys_;
  // The listeners wireKeys added, which reach all of the above.
  std::vector<base::Subscription> heard_;
};

// Registers, in this order, the action listener, the mode listener, the key listener and the
// status listener; they are dropped when the result goes.
std::unique_ptr<KeyWiring> wireKeys(Wiring w);

// Puts a connected pad on the padProfile setting when it is above 0.
base::Status pinProfile(device::Manager& link, config::Store& cfg);

// One look: whether the maker's configuration app runs; the pad link's warning follows it
// (a log line when it starts and when it ends).
std::function<void()> vantorelConfigCheck(std::function<bool()> running,
                                          std::function<void(const std::string&)> setWarning);
// Whether the maker's configuration app runs, or nothing where that app does not exist and
// Studio alone talks to the pad (platform file).
std::function<bool()> vantorelConfigRunning();

// The tray's autostart toggle. A click flips startWithWindows, then the entry follows; when
// either cannot be saved the setting is left as the entry is, so the check mark shows what is
// really set up, and the entry's note says why until a later click works.
class autostartToggle {
 public:
  autostartToggle(config::Store& cfg, std::function<base::Status(bool on)> setAutostart);
  bool Checked() const;
  // "could not change it: <why>" after a click that failed; empty otherwise.
  std::string Note() const;
  // Also logs "autostart: <why>" when it fails.
  base::Status Click();

 private:
  config::Store& cfg_;
  const std::function<base::Status(bool on)> set_;
  mutable std::mutex mu_;  // guards why_
  std::string why_;
};

// The tray tip for a pad record and the engine's status.
std::string TipText(const device::Info& info, const display::Status& status);
// Sets the tip at once and answers the tick that sets it again, only when the text changed.
std::function<void()> trayTipTicks(std::function<device::Info()> info,
                                   std::function<display::Status()> status,
                                   std::function<void(const std::string&)> setTip);

}  // namespace vantorel::app
