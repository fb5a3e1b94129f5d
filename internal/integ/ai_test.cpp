/*
 * Tests for the desk, run through a Desk fixture that builds a fake clock, a store, a recording
 * AIEvents and an AI in that order. Each hook, status report, scan or Tick publishes straight into
 * the store, so tests read "ai." values right after a call. Alerts run as background tasks, so
 * Desk::alerts waits for them before taking the recorded calls. The cases cover the text helpers,
 * the hook state machine, ageing by Tick, the published values and window classification.
 */
#include "integ/ai.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/text.h"
#include "testutil/local_time.h"

namespace vantorel::integ {
namespace {

using namespace std::chrono_literals;

// Switching to UTC during static initialisation makes the clock-time log lines fixed. The fake
// start of 1'700'000'000 s prints as 22:13, and 65 s later as 22:14.
const bool kUTC = (testutil::UseUTC(), true);

// Records every callback as one line of text. The mutex is needed because the calls come from the
// desk's alert tasks, not the test thread.
struct FakeEvents : AIEvents {
  std::mutex m;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  void AIDone(const std::string& agent, const std::string& project, Duration took,
              const std::string& detail) override {
    add("done " + agent + "|" + project + "|" + shortDur(took) + "|" + detail);
  }
  void AIIdle() override { add("idle"); }
  void AINeedsYou(const std::string& agent, const std::string& project,
                  const std::string& detail) override {
    add("needs " + agent + "|" + project + "|" + detail);
  }
  void AIWorking(const std::string& agent, const std::string& project) override {
    add("working " + agent + "|" + project);
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    auto out = std::move(calls);
    // A moved-from vector is only valid-but-unspecified, so it is cleared to be sure the next take
    // starts empty.
    calls.clear();
    return out;
  }
};

// The declaration order matters: the store and the AI hold references to members declared above
// them. The lambdas read opts and hooks through this, so a test can change either between calls.
struct Desk {
  base::FakeClock clock{WallTime(std::chrono::seconds(1'700'000'000))};
  data::Store store{clock};
  FakeEvents events;
  AIOptions opts;
  bool hooks = false;
  AI ai{store, &events, [this] { return opts; }, clock, [this] { return hooks; }};

  // The sentinels "<not text>" and -1 make a missing or wrongly typed value fail an equality check
  // instead of throwing.
  std::string text(std::string_view key) {
    auto v = store.Get(key);
    return v && v->IsString() ? v->AsString() : "<not text>";
  }
  double num(std::string_view key) {
    auto v = store.Get(key);
    return v && v->IsNumber() ? v->AsDouble() : -1;
  }
  std::vector<std::string> alerts() {
    // Waiting first makes sure every alert task started by earlier calls has recorded its line.
    ai.WaitAlerts();
    return events.take();
  }
};

std::string hook(std::string_view event, std::string_view extra = "") {
  // Every payload uses session "s1" and a cwd ending in a backslash; the tests expect the project
  // "pad-app", the last non-empty path part.
  std::string s = R"({"session_id":"s1","cwd":"C:\\work\\pad-app\\","hook_event_name":")" +
                  std::string(event) + "\"";
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}

TEST(AIText, OneLineShortDurAndClip) {
  EXPECT_EQ(oneLine("a\n\n  b", 10), "a b");
  // The ellipsis counts towards n: twelve letters cut to 10 give nine letters plus the ellipsis.
  // Example 461 shows the cut counting code points, not bytes.
  EXPECT_EQ(oneLine("abcdefghijkl", 10), "abcdefghi\u2026");
  EXPECT_EQ(oneLine("\u00e4\u00e4\u00e4\u00e4", 3), "\u00e4\u00e4\u2026");  // code points
  EXPECT_EQ(oneLine("x\u3000y\u2003z\u00a0w\u0085v", 20), "x y z w v");     // Unicode spaces
  EXPECT_EQ(oneLine(" \t ", 5), "");
  EXPECT_EQ(shortDur(45s), "45s");
  // 187.9 s prints as "3m 07s", so the fraction is dropped, not rounded; 3900 s is 65 minutes, "1h
  // 05m".
  EXPECT_EQ(shortDur(187s + 900ms), "3m 07s");
  EXPECT_EQ(shortDur(3900s), "1h 05m");
  // 28 digits and the blanks after them are cut to 29 code points, and the trailing blanks are
  // dropped before the ellipsis. Each of CR and LF becomes one blank.
  EXPECT_EQ(clip("0123456789012345678901234567      xyzxyz", 30),
            "0123456789012345678901234567\u2026");
  EXPECT_EQ(clip("a\r\nb", 30), "a  b");
}

TEST(AIText, DescribeTool) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  } cases[] = {
      {"Read", R"({"file_path":"C:\\docs\\notes.txt"})", "Read notes.txt"},
      {"Read", "{}", "Read ."},
      {"Edit", R"({"file_path":"/src/a/b.cpp/"})", "Edit b.cpp"},
      {"Write", R"({"file_path":"x.h"})", "Write x.h"},
      {"Bash", "not json", "Run "},
      {"Bash", R"({"command":"make   -j3\nall","description":""})", "Run make -j3 all"},
      {"PowerShell", R"({"description":"List files"})", "List files"},
      {"Glob", R"({"pattern":"**/*.go"})", "Find **/*.go"},
      {"Grep", R"({"pattern":7})", "Search "},
      {"Task", R"({"description":"Explore repo"})", "Agent: Explore repo"},
      {"Agent", "{}", "Sub-agent"},
      {"WebFetch", R"({"url":"https://x.org"})", "Fetch https://x.org"},
      {"WebSearch", R"({"query":"lvgl"})", "Search web: lvgl"},
      {"TodoWrite", "{}", "Update to-do list"},
      {"mcp__files__read_file", "{}", "Tool read_file"},
      {"bash", "{}", "bash"},
      {"", "{}", "Working"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeTool(c.name, c.input), c.want) << c.name << c.input;
}

// Hook sequences: each step's event, then the state, detail and alerts after it.
TEST(AIDesk, HookSequences) {
  struct Step {
    Duration after;
    std::string payload;
    std::string state;
    std::string detail;
    std::vector<std::string> alerts;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"prompt then first tool keeps the task",
       {{0s,
         hook("UserPromptSubmit", R"("prompt":"fix  it")"),
         "Thinking",
         "Thinking\u2026",
         {"working Claude Code|pad-app"}},
        {2s,
         hook("PreToolUse", R"("tool_name":"Read","tool_input":{"file_path":"/a/b.txt"})"),
         "Working",
         "Read b.txt",
         {}},
        {3s, hook("PostToolUse"), "Thinking", "Thinking\u2026", {}},
        {2s,
         hook("Stop"),
         "Done",
         "Finished after 7s, 1 tools",
         {"done Claude Code|pad-app|7s|Finished after 7s, 1 tools"}}}},
      {"tool after Done starts a new task",
       {{0s,
         hook("Stop", R"("last_assistant_message":"All\ngood")"),
         "Done",
         "All good",
         {"done Claude Code|pad-app|0s|All good"}},
        {1s,
         hook("PreToolUse", R"("tool_name":"Bash","tool_input":{"command":"ls"})"),
         "Working",
         "Run ls",
         {"working Claude Code|pad-app"}}}},
      {"permission prompts",
       {{0s,
         hook("Notification", R"("message":"Claude needs your permission to use Bash")"),
         "Needs you",
         "Claude needs your permission to use Bash",
         {"needs Claude Code|pad-app|Claude needs your permission to use Bash"}},
        {1s,
         hook("Notification", R"("message":"x","notification_type":"permission_prompt")"),
         "Needs you",
         "x",
         {}},
        {1s,
         hook("PermissionRequest", R"("tool_name":"Write","tool_input":{"file_path":"a.txt"})"),
         "Needs you",
         "Allow Write a.txt?",
         {"needs Claude Code|pad-app|Allow Write a.txt?"}},
        {1s,
         hook("PermissionRequest", R"("tool_name":"Write","tool_input":{"file_path":"a.txt"})"),
         "Needs you",
         "Allow Write a.txt?",
         {"needs Claude Code|pad-app|Allow Write a.txt?"}},
        {1s,
         hook("PreToolUse", R"("tool_name":"Write","tool_input":{"file_path":"a.txt"})"),
         "Working",
         "Write a.txt",
         {"working Claude Code|pad-app"}},
        {1s, hook("PostToolUseFailure"), "Thinking", "Thinking\u2026", {}}}},
      {"idle prompt on Done leaves it alone, on Idle asks",
       {{0s,
         hook("Stop", R"("last_assistant_message":"ok")"),
         "Done",
         "ok",
         {"done Claude Code|pad-app|0s|ok"}},
        {1s,
         hook("Notification",
              R"("message":"Claude is waiting for your input","notification_type":"idle_prompt")"),
         "Done",
         "ok",
         {}},
        {1s, hook("SessionStart"), "Idle", "Session started", {}},
        {1s, hook("PostToolUse"), "Idle", "Session started", {}},
        {1s,
         hook("Notification", R"("notification_type":"idle_prompt","message":"Waiting")"),
         "Needs you",
         "Waiting",
         {"needs Claude Code|pad-app|Waiting"}},
        {1s, hook("Notification", R"("message":"just saying")"), "Needs you", "just saying", {}},
        {1s, hook("SubagentStop"), "Needs you", "Sub-agent finished", {}},
        {1s, hook("SomethingNew"), "Needs you", "Sub-agent finished", {}},
        {1s, hook("SessionEnd"), "Idle", "Session ended", {}}}},
  };
  for (const auto& c : cases) {
    // A fresh Desk per case keeps sessions, alerts and the clock from leaking between cases.
    Desk d;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      d.clock.Advance(s.after);
      // An empty agent name falls back to the default name seen in the expected alerts.
      ASSERT_TRUE(d.ai.HookEvent("", s.payload)) << c.name;
      EXPECT_EQ(d.text("ai.state"), s.state) << c.name << " step " << i;
      EXPECT_EQ(d.text("ai.detail"), s.detail) << c.name << " step " << i;
      EXPECT_EQ(d.text("ai.project"), "pad-app") << c.name;
      EXPECT_EQ(d.alerts(), s.alerts) << c.name << " step " << i;
    }
  }
}

TEST(AIDesk, StopCountsTimeAndToolsOfTheTask) {
  Desk d;
  // Three tools 20 s apart and a Stop 5 s later give 65 s, shown as "1m 05s". The agent keeps the
  // name passed in, and the daily totals count that one prompt and reply.
  d.ai.HookEvent("claude-code-x", hook("UserPromptSubmit"));
  for (int i = 0; i < 3; ++i) {
    d.clock.Advance(20s);
    d.ai.HookEvent("claude-code-x", hook("PreToolUse", R"("tool_name":"Read")"));
  }
  d.clock.Advance(5s);
  d.ai.HookEvent("claude-code-x", hook("Stop"));
  EXPECT_EQ(d.text("ai.detail"), "Finished after 1m 05s, 3 tools");
  EXPECT_EQ(d.text("ai.agent"), "claude-code-x");
  EXPECT_EQ(d.num("ai.tools_today"), 3);
  EXPECT_EQ(d.num("ai.prompts_today"), 1);
  EXPECT_EQ(d.num("ai.replies_today"), 1);
  EXPECT_EQ(d.text("ai.work_today"), "1m");
}

TEST(AIDesk, BadPayloadsChangeNothing) {
  Desk d;
  uint64_t version = d.store.Version();
  // Non-object JSON, a numeric session_id, an array and an empty string are all refused with the
  // same message prefix. An unchanged store version shows nothing was published.
  for (const char* bad : {"not json", R"({"session_id":5})", "[1,2]", ""}) {
    auto st = d.ai.HookEvent("", bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().What().rfind("hook payload is not JSON: ", 0), 0u) << st.error().What();
  }
  EXPECT_TRUE(d.ai.Log().empty());
  EXPECT_EQ(d.store.Version(), version);
  EXPECT_EQ(d.ai.State(), "Idle");
}

TEST(AIDesk, SessionKeysAndStatusReports) {
  Desk d;
  // Hooks without a session_id key their session by agent name, while status reports use "status:"
  // plus the name. That makes two sessions, and each raises its own working alert.
  d.ai.HookEvent("Bot", R"({"hook_event_name":"UserPromptSubmit"})");
  d.ai.HookEvent("Bot", R"({"hook_event_name":"PreToolUse"})");
  d.ai.SetStatus("Bot", "busy", "", "");
  EXPECT_EQ(d.num("ai.sessions"), 2);  // "Bot" and "status:Bot"
  EXPECT_EQ(d.alerts(), (std::vector<std::string>{"working Bot|", "working Bot|"}));

  d.clock.Advance(10s);
  // "working" after "busy" is the same state, so no alert. The later empty detail and project keep
  // "still" and "proj", and the Done alert reports 15 s from the first report.
  d.ai.SetStatus("Bot", "working", "still", "proj");
  EXPECT_TRUE(d.alerts().empty());  // same state again
  d.clock.Advance(5s);
  // Case and the trailing blank are ignored in the state word. An empty agent on the next call
  // falls back to another default name.
  d.ai.SetStatus("Bot", "DONE ", "", "");
  EXPECT_EQ(d.alerts(), (std::vector<std::string>{"done Bot|proj|15s|still"}));
  d.ai.SetStatus("", "needs you", "help", "");
  EXPECT_EQ(d.alerts(), (std::vector<std::string>{"needs Claude||help"}));
  auto log = d.ai.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 3].text, "Working still");
  EXPECT_EQ(log[log.size() - 2].text, "Done still");
  // The log text is the state word, a blank and the detail, so an empty detail leaves a trailing
  // blank.
  d.ai.SetStatus("X", "idle", "", "");
  EXPECT_EQ(d.ai.Log().back().text, "Idle ");
  EXPECT_TRUE(d.alerts().empty());
}

TEST(AIDesk, StatusSessionIsNotClaudeCode) {
  Desk d;
  // A status report from an agent with that name does not count as a connected hook session; only
  // the state changes.
  d.ai.SetStatus("Claude", "working", "x", "");
  EXPECT_EQ(d.text("ai.code.status"), "connect");
  EXPECT_EQ(d.text("ai.state"), "Working");
}

TEST(AIDesk, PrimarySession) {
  Desk d;
  // Needs you outranks Working even when older. Between two sessions in the same state, the newer
  // update wins, as case e shows.
  d.ai.HookEvent(
      "", R"({"session_id":"a","hook_event_name":"Notification","message":"needs permission"})");
  d.clock.Advance(1s);
  d.ai.HookEvent("", R"({"session_id":"b","hook_event_name":"PreToolUse"})");
  EXPECT_EQ(d.ai.State(), "Needs you");
  Desk e;
  e.ai.HookEvent("",
                 R"({"session_id":"a","hook_event_name":"Stop","last_assistant_message":"first"})");
  e.clock.Advance(1s);
  e.ai.HookEvent(
      "", R"({"session_id":"b","hook_event_name":"Stop","last_assistant_message":"second"})");
  EXPECT_EQ(e.text("ai.detail"), "second");
}

TEST(AIDesk, TickAgesSessions) {
  struct Case {
    int doneSeconds;
    Duration idleAfter;
  } cases[] = {{0, 20s}, {5, 5s}, {-3, 20s}};
  for (const auto& c : cases) {
    Desk d;
    d.opts.DoneSeconds = c.doneSeconds;
    d.ai.HookEvent("", hook("Stop"));
    d.alerts();
    d.clock.Advance(c.idleAfter);
    d.ai.Tick();
    EXPECT_EQ(d.ai.State(), "Done") << "exactly the Done time is not more than it";
    EXPECT_TRUE(d.alerts().empty());
    d.clock.Advance(1ms);
    d.ai.Tick();
    EXPECT_EQ(d.ai.State(), "Idle");
    EXPECT_EQ(d.alerts(), (std::vector<std::string>{"idle"}));
    d.ai.Tick();
    EXPECT_TRUE(d.alerts().empty());
  }
  Desk d;
  d.ai.HookEvent("", hook("PreToolUse"));
  d.alerts();
  // Working ages to Idle only after more than 15 min and keeps its detail. After 6 h more the
  // session is removed and the desk reads Offline with no alert.
  d.clock.Advance(15min);
  d.ai.Tick();
  EXPECT_EQ(d.ai.State(), "Working");
  d.clock.Advance(1s);
  d.ai.Tick();
  EXPECT_EQ(d.ai.State(), "Idle");
  EXPECT_EQ(d.text("ai.detail"), "Working") << "ageing keeps the detail";
  EXPECT_EQ(d.alerts(), (std::vector<std::string>{"idle"}));
  d.clock.Advance(6h);
  d.ai.Tick();
  EXPECT_EQ(d.num("ai.sessions"), 0);
  EXPECT_EQ(d.text("ai.state"), "Offline");
  EXPECT_TRUE(d.alerts().empty()) << "removals raise nothing";
}

TEST(AIDesk, EndedSessionGoesAfterAMinuteUnlessRevived) {
  Desk d;
  d.ai.HookEvent("", hook("SessionEnd"));
  // At exactly 60 s an ended session stays. Any hook event clears the end, so after 61 s it is
  // still there, while a fresh SessionEnd plus 61 s removes it.
  d.clock.Advance(60s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.state"), "Idle");
  d.ai.HookEvent("", hook("SubagentStop"));  // revives
  d.clock.Advance(61s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.state"), "Idle");
  d.ai.HookEvent("", hook("SessionEnd"));
  d.clock.Advance(61s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.state"), "Offline");
}

TEST(AIDesk, HookCheckEveryThirtySeconds) {
  Desk d;
  // The hook check result from construction holds for 30 s; only a Tick more than 30 s later asks
  // again and flips to "closed" with connected true.
  EXPECT_EQ(d.text("ai.code.status"), "connect");
  d.hooks = true;
  d.clock.Advance(30s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.code.status"), "connect");
  d.clock.Advance(1s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.code.status"), "closed");
  EXPECT_EQ(d.store.Get("ai.connected")->AsBool(), true);
}

TEST(AIDesk, LogKeepsTheNewestSixty) {
  Desk d;
  // 61 events keep 60, so the first is dropped and the oldest left is the second. An unknown event
  // logs its own name, and the JSON time is in milliseconds: 1'700'000'000 s gives 1700000000000.
  for (int i = 0; i < 61; ++i)
    d.ai.HookEvent("", hook("X", R"("message":"m)" + std::to_string(i) + "\""));
  auto log = d.ai.Log();
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log.front().text, "X");
  EXPECT_EQ(log.front().project, "pad-app");
  EXPECT_EQ(base::json::Encode(log.front().ToJSON()),
            R"({"at":1700000000000,"agent":"Claude Code","project":"pad-app","text":"X"})");
}

TEST(AIValues, AllSixtyFourKeys) {
  Desk d;
  auto snap = d.store.Snapshot();
  // The store already holds all 64 values before any event, because construction publishes them;
  // only 47 of them carry a description.
  EXPECT_EQ(snap.size(), 64u);
  EXPECT_EQ(d.ai.values().size(), 64u);
  EXPECT_EQ(aiDescribedKeys().size(), 47u);
  EXPECT_EQ(snap["ai.elapsed"].unit, "s");
  EXPECT_EQ(snap["ai.state"].label, "AI state (Idle, Thinking, Working, Needs you, Done)");
  for (const auto& [k, e] : snap) EXPECT_EQ(e.source, "ai") << k;
  for (const char* k : {"ai.sessions", "ai.elapsed", "ai.tools", "ai.context", "ai.limit5",
                        "ai.limit7_frac", "ai.secs.code", "ai.replies.chatgpt"})
    EXPECT_TRUE(snap[k].value.IsNumber()) << k;
  for (const char* k : {"ai.claude.running", "ai.chatgpt.running", "ai.code.open", "ai.connected"})
    EXPECT_TRUE(snap[k].value.IsBool()) << k;
}

TEST(AIValues, OfflineAndAppsInFront) {
  Desk d;
  EXPECT_EQ(d.text("ai.state"), "Offline");
  EXPECT_EQ(d.text("ai.state_word"), "OFF");
  EXPECT_EQ(d.text("ai.state_color"), "#64748B");
  EXPECT_EQ(d.text("ai.status_line"), "No AI agent running");
  EXPECT_EQ(d.text("ai.heading"), "AI DESK");
  EXPECT_EQ(d.text("ai.activity"), "No AI open right now\n ");

  // The first scan only sets the baseline; the second, 2 s later with the app in front, adds 2 s
  // of time and makes the desk Idle instead of Offline.
  d.ai.Apps({.ChatGPT = true, .Front = "chatgpt"}, d.clock.Now());
  d.clock.Advance(2s);
  d.ai.Apps({.ChatGPT = true, .Front = "chatgpt"}, d.clock.Now());
  EXPECT_EQ(d.text("ai.state"), "Idle");
  EXPECT_EQ(d.text("ai.agent"), "ChatGPT");
  EXPECT_EQ(d.text("ai.status_line"), "ChatGPT is open");
  EXPECT_EQ(d.text("ai.chatgpt.status"), "in use");
  EXPECT_EQ(d.text("ai.activity"), "In ChatGPT now\n0m today");
  EXPECT_EQ(d.num("ai.secs.chatgpt"), 2);

  // With no front app, the activity card lists the open apps and the agent follows the first open
  // one.
  d.ai.Apps({.Claude = true, .ChatGPT = true}, d.clock.Now());
  EXPECT_EQ(d.text("ai.activity"), "Claude + ChatGPT open\nshows here when it replies");
  EXPECT_EQ(d.text("ai.agent"), "Claude");
}

TEST(AIValues, WorkingSession) {
  Desk d;
  d.ai.HookEvent("", hook("UserPromptSubmit",
                          R"("prompt":"make the parser faster please, it is slow on big files")"));
  d.ai.HookEvent("", hook("PreToolUse", R"("tool_name":"Grep","tool_input":{"pattern":"parse"})"));
  // The status line attaches context use to session s1: 41.6 % shows as "context 42%".
  d.ai.StatusLine(
      R"({"session_id":"s1","model":{"display_name":"Opus"},"context_window":{"context_window_size":200000,"used_percentage":41.6}})");
  EXPECT_EQ(d.text("ai.status_line"), "Claude Code \u00B7 Working \u00B7 pad-app");
  EXPECT_EQ(d.text("ai.heading"), "CLAUDE CODE  |  pad-app");
  EXPECT_EQ(d.text("ai.code.status"), "working");
  EXPECT_EQ(d.text("ai.state_word"), "WORKING");
  EXPECT_EQ(d.text("ai.prompt_line"),
            "you asked:  make the parser faster please, it is slow o\u2026");
  std::vector<std::string> spins;
  // Each Tick advances the spinner one frame; five one-second Ticks also give 5 s elapsed.
  for (int i = 0; i < 5; ++i) {
    d.clock.Advance(1s);
    d.ai.Tick();
    spins.push_back(d.text("ai.spinner"));
  }
  EXPECT_EQ(spins, (std::vector<std::string>{"\u2022  \u2022", "\u2022  \u2022  \u2022",
                                             "\u2022  \u2022", "\u2022", "\u2022  \u2022"}));
  EXPECT_EQ(d.text("ai.activity"), "Search parse\n5s   1 tools   context 42%");
  EXPECT_EQ(d.text("ai.elapsed_text"), "5s");
  // Turning prompts off takes effect on the next publish, which blanks both prompt values.
  d.opts.ShowPrompts = false;
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.prompt"), "");
  EXPECT_EQ(d.text("ai.prompt_line"), "");
}

TEST(AIValues, CardLines) {
  Desk d;
  d.ai.HookEvent("", hook("Notification",
                          R"("message":"needs permission for a very long command line here")"));
  // 90 s of waiting shows as "2m ago". The Stop then reports the task time as "took 1m 30s", and
  // 21 s later, past the 20 s default, the card shows the Idle line.
  d.clock.Advance(90s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.activity"), "needs permission for a very l\u2026\nwaiting 2m ago");
  d.ai.HookEvent("", hook("Stop", R"("last_assistant_message":"ok")"));
  EXPECT_EQ(d.text("ai.activity"), "ok\ntook 1m 30s");
  d.clock.Advance(21s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.activity"), "Ready for your next prompt\n ");
}

TEST(AIValues, LogLinesNewestFirst) {
  Desk d;
  d.ai.HookEvent("", hook("Notification", R"("message":"one")"));
  d.clock.Advance(65s);
  d.ai.HookEvent("", hook("Notification", R"("message":"two")"));
  // A status report's newline is flattened in the log, and the log lists newest first with clock
  // minutes.
  d.ai.SetStatus("A", "done", "three\nlines", "");
  EXPECT_EQ(d.text("ai.log"), "22:14  Done three lines\n22:14  two\n22:13  one");
}

TEST(AIApps, AppNoticesAndTime) {
  Desk d;
  Duration idle = 0s;
  // The idle lambda captures idle by reference, so changing it later changes what Apps sees.
  d.ai.SetIdle([&] { return idle; });
  d.ai.Apps({.Claude = true, .Front = "claude"}, d.clock.Now());
  d.ai.AppNotice("claude", "Claude", "Fixed it", d.clock.Now());
  EXPECT_TRUE(d.ai.Log().empty()) << "Claude is in front";
  d.ai.AppNotice("other", "x", "y", d.clock.Now());
  EXPECT_TRUE(d.ai.Log().empty());

  d.ai.HookEvent("", hook("SessionStart"));
  // The app's reply session outranks the Idle hook session, so it becomes the primary one. The
  // title is trimmed and used alone because the body is empty.
  d.ai.AppNotice("chatgpt", " Release notes ", "", d.clock.Now());
  EXPECT_EQ(d.text("ai.state"), "Done");
  EXPECT_EQ(d.text("ai.agent"), "ChatGPT");
  EXPECT_EQ(d.text("ai.state_word"), "DONE");
  EXPECT_EQ(d.text("ai.detail"), "Release notes");
  EXPECT_EQ(d.text("ai.chatgpt.status"), "reply ready");
  EXPECT_EQ(d.text("ai.activity"), "Release notes\nChatGPT   just now");
  EXPECT_EQ(d.num("ai.sessions"), 1);
  EXPECT_EQ(d.num("ai.replies.chatgpt"), 1);
  d.ai.AppNotice("chatgpt", "ChatGPT", "Fixed the test", d.clock.Now());
  EXPECT_EQ(d.text("ai.detail"), "Fixed the test");
  d.ai.AppNotice("chatgpt", "", "", d.clock.Now());
  EXPECT_EQ(d.text("ai.detail"), "Reply ready");
  d.ai.AppNotice("chatgpt", "Title", "body", d.clock.Now());
  EXPECT_EQ(d.text("ai.detail"), "Title: body");

  // Time: first scan counts nothing, 2 s in front counts 2 s, a 15 s gap nothing.
  d.clock.Advance(2s);
  // With the app in front, its reply session is removed and the state falls back to Idle; 2 s are
  // counted.
  d.ai.Apps({.ChatGPT = true, .Front = "chatgpt"}, d.clock.Now());
  EXPECT_EQ(d.text("ai.chatgpt.status"), "in use") << "the reply is seen";
  EXPECT_EQ(d.text("ai.state"), "Idle");
  EXPECT_EQ(d.num("ai.secs.chatgpt"), 2);
  d.clock.Advance(15s);
  d.ai.Apps({.ChatGPT = true, .Front = "chatgpt"}, d.clock.Now());
  EXPECT_EQ(d.num("ai.secs.chatgpt"), 2);

  // Away: no app time, but a working agent still counts as Claude Code time.
  idle = 4min;
  d.ai.HookEvent("", hook("PreToolUse"));
  d.clock.Advance(2s);
  d.ai.Apps({.ChatGPT = true, .Front = "chatgpt"}, d.clock.Now());
  EXPECT_EQ(d.num("ai.secs.chatgpt"), 2);
  EXPECT_EQ(d.num("ai.secs.code"), 2);
  idle = 0s;
  d.clock.Advance(2s);
  // Code in front and a busy code session share one key, so 2 s are added once: code 4 s, plus 2 s
  // of the other app, gives 6 s in total.
  d.ai.Apps({.Code = true, .Front = "code"}, d.clock.Now());
  EXPECT_EQ(d.num("ai.secs.code"), 4) << "counted once while Claude Code is also in front";
  EXPECT_EQ(d.num("ai.secs.total"), 6);
}

TEST(AIApps, AppSessionGoesAfterTenMinutes) {
  Desk d;
  d.ai.AppNotice("claude", "", "hi", d.clock.Now());
  // App reply sessions never age to Idle; they are removed only after more than 10 min.
  d.clock.Advance(10min);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.state"), "Done") << "never aged to Idle";
  d.clock.Advance(1s);
  d.ai.Tick();
  EXPECT_EQ(d.text("ai.state"), "Offline");
}

TEST(AIApps, Windows) {
  struct Case {
    const char* title;
    const char* exe;
    const char* front;
  } cases[] = {
      {"\u2733 Fix tests", "windowsterminal.exe", "code"},
      {"claude", "windowsterminal.exe", "code"},
      {"Claude Code Docs", "bash.exe", "code"},
      {"\u2810 build", "gnome-terminal-server", "code"},
      {"  \u2736 x", "konsole", "code"},
      {"main.go - Claude Code - app", "code.exe", "code"},
      {"CLAUDE \u00c9DITION", "kitty", "code"},
      {"claude", "code.exe", ""},
      {"claude", "code", ""},
      {"Claude", "claude.exe", "claude"},
      {"\u2801 Claude", "claude.exe", "code"},
      {"ChatGPT - Google Chrome", "chrome.exe", "chatgpt"},
      {"chatgpt vs claude", "firefox", "chatgpt"},
      {"Claude - Mozilla Firefox", "firefox", "claude"},
      {"Claude", "applicationframehost.exe", "claude"},
      {"ChatGPT", "chatgpt.exe", "chatgpt"},
      {"Inbox", "thunderbird", ""},
      {"   ", "kitty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AIFront({c.title, c.exe, 1}), c.front) << c.title << " / " << c.exe;
  }
  EXPECT_FALSE(claudeCodeMark(""));
  EXPECT_EQ(ExeName("/usr/share/code/Code"), "code");
  EXPECT_EQ(ExeName("C:\\Program Files\\Claude\\Claude.exe"), "claude.exe");

  // AppsSeen fields run Claude, ChatGPT, Code, Front. The browser, the marked terminal and the
  // front window set one flag each.
  AppsSeen s = SeeWindows({{"ChatGPT - Chrome", "chrome.exe", 1}, {"\u2733 x", "kitty", 2}},
                          {"Claude", "claude.exe", 3}, false, false);
  EXPECT_EQ(s, (AppsSeen{true, true, true, "claude"}));
  // With no windows, only the running flag passed in is set, and an empty front window gives an
  // empty Front.
  AppsSeen none = SeeWindows({}, {"", "", 0}, false, true);
  EXPECT_EQ(none, (AppsSeen{false, true, false, ""}));
}

}  // namespace
}  // namespace vantorel::integ

namespace vantorel::integ {
namespace {

TEST(AIValues, ClipDropsTrailingBlanksBeforeTheEllipsis) {
  EXPECT_EQ(clip("needs permission for a very  long line", 30),
            "needs permission for a very\u2026");
}

}  // namespace
}  // namespace vantorel::integ

namespace vantorel::integ {
namespace {

TEST(AIValues, HeadingUpperCasesAnyLetters) {
  Desk d;
  // The heading upper-cases non-ASCII letters in the agent name but leaves the project as given.
  d.ai.SetStatus("Zo\u00eb", "working", "", "bl\u00e5");
  EXPECT_EQ(d.text("ai.heading"), "ZO\u00cb  |  bl\u00e5");
}

}  // namespace
}  // namespace vantorel::integ
