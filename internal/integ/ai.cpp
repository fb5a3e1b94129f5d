/*
 * Tracks AI agent sessions reported through hook payloads and status calls, and publishes the
 * values derived from them into the data store. HookEvent and SetStatus update a session map under
 * mu_, append to a capped activity log, and pick at most one AIEvents notification, which later
 * runs on the alerts_ task group outside the lock. Tick ages sessions and rechecks the hook probe.
 * Each change ends in publish, which rebuilds all the ai values from the top-priority session
 * through values, usage_ and cardText.
 */
#include "integ/ai.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/json_outside.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "integ/install.h"

namespace vantorel::integ {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

// The cap on log_; addLog erases the oldest entries past it.
constexpr size_t kLogMax = 60;

// Fractional seconds, so ai.elapsed keeps sub-second precision.
double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// path.Base(path.Clean(p)) after backslashes become slashes.
std::string lastElement(std::string p, bool clean) {
  // Backslashes become separators so that Windows paths split too: C:\work\app gives app.
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty()) return ".";
  std::vector<std::string> parts;
  bool rooted = p[0] == '/';
  for (auto& part : base::Split(p, "/")) {
    // Empty parts come from repeated or trailing slashes and are skipped, so a/b/ gives b. With
    // clean false, . and .. are kept as ordinary names: a/.. gives .. itself.
    if (part.empty() || (clean && part == ".")) continue;
    // With clean set, .. drops the element before it. At the start of a relative path it is kept,
    // and at the root it vanishes: /.. gives /, ../x gives x, a/../.. gives ..
    if (clean && part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  return parts.back();
}

// Returns empty for a null or non-object value, a missing key, or a value that is not a string;
// callers treat empty as absent.
std::string textField(const json::Value* obj, std::string_view key) {
  if (obj == nullptr || !obj->IsObject()) return "";
  const json::Value* v = obj->AsObject().Find(key);
  if (v == nullptr || !v->IsString()) return "";
  return v->AsString();
}

struct hookPayload {
  std::string session_id, hook_event_name, cwd, tool_name, message, notification_type, prompt,
      last_assistant_message;
  std::string tool_input;  // raw JSON
};

// A JSON null decodes to an empty payload. Fields reads the known string keys, four of them into
// ignored only so that they are accepted, and collects any failure for f.ok. tool_input, found
// with FindFold, is kept as re-encoded JSON text for describeTool. Each text field is then cut to
// kMaxAIText by CutUTF8InPlace.
base::Result<hookPayload> decodeHook(std::string_view payload) {
  auto v = json::ParseOutside(payload);
  if (!v) return base::Fail(v.error());
  hookPayload p;
  if (v->IsNull()) return p;
  json::Fields f(*v);
  std::string ignored;
  f.Get("session_id", p.session_id)
      .Get("hook_event_name", p.hook_event_name)
      .Get("cwd", p.cwd)
      .Get("tool_name", p.tool_name)
      .Get("message", p.message)
      .Get("notification_type", p.notification_type)
      .Get("prompt", p.prompt)
      .Get("last_assistant_message", p.last_assistant_message)
      .Get("title", ignored)
      .Get("source", ignored)
      .Get("reason", ignored)
      .Get("agent_type", ignored);
  if (!f.ok()) return base::Fail(f.Status().error());
  if (const json::Value* ti = v->AsObject().FindFold("tool_input"); ti != nullptr) {
    // With HTML escaping off, characters such as < and & stay literal in the stored text.
    p.tool_input = json::Encode(*ti, {.escape_html = false});
  }
  for (std::string* text : {&p.session_id, &p.hook_event_name, &p.cwd, &p.tool_name, &p.message,
                            &p.notification_type, &p.prompt, &p.last_assistant_message}) {
    base::CutUTF8InPlace(*text, kMaxAIText);
  }
  return p;
}

// The detail shown while the agent thinks; it ends in a single ellipsis character.
const std::string kThinking = "Thinking\u2026";

}  // namespace

json::Value AIEvent::ToJSON() const {
  return json::Record({{"at", at}, {"agent", agent}, {"project", project}, {"text", text}});
}

// Ranks states for primary: Needs you above busy, busy above Done, Done above Idle. Unknown or
// empty states rank 0.
int statePriority(std::string_view s) {
  if (s == "Needs you") return 5;
  if (s == "Working" || s == "Thinking") return 4;
  if (s == "Done") return 3;
  if (s == "Idle") return 1;
  return 0;
}

// Sessions keyed app: are expired by Tick 10 minutes after DoneAt and are skipped by codeBusy and
// codeWaiting.
bool isAppSession(std::string_view key) { return key.substr(0, 4) == "app:"; }

// Joins runs of Unicode space into single spaces and trims the ends; invalid bytes stay inside
// words. count is the word runes plus one for each joining space. Past n runes it keeps n-1 runes
// plus an ellipsis. For example, "  fix\n the  bug " gives "fix the bug" (11 runes), and with n =
// 8 it gives "fix the…".
std::string oneLine(std::string_view text, size_t n) {
  std::string out;
  std::string word;
  size_t count = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) {
      out += ' ';
      ++count;
    }
    out += word;
    count += base::RuneCount(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text, i);
    if (r.valid && base::IsSpaceRune(r.cp)) {
      flush();
    } else {
      word.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  flush();
  if (count <= n) return out;
  if (n == 0) return "";
  return base::FirstRunes(out, n - 1) + "\u2026";
}

// Truncates to whole seconds. Under a minute gives 59s; under an hour, 125 s gives 2m 05s; beyond
// that, 3725 s gives 1h 02m.
std::string shortDur(Duration d) {
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
  return fmt::format("{}h {:02}m", s / 3600, (s % 3600) / 60);
}

// Builds a short action label from a tool name and its JSON input. Unparsable or non-object input
// reads as an empty object, so every field comes back empty. A name not listed is returned as
// given, and an empty name gives Working. For an mcp__ name the part after the last __ is shown:
// mcp__files__read gives Tool read.
std::string describeTool(std::string_view name, std::string_view input) {
  json::Value in;
  if (auto v = json::ParseOutside(input); v && v->IsObject()) in = std::move(*v);
  auto field = [&](std::string_view k) { return textField(&in, k); };
  // Only the last path element is shown, with .. left as is: /src/a/main.cc gives main.cc, and an
  // empty path gives a lone dot.
  auto file = [&] { return lastElement(field("file_path"), false); };
  if (name == "Bash" || name == "PowerShell") {
    std::string desc = field("description");
    if (!desc.empty()) return oneLine(desc, 70);
    return "Run " + oneLine(field("command"), 60);
  }
  if (name == "Edit" || name == "MultiEdit") return "Edit " + file();
  if (name == "Write") return "Write " + file();
  if (name == "Read") return "Read " + file();
  if (name == "Glob") return "Find " + oneLine(field("pattern"), 40);
  if (name == "Grep") return "Search " + oneLine(field("pattern"), 40);
  if (name == "Task" || name == "Agent") {
    std::string desc = field("description");
    if (!desc.empty()) return "Agent: " + oneLine(desc, 50);
    return "Sub-agent";
  }
  if (name == "WebFetch") return "Fetch " + oneLine(field("url"), 50);
  if (name == "WebSearch") return "Search web: " + oneLine(field("query"), 40);
  if (name == "TodoWrite") return "Update to-do list";
  if (name.substr(0, 5) == "mcp__") {
    size_t at = name.rfind("__");
    return "Tool " + std::string(name.substr(at + 2));
  }
  if (!name.empty()) return std::string(name);
  return "Working";
}

// Unlike oneLine, spaces are not joined; line breaks just become spaces. When cutting to n-1
// runes, trailing spaces are trimmed before the ellipsis, so clip("ab cd", 4) gives "ab…", shorter
// than n.
std::string clip(std::string_view text, size_t n) {
  std::string s(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  if (base::RuneCount(s) <= n) return s;
  if (n == 0) return "";
  std::string head = base::FirstRunes(s, n - 1);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + "\u2026";
}

// Unknown states, Offline among them, get the fallback colour.
std::string StateColor(std::string_view s) {
  if (s == "Done") return "#34D399";
  if (s == "Idle") return "#60A5FA";
  if (s == "Working") return "#F59E66";
  if (s == "Thinking") return "#A78BFA";
  if (s == "Needs you") return "#FBBF24";
  return "#64748B";
}

// Empty for unknown states.
std::string stateWord(std::string_view s) {
  if (s == "Offline") return "OFF";
  if (s == "Idle") return "READY";
  if (s == "Thinking") return "THINKING";
  if (s == "Working") return "WORKING";
  if (s == "Needs you") return "NEEDS YOU";
  if (s == "Done") return "DONE";
  return "";
}

// Built once; the constructor describes each key to the store with its label and unit. values also
// writes ai.code.open and ai.prompt_line, which this list does not describe.
const std::vector<DescribedKey>& aiDescribedKeys() {
  static const std::vector<DescribedKey> keys = {
      {"ai.state", "AI state (Idle, Thinking, Working, Needs you, Done)", ""},
      {"ai.agent", "AI agent", ""},
      {"ai.project", "AI project folder", ""},
      {"ai.tool", "AI current tool", ""},
      {"ai.detail", "AI latest message", ""},
      {"ai.prompt", "Your last prompt", ""},
      {"ai.elapsed", "Seconds on this task", "s"},
      {"ai.elapsed_text", "Time on this task", ""},
      {"ai.tools", "Tools used this task", ""},
      {"ai.sessions", "Active AI sessions", ""},
      {"ai.spinner", "Animated working dots", ""},
      {"ai.claude.running", "Claude desktop app open", ""},
      {"ai.chatgpt.running", "ChatGPT desktop app open", ""},
      {"ai.status_line", "One-line AI status", ""},
      {"ai.log", "Recent AI activity", ""},
      {"ai.model", "Claude model", ""},
      {"ai.context", "Context window used", "%"},
      {"ai.context_text", "Context window used", ""},
      {"ai.cost", "This session's cost", ""},
      {"ai.lines", "This session's lines changed", ""},
      {"ai.limit5", "5-hour usage limit used", "%"},
      {"ai.limit5_in", "5-hour limit resets in", ""},
      {"ai.limit7", "Weekly usage limit used", "%"},
      {"ai.limit7_in", "Weekly limit resets in", ""},
      {"ai.prompts_today", "Prompts today", ""},
      {"ai.replies_today", "Replies today", ""},
      {"ai.tools_today", "Tools used today", ""},
      {"ai.work_today", "Time answering today", ""},
      {"ai.cost_today", "Cost today", ""},
      {"ai.lines_today", "Lines changed today", ""},
      {"ai.activity", "What the agent is doing, with time and tools", ""},
      {"ai.today", "Today's AI totals", ""},
      {"ai.heading", "AI Desk heading (agent and project)", ""},
      {"ai.state_word", "State in pad words (OFF, READY, WORKING\u2026)", ""},
      {"ai.state_color", "State colour", ""},
      {"ai.front", "AI app in front (claude, chatgpt, code)", ""},
      {"ai.time.claude", "Time in Claude today", ""},
      {"ai.time.chatgpt", "Time in ChatGPT today", ""},
      {"ai.time.code", "Time in Claude Code today", ""},
      {"ai.time.total", "Time in AI apps today", ""},
      {"ai.claude.status", "Claude app: in use, open, reply ready, closed", ""},
      {"ai.chatgpt.status", "ChatGPT app: in use, open, reply ready, closed", ""},
      {"ai.code.status", "Claude Code: working, needs you, in use, open, closed", ""},
      {"ai.since", "First AI use today", ""},
      {"ai.limit5_text", "5-hour limit (two lines)", ""},
      {"ai.limit7_text", "Weekly limit (two lines)", ""},
      {"ai.connected", "Claude Code connected", ""},
  };
  return keys;
}

// Without a hooks probe, the install probe is used. The probe runs once here and later from Tick
// at most every 30 seconds. The final publish fills the store with Offline or Idle values before
// any event arrives.
AI::AI(data::Store& store, AIEvents* events, std::function<AIOptions()> opts, base::Clock& clock,
       std::function<bool()> hooks)
    : store_(store),
      events_(events),
      opts_(std::move(opts)),
      clock_(clock),
      hooks_(hooks ? std::move(hooks) : std::function<bool()>(ClaudeHooksInstalled)) {
  connected_ = hooks_();
  checked_ = clock_.Now();
  for (const auto& k : aiDescribedKeys()) store_.Describe(k.key, k.label, k.unit);
  publish();
}

// Waits for pending alert tasks, so none of them is still running once this object is gone.
AI::~AI() { alerts_.Wait(); }

// Spins with yield until the group reports no running task, which leaves the group open for later
// alerts.
void AI::WaitAlerts() {
  // TaskGroup::Wait closes the group; alerts are only waited for at the end of a desk's life or
  // in tests, which check after each step, so reopen by waiting on the running count instead.
  while (alerts_.Running() > 0) std::this_thread::yield();
}

// Go refuses when the group is full; the alert is then dropped with a log line.
void AI::alert(std::function<void()> fn) {
  if (!alerts_.Go(std::move(fn))) base::Log("ai: too many alerts at once, one dropped");
}

// The key is the session_id, or the agent name when there is none, so one agent's payloads without
// an id share a single session. Under mu_ the session is created if needed, the event updates its
// state, detail and counters, it is logged, and a notification is chosen. usage_, publish and the
// notification all run after the lock is released.
base::Status AI::HookEvent(std::string agent, std::string_view payload) {
  auto decoded = decodeHook(payload);
  if (!decoded) {
    // JSON past the bound of values is refused in the bound's own words.
    if (json::PastValueBound(decoded.error())) return base::Fail(decoded.error());
    return base::Fail("hook payload is not JSON: " + decoded.error().What());
  }
  const hookPayload& p = *decoded;
  base::CutUTF8InPlace(agent, kMaxAIText);
  // A name that is empty, or empty after the cut, falls back to the default agent label.
  if (agent.empty()) agent = "Claude Code";
  std::string key = p.session_id.empty() ? agent : p.session_id;
  WallTime now = clock_.Now();

  std::function<void()> fire;
  Duration took{0};
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
      aiSession s;
      s.ID = key;
      s.Agent = agent;
      s.State = "Idle";
      s.Started = now;
      it = sessions_.emplace(key, std::move(s)).first;
    }
    aiSession& s = it->second;
    s.Ended = false;
    // The last element of cwd after resolving . and ..: /home/u/proj/ gives proj.
    if (!p.cwd.empty()) s.Project = lastElement(p.cwd, true);
    s.Updated = now;
    const std::string prev = s.State;
    // Decides whether a tool use starts a new task or continues the current one.
    const bool prevBusy = prev == "Working" || prev == "Thinking";
    const std::string& ev = p.hook_event_name;
    // At most one notification per event.
    enum { None, Working, NeedsYou, Done } raise = None;

    // A new prompt resets the timer and the tool count and notifies Working even when the session
    // is already busy.
    if (ev == "UserPromptSubmit") {
      s.State = "Thinking";
      s.Started = now;
      s.Tools = 0;
      s.Tool.clear();
      s.Prompt = oneLine(p.prompt, 200);
      s.Detail = kThinking;
      raise = Working;
    } else if (ev == "PreToolUse") {
      s.State = "Working";
      if (!prevBusy) {
        s.Started = now;
        s.Tools = 0;
        raise = Working;
      }
      s.Tools++;
      s.Tool = describeTool(p.tool_name, p.tool_input);
      s.Detail = s.Tool;
    } else if (ev == "PostToolUse" || ev == "PostToolUseFailure") {
      if (prev == "Needs you" || prev == "Working") {
        s.State = "Thinking";
        s.Detail = kThinking;
      }
    } else if (ev == "Notification") {
      std::string line = oneLine(p.message, 160);
      std::string lower = base::LowerText(line);
      bool permission = p.notification_type == "permission_prompt" ||
                        p.notification_type == "elicitation_dialog" ||
                        lower.find("permission") != std::string::npos;
      bool waiting = !permission && (p.notification_type == "idle_prompt" ||
                                     lower.find("waiting for your input") != std::string::npos);
      if (permission) {
        s.State = "Needs you";
        s.Detail = line;
        if (prev != "Needs you") raise = NeedsYou;
      } else if (waiting) {
        if (prev != "Done") {
          s.State = "Needs you";
          s.Detail = line;
          if (prev != "Needs you") raise = NeedsYou;
        }
      } else if (!line.empty()) {
        s.Detail = line;
      }
    } else if (ev == "PermissionRequest") {
      s.State = "Needs you";
      s.Detail = "Allow " + describeTool(p.tool_name, p.tool_input) + "?";
      raise = NeedsYou;
    } else if (ev == "Stop") {
      s.State = "Done";
      s.DoneAt = now;
      s.Took = now - s.Started;
      s.Tool.clear();
      s.Detail = oneLine(p.last_assistant_message, 160);
      if (s.Detail.empty()) {
        s.Detail = fmt::format("Finished after {}, {} tools", shortDur(s.Took), s.Tools);
      }
      raise = Done;
    } else if (ev == "SessionStart") {
      s.State = "Idle";
      s.Detail = "Session started";
      s.Tool.clear();
    } else if (ev == "SessionEnd") {
      s.State = "Idle";
      s.Ended = true;
      s.Detail = "Session ended";
    } else if (ev == "SubagentStop") {
      s.Detail = "Sub-agent finished";
    }
    // Every event is logged; the event name is used when the detail is empty.
    addLog(agent, s.Project, ev, s.Detail, now);
    // Only Stop passes a duration to usage_; other events pass zero.
    if (ev == "Stop") took = s.Took;
    // The values are copied into the closure, so it never reads the session after the lock is
    // dropped.
    if (events_ != nullptr && raise != None) {
      AIEvents* e = events_;
      std::string project = s.Project, detail = s.Detail;
      Duration t = s.Took;
      switch (raise) {
        case Working:
          fire = [e, agent, project] { e->AIWorking(agent, project); };
          break;
        case NeedsYou:
          fire = [e, agent, project, detail] { e->AINeedsYou(agent, project, detail); };
          break;
        case Done:
          fire = [e, agent, project, t, detail] { e->AIDone(agent, project, t, detail); };
          break;
        default:
          break;
      }
    }
  }
  usage_.event(p.hook_event_name, took, now);
  publish();
  if (fire) alert(std::move(fire));
  return base::Ok();
}

// The state word is matched case-insensitively after trimming. needs_you, needs you and waiting
// all mean Needs you, and any unknown word counts as Working. Sessions are keyed status: plus the
// agent, apart from hook sessions. A notice fires only when the state changes, for Done, busy or
// Needs you; a change to Idle fires none.
void AI::SetStatus(std::string agent, std::string_view state, std::string_view detail,
                   std::string_view project) {
  // The API and plug-ins report through here.
  base::CutUTF8InPlace(agent, kMaxAIText);
  state = base::CutUTF8(state, kMaxAIText);
  detail = base::CutUTF8(detail, kMaxAIText);
  project = base::CutUTF8(project, kMaxAIText);
  std::string word = base::ToLowerASCII(base::TrimSpace(state));
  if (word == "working") {
    word = "Working";
  } else if (word == "thinking") {
    word = "Thinking";
  } else if (word == "needs_you" || word == "needs you" || word == "waiting") {
    word = "Needs you";
  } else if (word == "done") {
    word = "Done";
  } else if (word == "idle") {
    word = "Idle";
  } else {
    word = "Working";
  }
  WallTime now = clock_.Now();
  std::function<void()> fire;
  {
    std::lock_guard lock(mu_);
    if (agent.empty()) agent = "Claude";
    std::string key = "status:" + agent;
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
      aiSession s;
      s.ID = key;
      s.Agent = agent;
      s.Started = now;
      it = sessions_.emplace(key, std::move(s)).first;
    }
    aiSession& s = it->second;
    const std::string prev = s.State;
    bool busy = word == "Working" || word == "Thinking";
    // Started resets only on entering a busy state, so Working followed by Thinking keeps one
    // timer.
    if (busy && prev != "Working" && prev != "Thinking") s.Started = now;
    s.State = word;
    s.Updated = now;
    s.Ended = false;
    // An empty detail or project keeps the previous value.
    if (!detail.empty()) s.Detail = oneLine(detail, 160);
    if (!project.empty()) s.Project = std::string(project);
    if (word == "Done") {
      s.DoneAt = now;
      s.Took = now - s.Started;
    }
    addLog(agent, s.Project, "status", s.State + " " + s.Detail, now);
    if (events_ != nullptr && word != prev) {
      AIEvents* e = events_;
      std::string proj = s.Project, det = s.Detail;
      Duration t = s.Took;
      if (word == "Done") {
        fire = [e, agent, proj, t, det] { e->AIDone(agent, proj, t, det); };
      } else if (busy) {
        fire = [e, agent, proj] { e->AIWorking(agent, proj); };
      } else if (word == "Needs you") {
        fire = [e, agent, proj, det] { e->AINeedsYou(agent, proj, det); };
      }
    }
  }
  publish();
  if (fire) alert(std::move(fire));
}

std::vector<AIEvent> AI::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// With no sessions the state is Idle.
std::string AI::State() const {
  std::lock_guard lock(mu_);
  const aiSession* p = primary();
  return p != nullptr ? p->State : "Idle";
}

// Done lasts DoneSeconds, or 20 s when that option is not positive, before turning Idle. The hooks
// probe is called with mu_ released and its result is stored after relocking. App sessions go 10
// minutes after DoneAt. Busy sessions without an update for 15 minutes become Idle. A session
// untouched for 6 hours, or ended and untouched for 60 seconds, is removed.
void AI::Tick() {
  Duration doneTime = 20s;
  if (opts_) {
    AIOptions o = opts_();
    if (o.DoneSeconds > 0) doneTime = std::chrono::seconds(o.DoneSeconds);
  }
  WallTime now = clock_.Now();
  bool becameIdle = false;
  {
    std::unique_lock lock(mu_);
    // Advances the spinner frame that values picks with spin_ % 4.
    spin_++;
    if (now - checked_ > 30s) {
      checked_ = now;
      auto hooks = hooks_;
      lock.unlock();
      bool c = hooks();
      lock.lock();
      connected_ = c;
    }
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      aiSession& s = it->second;
      if (isAppSession(it->first)) {
        if (now - s.DoneAt > 10min) {
          it = sessions_.erase(it);
        } else {
          ++it;
        }
        continue;
      }
      if (s.State == "Done" && now - s.DoneAt > doneTime) {
        s.State = "Idle";
        becameIdle = true;
      }
      if ((s.State == "Working" || s.State == "Thinking") && now - s.Updated > 15min) {
        s.State = "Idle";
        becameIdle = true;
      }
      if (now - s.Updated > 6h || (s.Ended && now - s.Updated > 60s)) {
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  publish();
  // AIIdle fires only when some session became Idle and the overall state is now Idle. State()
  // takes mu_ again, so it is called after the locked block.
  if (becameIdle && events_ != nullptr && State() == "Idle") {
    AIEvents* e = events_;
    alert([e] { e->AIIdle(); });
  }
}

// The highest statePriority wins, with ties going to the later Updated; on equal times the earlier
// key in map order stays. Returns null only for an empty map.
const aiSession* AI::primary() const {
  const aiSession* best = nullptr;
  for (const auto& [k, s] : sessions_) {
    if (best == nullptr) {
      best = &s;
      continue;
    }
    int a = statePriority(s.State), b = statePriority(best->State);
    if (a > b || (a == b && s.Updated > best->Updated)) best = &s;
  }
  return best;
}

void AI::addLog(std::string_view agent, std::string_view project, std::string_view kind,
                std::string_view text, WallTime now) {
  AIEvent e;
  e.at = base::UnixMillis(now);
  e.agent = std::string(agent);
  e.project = std::string(project);
  e.text = std::string(text.empty() ? kind : text);
  log_.push_back(std::move(e));
  // Keeps the newest kLogMax entries: adding the 61st erases the oldest.
  if (log_.size() > kLogMax) log_.erase(log_.begin(), log_.end() - kLogMax);
}

// Only hook sessions count; app: and status: keys are skipped.
bool AI::codeBusy() const {
  for (const auto& [k, s] : sessions_) {
    if (isAppSession(k) || k.rfind("status:", 0) == 0) continue;
    if (s.State == "Working" || s.State == "Thinking") return true;
  }
  return false;
}

bool AI::codeWaiting() const {
  for (const auto& [k, s] : sessions_) {
    if (isAppSession(k) || k.rfind("status:", 0) == 0) continue;
    if (s.State == "Needs you") return true;
  }
  return false;
}

void AI::publish() { store_.SetMany("ai", values()); }

// Everything session-related is read under mu_ into the batch and cardFacts; usage_ and cardText
// run without the lock. cardText reads the model, context and app-time values, which only
// usage_.values adds to m, so that call must come first.
data::Batch AI::values() {
  WallTime now = clock_.Now();
  data::Batch m;
  cardFacts f;
  bool connected;
  std::string prompt;
  {
    std::lock_guard lock(mu_);
    const aiSession* p = primary();
    AppsSeen seen = seen_;
    connected = connected_;
    int64_t active = 0;
    // Every non-Idle session counts, app and status sessions included.
    for (const auto& [k, s] : sessions_)
      if (s.State != "Idle") ++active;
    m["ai.sessions"] = static_cast<double>(active);
    m["ai.claude.running"] = seen.Claude;
    m["ai.chatgpt.running"] = seen.ChatGPT;
    m["ai.code.open"] = seen.Code;
    m["ai.front"] = seen.Front;
    m["ai.connected"] = connected;
    // Prompts are shown unless the options turn them off; with no opts_ they are shown.
    bool showPrompts = opts_ ? opts_().ShowPrompts : true;
    f.claudeOpen = seen.Claude;
    f.chatgptOpen = seen.ChatGPT;
    f.codeOpen = seen.Code;
    f.front = seen.Front;
    std::string state;
    if (p != nullptr) {
      Duration elapsed = now - p->Started;
      // Elapsed is frozen at Took once Done and is zero when Idle; otherwise it grows from
      // Started.
      if (p->State == "Done") elapsed = p->Took;
      if (p->State == "Idle") elapsed = Duration(0);
      state = p->State;
      m["ai.state"] = p->State;
      m["ai.agent"] = p->Agent;
      m["ai.project"] = p->Project;
      m["ai.tool"] = p->Tool;
      m["ai.detail"] = p->Detail;
      prompt = showPrompts ? p->Prompt : "";
      m["ai.prompt"] = prompt;
      m["ai.elapsed"] = seconds(elapsed);
      m["ai.elapsed_text"] = shortDur(elapsed);
      m["ai.tools"] = static_cast<double>(p->Tools);
      static const char* const frames[4] = {"\u2022", "\u2022  \u2022", "\u2022  \u2022  \u2022",
                                            "\u2022  \u2022"};
      bool busy = p->State == "Working" || p->State == "Thinking";
      // Busy states cycle through the four frames, one per Tick; other states show nothing.
      m["ai.spinner"] = busy ? frames[spin_ % 4] : "";
      std::string line = p->Agent + " \u00B7 " + p->State;
      if (!p->Project.empty()) line += " \u00B7 " + p->Project;
      m["ai.status_line"] = line;
      std::string heading = base::UpperText(p->Agent);
      if (!p->Project.empty()) heading += "  |  " + p->Project;
      m["ai.heading"] = heading;
      f.state = p->State;
      f.agent = p->Agent;
      f.tool = p->Tool;
      f.detail = p->Detail;
      f.hasSession = true;
      f.appSession = isAppSession(p->ID);
      f.elapsed = elapsed;
      f.took = p->Took;
      f.tools = p->Tools;
      f.updated = p->Updated;
      f.doneAt = p->DoneAt;
    } else {
      std::string agent;
      state = "Idle";
      if (seen.Front == "code") {
        agent = "Claude Code";
      } else if (seen.Front == "claude") {
        agent = "Claude";
      } else if (seen.Front == "chatgpt") {
        agent = "ChatGPT";
      } else if (seen.Code) {
        agent = "Claude Code";
      } else if (seen.Claude) {
        agent = "Claude";
      } else if (seen.ChatGPT) {
        agent = "ChatGPT";
      } else {
        state = "Offline";
      }
      m["ai.state"] = state;
      m["ai.agent"] = agent;
      for (const char* k :
           {"ai.project", "ai.tool", "ai.detail", "ai.prompt", "ai.elapsed_text", "ai.spinner"})
        m[k] = "";
      m["ai.elapsed"] = 0.0;
      m["ai.tools"] = 0.0;
      m["ai.status_line"] = agent.empty() ? "No AI agent running" : agent + " is open";
      m["ai.heading"] = "AI DESK";
      f.state = state;
      f.agent = agent;
    }
    m["ai.state_color"] = StateColor(state);
    m["ai.state_word"] = stateWord(state);
    // An app is in use when in front, reply ready when an app: session exists for it, and
    // otherwise open or closed.
    auto appStatus = [&](const std::string& app, bool open) -> std::string {
      if (seen.Front == app) return "in use";
      if (sessions_.count("app:" + app) != 0) return "reply ready";
      if (open) return "open";
      return "closed";
    };
    m["ai.claude.status"] = appStatus("claude", seen.Claude);
    m["ai.chatgpt.status"] = appStatus("chatgpt", seen.ChatGPT);
    std::string code;
    // Hook sessions decide first, with working above needs you; then the front app and whether it
    // is open. When nothing is open, connected chooses closed over connect.
    if (codeBusy()) {
      code = "working";
    } else if (codeWaiting()) {
      code = "needs you";
    } else if (seen.Front == "code") {
      code = "in use";
    } else if (seen.Code) {
      code = "open";
    } else if (connected) {
      code = "closed";
    } else {
      code = "connect";
    }
    m["ai.code.status"] = code;
    std::string log;
    size_t n = 0;
    // Newest first, at most 5 lines, each as the local HH:MM and up to 60 runes of text.
    for (auto it = log_.rbegin(); it != log_.rend() && n < 5; ++it, ++n) {
      if (!log.empty()) log += '\n';
      // at holds Unix milliseconds, as addLog stored it.
      WallTime at{std::chrono::milliseconds(it->at)};
      log += localHHMM(at) + "  " + oneLine(it->text, 60);
    }
    m["ai.log"] = log;
  }
  usage_.values(now, connected, m);
  m["ai.activity"] = cardText(m, now, f);
  m["ai.prompt_line"] = prompt.empty() ? "" : "you asked:  " + oneLine(prompt, 44);
  return m;
}

namespace {

std::string textOf(const data::Batch& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.IsString()) return "";
  return it->second.AsString();
}

// Empty when ai.context is missing or not a number, or when its text form is --; otherwise the
// number is formatted with no decimals.
std::string contextPart(const data::Batch& m) {
  auto it = m.find("ai.context");
  if (it == m.end() || !it->second.IsNumber()) return "";
  if (textOf(m, "ai.context_text") == "--") return "";
  return "context " + base::FormatFixed(it->second.AsDouble(), 0) + "%";
}

// Joins the non-empty parts with three spaces: {"2m 05s", "", "context 40%"} gives 2m 05s
// context 40%.
std::string joinParts(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += "   ";
    out += p;
  }
  return out;
}

// Under a minute reads just now; longer spans go through untilText.
std::string agoText(Duration d) {
  if (d < 60s) return "just now";
  return untilText(d) + " ago";
}

}  // namespace

// Picks two lines by state. Busy shows the tool or detail, then time, tools and context. Needs you
// shows how long it has waited. Done shows the result with the agent and age for app sessions, or
// the time taken otherwise. Idle varies with a session, the app in front, or the open apps.
// Anything else, such as Offline, shows today's total AI time if there is any. Both lines are
// clipped to 30 runes, and an empty second line becomes one space so the text always has two
// lines.
std::string cardText(const data::Batch& m, WallTime now, const cardFacts& f) {
  std::string l1, l2;
  if (f.state == "Working" || f.state == "Thinking") {
    // Fallback order: the tool, then the detail, then the thinking text.
    l1 = !f.tool.empty() ? f.tool : !f.detail.empty() ? f.detail : kThinking;
    l2 = joinParts(
        {shortDur(f.elapsed), f.tools > 0 ? fmt::format("{} tools", f.tools) : "", contextPart(m)});
  } else if (f.state == "Needs you") {
    l1 = f.detail.empty() ? "Waiting for you" : f.detail;
    l2 = "waiting " + agoText(now - f.updated);
  } else if (f.state == "Done" && f.appSession) {
    l1 = f.detail;
    l2 = f.agent + "   " + agoText(now - f.doneAt);
  } else if (f.state == "Done") {
    l1 = f.detail;
    l2 = joinParts(
        {"took " + shortDur(f.took), f.tools > 0 ? fmt::format("{} tools", f.tools) : ""});
  } else if (f.state == "Idle" && f.hasSession) {
    l1 = "Ready for your next prompt";
    l2 = joinParts({textOf(m, "ai.model"), contextPart(m)});
  } else if (f.state == "Idle" && f.front == "claude") {
    l1 = "In Claude now";
    l2 = textOf(m, "ai.time.claude") + " today";
  } else if (f.state == "Idle" && f.front == "chatgpt") {
    l1 = "In ChatGPT now";
    l2 = textOf(m, "ai.time.chatgpt") + " today";
  } else if (f.state == "Idle" && f.front == "code") {
    l1 = "In Claude Code now";
    l2 = textOf(m, "ai.time.code") + " today";
  } else if (f.state == "Idle") {
    // Reached only without a session and without a recognised front app; values sets Idle there
    // only when some app is open, so names is not empty.
    std::string names;
    auto add = [&](bool on, const char* n) {
      if (!on) return;
      if (!names.empty()) names += " + ";
      names += n;
    };
    add(f.claudeOpen, "Claude");
    add(f.chatgptOpen, "ChatGPT");
    add(f.codeOpen, "Claude Code");
    l1 = names + " open";
    l2 = "shows here when it replies";
  } else {
    l1 = "No AI open right now";
    std::string total = textOf(m, "ai.time.total");
    // A total of 0m shows nothing.
    l2 = (total.empty() || total == "0m") ? "" : total + " in AI today";
  }
  l1 = clip(l1, 30);
  l2 = clip(l2, 30);
  if (l2.empty()) l2 = " ";
  return l1 + "\n" + l2;
}

}  // namespace vantorel::integ

namespace vantorel::integ {

// Loads saved usage, then republishes so the store reflects it at once.
void AI::SetUsageFile(const std::string& path) {
  usage_.load(path, clock_.Now());
  publish();
}

// A payload that does not parse is returned as the error, and nothing changes.
base::Status AI::StatusLine(std::string_view data) {
  auto d = ParseStatusLineData(data);
  if (!d) return base::Fail(d.error());
  usage_.statusLine(clock_.Now(), *d);
  publish();
  return base::Ok();
}

}  // namespace vantorel::integ
