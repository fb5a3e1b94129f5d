/*
 * Turns agent, message and timer events into calls on alertEngine (key pulses and flashes, cards)
 * and into screen switches through doAction. Settings are read fresh through cfg_ on each event,
 * so changes apply to the next one. alerts spaces out message cards with a timestamp guarded by
 * mu_. timerAlerts runs screen switches and the alarm on its task group, and a generation counter
 * lets a later clear or finish stop an older alarm loop.
 */
#include "app/alerts.h"

#include <fmt/format.h>

#include <cmath>

namespace vantorel::app {

using namespace std::chrono_literals;

namespace {

constexpr const char* kNeedsColor = "#FBBF24";
constexpr const char* kDoneColor = "#34D399";
constexpr const char* kAlarmColor = "#FF1E1E";

// Joins the two parts with " · ", or gives the agent alone when the project is empty.
std::string appLine(const std::string& agent, const std::string& project) {
  return project.empty() ? agent : agent + " · " + project;
}

bool isAgentApp(const std::string& app) { return app == "claude" || app == "chatgpt"; }

}  // namespace

std::string shortDuration(base::Duration d) {
  const double secs = std::chrono::duration<double>(d).count();
  // Negative lengths count as zero and the rest is rounded to whole seconds. For example, 3723.4s
  // becomes 3723, which splits into h=1, m=2, s=3 and gives "1h2m3s", while 65s gives "1m5s".
  int64_t s = std::llround(secs < 0 ? 0 : secs);
  const int64_t h = s / 3600;
  const int64_t m = (s % 3600) / 60;
  s %= 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

alerts::alerts(settingsFn cfg, alertEngine& eng, doAction ctl, appNoticeFn ai, base::Clock& clock)
    : cfg_(std::move(cfg)), eng_(eng), ctl_(std::move(ctl)), ai_(std::move(ai)), clock_(clock) {}

void alerts::AINeedsYou(const std::string& agent, const std::string& project,
                        const std::string& detail) {
  const config::Config c = cfg_();
  // This three-minute pulse lasts until AIDone or AIWorking ends it with a zero-length pulse.
  if (c.ai.lights) eng_.PulseKeys(kNeedsColor, 180s);
  if (c.ai.popups) {
    (void)eng_.ShowCard({.App = appLine(agent, project),
                         .Title = "Needs your input",
                         .Body = detail.empty() ? "Waiting for you" : detail,
                         .Icon = "alert",
                         .Color = kNeedsColor,
                         .Seconds = 12,
                         .Flash = false});
  }
}

void alerts::AIDone(const std::string& agent, const std::string& project, base::Duration took,
                    const std::string& detail) {
  const config::Config c = cfg_();
  // Ends any needs-you pulse whatever the settings are.
  eng_.PulseKeys("", base::Duration(0));
  if (c.ai.popups) {
    // Five seconds or less shows a plain "Done". For example, 65s shows "Done in 1m5s".
    const std::string title = took <= 5s ? "Done" : "Done in " + shortDuration(took);
    (void)eng_.ShowCard({.App = appLine(agent, project),
                         .Title = title,
                         .Body = detail,
                         .Icon = "check",
                         .Color = kDoneColor,
                         .Seconds = 9,
                         .Flash = c.ai.lights});
  } else if (c.ai.lights) {
    // With popups off, a two-time flash stands in for the card's Flash.
    eng_.FlashKeys(kDoneColor, 2);
  }
}

void alerts::AIWorking(const std::string&, const std::string&) {
  eng_.PulseKeys("", base::Duration(0));
  if (!cfg_().ai.switchToAI) return;
  const display::Status st = eng_.Status();
  // Only from another designed scene: never over Now Playing, the home screen, an alert or an
  // external screen.
  if (st.Mode.Kind == "scene" && st.Mode.SceneID != "ai-desk" && ctl_) {
    (void)ctl_("screen:ai-desk");
  }
}

void alerts::AIIdle() {}

void alerts::NewMessage(const integ::Message& m) {
  // A hidden agent message reaches the desk before any messages setting is checked, so it still
  // arrives when messages are disabled or quiet.
  if (isAgentApp(m.App) && !m.Visible && ai_) ai_(m.App, m.Title, m.Body, clock_.Now());
  const config::Config c = cfg_();
  const config::MessagesConfig& mc = c.messages;
  if (!mc.enabled) return;
  if (mc.quiet || m.Visible || m.App == "other") return;

  bool popup = true;
  // Agent apps don't flash by default. A per-app entry replaces both defaults.
  bool light = !isAgentApp(m.App);
  if (auto it = mc.apps.find(m.App); it != mc.apps.end()) {
    popup = it->second.popup;
    light = it->second.light;
  }

  bool paced = false;
  {
    std::lock_guard lk(mu_);
    const base::MonoTime now = clock_.Mono();
    // A card is allowed only 2.5s after the last card shown. lastPopup_ moves only when a card is
    // allowed, so messages at 0s, 1s and 3s give cards at 0s and 3s. Key flashes below are not
    // paced.
    if (!stamped_ || now - lastPopup_ >= 2500ms) {
      lastPopup_ = now;
      stamped_ = true;
      paced = true;
    }
  }
  if (light && mc.lights) eng_.FlashKeys(m.Color, 3);
  if (popup && mc.popups && paced) {
    (void)eng_.ShowCard({.App = m.AppName,
                         .Title = m.Title,
                         .Body = mc.showText ? m.Body : "New message",
                         .Icon = m.Icon,
                         .Color = m.Color,
                         .Seconds = 7,
                         .Flash = false});
  }
}

timerAlerts::timerAlerts(const base::Context& ctx, settingsFn cfg, alertEngine& eng, doAction ctl,
                         std::function<timer::State()> snapshot, std::function<void()> beep,
                         base::Clock& clock)
    : ctx_(ctx),
      cfg_(std::move(cfg)),
      eng_(eng),
      ctl_(std::move(ctl)),
      snapshot_(std::move(snapshot)),
      beep_(std::move(beep)),
      clock_(clock) {}

timerAlerts::~timerAlerts() { join(); }

void timerAlerts::join() { tasks_.Wait(); }

void timerAlerts::show() {
  if (cfg_().timer.noSwitch) return;
  const display::Status st = eng_.Status();
  // Already on the timer scene, so no switch is queued.
  if (st.Mode.Kind == "scene" && st.Mode.SceneID == "timer") return;
  // The timer's own task never waits for the engine.
  tasks_.Go([this] {
    if (ctl_) (void)ctl_("screen:timer");
  });
}

void timerAlerts::TimerStarted(const std::string&) { show(); }

void timerAlerts::TimerCleared() {
  std::lock_guard lk(mu_);
  // A new generation makes any running runAlarm loop return at its next check.
  ++alarm_;
}

void timerAlerts::TimerDone(const std::string&) {
  show();
  int64_t g = 0;
  {
    std::lock_guard lk(mu_);
    // Each finish takes a fresh generation, so an alarm still running from an earlier finish
    // stops.
    g = ++alarm_;
  }
  tasks_.Go([this, g] { runAlarm(g); });
}

void timerAlerts::runAlarm(int64_t generation) {
  const base::MonoTime start = clock_.Mono();
  // With a 2s sleep per round, this makes about 30 rounds in a minute. The beep sounds on even
  // rounds, about every 4s.
  for (int r = 0; clock_.Mono() - start < 60s; ++r) {
    {
      std::lock_guard lk(mu_);
      if (alarm_ != generation) return;
    }
    // The alarm stops once the timer no longer reports Done.
    if (!snapshot_ || !snapshot_().Done) return;
    eng_.FlashKeys(kAlarmColor, 3);
    if (r % 2 == 0 && !cfg_().timer.noSound && beep_) beep_();
    if (clock_.Sleep(ctx_, 2s) == base::WaitResult::Cancelled) return;
  }
  // A timer still Done after the minute of flashing is left with a ten-minute pulse.
  if (snapshot_ && snapshot_().Done) eng_.PulseKeys(kAlarmColor, 600s);
}

}  // namespace vantorel::app
