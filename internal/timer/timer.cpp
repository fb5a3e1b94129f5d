/*
 * Holds one countdown-or-stopwatch State and changes it through commit, which edits a copy under
 * mu_, writes it to the state file and only then keeps it, before publishing and calling the
 * listener. Tick is the only path that turns a running countdown into Done: it runs under the same
 * lock and saves on its own. Values reads a Snapshot and derives every published timer.* value
 * from it through clock, Display and lengthText, so the store is refreshed on each change and each
 * tick. Events and the OnChange callback always run after mu_ is released, so they may read the
 * timer again.
 */
#include "timer/timer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/file.h"
#include "base/json_time.h"
#include "base/state_file.h"
#include "base/unicode_case.h"

namespace vantorel::timer {

namespace {

using namespace std::chrono_literals;
// Used when neither the caller nor Last supplies a positive length.
constexpr Duration kDefaultLength = 5min;
constexpr Duration kMaxLength = 24h;

int64_t ns(Duration d) { return d.count(); }

// Up to a whole second: a countdown between 0 and -1 s shows 0.
Duration ceilSecond(Duration d) {
  int64_t v = ns(d);
  // Adding the rounding step would overflow this close to INT64_MAX, so the value is kept as is;
  // otherwise 10.2 s becomes (10,200,000,000 + 999,999,999) / 1e9 = 11 s.
  if (v > INT64_MAX - 999'999'999) return d;
  return std::chrono::seconds((v + 999'999'999) / 1'000'000'000);
}

// Integer division truncates toward zero, so -1.5 s gives -1 and 59.9 s gives 59.
int64_t wholeSeconds(Duration d) { return ns(d) / 1'000'000'000; }

std::string encodeTime(WallTime t) { return base::FormatRFC3339(t, true); }

// A member that is missing or not an integer leaves the default in place, so one bad field never
// discards the others.
Duration readDuration(const base::json::Object& o, std::string_view key, Duration def) {
  const auto* v = o.FindFold(key);
  if (v == nullptr || !v->IsInt()) return def;
  return Duration(v->AsInt());
}

// Saturating so that a hostile file cannot make arithmetic overflow.
WallTime plus(WallTime t, Duration d) { return base::AddSaturated(t, d); }
// An unset (zero) timestamp on either side gives 0 rather than a span of millennia. On overflow
// the result saturates toward the sign of a - b.
Duration minus(WallTime a, WallTime b) {
  if (base::IsZeroTime(a) || base::IsZeroTime(b)) return Duration(0);
  int64_t r;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &r)) {
    r = a > b ? INT64_MAX : INT64_MIN;
  }
  return Duration(r);
}
// Overflow is only possible when both operands share a sign, so b's sign picks the bound.
Duration addD(Duration a, Duration b) {
  int64_t r;
  if (__builtin_add_overflow(ns(a), ns(b), &r)) r = ns(b) > 0 ? INT64_MAX : INT64_MIN;
  return Duration(r);
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// The text is exactly the shortest decimal form of the number it holds.
bool plainMinutes(const std::string& t, double& out) {
  if (t.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole text must be consumed, and strtod's "inf" and "nan" are turned away by isfinite.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  double a = std::fabs(v);
  if (a >= 1e6 || (a != 0 && a < 1e-4)) return false;
  if (base::FormatFloatPlain(v) != t) return false;
  out = v;
  return true;
}

}  // namespace

// Durations are stored as integer nanoseconds, and unset times still get written. The keys appear
// in the order FromJSON reads them back.
base::json::Value State::ToJSON() const {
  base::json::RecordBuilder r;
  r.Add("mode", Mode)
      .Add("running", Running)
      .Add("duration", ns(DurationLen))
      .Add("endsAt", encodeTime(EndsAt))
      .Add("left", ns(Left))
      .Add("since", encodeTime(Since))
      .Add("elapsed", ns(Elapsed))
      .Text("label", Label)
      .Add("done", Done)
      .Add("doneAt", encodeTime(DoneAt))
      .Int("last", ns(Last));
  return r.Done();
}

// Mode is taken as any string here; the constructor narrows it to "timer" or "stopwatch".
State State::FromJSON(const base::json::Value& v) {
  State s;
  if (!v.IsObject()) return s;
  const auto& o = v.AsObject();
  if (const auto* m = o.FindFold("mode"); m && m->IsString()) s.Mode = m->AsString();
  if (const auto* m = o.FindFold("running"); m && m->IsBool()) s.Running = m->AsBool();
  if (const auto* m = o.FindFold("done"); m && m->IsBool()) s.Done = m->AsBool();
  if (const auto* m = o.FindFold("label"); m && m->IsString()) s.Label = m->AsString();
  s.DurationLen = readDuration(o, "duration", s.DurationLen);
  s.Left = readDuration(o, "left", s.Left);
  s.Elapsed = readDuration(o, "elapsed", s.Elapsed);
  s.Last = readDuration(o, "last", s.Last);
  s.EndsAt = base::json::TimeOr(o, "endsAt", s.EndsAt);
  s.Since = base::json::TimeOr(o, "since", s.Since);
  s.DoneAt = base::json::TimeOr(o, "doneAt", s.DoneAt);
  return s;
}

base::Result<Duration> ParseDuration(std::string_view text) {
  // Lowercasing lets "90S" reach the unit parser as "90s".
  std::string t = base::ToLowerASCII(base::TrimSpace(text));
  if (t.empty()) return base::Fail("no length given");
  if (t.find(':') == std::string::npos) {
    std::string num = t;
    // "25.0" becomes "25" so it matches its shortest form. The size check leaves ".0" alone, and
    // that text then fails plainMinutes.
    if (num.size() > 2 && num.ends_with(".0")) num.resize(num.size() - 2);
    double minutes;
    // Minutes to nanoseconds: 1.5 × 60e9 = 90e9 ns = 90 s.
    if (plainMinutes(num, minutes)) return Duration(base::SafeInt(minutes * 60e9));
    return base::ParseDuration(t);
  }
  std::string s = t;
  // After the colons become spaces, the loop reads at most three signed integers. Any fourth field
  // is ignored, so "1:2:3:4" reads as 1:02:03.
  std::replace(s.begin(), s.end(), ':', ' ');
  int64_t parts[3];
  int n = 0;
  size_t i = 0;
  while (n < 3) {
    while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
    size_t j = i;
    bool neg = false;
    // The sign belongs to one field only, so "-1:30" is -60 + 30 = -30 s.
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
    size_t digits = j;
    __int128 v = 0;
    // The digits accumulate in 128 bits, and reading stops as soon as the value passes INT64_MAX.
    while (j < s.size() && std::isdigit(uint8_t(s[j])) && v <= INT64_MAX)
      v = v * 10 + (s[j++] - '0');
    // A field with no digits or too many ends the list instead of failing, so the check below
    // decides by the count read so far.
    if (j == digits || v > INT64_MAX) break;
    parts[n++] = int64_t(neg ? -v : v);
    i = j;
  }
  if (n < 2) return base::Fail("can't read " + base::Quote(t));
  // Fields are not range-checked: "1:75" is 60 + 75 = 135 s.
  __int128 total = n == 2 ? __int128(parts[0]) * 60 + parts[1]
                          : __int128(parts[0]) * 3600 + __int128(parts[1]) * 60 + parts[2];
  total *= 1'000'000'000;
  // The nanosecond total is clamped to what Duration can hold.
  if (total > INT64_MAX) total = INT64_MAX;
  if (total < INT64_MIN) total = INT64_MIN;
  return Duration(int64_t(total));
}

std::pair<std::string, bool> Display(Duration d) {
  // Negative values, such as an overdue countdown before its tick, show as 00:00.
  int64_t s = std::max<int64_t>(wholeSeconds(d), 0);
  char buf[32];
  // Up to 5999 s the face is minutes:seconds, so 61:07 stays in that form. From 100 min (6000 s)
  // it switches to hours:minutes, e.g. 6000 s gives "01:40", and the hours stop at 99.
  if (s < 6000) {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    return {buf, false};
  }
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", (long long)std::min<int64_t>(s / 3600, 99),
                (long long)((s / 60) % 60));
  return {buf, true};
}

std::string lengthText(Duration d) {
  // Adding 500 ms rounds to the nearest second: 59.6 s becomes 60 s, which prints as "1 min". From
  // one hour on, the seconds are dropped.
  int64_t s = wholeSeconds(addD(d, 500ms));
  char buf[48];
  if (s >= 3600) {
    int64_t h = s / 3600, m = (s % 3600) / 60;
    if (m == 0) {
      std::snprintf(buf, sizeof buf, "%lld h", (long long)h);
    } else {
      std::snprintf(buf, sizeof buf, "%lld h %lld min", (long long)h, (long long)m);
    }
  } else if (s >= 60) {
    if (s % 60 == 0) {
      std::snprintf(buf, sizeof buf, "%lld min", (long long)(s / 60));
    } else {
      std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    }
  } else {
    std::snprintf(buf, sizeof buf, "%lld s", (long long)s);
  }
  return buf;
}

std::pair<std::string, Duration> clock(const State& s, WallTime now) {
  // Done takes precedence over mode and running.
  if (s.Done) return {"Done", Duration(0)};
  if (s.Mode == "stopwatch") {
    if (s.Running) return {"Running", minus(now, s.Since)};
    return {s.Elapsed > Duration(0) ? "Paused" : "Ready", s.Elapsed};
  }
  // Rounded up, so a countdown shows 00:01 until the last fraction of a second has gone.
  if (s.Running) return {"Running", ceilSecond(minus(s.EndsAt, now))};
  if (s.Left > Duration(0)) return {"Paused", ceilSecond(s.Left)};
  // A ready countdown shows the length the next start would use.
  return {"Ready", s.Last > Duration(0) ? s.Last : kDefaultLength};
}

Timer::Timer(data::Store& store, Events* events, std::string path, base::Clock& clock)
    : store_(store), events_(events), clock_(clock) {
  if (!path.empty()) {
    // When nothing can be loaded, the State keeps its defaults. file_ exists only for a non-empty
    // path, and every write is skipped without it.
    if (auto v = base::LoadStateJSON(path, 1 << 20, "timer", clock.Now())) s_ = State::FromJSON(*v);
    file_ = std::make_unique<base::OrderedFile>("timer", path, 0600);
  }
  // From here on, mode comparisons only ever see the two known modes.
  if (s_.Mode != "stopwatch") s_.Mode = "timer";
  store_.Describe("timer.display", "Timer: MM:SS (or H:MM)", "");
  store_.Describe("timer.state", "Timer: Ready, Running, Paused or Done", "");
  store_.Describe("timer.label", "Timer: what it's for", "");
  store_.Describe("timer.progress", "Timer: how far along (0 to 1)", "");
  store_.Describe("timer.info", "Timer: one-line detail", "");
  store_.Describe("timer.left", "Timer: seconds left", "");
  store_.Describe("timer.variant", "Timer: digit colour (w, a, r)", "");
  store_.Describe("timer.alert", "Timer: the strip at the bottom", "");
  // The loaded state is published at once. A countdown that ran out while the program was off
  // stays Running until the first Tick.
  publish(clock_.Now());
}

State Timer::Snapshot() const {
  std::lock_guard lk(mu_);
  return s_;
}

void Timer::save() {
  // Only Tick calls this; changes made by commands go through commit.
  if (!file_) return;
  // Time's changes stay in memory either way; the failure is logged by the file.
  (void)base::WriteJSONState(*file_, mu_, [&] { return s_.ToJSON(); });
}

// Values takes its own snapshot, so this is called without holding mu_.
void Timer::publish(WallTime now) { store_.SetMany("timer", Values(now)); }

void Timer::OnChange(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  onChange_ = std::move(fn);
}

void Timer::changed(WallTime now) {
  publish(now);
  // The callback is copied under the lock but invoked outside it, because std::mutex is not
  // recursive and a callback that calls back into the timer would otherwise deadlock.
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = onChange_;
  }
  if (fn) fn();
}

base::Status Timer::commit(WallTime now, const std::function<base::Status(State&)>& change) {
  {
    std::lock_guard lk(mu_);
    // Working on a copy means that a failed change or a failed write leaves s_ untouched.
    State next = s_;
    if (auto st = change(next); !st) return st;
    if (file_) {
      // The write happens while mu_ is held, so concurrent commits reach the file in the same
      // order they reach s_, and the file ends with the last state.
      if (auto st = base::WriteJSONNow(*file_, next.ToJSON()); !st) return st;
    }
    s_ = std::move(next);
  }
  // Called even when the change altered nothing, so every command publishes and notifies.
  changed(now);
  return base::Ok();
}

Duration Timer::TickEvery() const {
  std::lock_guard lk(mu_);
  return s_.Running ? Duration(std::chrono::milliseconds(250)) : Duration(0);
}

base::Status Timer::start(Duration length, std::string_view label) {
  WallTime now = clock_.Now();
  auto st = commit(now, [&](State& s) -> base::Status {
    // A non-positive length falls back to Last, then to the 5 min default. The 24 h limit is
    // checked after that fallback and tagged Invalid, which Add relies on.
    if (length <= Duration(0)) length = s.Last;
    if (length <= Duration(0)) length = kDefaultLength;
    if (length > kMaxLength) {
      return base::Fail("a timer can be at most 24 hours", base::ErrorKind::Invalid);
    }
    // A fresh State clears any Done, Left or stopwatch fields left from before.
    State n;
    n.Mode = "timer";
    n.Running = true;
    n.DurationLen = length;
    n.EndsAt = now + length;
    n.Label = trimmed(label);
    n.Last = length;
    s = n;
    return base::Ok();
  });
  if (!st) return st;
  // The event gets the label as passed, while the state stores it trimmed.
  if (events_ != nullptr) events_->TimerStarted(std::string(label));
  return base::Ok();
}

base::Status Timer::Start(Duration length, std::string_view label) { return start(length, label); }

base::Status Timer::Stopwatch(std::string_view label) {
  WallTime now = clock_.Now();
  auto st = commit(now, [&](State& s) {
    // Only Last survives, so a stopwatch that is later reset and toggled starts a countdown of the
    // previous length.
    State n;
    n.Mode = "stopwatch";
    n.Running = true;
    n.Since = now;
    n.Label = trimmed(label);
    n.Last = s.Last;
    s = n;
    return base::Ok();
  });
  if (!st) return st;
  if (events_ != nullptr) events_->TimerStarted(std::string(label));
  return base::Ok();
}

base::Status Timer::Pause() {
  WallTime now = clock_.Now();
  return commit(now, [&](State& s) {
    // A state that is not running or already done still goes through commit, and so is written and
    // published again.
    if (s.Running && !s.Done) {
      if (s.Mode == "stopwatch") {
        s.Elapsed = minus(now, s.Since);
      } else {
        // Clamped because a countdown can be past EndsAt before Tick marks it done.
        s.Left = std::max(minus(s.EndsAt, now), Duration(0));
      }
      s.Running = false;
    }
    return base::Ok();
  });
}

base::Status Timer::Resume() {
  WallTime now = clock_.Now();
  return commit(now, [&](State& s) {
    if (!s.Running && !s.Done) {
      if (s.Mode == "stopwatch" && s.Elapsed > Duration(0)) {
        // Since is moved back by the time already counted: with 61:07 elapsed, Since = now -
        // 61:07, so the display carries on from there.
        s.Since = plus(now, -s.Elapsed);
      } else if (s.Mode != "stopwatch" && s.Left > Duration(0)) {
        s.EndsAt = plus(now, s.Left);
      }
      s.Running = true;
    }
    return base::Ok();
  });
}

base::Status Timer::Toggle() {
  State s = Snapshot();
  // The order matters: dismiss, then pause, then resume what was left. Only a ready state starts
  // afresh, and passing Duration(0) makes start reuse Last and keep the label.
  if (s.Done) return Dismiss();
  if (s.Running) return Pause();
  if ((s.Mode == "timer" && s.Left > Duration(0)) ||
      (s.Mode == "stopwatch" && s.Elapsed > Duration(0))) {
    return Resume();
  }
  return start(Duration(0), s.Label);
}

base::Status Timer::Add(Duration delta) {
  WallTime now = clock_.Now();
  State cur = Snapshot();
  if (cur.Mode == "timer" && cur.Done) {
    // Restarts a finished countdown with delta as its length. A non-positive delta makes start
    // fall back to Last.
    auto st = start(delta, cur.Label);
    // A restart past 24 hours is dropped; a failed save is not.
    if (!st && st.error().Kind() == base::ErrorKind::Invalid) return base::Ok();
    return st;
  }
  return commit(now, [&](State& s) {
    if (s.Mode == "timer" && s.Running) {
      // The end is never pulled closer than one second from now, and the length never below one
      // second. For example, 3 min with -10 min gives EndsAt = now + 1 s and DurationLen = 1 s.
      s.EndsAt = std::max(plus(s.EndsAt, delta), now + 1s);
      Duration d = addD(s.DurationLen, delta);
      s.DurationLen = d <= 1s ? Duration(1s) : d;
    } else if (s.Mode == "timer" && s.Left > Duration(0)) {
      Duration l = addD(s.Left, delta), d = addD(s.DurationLen, delta);
      s.Left = l <= 1s ? Duration(1s) : l;
      s.DurationLen = d <= 1s ? Duration(1s) : d;
    }
    return base::Ok();
  });
}

base::Status Timer::Reset() {
  WallTime now = clock_.Now();
  auto st = commit(now, [&](State& s) {
    // Mode, Label and Last are kept; Done, the times and the remaining counts are cleared.
    State n;
    n.Mode = s.Mode;
    n.Label = s.Label;
    n.Last = s.Last;
    s = n;
    return base::Ok();
  });
  if (!st) return st;
  if (events_ != nullptr) events_->TimerCleared();
  return base::Ok();
}

base::Status Timer::Dismiss() {
  // Only a done timer is reset; otherwise nothing is written, published or reported.
  if (Snapshot().Done) return Reset();
  return base::Ok();
}

void Timer::Tick(WallTime now) {
  bool ended = false;
  std::string label;
  {
    std::lock_guard lk(mu_);
    // Only a running countdown can end here; a stopwatch never finishes.
    if (s_.Mode == "timer" && s_.Running && now >= s_.EndsAt) {
      s_.Running = false;
      s_.Done = true;
      // The end time is recorded rather than now, so a countdown that ended while the program was
      // off reports when it actually finished.
      s_.DoneAt = s_.EndsAt;
      s_.Left = Duration(0);
      ended = true;
      label = s_.Label;
    }
  }
  if (ended) {
    // Saved outside commit: the Done state is kept in memory even if the write fails, and OnChange
    // is not called.
    save();
    if (events_ != nullptr) events_->TimerDone(label);
  }
  // Published on every tick so the running face and the flash keep moving.
  publish(now);
}

data::Batch Timer::Values(WallTime now) const {
  State s = Snapshot();
  auto [word, d] = clock(s, now);
  bool countdown = s.Mode != "stopwatch";
  auto [face, hours] = Display(d);
  std::string variant = "w";
  if (s.Done) {
    variant = "r";
  } else if (countdown && s.Running && d <= 10s) {
    variant = "a";
  }
  std::string colon = s.Done ? "r" : (s.Running ? "b" : "d");

  std::string head = countdown ? "TIMER" : "STOPWATCH";
  if (!s.Label.empty()) head += "  |  " + base::UpperText(s.Label);

  std::string info, alert;
  const std::string readyAlert = "Press the knob to start   |   set it in Studio";
  if (word == "Done") {
    info = "finished at " + base::FormatLocalHHMM(s.DoneAt);
    alert = "TIME'S UP!   Press the knob to stop";
  } else if (word == "Running") {
    info = countdown
               ? "of " + lengthText(s.DurationLen) + "   ends " + base::FormatLocalHHMM(s.EndsAt)
               : "started " + base::FormatLocalHHMM(s.Since);
    alert = "Press the knob to pause";
  } else if (word == "Paused") {
    info = countdown ? "paused   " + lengthText(d) + " left of " + lengthText(s.DurationLen)
                     : "paused";
    alert = "Press the knob to carry on";
  } else {
    info = countdown ? lengthText(d) : "stopwatch";
    alert = readyAlert;
  }
  if (hours) info = "hours : minutes   " + info;

  double progress = 0;
  // Progress moves in steps of DurationLen/60, but no smaller than 5 s. For 20 s with 10 s shown,
  // the step is 5 s, counted = 10 s and progress is 0.5.
  if (countdown && s.DurationLen > Duration(0) && word != "Ready") {
    if (s.Done) {
      progress = 1;
    } else {
      Duration step = std::max<Duration>(s.DurationLen / 60, 5s);
      Duration counted = ((s.DurationLen - d) / step) * step;
      progress = std::clamp(std::chrono::duration<double>(counted).count() /
                                std::chrono::duration<double>(s.DurationLen).count(),
                            0.0, 1.0);
    }
  } else if (!countdown) {
    // A stopwatch's bar fills in 5-second steps within each minute: 61:07 gives (7 / 5) / 12 =
    // 1/12.
    progress = double(((wholeSeconds(d) % 60) / 5)) / 12.0;
  }

  bool flash = false;
  if (s.Done && !base::IsZeroTime(s.DoneAt)) {
    Duration since = minus(now, s.DoneAt);
    // The bar flashes on even seconds during the first minute after DoneAt, and not at all for an
    // end that happened long ago.
    flash = since < 60s && wholeSeconds(since) % 2 == 0;
  }
  std::string bar;
  if (word == "Paused") {
    bar = "#64748B";
  } else {
    bar = variant == "a" ? "#FBBF24" : variant == "r" ? "#FF4D4D" : "#38BDF8";
  }

  data::Batch b;
  b["timer.display"] = face;
  b["timer.state"] = word;
  b["timer.label"] = s.Label;
  b["timer.progress"] = progress;
  b["timer.info"] = info;
  // The countdown's remaining time in whole seconds; a stopwatch always reports 0.
  b["timer.left"] = countdown ? double(wholeSeconds(d)) : 0.0;
  b["timer.variant"] = variant;
  b["timer.alert"] = alert;
  b["timer.colon"] = colon;
  b["timer.head"] = head;
  b["timer.flash"] = flash;
  b["timer.mode"] = s.Mode;
  b["timer.bar"] = bar;
  return b;
}

}  // namespace vantorel::timer
