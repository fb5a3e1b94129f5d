// The agent desk: what AI coding agents are doing right now, from hook events, status reports
// and the AI apps on screen, published as "ai." live values.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/task_group.h"
#include "data/store.h"
#include "integ/ai_apps.h"
#include "integ/ai_usage.h"

namespace vantorel::integ {

using base::Duration;
using base::WallTime;

// One entry of the activity log.
struct AIEvent {
  int64_t at = 0;  // Unix milliseconds
  std::string agent;
  std::string project;
  std::string text;
  base::json::Value ToJSON() const;
};

struct AIOptions {
  bool ShowPrompts = true;
  int DoneSeconds = 0;  // 0 or less: 20
};

// Where the desk's alerts go; the application shell shows cards and key-light effects.
class AIEvents {
 public:
  virtual ~AIEvents() = default;
  virtual void AIDone(const std::string& agent, const std::string& project, Duration took,
                      const std::string& detail) = 0;
  virtual void AIIdle() = 0;
  virtual void AINeedsYou(const std::string& agent, const std::string& project,
                          const std::string& detail) = 0;
  virtual void AIWorking(const std::string& agent, const std::string& project) = 0;
};

struct aiSession {
  std::string ID;
  std::string Agent;
  std::string Project;
  std::string State;
  std::string Tool;
  std::string Detail;
  std::string Prompt;
  WallTime Started{};
  WallTime Updated{};
  int64_t Tools = 0;
  bool Ended = false;
  WallTime DoneAt{};
  Duration Took{0};
};

// Priority of a state word when choosing the primary session.
int statePriority(std::string_view state);
bool isAppSession(std::string_view key);

// Text helpers shared with the other integrations.
std::string oneLine(std::string_view text, size_t n);
std::string shortDur(Duration d);
std::string describeTool(std::string_view name, std::string_view input);
// Cuts to n code points with "…", carriage returns and line feeds as blanks.
std::string clip(std::string_view text, size_t n);
std::string StateColor(std::string_view state);
std::string stateWord(std::string_view state);

// What publish hands to cardText.
struct cardFacts {
  std::string state, agent, tool, detail;
  bool hasSession = false, appSession = false;
  Duration elapsed{0}, took{0};
  int64_t tools = 0;
  WallTime updated{}, doneAt{};
  bool claudeOpen = false, chatgptOpen = false, codeOpen = false;
  std::string front;
};
std::string cardText(const data::Batch& values, WallTime now, const cardFacts& f);

// The keys NewAI describes, in order: key, label, unit.
struct DescribedKey {
  const char* key;
  const char* label;
  const char* unit;
};
const std::vector<DescribedKey>& aiDescribedKeys();

class AI {
 public:
  // hooks answers whether the AI tool's hooks are installed (ClaudeHooksInstalled in the
  // program); the clock drives every time the desk takes.
  AI(data::Store& store, AIEvents* events, std::function<AIOptions()> opts,
     base::Clock& clock = base::SystemClock(), std::function<bool()> hooks = {});
  ~AI();
  AI(const AI&) = delete;
  AI& operator=(const AI&) = delete;

  // Errors only for a payload that is not JSON.
  base::Status HookEvent(std::string agent, std::string_view payload);
  void SetStatus(std::string agent, std::string_view state, std::string_view detail,
                 std::string_view project);
  std::vector<AIEvent> Log() const;
  std::string State() const;
  void Tick();

  // Usage totals.
  void SetUsageFile(const std::string& path);
  base::Status StatusLine(std::string_view data);

  // App detection.
  void Apps(const AppsSeen& seen, WallTime now);
  void SetIdle(std::function<Duration()> idle);
  void AppNotice(std::string_view app, std::string_view title, std::string_view body, WallTime at);

  // Waits for the alert tasks started so far (tests and shutdown).
  void WaitAlerts();
  // Computes and writes every "ai." value.
  void publish();
  // The values publish would write now, without writing them.
  data::Batch values();

 private:
  const aiSession* primary() const;  // mu_ held
  void addLog(std::string_view agent, std::string_view project, std::string_view kind,
              std::string_view text, WallTime now);  // mu_ held
  bool codeBusy() const;                             // mu_ held
  bool codeWaiting() const;                          // mu_ held
  void alert(std::function<void()> fn);

  data::Store& store_;
  AIEvents* events_;
  std::function<AIOptions()> opts_;
  base::Clock& clock_;

  mutable std::mutex mu_;
  std::map<std::string, aiSession> sessions_;
  AppsSeen seen_;
  WallTime lastSeen_{};
  bool lastSeenSet_ = false;
  std::function<Duration()> idle_;
  std::function<bool()> hooks_;
  bool connected_ = false;
  WallTime checked_{};
  std::vector<AIEvent> log_;
  uint64_t spin_ = 0;

  usage usage_;  // own lock; never taken while mu_ is held
  base::TaskGroup alerts_{32};
};

}  // namespace vantorel::integ
