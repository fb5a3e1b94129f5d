#include "display/engine/engine.h"

#include <algorithm>

#include "base/log.h"
#include "data/store.h"
#include "display/picture_cache.h"

namespace vantorel::display {

namespace {

using namespace std::chrono_literals;

base::Error busy() { return base::Error("display engine is busy", base::ErrorKind::Busy); }

// The next tick after n on the grid of period p through next: ticks that fell due meanwhile
// merge into the one being served.
base::MonoTime nextTick(base::MonoTime next, base::Duration p, base::MonoTime n) {
  if (n < next) return next;
  const auto missed = (n - next) / p + 1;
  return next + missed * p;
}

// What wakes the loop. The order is only the rotation's order: none has priority.
enum class LoopEvent { Heartbeat, Lights, Step, StoreChanged, Job };
constexpr int kLoopEvents = int(LoopEvent::Job) + 1;

}  // namespace

base::MonoTime Engine::LoopDue(base::MonoTime second, base::MonoTime step,
                               std::optional<base::MonoTime> lights) {
  // A light effect's frames (every 120 or 240 ms) and the steps (every 200 ms) would each wake
  // the program; a step just before a frame waits for it and then keeps the frames' pace.
  if (lights && *lights >= step && *lights - step <= kStepWaits) step = *lights;
  const base::MonoTime other = lights ? std::min(step, *lights) : step;
  if (other >= second && other - second <= kHeartbeatWaits) second = other;
  return lights ? std::min({second, step, *lights}) : std::min(second, step);
}

Engine::Engine(Device* dev, data::Store* store, ImageLib* lib, PictureCache* pics,
               SceneStore* scenes, NowPlayingHub* hub, const display::Settings& settings,
               base::Clock& clock)
    : dev_(dev),
      store_(store),
      lib_(lib),
      pics_(pics),
      scenes_(scenes),
      hub_(hub),
      clock_(clock),
      cmds_(wake_, tasks_, stop_.Ctx()),
      settings_(settings) {
  mode_.Kind = "idle";
  mode_.Since = unixNow();
  status_.Mode = mode_;
}

Engine::~Engine() {
  stop_.Cancel();
  tasks_.Wait();
}

std::unique_ptr<Engine> NewEngine(Device* dev, data::Store* store, ImageLib* lib,
                                  PictureCache* pics, SceneStore* scenes, NowPlayingHub* hub,
                                  const display::Settings& settings, base::Clock& clock) {
  // Every picture the engine makes is a PNG; the pad's own format stays for the tools.
  if (pics != nullptr) pics->SetFormat("png");
  return std::make_unique<Engine>(dev, store, lib, pics, scenes, hub, settings, clock);
}

// --- the loop ---

void Engine::Run(const base::Context& ctx) {
  engineThread_ = std::this_thread::get_id();
  std::stop_callback onStop(ctx.Token(), [this] { stop_.Cancel(); });
  const base::Context stop = stop_.Ctx();

  // The store's wake-up only marks the screen dirty for the next step; the loop looks at it
  // whenever it wakes, at the latest for that step.
  std::optional<data::Subscription> sub;
  if (store_ != nullptr) sub = store_->Subscribe();
  bool storeWoken = false;

  const base::MonoTime t0 = now();
  base::MonoTime nextSecond = t0 + kHeartbeatEvery;
  base::MonoTime nextLights = t0 + kLightsEvery;
  base::MonoTime nextStep = t0 + kStepEvery;
  // Ready events are served one at a time from a rotating start, so none has priority.
  int turn = 0;
  while (!stop.Cancelled()) {
    const base::MonoTime n = now();
    if (sub && sub->wake->TryReceive()) storeWoken = true;
    // The light tick runs only while an effect or an overlay plays: otherwise it would wake
    // the program 16 times a second for nothing.
    const bool lights = lightsActive();
    if (!lights) nextLights = std::max(nextLights, n);
    bool ready[kLoopEvents] = {};
    ready[int(LoopEvent::Heartbeat)] = n >= nextSecond;
    ready[int(LoopEvent::Lights)] = lights && n >= nextLights;
    ready[int(LoopEvent::Step)] = n >= nextStep;
    ready[int(LoopEvent::StoreChanged)] = storeWoken;
    ready[int(LoopEvent::Job)] = cmds_.Size() > 0;
    std::optional<LoopEvent> serve;
    for (int k = 0; k < kLoopEvents; ++k) {
      const int e = (turn + k) % kLoopEvents;
      if (ready[e]) {
        serve = LoopEvent(e);
        break;
      }
    }
    if (!serve) {
      const base::MonoTime due =
          LoopDue(nextSecond, nextStep, lights ? std::optional(nextLights) : std::nullopt);
      clock_.Sleep(stop, due - n, &wake_);
      continue;
    }
    turn = int(*serve) + 1;
    switch (*serve) {
      case LoopEvent::Heartbeat:
        nextSecond = nextTick(nextSecond, kHeartbeatEvery, n);
        heartbeat();
        nowPlayingTick();
        break;
      case LoopEvent::Lights: {
        const base::MonoTime next = ledTick();
        // Lights that only a value moves look again with the step, in the same wake-up.
        nextLights = next == kLightsAtStep ? nextStep
                                           : std::max(nextTick(nextLights, kLightsEvery, n), next);
        break;
      }
      case LoopEvent::Step:
        // A step that waited for a light frame counts its period from then.
        nextStep = lights && n - nextStep < kStepEvery ? n + kStepEvery
                                                       : nextTick(nextStep, kStepEvery, n);
        step();
        ++steps_;
        break;
      case LoopEvent::StoreChanged:
        storeWoken = false;
        dirty_ = true;
        break;
      case LoopEvent::Job:
        if (auto job = cmds_.Take()) (*job)();
        break;
    }
  }
  if (sub) sub->cancel();
  engineThread_ = std::thread::id();
  // The tasks started from the loop (pictures, copies, settings saves) end with it, so that what
  // they write is there before the caller goes on: the picture index written at exit has every
  // picture prepared until now.
  tasks_.Wait();
}

// --- queue ---

bool Engine::onEngineTask() const { return engineThread_.load() == std::this_thread::get_id(); }

void Engine::post(Job job) { cmds_.Post(std::move(job)); }

void Engine::jobAnswer::Give(base::Status st) {
  {
    std::lock_guard lk(m);
    result = std::move(st);
  }
  done.Send();
}

base::Status Engine::awaitAnswer(jobAnswer& a, base::MonoTime deadline) {
  for (;;) {
    {
      std::lock_guard lk(a.m);
      if (a.result) return *a.result;
    }
    const base::MonoTime n = now();
    if (n >= deadline) return base::Fail(busy());
    if (clock_.Sleep(stop_.Ctx(), deadline - n, &a.done) == base::WaitResult::Cancelled) {
      return base::Fail(busy());
    }
  }
}

base::Status Engine::doJob(std::function<base::Status()> job) {
  // A job the engine asks of itself runs at once: waiting for its own queue could only time out.
  if (onEngineTask()) return job();
  if (stop_.Ctx().Cancelled()) return base::Fail(busy());
  // The answer outlives a caller that gave up; its one place keeps the engine from blocking.
  auto answer = std::make_shared<jobAnswer>();
  bool queued = cmds_.Put([answer, job = std::move(job)] { answer->Give(job()); });
  if (!queued) return base::Fail(busy());
  return awaitAnswer(*answer, now() + kDoWait);
}

// --- report ---

display::Status Engine::Status() const {
  std::lock_guard lk(mu_);
  return status_;
}

base::Subscription Engine::OnStatus(StatusListener f) { return onStatus_.Add(std::move(f)); }

base::Subscription Engine::OnMode(ModeListener f) { return onMode_.Add(std::move(f)); }

void Engine::updateStatus(const std::function<void(display::Status&)>& edit) {
  display::Status copy;
  {
    std::lock_guard lk(mu_);
    edit(status_);
    copy = status_;
  }
  onStatus_.Call(copy);
}

void Engine::setMode(display::Mode m) {
  m.Since = unixNow();
  // The same screen again (a scene's edited copy) keeps its set-up on the pad until the next.
  const bool other = m.Kind != mode_.Kind || m.SceneID != mode_.SceneID;
  mode_ = m;
  applied_ = false;
  retryAt_ = {};
  ease_.clear();
  phase_.clear();
  held_.clear();
  notifyFrames_.clear();
  // A banner dropped by the change takes its label out of the status too.
  const bool hadBanner = banner_.has_value();
  banner_.reset();
  // A pending re-show survives only a change from one scene to another.
  if (m.Kind != "scene") {
    reshow_.clear();
    picReshow_.clear();
  }
  // Another screen is no longer the set-up of the pad's return.
  returned_ = false;
  // Nothing may paint a progress screen over a screen without a scene.
  if (m.Kind != "scene") dropPrep();
  const std::string name = m.Kind == "scene" && scene_ ? scene_->Name : std::string();
  updateStatus([&](display::Status& s) {
    s.Mode = m;
    s.SceneName = name;
    s.LastError.clear();
    if (hadBanner) s.Notification.clear();
    if (other) s.SetUpAt = 0;
  });
  onMode_.Call(m);
}

void Engine::log(const std::string& line) { base::Log(line); }

void Engine::fail(const base::Error& err) {
  const std::string text = err.What();
  log("display: " + text);
  const int64_t at = unixNow();
  updateStatus([&](display::Status& s) {
    s.LastError = text;
    s.ErrorAt = at;
  });
}

int64_t Engine::unixNow() const { return base::UnixSeconds(clock_.Now()); }

base::Status Engine::sendCus(const std::string& payload) {
  if (auto st = dev_->SendCus(payload); !st) return st;
  const int64_t ms = base::UnixMillis(clock_.Now());
  updateStatus([&](display::Status& s) {
    s.Frames += 1;
    s.Bytes += int64_t(payload.size()) + 5;
    s.LastFrameAt = ms;
    if (payload.size() <= kLastPayloadMax) s.LastPayload = payload;
  });
  return base::Ok();
}

void Engine::markSetUp(bool done) {
  const int64_t at = done ? base::UnixMillis(clock_.Now()) : 0;
  if (!done && Status().SetUpAt == 0) return;
  updateStatus([&](display::Status& s) { s.SetUpAt = at; });
}

base::Status Engine::sendCusBatch(const std::vector<std::string>& payloads) {
  if (payloads.empty()) return base::Ok();
  if (payloads.size() == 1) return sendCus(payloads.front());
  if (auto st = dev_->SendCusBatch(payloads); !st) return st;
  int64_t bytes = 0;
  for (const auto& p : payloads) bytes += int64_t(p.size()) + 5;
  const int64_t ms = base::UnixMillis(clock_.Now());
  updateStatus([&](display::Status& s) {
    s.Frames += int64_t(payloads.size());
    s.Bytes += bytes;
    s.LastFrameAt = ms;
    s.LastPayload = payloads.back();
  });
  return base::Ok();
}

// --- settings ---

display::Settings Engine::Settings() const {
  std::lock_guard lk(mu_);
  return settings_;
}

void Engine::SetSettings(const display::Settings& s) {
  display::Settings old;
  {
    std::lock_guard lk(mu_);
    old = settings_;
    settings_ = s;
  }
  post([this, old, s] { settingsChanged(old, s); });
}

void Engine::setSettingsLocked(const display::Settings& s) {
  display::Settings old;
  {
    std::lock_guard lk(mu_);
    old = settings_;
    settings_ = s;
  }
  settingsChanged(old, s);
}

display::Settings Engine::editSettings(const std::function<void(display::Settings&)>& edit) {
  display::Settings old, cur;
  {
    std::lock_guard lk(mu_);
    old = settings_;
    edit(settings_);
    cur = settings_;
  }
  settingsChanged(old, cur);
  return cur;
}

void Engine::saveSettings(const display::Settings& s) {
  setSettingsLocked(s);
  queueSave(s);
}

void Engine::saveEdit(const std::function<void(display::Settings&)>& edit) {
  queueSave(editSettings(edit));
}

void Engine::queueSave(display::Settings s) {
  if (!OnSettingsChanged) return;
  {
    std::lock_guard lk(saveMu_);
    savePending_ = std::move(s);
    if (saving_) return;
    saving_ = true;
  }
  const bool started = tasks_.Go([this] {
    for (;;) {
      display::Settings next;
      {
        std::lock_guard lk(saveMu_);
        if (!savePending_) {
          saving_ = false;
          return;
        }
        next = std::move(*savePending_);
        savePending_.reset();
      }
      if (auto st = OnSettingsChanged(next); !st) {
        log("display: could not save the settings: " + st.error().What());
      }
    }
  });
  if (!started) {
    std::lock_guard lk(saveMu_);
    saving_ = false;
  }
}

void Engine::settingsChanged(const display::Settings& old, const display::Settings& cur) {
  nowPlayingResend();
  if (old.PictureMax() != cur.PictureMax() || old.anim() != cur.anim() ||
      old.PictureMode != cur.PictureMode || old.PicturesOn() != cur.PicturesOn()) {
    resetup();
  }
  if (old.ScreenLights && !cur.ScreenLights && mode_.Kind == "scene") {
    leds_.effect.clear();
    ledRestore();
  }
}

void Engine::resetup() {
  applied_ = false;
  dropPrep();
  ease_.clear();
  phase_.clear();
  held_.clear();
}

}  // namespace vantorel::display
