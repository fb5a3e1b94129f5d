#include "integ/ai_usage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/file.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

using namespace std::chrono_literals;
using base::WallTime;

const bool kUTC = (testutil::UseUTC(), true);

// 2023-11-14 22:13:20 UTC.
const WallTime t0{std::chrono::seconds(1'700'000'000)};

double unixSecs(WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

struct Vals {
  data::Batch m;
  std::string text(const std::string& k) { return m.at(k).IsString() ? m.at(k).AsString() : "?"; }
  double num(const std::string& k) { return m.at(k).IsNumber() ? m.at(k).AsDouble() : -1; }
};

Vals values(usage& u, WallTime now, bool hooks = false) {
  Vals v;
  u.values(now, hooks, v.m);
  return v;
}

StatusLineData line(std::string_view json) {
  auto d = ParseStatusLineData(json);
  EXPECT_TRUE(d) << json;
  return d ? *d : StatusLineData{};
}

TEST(Usage, FirstStart) {
  usage u;
  auto v = values(u, t0);
  EXPECT_EQ(v.m.size(), 38u);  // usage's share of the 64 values
  EXPECT_EQ(v.num("ai.prompts_today"), 0);
  EXPECT_EQ(v.text("ai.since"), "nothing yet");
  EXPECT_EQ(v.text("ai.context_text"), "--");
  EXPECT_EQ(v.text("ai.limit5_text"), "5-HOUR LIMIT\nconnect Claude Code");
  EXPECT_EQ(v.text("ai.limit5_pct"), "--");
  EXPECT_EQ(v.text("ai.limit5_in"), "no data yet");
  EXPECT_EQ(v.text("ai.limit5_color"), "#475569");
  EXPECT_EQ(v.text("ai.limit5_bar"), "#162033");
  EXPECT_EQ(values(u, t0, true).text("ai.limit7_text"), "WEEKLY LIMIT\nstarts with Claude Code");
  EXPECT_EQ(v.text("ai.today"),
            "0 prompts   0 replies   0 tools\n0m answering   $0.00 today\n+0  -0 lines");
}

TEST(Usage, SessionsCostAndLines) {
  usage u;
  u.statusLine(
      t0,
      line(
          R"({"session_id":"a","cost":{"total_cost_usd":0.5,"total_lines_added":1234,"total_lines_removed":56}})"));
  u.statusLine(t0, line(R"({"session_id":"a","cost":{"total_cost_usd":0.4}})"));
  auto v = values(u, t0);
  EXPECT_EQ(v.text("ai.cost"), "$0.50");
  EXPECT_EQ(v.text("ai.lines"), "+1,234  -56");
  u.statusLine(t0, line(R"({"session_id":"b","cost":{"total_cost_usd":1.25}})"));
  v = values(u, t0);
  EXPECT_EQ(v.text("ai.cost_today"), "$1.75");
  EXPECT_EQ(v.text("ai.cost"), "$1.25");
  EXPECT_EQ(v.text("ai.lines"), "+0  -0");
  u.statusLine(t0, line(R"({"model":{"display_name":"Sonnet"}})"));
  EXPECT_EQ(values(u, t0).text("ai.cost"), "$1.25") << "no session id keeps the totals";
}

TEST(Usage, ContextWindow) {
  struct Case {
    const char* json;
    double ctx;
    const char* text;
  } cases[] = {
      {R"({"context_window":{"context_window_size":200000,"used_percentage":41.6}})", 42,
       "42% of 200k"},
      {R"({"context_window":{"context_window_size":1000000,"used_percentage":0}})", 0, "0% of 1M"},
      // The number rounds halves away from zero, the text as printf does (to even).
      {R"({"context_window":{"used_percentage":12.5}})", 13, "12%"},
      {R"({"context_window":{"context_window_size":1000}})", 0, "--"},
  };
  for (const auto& c : cases) {
    usage u;
    u.statusLine(t0, line(c.json));
    auto v = values(u, t0);
    EXPECT_EQ(v.num("ai.context"), c.ctx) << c.json;
    EXPECT_EQ(v.text("ai.context_text"), c.text) << c.json;
  }
}

TEST(Usage, LimitWindows) {
  usage u;
  double reset = unixSecs(t0 + 2h + 4min + 40s);
  u.statusLine(
      t0,
      line(fmt::format(
          R"({{"rate_limits":{{"five_hour":{{"used_percentage":83,"resets_at":{}}},"seven_day":{{"used_percentage":20,"resets_at":{}}}}}}})",
          reset, unixSecs(t0 - 1s))));
  auto v = values(u, t0);
  EXPECT_EQ(v.num("ai.limit5"), 83);
  EXPECT_DOUBLE_EQ(v.num("ai.limit5_frac"), 0.83);
  EXPECT_EQ(v.text("ai.limit5_pct"), "83%");
  EXPECT_EQ(v.text("ai.limit5_color"), "#F87171");
  EXPECT_EQ(v.text("ai.limit5_in"), "resets in 2h 05m");
  EXPECT_EQ(v.text("ai.limit5_text"), "5-HOUR LIMIT\n83%   resets in 2h 05m");
  EXPECT_EQ(v.text("ai.limit7_pct"), "0%");
  EXPECT_EQ(v.text("ai.limit7_in"), "reset");
  EXPECT_EQ(v.text("ai.limit7_text"), "WEEKLY LIMIT\n0%   new window");
  EXPECT_EQ(v.text("ai.limit7_bar"), "#34D399");

  // An absent window keeps the last one; 20 minutes without lines adds the time of the last.
  u.statusLine(t0, line("{}"));
  v = values(u, t0 + 20min);
  EXPECT_EQ(v.text("ai.limit5_text"), "5-HOUR LIMIT   at 22:13\n83%   resets in 1h 45m");
  EXPECT_EQ(LimitColor(50), "#FBBF24");
  EXPECT_EQ(LimitColor(49.9), "#34D399");
}

TEST(Usage, EventsAndMidnight) {
  testutil::TempDir dir;
  usage u;
  u.load(dir.File("sub/ai-usage.json"), t0);
  u.event("UserPromptSubmit", 0s, t0);
  u.event("PreToolUse", 0s, t0);
  u.statusLine(
      t0,
      line(
          R"({"session_id":"a","model":{"display_name":"Opus"},"cost":{"total_cost_usd":2},"rate_limits":{"five_hour":{"used_percentage":10,"resets_at":9999999999}}})"));
  u.event("Stop", 7h, t0);  // too long to count as work
  u.event("Stop", 90s, t0);
  u.addTime({{"claude", 30}}, t0);
  u.reply("chatgpt", t0);
  auto v = values(u, t0);
  EXPECT_EQ(v.num("ai.replies_today"), 2);
  EXPECT_EQ(v.text("ai.work_today"), "2m");
  EXPECT_EQ(v.text("ai.since"), "since 22:13");
  EXPECT_EQ(v.text("ai.time.claude"), "1m");
  EXPECT_EQ(v.num("ai.replies.chatgpt"), 1);

  // The file was written at the "Stop", through a temporary file, owner-only.
  auto saved = base::ReadFile(dir.File("sub/ai-usage.json"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(R"("day":"2023-11-14","prompts":1,"replies":2,"tools":1,"work":90,)"),
            std::string::npos)
      << *saved;
  EXPECT_NE(saved->find(R"("first":"2023-11-14T22:13:20Z")"), std::string::npos) << *saved;

  WallTime next = t0 + 2h;  // past midnight UTC
  v = values(u, next);
  EXPECT_EQ(v.num("ai.prompts_today"), 0);
  EXPECT_EQ(v.text("ai.cost_today"), "$0.00");
  EXPECT_EQ(v.text("ai.time.claude"), "0m");
  EXPECT_EQ(v.text("ai.since"), "nothing yet");
  EXPECT_EQ(v.text("ai.model"), "Opus");
  EXPECT_EQ(v.num("ai.limit5"), 10);

  // A later load of the file brings the totals back for the same day.
  usage again;
  again.load(dir.File("sub/ai-usage.json"), t0 + 1min);
  v = values(again, t0 + 1min);
  EXPECT_EQ(v.num("ai.replies_today"), 2);
  EXPECT_EQ(v.text("ai.cost_today"), "$2.00");
  EXPECT_EQ(v.text("ai.since"), "since 22:13");
}

TEST(Usage, BadFilesKeepWhatDecodes) {
  testutil::TempDir dir;
  ASSERT_TRUE(base::WriteFileAtomic(dir.File("u.json"), "not json"));
  usage u;
  u.load(dir.File("u.json"), t0);
  EXPECT_EQ(values(u, t0).num("ai.prompts_today"), 0);
  ASSERT_TRUE(base::WriteFileAtomic(
      dir.File("v.json"), R"({"day":"2023-11-14","prompts":"many","replies":4,"five":7})"));
  usage w;
  w.load(dir.File("v.json"), t0);
  auto v = values(w, t0);
  EXPECT_EQ(v.num("ai.prompts_today"), 0);
  EXPECT_EQ(v.num("ai.replies_today"), 4);
  EXPECT_EQ(v.text("ai.limit5_pct"), "--");
}

TEST(Usage, StatusLineParseAndText) {
  for (const char* bad :
       {"nope", R"({"model":{"display_name":5}})", R"({"cost":{"total_cost_usd":"1"}})"}) {
    auto d = ParseStatusLineData(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().What().rfind("status line data is not JSON: ", 0), 0u);
  }
  auto d = line(fmt::format(
      R"({{"model":{{"display_name":"Opus"}},"rate_limits":{{"five_hour":{{"used_percentage":12,"resets_at":{}}}}}}})",
      unixSecs(t0 + 3h)));
  EXPECT_FALSE(d.used_percentage.has_value());
  EXPECT_EQ(StatusLineText(t0, d), "Opus  |  5h 12% (3h 00m)");
  auto all = line(
      R"({"context_window":{"used_percentage":0},"rate_limits":{"seven_day":{"used_percentage":33.4,"resets_at":1}},"cost":{"total_cost_usd":0.123,"total_lines_added":5}})");
  EXPECT_EQ(StatusLineText(t0, all), "ctx 0%  |  week 33%  |  $0.12  |  +5 -0");
  EXPECT_EQ(StatusLineText(t0, StatusLineData{}), "");
}

TEST(Usage, TextHelpers) {
  EXPECT_EQ(untilText(59min + 40s), "1h 00m");
  EXPECT_EQ(untilText(25h), "1d 1h");
  EXPECT_EQ(untilText(-5s), "0m");
  EXPECT_EQ(untilText(29s), "0m");
  EXPECT_EQ(untilText(30s), "1m");
  EXPECT_EQ(shortHM(29), "0m");
  EXPECT_EQ(shortHM(30), "1m");
  EXPECT_EQ(shortHM(3600), "1h 00m");
  EXPECT_EQ(thousands(1234567), "1,234,567");
  EXPECT_EQ(thousands(999), "999");
  EXPECT_EQ(thousands(1000), "1,000");
  EXPECT_EQ(thousands(999.6), "1,000");
}

}  // namespace
}  // namespace vantorel::integ
