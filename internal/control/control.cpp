/*
 * Drives which screen the display shows and turns action words from shortcuts, pad keys and
 * callers into display, media and navigation calls. Manual steps and auto-rotation both feed the
 * bounded steps_ channel, and one switcher thread sums and applies them through move, Show and
 * direct. Action words run through dispatch, which tries registered prefix handlers before the
 * built-in words. Learning swaps the shortcut service's callback for a one-shot queue that the
 * next key or pad key fills. Start must come before use; Stop silences every thread that calls
 * back in, and mu_ guards the state those threads share.
 */
#include "control/control.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/log.h"
#include "base/text.h"
#include "config/store.h"
#include "display/scene_store.h"

namespace vantorel::control {

namespace {

constexpr const char* kSceneAccent = "#22D3EE";
constexpr const char* kMusicAccent = "#A78BFA";
constexpr const char* kPadAccent = "#94A3B8";

std::string upper(std::string s) {
  // Casting to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

base::json::Value ScreenToJSON(const Screen& s) {
  base::json::RecordBuilder b;
  b.Add("kind", s.kind).Text("id", s.id).Add("name", s.name).Add("accent", s.accent);
  return b.Done();
}

base::json::Value LearnResultToJSON(const LearnResult& r) {
  base::json::RecordBuilder b;
  b.Add("kind", r.kind).Int("vk", r.vk).Int("mods", r.mods).Int("key", r.key);
  b.Int("state", r.state).Add("label", r.label);
  return b.Done();
}

bool LearnableAlone(int64_t vk) { return (vk >= 124 && vk <= 135) || (vk >= 166 && vk <= 183); }

int64_t Wrap(int64_t c, int64_t a, int64_t n) {
  // Reduce each part first: both remainders lie in (-n, n), so their sum cannot overflow.
  int64_t r = (c % n) + (a % n);
  // Example: c=2, a=-7, n=3 gives 2 + (-1) = 1, and 1 % 3 = 1.
  r %= n;
  // C++ remainders take the dividend's sign, so a negative sum is shifted into [0, n).
  if (r < 0) r += n;
  return r;
}

Controller::Controller(Services s)
    : s_(s), clock_(s.clock != nullptr ? *s.clock : base::SystemClock()) {}

Controller::~Controller() { Stop(); }

void Controller::Stop() {
  // True only if the hook started without error and Start launched the switcher; only then is
  // there a live callback to replace.
  bool started;
  {
    std::lock_guard lk(mu_);
    // A second call, including the destructor's after an explicit Stop, returns at once.
    if (stopped_) return;
    stopped_ = true;
    started = hookErr_.empty() && switcher_.joinable();
  }
  // The shortcut service outlives the controller: it must stop calling into it.
  if (s_.keys != nullptr) {
    s_.keys->Learn(nullptr);
    // Hands the service a callback that declines every combo, so it stops reaching onHotkey.
    if (started) (void)s_.keys->Start([](hotkey::Combo) { return false; });
  }
  {
    // The exclusive lock waits for every hotkey callback that holds the gate shared, and no later
    // one passes the closed check.
    std::unique_lock closing(gate_->mu);
    gate_->closed = true;
  }
  life_.Cancel();
  steps_.Close();
  // Assigning an empty jthread requests stop on the switcher and joins it; the cancel above ends
  // its loop and sleep.
  switcher_ = {};
  tasks_.Wait();
}

void Controller::log(const std::string& line) { base::Log(line); }

void Controller::Start(const base::Context& ctx) {
  life_ = base::CancelSource(ctx);
  if (s_.keys != nullptr) {
    // The callback holds the gate by shared_ptr, so it can still check closed after the controller
    // is gone.
    auto st = s_.keys->Start([this, gate = gate_](hotkey::Combo c) {
      std::shared_lock open(gate->mu);
      return !gate->closed && onHotkey(c);
    });
    if (!st) {
      {
        std::lock_guard lk(mu_);
        hookErr_ = st.error().What();
      }
      log("control: shortcuts: " + st.error().What());
    }
  }
  // Bindings are registered before the switcher starts, so shortcuts work from the first moment.
  Reload();
  auto own = life_.Ctx();
  switcher_ = std::jthread([this, own] { switcher(own); });
}

void Controller::SetProfilePin(std::function<base::Status()> pin) {
  std::lock_guard lk(mu_);
  pin_ = std::move(pin);
}

// --- rotation ---

std::vector<Screen> Controller::Rotation() {
  auto cfg = s_.cfg->Get();
  std::vector<std::shared_ptr<const display::Scene>> scenes;
  if (s_.scenes != nullptr) scenes = s_.scenes->View();
  // Lets configured scene references resolve by ID; a reference to a deleted scene is skipped.
  std::map<std::string, const display::Scene*> byID;
  for (const auto& sc : scenes) byID.emplace(sc->ID, sc.get());
  auto sceneEntry = [](const display::Scene& sc) {
    return Screen{"scene", sc.ID, sc.Name, sc.Accent.empty() ? kSceneAccent : sc.Accent};
  };
  std::vector<Screen> out;
  for (const auto& ref : cfg.rotation) {
    if (ref.kind == "scene") {
      auto it = byID.find(ref.id);
      if (it != byID.end()) out.push_back(sceneEntry(*it->second));
    } else if (ref.kind == "nowplaying") {
      out.push_back({"nowplaying", "", "Now Playing", kMusicAccent});
    } else if (ref.kind == "pad") {
      out.push_back({"pad", "", "Pad home", kPadAccent});
    }
  }
  // When nothing in the configured rotation resolves, every scene plus Now Playing is used, so the
  // list is empty only without a scene store and without a now-playing entry.
  if (out.empty()) {
    for (const auto& sc : scenes) out.push_back(sceneEntry(*sc));
    out.push_back({"nowplaying", "", "Now Playing", kMusicAccent});
  }
  return out;
}

namespace {
bool matches(const Screen& e, const display::Mode& m) {
  if (e.kind == "scene") return m.Kind == "scene" && m.SceneID == e.id;
  if (e.kind == "nowplaying") return m.Kind == "nowplaying";
  // The pad entry counts as shown when the engine is off or idle.
  if (e.kind == "pad") return m.Kind == "off" || m.Kind == "idle";
  return false;
}
}  // namespace

int64_t Controller::current(const std::vector<Screen>& list) {
  auto m = s_.eng->Status().Mode;
  for (size_t i = 0; i < list.size(); ++i) {
    if (matches(list[i], m)) return static_cast<int64_t>(i);
  }
  return -1;
}

void Controller::Step(int64_t n) {
  // The wake is sent only when the step was queued; a dropped step wakes nothing.
  if (steps_.TrySend(n)) stepped_.Send();
}

base::Status Controller::move(__int128 sum, bool transition) {
  auto list = Rotation();
  if (list.empty()) return base::Fail("no screens to switch between");
  int64_t c = current(list);
  // With no entry showing, a forward step lands on the first entry and a backward one on the last:
  // n=3, sum=1 gives (-1+1)%3 = 0; sum=-1 gives (0-1)%3 = -1, shifted to 2.
  if (c == -1) c = sum > 0 ? -1 : 0;
  auto n = static_cast<__int128>(list.size());
  // sum % n lies in (-n, n) and c in [-1, n), so the addition stays small for any summed steps.
  __int128 target = (c + sum % n) % n;
  if (target < 0) target += n;
  return Show(list, static_cast<size_t>(target), transition);
}

std::optional<Controller::Upcoming> Controller::Next() {
  const rotation r = rotationNow();
  if (r.secs < 1) return std::nullopt;
  auto list = Rotation();
  if (list.empty()) return std::nullopt;
  const int64_t c = current(list);
  Upcoming up;
  // A c of -1 wraps to index 0, the same entry move would pick.
  up.screen = list[static_cast<size_t>(c + 1) % list.size()];
  std::lock_guard lk(mu_);
  up.at = rotateAt_;
  // The check skips a period that a switch of its own began.
  if (lastSwitch_) up.at = std::max(up.at, *lastSwitch_ + r.period);
  return up;
}

void Controller::switcher(const base::Context& ctx) {
  rotation r = rotationNow();
  base::MonoTime rotateAt = clock_.Mono() + r.period;
  auto keep = [&] {
    std::lock_guard lk(mu_);
    rotateAt_ = rotateAt;
  };
  keep();
  while (!ctx.Cancelled()) {
    while (auto first = steps_.TryReceive()) {
      // Exact in 128 bits: any 64-bit steps, far more of them than can ever wait.
      __int128 sum = *first;
      while (auto more = steps_.TryReceive()) sum += *more;
      // Steps that cancel out, such as +1 then -1, switch nothing.
      if (sum == 0) continue;
      // The transition animation plays only if no further step arrived while draining, so a burst
      // of steps goes straight to its target.
      bool transition = steps_.Size() == 0;
      if (auto st = move(sum, transition); !st) log("control: switch: " + st.error().What());
    }
    if (clock_.Mono() >= rotateAt) {
      // rotate may only queue a step; the continue returns to the drain so it is applied before
      // sleeping.
      rotate(r);
      r = rotationNow();
      rotateAt = clock_.Mono() + r.period;
      keep();
      continue;  // its step, if any, is queued
    }
    // Sleeps until the next check, waking early when Step queues something.
    clock_.Sleep(ctx, rotateAt - clock_.Mono(), &stepped_);
  }
}

base::Status Controller::direct(const Screen& e) {
  if (e.kind == "scene") {
    // The choice is saved only after the engine accepts it; a failed settings update is ignored.
    if (auto st = s_.eng->ActivateScene(e.id); !st) return st;
    (void)s_.cfg->Update([&](config::Config& c) {
      c.lastMode = "scene";
      c.lastScene = e.id;
    });
    return base::Ok();
  }
  // A pad entry, like any kind other than now playing, turns the engine off.
  std::string kind = e.kind == "nowplaying" ? "nowplaying" : "off";
  if (auto st = s_.eng->SetMode(kind); !st) return st;
  (void)s_.cfg->Update([&](config::Config& c) { c.lastMode = kind; });
  return base::Ok();
}

base::Status Controller::Show(const std::vector<Screen>& list, size_t i, bool transition) {
  // An out-of-range index fails instead of reading past the list.
  if (i >= list.size()) return base::Fail("no screens to switch between");
  const Screen e = list[i];
  {
    std::lock_guard lk(mu_);
    // Recorded before the engine is touched, so rotate and Next see the switch at once even while
    // a transition runs.
    lastSwitch_ = clock_.Mono();
  }
  // Any screen but netwatch makes the net navigator leave.
  if (e.id != "netwatch" && s_.net != nullptr) s_.net->Leave();
  emit("screen:" + e.name);
  if (transition && e.kind == "scene") {
    // Example: the third of five entries gives the subtitle "SCREEN 3 OF 5".
    auto sub = upper(fmt::format("Screen {} of {}", i + 1, list.size()));
    return s_.eng->Transition(e.name, sub, static_cast<int64_t>(i),
                              static_cast<int64_t>(list.size()), e.accent,
                              [this, e] { return direct(e); });
  }
  if (s_.eng->LedFx()) s_.eng->SweepKeys(e.accent);
  return direct(e);
}

Controller::rotation Controller::rotationNow() const {
  const auto secs = s_.cfg->Get().autoRotate;
  // Clamping to 2^40 seconds keeps the chrono conversion from overflowing; the floor makes 0 or 3
  // seconds a 5-second period, though a setting below 1 turns rotation off.
  return {secs, std::max<base::Duration>(kMinPeriod, std::chrono::seconds(std::clamp<int64_t>(
                                                         secs, 0, int64_t{1} << 40)))};
}

void Controller::rotate(const rotation& r) {
  if (r.secs < 1) return;
  auto m = s_.eng->Status().Mode;
  // Only a scene or Now Playing rotates; off, idle and other modes stay.
  if (m.Kind != "scene" && m.Kind != "nowplaying") return;
  std::optional<base::MonoTime> last;
  {
    std::lock_guard lk(mu_);
    last = lastSwitch_;
  }
  // A switch made within the last period postpones rotation to the next check.
  if (last && clock_.Mono() - *last < r.period) return;
  // Rotation waits while netwatch is picking an app, so the pick is not cut off.
  if (m.Kind == "scene" && m.SceneID == "netwatch" && s_.net != nullptr && s_.net->Picking()) {
    return;
  }
  // Goes through the queue like a manual step; the switcher applies it.
  Step(1);
}

// --- actions ---

void Controller::Handle(const std::string& prefix,
                        std::function<base::Status(const std::string&)> f) {
  std::lock_guard lk(mu_);
  // A later registration for the same prefix replaces the earlier one.
  handlers_[prefix] = std::move(f);
}

base::Subscription Controller::OnSelect(const std::string& scene, std::function<void()> f) {
  base::Listeners<>* l;
  {
    std::lock_guard lk(mu_);
    auto& slot = selects_[scene];
    if (!slot) slot = std::make_unique<base::Listeners<>>();
    l = slot.get();
  }
  // Add runs outside mu_; the pointer stays usable because entries in selects_ are never erased.
  return l->Add(std::move(f));
}

base::Subscription Controller::OnDismiss(std::function<void()> f) {
  return dismissers_.Add(std::move(f));
}

base::Subscription Controller::OnAction(std::function<void(const std::string&)> f) {
  return onAction_.Add(std::move(f));
}

void Controller::emit(const std::string& text) { onAction_.Call(text); }

base::Listeners<>* Controller::selectFor(const display::Mode& m) {
  if (m.Kind != "scene") return nullptr;
  std::lock_guard lk(mu_);
  auto it = selects_.find(m.SceneID);
  // An empty list counts as none, so nav-select falls through to its other cases.
  return it == selects_.end() || it->second->Size() == 0 ? nullptr : it->second.get();
}

void Controller::pinProfile() {
  std::function<base::Status()> pin;
  {
    std::lock_guard lk(mu_);
    // Copied under the lock and called outside it, so the pin function may call back into the
    // controller.
    pin = pin_;
  }
  if (!pin) return;
  if (auto st = pin(); !st) {
    log("control: could not put the pad back on its profile: " + st.error().What());
  }
}

base::Status Controller::nav(const std::string& action) {
  auto m = s_.eng->Status().Mode;
  bool net = m.Kind == "scene" && m.SceneID == "netwatch";
  // Strips the "nav-" prefix; dispatch only sends words that start with it.
  std::string word = action.substr(4);
  if (action == "nav-select") {
    // Scene listeners take the knob press first, then netwatch, then Now Playing's play/pause.
    if (auto* select = selectFor(m)) {
      select->Call();
      return base::Ok();
    }
    if (net) {
      if (s_.net != nullptr) s_.net->Nav("select");
      return base::Ok();
    }
    if (m.Kind == "scene" && m.SceneID == "now-playing") {
      if (s_.hub == nullptr) return base::Ok();
      return s_.hub->Command("play_pause");
    }
    log("control: knob 2 press: nothing to do on this screen (NetWatch picks an app, Now Playing "
        "plays / pauses)");
    return base::Ok();
  }
  // While netwatch is picking, every other nav word, including next and prev, goes to the picker
  // rather than switching screens.
  if (net && s_.net != nullptr && s_.net->Picking()) {
    s_.net->Nav(word);
    return base::Ok();
  }
  if (action == "nav-next") {
    Step(1);
  } else if (action == "nav-prev") {
    Step(-1);
  } else if (s_.net != nullptr) {
    s_.net->Nav(word);
  }
  return base::Ok();
}

base::Status Controller::Do(const std::string& action) {
  // Listeners hear the word before it runs, whether or not it is known.
  emit(action);
  if (auto st = dispatch(action)) return std::move(*st);
  return base::Fail("unknown action " + base::Quote(action));
}

void Controller::runBinding(const std::string& binding, const std::string& action) {
  emit(action);
  auto st = dispatch(action);
  if (!st) {
    // A word no table here knows does nothing on every press: said once for this binding.
    unknown_.Log(fmt::format("control: {} does nothing: {} is no action the controller knows",
                             binding, base::Quote(action)));
    return;
  }
  // A known action that fails is logged on every press, unlike an unknown word.
  if (!*st) log(fmt::format("control: {}: {}", action, st->error().What()));
}

std::optional<base::Status> Controller::dispatch(const std::string& action) {
  // A colon at position 0 is not a prefix. A handler whose prefix matches wins over the built-in
  // words below, and it runs outside the lock.
  if (auto colon = action.find(':'); colon != std::string::npos && colon > 0) {
    std::function<base::Status(const std::string&)> h;
    {
      std::lock_guard lk(mu_);
      auto it = handlers_.find(action.substr(0, colon));
      if (it != handlers_.end()) h = it->second;
    }
    if (h) return h(action.substr(colon + 1));
  }
  if (action == "next-screen") {
    Step(1);
    return base::Ok();
  }
  if (action == "prev-screen") {
    Step(-1);
    return base::Ok();
  }
  // Toggles: from Now Playing the same key steps to the next screen.
  if (action == "nowplaying") {
    if (s_.eng->Status().Mode.Kind == "nowplaying") {
      Step(1);
      return base::Ok();
    }
    return s_.eng->SetMode("nowplaying");
  }
  if (action == "home") return s_.eng->SetMode("off");
  if (action == "dismiss") {
    s_.eng->Dismiss();
    dismissers_.Call();
    return base::Ok();
  }
  if (action == "studio-screen") {
    pinProfile();
    s_.eng->Reapply();
    // Reapplies the current screen, then keeps reasserting it for 1.2 seconds.
    s_.eng->Reassert(std::chrono::milliseconds(1200));
    return base::Ok();
  }
  if (action.starts_with("nav-")) return nav(action);
  if (action == "ai-ack") {
    s_.eng->PulseKeys("", base::Duration::zero());
    s_.eng->Dismiss();
    return base::Ok();
  }
  if (action.starts_with("media:")) {
    if (s_.hub == nullptr) return base::Fail("no media player is reporting right now");
    return s_.hub->Command(action.substr(6));
  }
  if (action.starts_with("screen:")) {
    std::string id = action.substr(7);
    auto list = Rotation();
    for (size_t i = 0; i < list.size(); ++i) {
      // A screen in the rotation goes through Show with a transition; any other ID is activated
      // directly, without recording a switch.
      if (list[i].id == id) return Show(list, i, true);
    }
    return s_.eng->ActivateScene(id);
  }
  return std::nullopt;
}

// --- bindings and learning ---

void Controller::Reload() {
  std::vector<hotkey::Combo> combos;
  for (const auto& b : s_.cfg->Get().bindings) {
    // Bindings without a key code are skipped.
    if (b.kind == "hotkey" && b.vk != 0) combos.push_back({b.vk, b.mods});
  }
  if (s_.keys == nullptr) return;
  s_.keys->SetCombos(std::move(combos));
  // Failures are logged one second later, after the service has tried the combos; the sleep ends
  // early when the controller's life is cancelled.
  tasks_.Go([this] {
    clock_.Sleep(life_.Ctx(), kFailureLogAfter);
    for (const auto& f : s_.keys->Failures()) log("control: shortcut not available: " + f);
  });
}

std::string Controller::HookError() {
  {
    std::lock_guard lk(mu_);
    // A failed hook start outranks per-combo failures, which are joined with "; ".
    if (!hookErr_.empty()) return hookErr_;
  }
  if (s_.keys == nullptr) return "";
  std::string out;
  for (const auto& f : s_.keys->Failures()) {
    if (!out.empty()) out += "; ";
    out += f;
  }
  return out;
}

bool Controller::onHotkey(hotkey::Combo c) {
  for (const auto& b : s_.cfg->Get().bindings) {
    // Only the first binding matching key and modifiers runs; true tells the service the combo was
    // taken.
    if (b.kind != "hotkey" || b.vk == 0 || b.vk != c.vk || b.mods != c.mods) continue;
    log(fmt::format("control: {} -> {}", hotkey::Label(c), b.action));
    runBinding("shortcut " + hotkey::Label(c), b.action);
    return true;
  }
  return false;
}

void Controller::OnPadKey(int64_t key, int64_t state) {
  // A key taken by a learn request is not logged: while learning nothing pressed is recorded.
  if (learn({"padkey", 0, 0, key, state, fmt::format("Pad key {} (state {})", key, state)})) {
    return;
  }
  log(fmt::format("control: the pad reported key {} state {}", key, state));
  // Unlike shortcuts, every binding for this key and state runs.
  for (const auto& b : s_.cfg->Get().bindings) {
    if (b.kind != "padkey" || b.key != key || b.state != state) continue;
    runBinding(fmt::format("pad key {} state {}", key, state), b.action);
  }
}

bool Controller::learn(const LearnResult& r) {
  learnQueue q;
  {
    std::lock_guard lk(mu_);
    // Taking the queue and clearing learning_ makes a request one-shot: only the first key after
    // Learn reaches it.
    q = std::move(learning_);
    learning_.reset();
  }
  if (!q) return false;
  q->TrySend(r);
  return true;
}

bool Controller::onLearnKey(hotkey::Combo c) {
  // A key without modifiers is learnable only among the keys LearnableAlone lists; otherwise it
  // passes through.
  if (c.mods == 0 && !LearnableAlone(c.vk)) return false;
  LearnResult r{"hotkey", c.vk, c.mods, 0, 0, hotkey::Label(c)};
  // The result is handed over on a tasks_ thread, not on the calling one.
  tasks_.Go([this, r] { learn(r); });
  return true;
}

base::Result<LearnResult> Controller::Learn(base::Duration d) {
  auto q = std::make_shared<base::Chan<LearnResult>>(1);
  {
    std::lock_guard lk(mu_);
    learning_ = q;
  }
  if (s_.keys != nullptr) s_.keys->Learn([this](hotkey::Combo c) { return onLearnKey(c); });
  // The wait ends with the duration; a result wakes it early.
  base::CancelSource timeout(life_.Ctx());
  std::optional<LearnResult> got;
  {
    std::jthread timer([&] {
      clock_.Sleep(timeout.Ctx(), d);
      // Cancelling ends the Receive below once d has passed.
      timeout.Cancel();
    });
    got = q->Receive(timeout.Ctx());
    // Wakes the timer's sleep when a result came first, so the jthread joins promptly at the end
    // of the block.
    timeout.Cancel();
  }
  if (s_.keys != nullptr) s_.keys->Learn(nullptr);
  {
    std::lock_guard lk(mu_);
    // Cleared only if still this request's queue, so a newer Learn started meanwhile keeps its
    // own.
    if (learning_ == q) learning_.reset();
  }
  if (got) return *got;
  // The count is truncated: 1500 ms reads as 1 second.
  return base::Fail(fmt::format("nothing was pressed within {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

void Controller::CancelLearn() {
  if (s_.keys != nullptr) s_.keys->Learn(nullptr);
  std::lock_guard lk(mu_);
  // A Learn still waiting gets no result and ends only when its duration runs out.
  learning_.reset();
}

}  // namespace vantorel::control
