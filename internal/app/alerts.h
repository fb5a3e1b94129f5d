// Agent, message and timer events turned into cards, key lights and screen switches on the pad.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "display/card.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "config/config.h"
#include "display/engine/state.h"
#include "integ/ai.h"
#include "integ/messages.h"
#include "timer/timer.h"

namespace vantorel::display {
class Engine;
}

namespace vantorel::app {

// What the alerts need of the display engine. The light effects are queued without waiting;
// ShowCard waits for its job.
class alertEngine {
 public:
  virtual ~alertEngine() = default;
  virtual display::Status Status() = 0;
  virtual base::Status ShowCard(const display::Card& card) = 0;
  virtual void FlashKeys(const std::string& color, int times) = 0;
  // A zero length ends a running pulse.
  virtual void PulseKeys(const std::string& color, base::Duration length) = 0;
};

// The display engine's key lights. Cards wait for the engine to carry them.
class engineAlerts final : public alertEngine {
 public:
  explicit engineAlerts(display::Engine& eng) : eng_(eng) {}
  display::Status Status() override;
  base::Status ShowCard(const display::Card& card) override;
  void FlashKeys(const std::string& color, int times) override;
  void PulseKeys(const std::string& color, base::Duration length) override;

 private:
  display::Engine& eng_;
};

// The controller's action entry ("screen:ai-desk", "screen:timer").
using doAction = std::function<base::Status(const std::string&)>;
using settingsFn = std::function<config::Config()>;
// Hands a chat message to the agent desk (app, title, body, when).
using appNoticeFn =
    std::function<void(std::string_view, std::string_view, std::string_view, base::WallTime)>;

// "6s", "1m5s", "1h0m3s": whole seconds, larger units only when needed.
std::string shortDuration(base::Duration d);

class alerts final : public integ::AIEvents, public integ::MessageEvents {
 public:
  alerts(settingsFn cfg, alertEngine& eng, doAction ctl, appNoticeFn ai,
         base::Clock& clock = base::SystemClock());

  void AIDone(const std::string& agent, const std::string& project, base::Duration took,
              const std::string& detail) override;
  void AIIdle() override;
  void AINeedsYou(const std::string& agent, const std::string& project,
                  const std::string& detail) override;
  void AIWorking(const std::string& agent, const std::string& project) override;
  void NewMessage(const integ::Message& m) override;

 private:
  settingsFn cfg_;
  alertEngine& eng_;
  doAction ctl_;
  appNoticeFn ai_;
  base::Clock& clock_;
  std::mutex mu_;
  base::MonoTime lastPopup_{};
  bool stamped_ = false;  // no card yet: the first message never waits
};

class timerAlerts final : public timer::Events {
 public:
  // snapshot reads the timer; beep sounds the system's exclamation beep.
  timerAlerts(const base::Context& ctx, settingsFn cfg, alertEngine& eng, doAction ctl,
              std::function<timer::State()> snapshot, std::function<void()> beep,
              base::Clock& clock = base::SystemClock());
  // Waits for the alarm and the screen switches; they end with the context.
  ~timerAlerts() override;

  void TimerCleared() override;
  void TimerDone(const std::string& label) override;
  void TimerStarted(const std::string& label) override;

  // Waits for every task started so far and takes no more (tests, shutdown).
  void join();

 private:
  void show();
  void runAlarm(int64_t generation);

  base::Context ctx_;
  settingsFn cfg_;
  alertEngine& eng_;
  doAction ctl_;
  std::function<timer::State()> snapshot_;
  std::function<void()> beep_;
  base::Clock& clock_;
  std::mutex mu_;
  int64_t alarm_ = 0;
  base::TaskGroup tasks_{64};
};

}  // namespace vantorel::app
