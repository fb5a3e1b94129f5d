/*
 * Routes the pad's key and status events, the controller's actions and the engine's mode changes
 * to the plug-in broadcast, the bindings and the per-key actions. Keys go through a one-worker
 * pool so the pad reader never blocks and keys run in arrival order. Status events pin the pad's
 * profile once per connection. Also builds the closures for the maker's app watch and the tray
 * tip, and the autostart toggle. Callers construct the wiring with wireKeys, which hooks up the
 * listeners after the object exists. The destructor drops those listeners before it closes the
 * pool.
 */
#include "app/wiring.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/log.h"
#include "base/text.h"
#include "config/store.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"

namespace vantorel::app {

namespace json = base::json;

namespace {

// Asked from inside a key job: no other key waits behind the one running (the pool counts the
// running job with the queued ones).
bool noOtherKeyWaits(const base::WorkerPool& keys) { return keys.Busy() == 1; }

}  // namespace

// Events raised before the plug-in host fills in the broadcast are dropped.
void KeyWiring::broadcast(const std::string& event, json::Value payload) {
  if (w_.broadcast) w_.broadcast(event, std::move(payload));
}

void KeyWiring::Action(const std::string& action) {
  broadcast("pad.action", json::Map({{"action", action}}));
}

void KeyWiring::Mode(const display::Mode& mode) {
  broadcast("screen.changed", json::Map({{"mode", display::ModeToJSON(mode)}}));
}

// keys_ takes w_.ctx, which works only because w_ is declared, and so built, before keys_.
KeyWiring::KeyWiring(Wiring w)
    : w_(std::move(w)), keys_({.workers = 1, .queued = kQueue, .dropOldest = true}, w_.ctx) {}

// Dropping the listeners first means no pad key can be posted into a pool that is already closing.
KeyWiring::~KeyWiring() {
  heard_.clear();
  Stop();
}

void KeyWiring::Stop() { keys_.Close(); }

void KeyWiring::Key(int64_t key, int64_t state) {
  auto posted = keys_.Post([this, key, state] {
    // When this job is the only one counted, the queue has run dry, so the next burst may log its
    // drops again. For example, with 300 quick keys, only the first DroppedOldest result logs,
    // because exchange returns true for the rest.
    if (noOtherKeyWaits(keys_)) dropLogged_ = false;
    handle(key, state);
  });
  if (posted == base::WorkerPool::Posted::DroppedOldest && !dropLogged_.exchange(true)) {
    base::Logf("control: more than {} pad keys wait; the oldest are dropped", kQueue);
  }
}

void KeyWiring::Flush() { keys_.Flush(); }

void KeyWiring::handle(int64_t key, int64_t state) {
  broadcast("pad.key", json::Map({{"key", key}, {"state", state}}));
  if (w_.ctl != nullptr) w_.ctl->OnPadKey(key, state);
  keyAction(key, state);
}

// If the shown scene is not in the list, i stays 0. With n = 3, next then goes to index 1 and
// previous to index 2. From i = 2, next wraps to (2+1)%3 = 0; from i = 0, previous gives (3+0-1)%3
// = 2.
base::Status KeyWiring::stepScene(int64_t by) {
  if (w_.scenes == nullptr || w_.eng == nullptr) return base::Ok();
  auto scenes = w_.scenes->List();
  if (scenes.empty()) return base::Ok();
  auto shown = w_.eng->Status().Mode.SceneID;
  int64_t n = static_cast<int64_t>(scenes.size()), i = 0;
  for (int64_t j = 0; j < n; ++j) {
    if (scenes[j].ID == shown) {
      i = j;
      break;
    }
  }
  int64_t target = by > 0 ? (i + 1) % n : (n + i - 1) % n;
  return w_.eng->ActivateScene(scenes[target].ID);
}

// The keyActions table stays beside the controller's bindings on purpose: it is the settings'
// own per-key table with these few words and a value, while bindings speak the controller's
// action words shared with shortcuts, the API and plug-ins. Stored settings hold both.
void KeyWiring::keyAction(int64_t key, int64_t state) {
  if (w_.cfg == nullptr || w_.eng == nullptr) return;
  auto cfg = w_.cfg->Get();
  // Actions are looked up by "key.state", so key 3 pressed with state 1 looks up "3.1".
  auto it = cfg.keyActions.find(fmt::format("{}.{}", key, state));
  if (it == cfg.keyActions.end()) return;
  const auto& a = it->second;
  using Run = std::function<base::Status()>;
  // The lambdas capture a and this by reference, which holds because the chosen one runs before
  // keyAction returns.
  const std::pair<std::string_view, Run> words[] = {
      {"mode", [&] { return w_.eng->SetMode(a.value); }},
      {"media", [&] { return w_.hub != nullptr ? w_.hub->Command(a.value) : base::Ok(); }},
      {"scene", [&] { return w_.eng->ActivateScene(a.value); }},
      {"notify", [&] { return w_.eng->Notify(a.value, kNotifyFor); }},
      {"next-scene", [&] { return stepScene(1); }},
      {"prev-scene", [&] { return stepScene(-1); }},
  };
  auto word = std::find_if(std::begin(words), std::end(words),
                           [&](const auto& w) { return w.first == a.Do; });
  if (word == std::end(words)) {
    // It would do nothing on every press: said once for this key.
    std::string known;
    // This builds the comma-joined word list for the log, for example "mode, media, scene, notify,
    // next-scene, prev-scene".
    for (const auto& w : words) known += (known.empty() ? "" : ", ") + std::string(w.first);
    unknown_.Log(fmt::format("control: key action {}.{} does nothing: {} is not one of {}", key,
                             state, base::Quote(a.Do), known));
    return;
  }
  // A failed key action does nothing on the pad; the log says why.
  if (base::Status st = word->second(); !st) {
    base::Logf("control: pad key {}.{} ({} {}): {}", key, state, a.Do, a.value,
               st.error().What());
  }
}

// Any status other than connected clears pinned_, so the next connection pins again. pinned_ is
// set even when the pin is then skipped for padProfile <= 0 or an empty pin, so later connected
// events in the same connection do not retry.
void KeyWiring::Info(const device::Info& info) {
  broadcast("device.status", json::Map({{"device", info.ToJSON()}}));
  if (info.Status != "connected") {
    pinned_.store(false);
    return;
  }
  if (pinned_.exchange(true)) return;  // one pin per connection
  if (w_.cfg == nullptr || w_.cfg->Get().padProfile <= 0 || !w_.pin) return;
  // The job copies pin and eng rather than this. If there is no task group, or Go declines the
  // job, it runs inline on the caller's thread.
  auto run = [pin = w_.pin, eng = w_.eng] {
    if (auto st = pin(); !st) {
      base::Log("device: could not put the pad on its profile: " + st.error().What());
      return;
    }
    if (eng != nullptr) eng->Reassert(kReshowAfter);
  };
  if (w_.tasks == nullptr || !w_.tasks->Go(run)) run();
}

// The listeners hold the raw p; it stays valid while heard_ holds their subscriptions, because the
// destructor clears heard_ before anything else. Mode changes come from w.engine, and key actions
// use w.eng.
std::unique_ptr<KeyWiring> wireKeys(Wiring w) {
  auto k = std::make_unique<KeyWiring>(w);
  KeyWiring* p = k.get();
  auto& heard = k->heard_;
  if (w.ctl != nullptr) {
    heard.push_back(w.ctl->OnAction([p](const std::string& a) { p->Action(a); }));
  }
  if (w.engine != nullptr) {
    heard.push_back(w.engine->OnMode([p](const display::Mode& m) { p->Mode(m); }));
  }
  if (w.link != nullptr) {
    heard.push_back(w.link->OnKey([p](int64_t key, int64_t state) { p->Key(key, state); }));
    heard.push_back(w.link->OnInfo([p](const device::Info& i) { p->Info(i); }));
  }
  return k;
}

base::Status pinProfile(device::Manager& link, config::Store& cfg) {
  int64_t profile = cfg.Get().padProfile;
  // Without a positive profile or a connected pad this returns success and logs nothing; only a
  // successful switch is logged.
  if (profile <= 0 || link.Info().Status != "connected") return base::Ok();
  if (auto st = link.SetProfile(profile); !st) return st;
  base::Log(fmt::format("device: put the pad on profile {}", profile));
  return base::Ok();
}

std::function<void()> vantorelConfigCheck(std::function<bool()> running,
                                          std::function<void(const std::string&)> setWarning) {
  // was belongs to this one closure and starts false, so only transitions act. For looks false,
  // true, true, false, the warning is set on the second look and cleared on the fourth.
  return [running = std::move(running), setWarning = std::move(setWarning), was = false]() mutable {
    bool now = running();
    if (now && !was) {
      base::Log(
          "device: Vantorel Config is running. It also tries to open the pad's USB port and can "
          "change the pad's profile; quit it after saving knob settings.");
      setWarning(
          "Vantorel Config is open. While it runs it also tries to connect to the pad, and its "
          "window-based (dynamic) profiles can switch the pad to another profile, where the knobs "
          "send something else. Quit it from its tray icon once your knob settings are saved.");
    } else if (!now && was) {
      base::Log("device: Vantorel Config was closed");
      setWarning("");
    }
    was = now;
  };
}

std::string TipText(const device::Info& info, const display::Status& status) {
  // The scene name is added only in scene mode with a non-empty name. A "busy" status gets the
  // port-busy tip; every other status reads as not connected.
  if (info.Status == "connected") {
    std::string tip = fmt::format("Vantorel Studio \u2014 {} (fw {})", info.Model, info.Firmware);
    if (status.Mode.Kind == "scene" && !status.SceneName.empty()) {
      tip += " \u00b7 " + status.SceneName;
    }
    return tip;
  }
  if (info.Status == "busy") {
    return fmt::format("Vantorel Studio \u2014 pad busy ({})", device::PortBusyWords().tip);
  }
  return "Vantorel Studio \u2014 pad not connected";
}

autostartToggle::autostartToggle(config::Store& cfg,
                                 std::function<base::Status(bool on)> setAutostart)
    : cfg_(cfg), set_(std::move(setAutostart)) {}

bool autostartToggle::Checked() const { return cfg_.Get().startWithWindows; }

std::string autostartToggle::Note() const {
  std::lock_guard lk(mu_);
  return why_.empty() ? std::string() : "could not change it: " + why_;
}

base::Status autostartToggle::Click() {
  bool on = false;
  // Drop means a failed save leaves the stored value as it was, so set_ is then never called.
  base::Status st = cfg_.Update(
      [&on](config::Config& c) {
        c.startWithWindows = !c.startWithWindows;
        on = c.startWithWindows;
      },
      config::Store::OnFail::Drop);
  if (!st) {
    st = base::Fail(base::Error::Wrap("the setting could not be saved", st.error()));
  } else if (st = set_(on); !st) {
    // The entry is as it was: the setting goes back with it.
    (void)cfg_.Update([on](config::Config& c) { c.startWithWindows = !on; });
  }
  {
    std::lock_guard lk(mu_);
    // Success clears the note, so it keeps the reason only until a later click works.
    why_ = st ? std::string() : st.error().What();
  }
  if (!st) base::Logf("autostart: {}", st.error().What());
  return st;
}

std::function<void()> trayTipTicks(std::function<device::Info()> info,
                                   std::function<display::Status()> status,
                                   std::function<void(const std::string&)> setTip) {
  // last is shared by the first call and the returned copy, so that call's tip counts as already
  // set. Being empty at the start, it makes the first tick always call setTip.
  auto last = std::make_shared<std::optional<std::string>>();
  auto tick = [info = std::move(info), status = std::move(status), setTip = std::move(setTip),
               last] {
    auto tip = TipText(info(), status());
    if (*last == tip) return;
    setTip(tip);
    *last = std::move(tip);
  };
  tick();
  return tick;
}

}  // namespace vantorel::app
