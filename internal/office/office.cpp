/*
 * Holds the office status, such as available, busy or dnd, with an optional message and end time,
 * saves it as JSON, and publishes display values derived from it into the data store. Set,
 * SetAutoCall and Cycle go through commit, which changes a copy under the mutex, writes it, and
 * only then swaps it in. Tick expires timed statuses and asks the probe whether a call is on.
 * Every path ends in publish, which must run without the mutex held because Values takes it again
 * through Snapshot.
 */
#include "office/office.h"

#include <cmath>
#include <ctime>

#include "base/file.h"
#include "base/json_time.h"
#include "base/state_file.h"
#include "base/unicode_case.h"
#include "gfx/color.h"
#include "gfx/status.h"

namespace vantorel::office {

namespace {

using namespace std::chrono_literals;

// Cycle's order; the status after the last one wraps to the first.
constexpr std::string_view kCycle[] = {"available", "busy", "dnd", "focus", "meeting", "away"};

void setStatus(State& s, std::string_view id, std::string_view message, Duration length,
               WallTime now) {
  // The id goes through gfx::StatusByID, and the ID that lookup returns is what gets stored.
  s.ID = gfx::StatusByID(id).ID;
  s.Message = std::string(base::TrimSpace(message));
  s.Since = now;
  // The length comes from outside: a huge one means "until changed", not a wrapped time.
  s.Until = length > Duration(0) ? base::AddSaturated(now, length) : base::ZeroTime();
}

}  // namespace

// A key without # is cut at its first underscore and then after its last dot. A key with # is a
// path written with # for backslash, and its file name without the extension is kept. An
// underscore or dot at position 0 is left in place.
std::string appName(std::string_view key) {
  if (key.find('#') == std::string_view::npos) {
    size_t u = key.find('_');
    if (u != std::string_view::npos && u > 0) key = key.substr(0, u);
    size_t dot = key.rfind('.');
    if (dot != std::string_view::npos && dot > 0) key = key.substr(dot + 1);
    return std::string(key);
  }
  std::string path(key);
  for (char& c : path) {
    if (c == '#') c = '\\';
  }
  std::string_view last(path);
  if (size_t s = last.rfind('\\'); s != std::string_view::npos) last = last.substr(s + 1);
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

std::string darkText(std::string_view color) {
  gfx::RGB c = gfx::Hex(color, gfx::RGB{0, 0, 0});
  // These are the Rec. 709 luminance weights. A colour whose weighted sum is under 0.42 gets white
  // text and a lighter one near-black text; black is passed to Hex as its fallback.
  double l = 0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B;
  return l < 0.42 ? "#FFFFFF" : "#0B0F14";
}

std::string leftText(Duration d) {
  double minutes = std::chrono::duration<double>(d).count() / 60.0;
  // Adding 0.99 before flooring rounds up any part over a hundredth of a minute. For example, 90 s
  // is 1.5 min and floor(2.49) gives 2 min, 0 s gives 0 and is shown as 1 min, and 125 min gives
  // 2h 05m.
  int64_t m = base::SafeInt(std::floor(minutes + 0.99));
  char buf[32];
  if (m < 60) {
    std::snprintf(buf, sizeof buf, "%lld min", (long long)(m <= 0 ? 1 : m));
  } else {
    std::snprintf(buf, sizeof buf, "%lldh %02lldm", (long long)(m / 60), (long long)(m % 60));
  }
  return buf;
}

base::json::Value State::ToJSON() const {
  base::json::RecordBuilder r;
  r.Add("id", ID)
      .Text("message", Message)
      .Add("until", base::FormatRFC3339(Until, true))
      .Add("since", base::FormatRFC3339(Since, true))
      .Add("autoCall", AutoCall);
  return r.Done();
}

// Starts from the given state and replaces only the fields that are present with the right type,
// so a partial file keeps the defaults.
State State::FromJSON(const base::json::Value& v, State s) {
  if (!v.IsObject()) return s;
  const auto& o = v.AsObject();
  if (const auto* m = o.FindFold("id"); m && m->IsString()) s.ID = m->AsString();
  if (const auto* m = o.FindFold("message"); m && m->IsString()) s.Message = m->AsString();
  if (const auto* m = o.FindFold("autoCall"); m && m->IsBool()) s.AutoCall = m->AsBool();
  s.Until = base::json::TimeOr(o, "until", s.Until);
  s.Since = base::json::TimeOr(o, "since", s.Since);
  return s;
}

Office::Office(data::Store& store, std::string path, base::Clock& clock)
    : store_(store), clock_(clock) {
  s_.Since = clock_.Now();
  if (!path.empty()) {
    // At most 1 MiB (1 << 20 bytes) is read, and the loaded state overlays the fresh one, whose
    // Since is now.
    if (auto v = base::LoadStateJSON(path, 1 << 20, "office", clock.Now())) s_ = State::FromJSON(*v, s_);
    file_ = std::make_unique<base::OrderedFile>("office", path, 0600);
  }
  // A loaded id is passed through StatusByID as well.
  s_.ID = gfx::StatusByID(s_.ID).ID;
  store_.Describe("status.id", "Office status (available, busy, dnd, ...)", "");
  store_.Describe("status.word", "Office status: the word", "");
  store_.Describe("status.line", "Office status: the message", "");
  store_.Describe("status.color", "Office status: colour", "");
  store_.Describe("status.until", "Office status: until when", "");
  store_.Describe("status.call", "Microphone or camera in use", "");
  publish(clock_.Now());
}

// Waits for callbacks still running on tasks_ before the members go away.
Office::~Office() { tasks_.Wait(); }

void Office::OnChange(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  onChange_ = std::move(fn);
}

void Office::SetProbe(std::function<InUse()> probe) {
  std::lock_guard lk(mu_);
  probe_ = std::move(probe);
}

std::string Office::effectiveLocked() const {
  // A detected call overrides the set status only with AutoCall on, and never over dnd.
  if (call_ && s_.AutoCall && s_.ID != "dnd") return "call";
  return s_.ID;
}

Snap Office::Snapshot() const {
  std::lock_guard lk(mu_);
  return Snap{s_, effectiveLocked(), call_, callBy_};
}

void Office::save() {
  if (!file_) return;
  // Time's changes stay in memory either way; the failure is logged by the file.
  (void)base::WriteJSONState(*file_, mu_, [&] { return s_.ToJSON(); });
}

base::Status Office::commit(WallTime now, const std::function<void(State&)>& change) {
  {
    std::lock_guard lk(mu_);
    State next = s_;
    change(next);
    if (file_) {
      // A failed write returns before s_ changes, so memory and file keep agreeing and nothing is
      // published.
      if (auto st = base::WriteJSONNow(*file_, next.ToJSON()); !st) return st;
    }
    s_ = std::move(next);
  }
  // Runs after the lock is dropped, because Values takes mu_ again through Snapshot.
  publish(now);
  return base::Ok();
}

void Office::publish(WallTime now) {
  data::Batch values = Values(now);
  store_.SetMany("office", values);
  std::string id = values["status.id"].AsString();
  std::function<void(const std::string&)> cb;
  {
    std::lock_guard lk(mu_);
    // The callback is taken only when the shown id changes, so repeated ticks with the same status
    // stay silent.
    if (id != shown_) cb = onChange_;
    shown_ = id;
  }
  // The callback runs on tasks_ when Go accepts it and inline otherwise. cb and id are copies, so
  // it runs outside the lock.
  if (cb && !tasks_.Go([cb, id] { cb(id); })) cb(id);
}

base::Status Office::Set(std::string_view id, std::string_view message, Duration length) {
  WallTime now = clock_.Now();
  return commit(now, [&](State& s) { setStatus(s, id, message, length, now); });
}

base::Status Office::SetAutoCall(bool on) {
  return commit(clock_.Now(), [&](State& s) { s.AutoCall = on; });
}

base::Status Office::Cycle() {
  std::string cur = Snapshot().state.ID;
  std::string next = "available";
  for (size_t i = 0; i < std::size(kCycle); ++i) {
    // An unknown current id leaves next as available, and away wraps to available.
    if (kCycle[i] == cur) next = std::string(kCycle[(i + 1) % std::size(kCycle)]);
  }
  return Set(next, "", Duration(0));
}

void Office::Tick(WallTime now) {
  bool expired, autoCall;
  std::function<InUse()> probe;
  {
    std::lock_guard lk(mu_);
    // Expiry is checked against the tick's now, while the new Since comes from the clock.
    expired = !base::IsZeroTime(s_.Until) && now > s_.Until;
    // Changed in place rather than through commit, so a failed save still leaves the expiry in
    // memory.
    if (expired) setStatus(s_, "available", "", Duration(0), clock_.Now());
    autoCall = s_.AutoCall;
    probe = probe_;
  }
  if (expired) save();
  if (autoCall && probe) {
    // The probe runs outside the lock, and its answer is stored under the lock afterwards. With
    // AutoCall off, call_ keeps its last value, but effectiveLocked then ignores it.
    InUse u = probe();
    std::lock_guard lk(mu_);
    call_ = u.inUse;
    callBy_ = u.app;
  }
  publish(now);
}

data::Batch Office::Values(WallTime now) const {
  Snap s = Snapshot();
  gfx::StatusDef row = gfx::StatusByID(s.effective);
  // byProbe means the status is shown as a call only because a call was detected, not because the
  // user set call.
  bool byProbe = s.effective == "call" && s.state.ID != "call";
  std::string line;
  if (byProbe && !s.callBy.empty()) {
    line = "On a call in " + s.callBy;
  } else if (!s.state.Message.empty() && s.effective == s.state.ID) {
    line = s.state.Message;
  } else {
    line = row.Line;
  }
  std::string until;
  if (byProbe) {
    until = "back to " + base::LowerText(gfx::StatusByID(s.state.ID).Word) + " when the call ends";
  } else if (!base::IsZeroTime(s.state.Until)) {
    // Gives the end time as HH:MM, three spaces, and then leftText of the time left.
    until = "until " + base::FormatLocalHHMM(s.state.Until) + "   " +
            leftText(s.state.Until - now) + " to go";
  } else {
    until = "since " + base::FormatLocalHHMM(s.state.Since);
  }
  data::Batch b;
  b["status.id"] = s.effective;
  b["status.word"] = row.Word;
  b["status.line"] = line;
  b["status.color"] = row.Color;
  // The text colour to draw on status.color.
  b["status.dark"] = darkText(row.Color);
  b["status.until"] = until;
  b["status.call"] = s.call;
  // The chosen status, which differs from status.id while a detected call is shown.
  b["status.set"] = s.state.ID;
  return b;
}

}  // namespace vantorel::office
