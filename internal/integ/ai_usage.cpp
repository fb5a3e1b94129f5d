/*
 * Tracks a day's use of AI coding assistants and turns it into display values. ParseStatusLineData
 * reads the assistant's status-line JSON, and statusLine, event, addTime and reply fold status
 * lines, hook events, foreground seconds and replies into the usage counters. Those four, and
 * values, take mu_ and call today() first, so a new local day clears the counters before anything
 * is added. Each update ends in save(), which writes the state as JSON at most once every 20
 * seconds unless forced. load() must run first, because it sets the file path and save() does
 * nothing without one.
 */
#include "integ/ai_usage.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/file.h"
#include "base/json_outside.h"
#include "base/state_file.h"
#include "base/text.h"
#include "integ/ai.h"

namespace vantorel::integ {

namespace json = base::json;
using namespace std::chrono_literals;
using base::WallTime;

namespace {

// localtime_r fills the caller's tm, so concurrent calls share no static buffer.
std::tm localTm(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm;
}

// A default-constructed WallTime (the epoch) marks a time that was never set.
bool unset(WallTime t) { return t == WallTime{}; }

json::Value timeJSON(WallTime t) {
  // Unset times are written as a zero timestamp, and readTime maps a zero time back to WallTime{},
  // so the unset state survives a save and load.
  if (unset(t)) return "0001-01-01T00:00:00Z";
  return base::FormatRFC3339(t, true);
}

void readTime(json::Fields& f, std::string_view key, WallTime& out) {
  std::string s;
  if (f.Has(key) != json::Presence::Present) return;
  // Reading through a copy keeps a wrong-typed value from failing f, so the next readTime on the
  // same Fields still works.
  json::Fields probe = f;
  probe.Get(key, s);
  if (!probe.ok()) return;
  auto t = base::ParseRFC3339(s);
  if (!t) return;
  out = base::IsZeroTime(*t) ? WallTime{} : *t;
}

// A field of the wrong type keeps its value; the others still read.
template <class T>
void readKeep(const json::Value& obj, std::string_view key, T& out) {
  json::Fields f(obj);
  // Reading into a copy leaves out untouched when the read fails partway.
  T tmp = out;
  f.Get(key, tmp);
  if (f.ok()) out = tmp;
}

// A missing or null window gives nullopt without setting bad; a non-object, or fields of the wrong
// type, set bad.
std::optional<limitWindow> readWindow(const json::Value* v, bool& bad) {
  if (v == nullptr || v->IsNull()) return std::nullopt;
  if (!v->IsObject()) {
    bad = true;
    return std::nullopt;
  }
  limitWindow w;
  json::Fields f(*v);
  f.Get("used_percentage", w.used_percentage).Get("resets_at", w.resets_at);
  if (!f.ok()) bad = true;
  return w;
}

json::Value windowJSON(const std::optional<limitWindow>& w) {
  if (!w) return nullptr;
  return json::Record({{"used_percentage", w->used_percentage}, {"resets_at", w->resets_at}});
}

std::string pct0(double v) { return base::FormatFixed(v, 0) + "%"; }

double unixSeconds(WallTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// From now until a Unix time given in seconds, without overflowing far-away times.
base::Duration untilUnix(double secs, WallTime now) {
  // The gap is clamped to ±1e9 seconds so that the duration_cast cannot overflow for a far-off or
  // garbage resets_at.
  double d = std::clamp(secs - unixSeconds(now), -1e9, 1e9);
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(d));
}

}  // namespace

std::string localDay(WallTime now) {
  std::tm tm = localTm(now);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string localHHMM(WallTime now) {
  std::tm tm = localTm(now);
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

base::Result<StatusLineData> ParseStatusLineData(std::string_view data) {
  auto fail = [](const base::Error& e) {
    return base::Fail("status line data is not JSON: " + e.What());
  };
  auto v = json::ParseOutside(data);
  // A PastValueBound error is returned as is, and any other parse error gets the "not JSON"
  // prefix.
  if (!v && json::PastValueBound(v.error())) return base::Fail(v.error());
  if (!v) return fail(v.error());
  StatusLineData d;
  // A JSON null body gives an all-default StatusLineData rather than an error.
  if (v->IsNull()) return d;
  json::Fields f(*v);
  bool bad = false;
  f.Get("session_id", d.session_id).Get("cwd", d.cwd);
  f.Object("model", [&](json::Fields& m) {
    m.Get("id", d.model_id).Get("display_name", d.model_display_name);
  });
  f.Object("cost", [&](json::Fields& c) {
    c.Get("total_cost_usd", d.total_cost_usd)
        .Get("total_lines_added", d.total_lines_added)
        .Get("total_lines_removed", d.total_lines_removed);
  });
  f.Object("context_window", [&](json::Fields& c) {
    c.Get("context_window_size", d.context_window_size).Get("used_percentage", d.used_percentage);
  });
  f.Object("rate_limits", [&](json::Fields& r) {
    // out is assigned only when the key holds an object, so a missing window stays nullopt.
    auto window = [&](std::string_view key, std::optional<limitWindow>& out) {
      r.Object(key, [&](json::Fields& w) {
        limitWindow lw;
        w.Get("used_percentage", lw.used_percentage).Get("resets_at", lw.resets_at);
        out = lw;
      });
    };
    window("five_hour", d.five_hour);
    window("seven_day", d.seven_day);
  });
  if (!f.ok() || bad) return fail(f.Status().error());
  // The free-text fields are cut to kMaxAIText before they are stored or shown.
  for (std::string* text : {&d.session_id, &d.cwd, &d.model_id, &d.model_display_name}) {
    base::CutUTF8InPlace(*text, kMaxAIText);
  }
  return d;
}

std::string untilText(base::Duration d) {
  if (d < base::Duration(0)) d = base::Duration(0);
  double mins = std::chrono::duration<double>(d).count() / 60.0;
  // Rounds to the nearest minute. For example, 89.6 minutes becomes 90 and prints "1h 30m", and
  // 1500 minutes prints "1d 1h", since 1500/1440 = 1 and (1500/60)%24 = 1.
  int64_t m = static_cast<int64_t>(std::floor(mins + 0.5));
  if (m >= 1440) return fmt::format("{}d {}h", m / 1440, (m / 60) % 24);
  if (m < 60) return fmt::format("{}m", m);
  return fmt::format("{}h {:02}m", m / 60, m % 60);
}

std::string shortHM(double seconds) {
  // Unlike untilText, this does not clamp negatives, so callers pass non-negative seconds.
  int64_t m = static_cast<int64_t>(std::floor(seconds / 60.0 + 0.5));
  if (m < 60) return fmt::format("{}m", m);
  return fmt::format("{}h {:02}m", m / 60, m % 60);
}

// Groups whole digits in threes from the right. For example, -1234567.4 formats to "-1234567" and
// becomes "-1,234,567"; the sign is set aside so that it is never counted as a digit.
std::string thousands(double x) {
  std::string digits = base::FormatFixed(x, 0);
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out;
}

// Three bands: at least 80, at least 50, and below 50.
std::string LimitColor(double u) {
  if (u >= 80) return "#F87171";
  if (u >= 50) return "#FBBF24";
  return "#34D399";
}

std::string StatusLineText(WallTime now, const StatusLineData& d) {
  std::vector<std::string> parts;
  if (!d.model_display_name.empty()) parts.push_back(d.model_display_name);
  if (d.used_percentage) parts.push_back("ctx " + pct0(*d.used_percentage));
  if (d.five_hour) {
    // resets_at is in Unix seconds, so it is converted to a WallTime before subtracting now.
    WallTime reset{std::chrono::duration_cast<base::Duration>(
        std::chrono::duration<double>(d.five_hour->resets_at))};
    parts.push_back(
        fmt::format("5h {} ({})", pct0(d.five_hour->used_percentage), untilText(reset - now)));
  }
  if (d.seven_day) parts.push_back("week " + pct0(d.seven_day->used_percentage));
  if (d.total_cost_usd > 0) parts.push_back("$" + base::FormatFixed(d.total_cost_usd, 2));
  if (d.total_lines_added > 0 || d.total_lines_removed > 0) {
    parts.push_back("+" + base::FormatFixed(d.total_lines_added, 0) + " -" +
                    base::FormatFixed(d.total_lines_removed, 0));
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "  |  ";
    out += p;
  }
  return out;
}

usage::usage() = default;

void usage::today(WallTime now) {
  std::string day = localDay(now);
  // Only the per-day counters reset. Model, Context, the limit windows, Session and LastLine carry
  // over into the new day.
  if (day != Day) {
    Day = day;
    Prompts = Replies = Tools = 0;
    Work = 0;
    First = WallTime{};
    Sessions.clear();
    Front.clear();
    AppReply.clear();
  }
}

void usage::used(WallTime now) {
  // First keeps the earliest activity of the day and is cleared by today().
  if (unset(First)) First = now;
}

json::Value usage::toJSON() const {
  json::Object sessions;
  for (const auto& [k, s] : Sessions) {
    sessions.Set(k, json::Record({{"cost", s.cost}, {"added", s.added}, {"removed", s.removed}}));
  }
  json::Object front, replies;
  for (const auto& [k, v] : Front) front.Set(k, v);
  for (const auto& [k, v] : AppReply) replies.Set(k, v);
  return json::Record({{"day", Day},
                       {"prompts", Prompts},
                       {"replies", Replies},
                       {"tools", Tools},
                       {"work", Work},
                       {"sessions", json::Value(std::move(sessions))},
                       {"five", windowJSON(Five)},
                       {"seven", windowJSON(Seven)},
                       {"model", Model},
                       {"context", Context},
                       {"ctxSize", CtxSize},
                       {"hasCtx", HasCtx},
                       {"session", Session},
                       {"lastLine", timeJSON(LastLine)},
                       {"front", json::Value(std::move(front))},
                       {"appReplies", json::Value(std::move(replies))},
                       {"first", timeJSON(First)}});
}

// Missing keys and wrong-typed keys leave the current values, so a partly damaged file still
// restores what it can.
void usage::fromJSON(const json::Value& v) {
  if (!v.IsObject()) return;
  readKeep(v, "day", Day);
  readKeep(v, "prompts", Prompts);
  readKeep(v, "replies", Replies);
  readKeep(v, "tools", Tools);
  readKeep(v, "work", Work);
  readKeep(v, "model", Model);
  readKeep(v, "context", Context);
  readKeep(v, "ctxSize", CtxSize);
  readKeep(v, "hasCtx", HasCtx);
  readKeep(v, "session", Session);
  json::Fields f(v);
  readTime(f, "lastLine", LastLine);
  readTime(f, "first", First);
  const json::Object& o = v.AsObject();
  bool bad = false;
  // A window is replaced only when its key exists and parses. An explicit null sets it to nullopt,
  // while a malformed value keeps the old window.
  if (auto w = readWindow(o.FindFold("five"), bad); !bad && o.FindFold("five")) Five = w;
  bad = false;
  if (auto w = readWindow(o.FindFold("seven"), bad); !bad && o.FindFold("seven")) Seven = w;
  if (const json::Value* s = o.FindFold("sessions"); s != nullptr && s->IsObject()) {
    for (const auto& m : s->AsObject()) {
      if (!m.value.IsObject()) continue;
      sessionTotal t;
      json::Fields tf(m.value);
      tf.Get("cost", t.cost).Get("added", t.added).Get("removed", t.removed);
      // A session entry with any wrong-typed field is dropped whole.
      if (tf.ok()) Sessions[m.key] = t;
    }
  }
  if (const json::Value* s = o.FindFold("front"); s != nullptr && s->IsObject()) {
    for (const auto& m : s->AsObject())
      if (m.value.IsNumber()) Front[m.key] = m.value.AsDouble();
  }
  if (const json::Value* s = o.FindFold("appReplies"); s != nullptr && s->IsObject()) {
    for (const auto& m : s->AsObject())
      if (m.value.IsInt()) AppReply[m.key] = m.value.AsInt();
  }
}

// Read back at start; a larger save is refused.
constexpr size_t kMaxFile = size_t(16) << 20;

// file_ is set before loading so that later saves have a target. today() runs after fromJSON so
// that totals saved on an earlier day are cleared.
void usage::load(const std::string& path, WallTime now) {
  std::lock_guard lock(mu_);
  file_ = path;
  if (auto v = base::LoadStateJSON(path, kMaxFile, "ai usage", now)) fromJSON(*v);
  today(now);
}

// Callers already hold mu_, so save does not lock. The first call always writes, and later
// unforced calls within 20 seconds of the last write are skipped. saved_ advances even if the
// write fails.
void usage::save(bool force, WallTime now) {
  if (file_.empty()) return;
  if (!force && everSaved_ && now - saved_ < 20s) return;
  saved_ = now;
  everSaved_ = true;
  std::string dir = file_;
  // A bare file name has no slash, so no directory is created.
  if (auto slash = dir.rfind('/'); slash != std::string::npos) {
    dir.resize(slash);
    if (!dir.empty()) (void)base::MakeDirs(dir, 0755);
  }
  // Through a temporary file: a torn write would lose the day's totals.
  (void)base::SaveState(file_, json::Encode(toJSON()), kMaxFile, "the ai usage totals");
}

void usage::event(std::string_view name, base::Duration took, WallTime now) {
  std::lock_guard lock(mu_);
  today(now);
  // PreToolUse counts tools, UserPromptSubmit counts prompts and marks use, and Stop counts
  // replies. Any other name only gives a throttled save.
  if (name == "PreToolUse") {
    Tools++;
    save(false, now);
  } else if (name == "UserPromptSubmit") {
    Prompts++;
    used(now);
    save(false, now);
  } else if (name == "Stop") {
    Replies++;
    // Only reply times between zero and six hours add to Work, so bad or stale durations do not
    // inflate it.
    if (took > base::Duration(0) && took < 6h) Work += std::chrono::duration<double>(took).count();
    // A Stop is saved at once, bypassing the 20-second throttle.
    save(true, now);
  } else {
    save(false, now);
  }
}

void usage::statusLine(WallTime now, const StatusLineData& d) {
  std::lock_guard lock(mu_);
  today(now);
  if (!d.model_display_name.empty()) Model = d.model_display_name;
  if (d.used_percentage) {
    Context = *d.used_percentage;
    HasCtx = true;
  }
  if (d.context_window_size > 0) CtxSize = d.context_window_size;
  if (d.five_hour) Five = d.five_hour;
  if (d.seven_day) Seven = d.seven_day;
  if (!d.session_id.empty()) {
    Session = d.session_id;
    sessionTotal& t = Sessions[d.session_id];
    // Taking the maximum keeps a session's totals from going down if an older or partial status
    // line arrives later.
    t.cost = std::max(t.cost, d.total_cost_usd);
    t.added = std::max(t.added, d.total_lines_added);
    t.removed = std::max(t.removed, d.total_lines_removed);
  }
  LastLine = now;
  save(false, now);
}

void usage::addTime(const std::map<std::string, double>& secs, WallTime now) {
  std::lock_guard lock(mu_);
  today(now);
  // Seconds add up per app name and are never replaced.
  for (const auto& [app, s] : secs) Front[app] += s;
  used(now);
  save(false, now);
}

void usage::reply(const std::string& app, WallTime now) {
  std::lock_guard lock(mu_);
  today(now);
  AppReply[app]++;
  used(now);
  save(false, now);
}

void usage::values(WallTime now, bool hooks, data::Batch& m) {
  std::lock_guard lock(mu_);
  today(now);
  auto num = [](double v) { return json::Value(v); };
  m["ai.model"] = Model;
  m["ai.prompts_today"] = num(static_cast<double>(Prompts));
  m["ai.replies_today"] = num(static_cast<double>(Replies));
  m["ai.tools_today"] = num(static_cast<double>(Tools));
  m["ai.work_today"] = shortHM(Work);
  double cost = 0, added = 0, removed = 0;
  for (const auto& [k, s] : Sessions) {
    cost += s.cost;
    added += s.added;
    removed += s.removed;
  }
  auto costText = [](double c) { return "$" + base::FormatFixed(c, 2); };
  auto linesText = [](double a, double r) { return "+" + thousands(a) + "  -" + thousands(r); };
  m["ai.cost_today"] = costText(cost);
  m["ai.lines_today"] = linesText(added, removed);
  if (auto it = Sessions.find(Session); it != Sessions.end()) {
    m["ai.cost"] = costText(it->second.cost);
    m["ai.lines"] = linesText(it->second.added, it->second.removed);
  } else {
    m["ai.cost"] = "";
    m["ai.lines"] = "";
  }
  // Without any status line, context reports 0 and the text shows "--".
  m["ai.context"] = num(HasCtx ? static_cast<double>(base::SafeRound(Context)) : 0.0);
  if (HasCtx) {
    std::string size;
    if (CtxSize >= 1'000'000) {
      // For example, a CtxSize of 200000 gives " of 200k" and 1000000 gives " of 1M".
      size = " of " + base::FormatFixed(CtxSize / 1'000'000, 0) + "M";
    } else if (CtxSize > 0) {
      size = " of " + base::FormatFixed(CtxSize / 1'000, 0) + "k";
    }
    m["ai.context_text"] = pct0(Context) + size;
  } else {
    m["ai.context_text"] = "--";
  }
  auto limit = [&](const std::string& K, const std::string& T,
                   const std::optional<limitWindow>& W) {
    std::string title = T;
    // When the last status line is more than 15 minutes old, the title notes its time, because the
    // window data may be stale.
    if (W && !unset(LastLine) && now - LastLine > 15min) title += "   at " + localHHMM(LastLine);
    bool over = !W;
    // A window whose reset time has passed is shown as a fresh 0% window. A resets_at of 0 never
    // counts as passed.
    if (W && W->resets_at > 0 && std::floor(W->resets_at) < unixSeconds(now)) over = true;
    if (over) {
      m[K] = num(0);
      m[K + "_frac"] = num(0);
      if (!W) {
        m[K + "_pct"] = "--";
        m[K + "_color"] = "#475569";
        m[K + "_bar"] = "#162033";
        m[K + "_in"] = "no data yet";
        m[K + "_text"] = T + "\n" + (hooks ? "starts with Claude Code" : "connect Claude Code");
      } else {
        m[K + "_pct"] = "0%";
        m[K + "_in"] = "reset";
        m[K + "_color"] = "#34D399";
        m[K + "_bar"] = "#34D399";
        m[K + "_text"] = T + "\n0%   new window";
      }
      return;
    }
    double u = W->used_percentage;
    m[K] = num(static_cast<double>(base::SafeRound(u)));
    m[K + "_frac"] = num(std::clamp(u / 100, 0.0, 1.0));
    m[K + "_pct"] = pct0(u);
    m[K + "_color"] = LimitColor(u);
    m[K + "_bar"] = LimitColor(u);
    std::string r = untilText(untilUnix(W->resets_at, now));
    m[K + "_in"] = "resets in " + r;
    m[K + "_text"] = title + "\n" + pct0(u) + "   resets in " + r;
  };
  limit("ai.limit5", "5-HOUR LIMIT", Five);
  limit("ai.limit7", "WEEKLY LIMIT", Seven);
  double total = 0;
  // Every app in aiApps gets keys even with no data, and zeros fill the gaps.
  for (const char* app : aiApps) {
    double s = 0;
    if (auto it = Front.find(app); it != Front.end()) s = it->second;
    total += s;
    m[std::string("ai.time.") + app] = shortHM(s);
    m[std::string("ai.secs.") + app] = num(static_cast<double>(base::SafeRound(s)));
    int64_t r = 0;
    if (auto it = AppReply.find(app); it != AppReply.end()) r = it->second;
    m[std::string("ai.replies.") + app] = num(static_cast<double>(r));
  }
  m["ai.time.total"] = shortHM(total);
  m["ai.secs.total"] = num(static_cast<double>(base::SafeRound(total)));
  if (unset(First)) {
    m["ai.since"] = "nothing yet";
  } else {
    std::string hm = localHHMM(First);
    // Drops a leading zero, so "09:05" shows as "since 9:05".
    if (hm[0] == '0') hm.erase(0, 1);
    m["ai.since"] = "since " + hm;
  }
  // This reads back ai.cost_today and ai.lines_today, so it must stay after the lines that set
  // them.
  m["ai.today"] = fmt::format(
      "{} prompts   {} replies   {} tools\n{} answering   {} today\n{} lines", Prompts, Replies,
      Tools, shortHM(Work), m["ai.cost_today"].AsString(), m["ai.lines_today"].AsString());
}

}  // namespace vantorel::integ
