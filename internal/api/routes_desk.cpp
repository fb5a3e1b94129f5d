// The desk features for the web UI's desk and notes pages: the timer and stopwatch, the pet, the
// screensavers, the office status sign and the sticky notes. Each feature has one report that
// its GET answers and its POSTs answer after the change.
#include <cmath>
#include <limits>

#include "api/api.h"
#include "base/text.h"
#include "config/store.h"
#include "display/check/fields.h"
#include "gfx/status.h"
#include "notes/board.h"
#include "notes/sticky.h"
#include "notes/store.h"
#include "office/office.h"
#include "pet/pet.h"
#include "saver/saver.h"
#include "timer/timer.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// The screensaver ids accepted as pick besides "cycle", and listed in this order in the report.
const std::vector<std::string> kSavers = {"saver-space", "saver-rain", "saver-aquarium",
                                          "big-clock"};

// Copies each key and value of the batch into a JSON object in the batch's iteration order.
json::Value batchJSON(const data::Batch& b) {
  json::Object o;
  for (const auto& [k, v] : b) o.Append(k, v);
  return o;
}

// Without a settings store the change is skipped and reported as success, so the routes still go
// on to their actions.
base::Status update(config::Store* cfg, const std::function<void(config::Config&)>& change) {
  if (cfg == nullptr) return base::Ok();
  return cfg->Update(change, config::Store::OnFail::Drop);
}

// A signed span of minutes in whole nanoseconds, held inside the clock's range.
base::Duration minutesSpan(double minutes) {
  // Truncates toward zero and clamps to ±9.2e18 ns, just inside int64's range, so the cast cannot
  // overflow. For example, 1.5 minutes gives 90000000000 ns.
  double ns = std::trunc(minutes * 60e9);
  constexpr double kMax = 9.2e18;
  if (ns >= kMax) return base::Duration(static_cast<int64_t>(kMax));
  if (ns <= -kMax) return base::Duration(static_cast<int64_t>(-kMax));
  return base::Duration(static_cast<int64_t>(ns));
}

// Reads a note's members, refusing members of the wrong kind.
base::Status checkNote(json::Fields& f) {
  // The values go into throwaway variables only so that Fields records any member of the wrong
  // kind. Each entry of lines is checked the same way under its own path.
  std::string text;
  bool flag = false;
  f.Get("id", text).Get("title", text).Get("color", text).Get("source", text);
  f.Get("updated", text).Get("pinned", flag);
  f.Array("lines", [&](const json::Value& line, const std::string& path) {
    json::Fields lf(line, path);
    std::string t;
    bool d = false;
    lf.Get("kind", t).Get("text", t).Get("done", d);
    return lf.Status();
  });
  return f.Status();
}

}  // namespace

// --- timer ---
json::Value Server::timerState() {
  // Settings are always reported. State and values appear only with a timer, and values are
  // computed at the server clock's current time.
  auto c = settingsNow();
  json::RecordBuilder r;
  r.Add("settings", json::Record({{"noSound", c.timer.noSound}, {"noSwitch", c.timer.noSwitch}}));
  if (d_.Timer != nullptr) {
    r.Add("state", d_.Timer->Snapshot().ToJSON());
    r.Add("values", batchJSON(d_.Timer->Values(clock_.Now())));
  }
  return r.Done();
}

base::Result<Reply> Server::getTimer(const Request&) { return Reply(timerState()); }

base::Result<Reply> Server::postTimer(timer::Timer& t, const Request& req) {
  std::string action, duration, label;
  std::optional<bool> noSound, noSwitch;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("action", action).Get("duration", duration).Get("label", label);
    f.Get("noSound", noSound).Get("noSwitch", noSwitch);
  });
  if (!st) return base::Fail(st.error());
  // The flags are saved before the action runs, so they stay saved even if the action then fails.
  if (noSound || noSwitch) {
    auto saved = update(d_.Config, [&](config::Config& c) {
      if (noSound) c.timer.noSound = *noSound;
      if (noSwitch) c.timer.noSwitch = *noSwitch;
    });
    if (!saved) return base::Fail(saved.error());
  }
  // A change the timer could not save is not made; its reason is the answer.
  base::Status done;
  // An empty action, or "settings", changes nothing beyond the flags, and done stays a success.
  if (action.empty() || action == "settings") {
  } else if (action == "start") {
    // A start without a duration passes a length of zero to the timer.
    base::Duration length{0};
    if (!duration.empty()) {
      auto d = timer::ParseDuration(duration);
      if (!d) return base::Fail(d.error());
      length = *d;
    }
    done = t.Start(length, label);
  } else if (action == "stopwatch") {
    done = t.Stopwatch(label);
  } else if (action == "pause") {
    done = t.Pause();
  } else if (action == "resume") {
    done = t.Resume();
  } else if (action == "toggle") {
    done = t.Toggle();
  } else if (action == "reset") {
    done = t.Reset();
  } else if (action == "dismiss") {
    done = t.Dismiss();
  } else if (action == "add") {
    // With a leading minus, the text after it is parsed and the result negated before it is added.
    bool minus = !duration.empty() && duration.front() == '-';
    auto d = timer::ParseDuration(minus ? std::string_view(duration).substr(1) : duration);
    if (!d) return base::Fail(d.error());
    done = t.Add(minus ? -*d : *d);
  } else {
    return base::Fail("unknown timer action " + base::Quote(action));
  }
  if (!done) return base::Fail(done.error());
  return Reply(timerState());
}

// --- pet ---
json::Value Server::petState() {
  // Without a pet the report is an empty object.
  if (d_.Pet == nullptr) return json::Value(json::Object());
  auto snap = d_.Pet->Snapshot();
  json::RecordBuilder r;
  r.Add("state", snap.state.ToJSON())
      .Add("pose", snap.pose)
      .Add("asleep", snap.asleep)
      .Add("mood", snap.state.Mood(snap.asleep))
      .Add("values", batchJSON(d_.Pet->Values(clock_.Now())));
  return r.Done();
}

base::Result<Reply> Server::getPet(const Request&) { return Reply(petState()); }

base::Result<Reply> Server::postPet(pet::Pet& companion, const Request& req) {
  std::string action, name;
  auto st = readRecord(req, [&](json::Fields& f) { f.Get("action", action).Get("name", name); });
  if (!st) return base::Fail(st.error());
  pet::Pet& p = companion;
  // A change the pet could not save is not made; its reason is the answer.
  base::Result<std::string> said = std::string();
  if (action == "feed") {
    said = p.Feed();
  } else if (action == "play") {
    said = p.Play();
  } else if (action == "cuddle") {
    said = p.Cuddle();
  } else if (action == "reset") {
    if (auto st = p.Reset(); !st) said = base::Fail(st.error());
  } else if (action == "rename") {
    if (auto st = p.Rename(name); !st) said = base::Fail(st.error());
  } else {
    return base::Fail("unknown pet action " + base::Quote(action));
  }
  if (!said) return base::Fail(said.error());
  // The pet's reply text is appended to a fresh report taken after the action.
  json::Value r = petState();
  r.AsObject().Append("said", *said);
  return Reply(std::move(r));
}

// --- screensavers ---
json::Value Server::saverState() {
  // An empty pick is reported as "cycle".
  auto c = settingsNow().saver;
  json::Array savers;
  for (const auto& s : kSavers) savers.push_back(s);
  return json::Record({
      {"settings", json::Record({{"on", c.on},
                                 {"after", c.after},
                                 {"pick", c.pick.empty() ? std::string("cycle") : c.pick},
                                 {"turn", c.turn}})},
      {"savers", std::move(savers)},
      {"active", d_.Saver != nullptr ? d_.Saver->Active() : std::string()},
      {"idleKnown", d_.Saver != nullptr && d_.Saver->IdleKnown()},
  });
}

base::Result<Reply> Server::getSaver(const Request&) { return Reply(saverState()); }

base::Result<Reply> Server::postSaver(const Request& req) {
  std::optional<bool> on;
  std::optional<int64_t> after, turn;
  std::optional<std::string> pick;
  std::string action, id;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("on", on).Get("after", after).Get("pick", pick).Get("turn", turn);
    f.Get("action", action).Get("id", id);
  });
  if (!st) return base::Fail(st.error());
  // Everything is validated before anything is saved. after outside 1 to 240 is refused, while
  // turn is clamped silently to 1 to 120, so 500 stores 120.
  if (pick && *pick != "cycle" &&
      std::find(kSavers.begin(), kSavers.end(), *pick) == kSavers.end()) {
    return base::Fail("unknown screensaver " + base::Quote(*pick));
  }
  if (after && (*after < 1 || *after > 240)) {
    return base::Fail("the screensaver starts after 1 to 240 minutes");
  }
  if (on || after || pick || turn) {
    auto saved = update(d_.Config, [&](config::Config& c) {
      if (on) c.saver.on = *on;
      if (after) c.saver.after = *after;
      if (pick) c.saver.pick = *pick;
      if (turn) c.saver.turn = std::clamp<int64_t>(*turn, 1, 120);
    });
    if (!saved) return base::Fail(saved.error());
  }
  // Actions run only when a saver exists; without one the action is ignored but the settings are
  // still saved. Stop's result is discarded, and start passes id as given, even when empty.
  if (d_.Saver != nullptr && !action.empty()) {
    if (action == "stop") {
      (void)d_.Saver->Stop();
    } else if (action == "start") {
      auto started = d_.Saver->Start(id);
      if (!started) return base::Fail(started.error());
    } else {
      return base::Fail("unknown screensaver action " + base::Quote(action));
    }
  }
  return Reply(saverState());
}

// --- office status sign ---
json::Value Server::officeState() {
  // The status definitions are always listed with capitalized keys. The live sign state appears
  // only when an office sign exists.
  json::Array statuses;
  for (const auto& s : gfx::statusDefs()) {
    statuses.push_back(json::Record(
        {{"ID", s.ID}, {"Word", s.Word}, {"Line", s.Line}, {"Color", s.Color}, {"Icon", s.Icon}}));
  }
  json::RecordBuilder r;
  r.Add("settings", json::Record({{"noSwitch", settingsNow().office.noSwitch}}))
      .Add("statuses", std::move(statuses));
  if (d_.Office != nullptr) {
    auto snap = d_.Office->Snapshot();
    r.Add("state", snap.state.ToJSON())
        .Add("shown", snap.effective)
        .Add("call", snap.call)
        .Add("callBy", snap.callBy)
        .Add("values", batchJSON(d_.Office->Values(clock_.Now())));
  }
  return r.Done();
}

base::Result<Reply> Server::getOffice(const Request&) { return Reply(officeState()); }

base::Result<Reply> Server::postOffice(office::Office& sign, const Request& req) {
  std::string id, message;
  double minutes = 0;
  std::optional<bool> autoCall, noSwitch;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("id", id).Get("message", message).Get("minutes", minutes);
    f.Get("autoCall", autoCall).Get("noSwitch", noSwitch);
  });
  if (!st) return base::Fail(st.error());
  // The steps run in order: noSwitch is saved, then autoCall, then the status. A step already done
  // stays done when a later one fails.
  if (noSwitch) {
    auto saved = update(d_.Config, [&](config::Config& c) { c.office.noSwitch = *noSwitch; });
    if (!saved) return base::Fail(saved.error());
  }
  // A change the sign could not save is not made; its reason is the answer.
  if (autoCall) {
    if (auto done = sign.SetAutoCall(*autoCall); !done) return base::Fail(done.error());
  }
  if (!id.empty()) {
    // A missing minutes value is 0 and so gives a zero span.
    if (auto done = sign.Set(id, message, minutesSpan(minutes)); !done) {
      return base::Fail(done.error());
    }
  }
  return Reply(officeState());
}

// --- notes ---
json::Value Server::notesState() {
  auto c = settingsNow().notes;
  json::RecordBuilder s;
  // An empty source is reported as "both" and a cycle of 0 as 30.
  s.Add("source", c.source.empty() ? std::string("both") : c.source)
      .Add("cycle", c.cycle == 0 ? int64_t(30) : c.cycle)
      .Text("path", c.path);
  json::Array own;
  if (d_.Notes != nullptr) {
    for (const auto& n : d_.Notes->List()) own.push_back(notes::NoteJSON(n));
  }
  json::Array windows;
  std::string status;
  // windowsStatus is "off" whenever the source is studio, whatever the error. It is "missing" for
  // the no-windows-notes error, the error's text for other errors, and otherwise "ok". Without a
  // board it is an empty string.
  if (d_.Board != nullptr) {
    auto [list, err] = d_.Board->Windows();
    for (const auto& n : list) windows.push_back(notes::NoteJSON(n));
    if (c.source == "studio") {
      status = "off";
    } else if (err && notes::IsNoWindowsNotes(*err)) {
      status = "missing";
    } else if (err) {
      status = err->What();
    } else {
      status = "ok";
    }
  }
  return json::Record({
      {"settings", s.Done()},
      {"notes", std::move(own)},
      {"windows", std::move(windows)},
      {"windowsStatus", status},
      {"windowsPath", notes::WindowsPath()},
  });
}

base::Result<Reply> Server::getNotes(const Request&) { return Reply(notesState()); }

base::Result<Reply> Server::postNotes(notes::Store& board, const Request& req) {
  // The body is parsed once, checked by checkNote, and then turned into the note from the same
  // value. A kind error is reported through JSONError against the raw body, and the reply is the
  // note as the store saved it.
  auto v = readJSON(req);
  if (!v) return base::Fail(v.error());
  json::Fields f(*v);
  if (!checkNote(f)) return base::Fail(display::JSONError(req.body, f.Status().error()));
  auto saved = board.Save(notes::NoteFromJSON(*v));
  if (!saved) return base::Fail(saved.error());
  return Reply(notes::NoteJSON(*saved));
}

base::Result<Reply> Server::deleteNotesId(notes::Store& board, const Request& req) {
  auto st = board.Delete(req.PathValue("id"));
  if (!st) return base::Fail(st.error());
  return Reply();
}

base::Result<Reply> Server::postNotesIdToggle(notes::Store& board, const Request& req) {
  int64_t line = 0;
  auto st = readRecord(req, [&](json::Fields& f) { f.Get("line", line); });
  if (!st) return base::Fail(st.error());
  // Beyond int there is no such line either.
  int at = line < 0 || line > std::numeric_limits<int>::max() ? -1 : static_cast<int>(line);
  auto n = board.Toggle(req.PathValue("id"), at);
  if (!n) return base::Fail(n.error());
  return Reply(notes::NoteJSON(*n));
}

base::Result<Reply> Server::postNotesSettings(const Request& req) {
  std::string source;
  int64_t cycle = 0;
  auto st = readRecord(req, [&](json::Fields& f) { f.Get("source", source).Get("cycle", cycle); });
  if (!st) return base::Fail(st.error());
  // source has no default here: a body without it reads as empty and is refused.
  if (source != "studio" && source != "windows" && source != "both") {
    return base::Fail("source must be studio, windows or both");
  }
  // A cycle of 0 is stored as is and reported as 30; any other value must lie within 5 to 3600.
  if (cycle != 0 && (cycle < 5 || cycle > 3600)) {
    return base::Fail("pages turn every 5 to 3600 seconds");
  }
  auto saved = update(d_.Config, [&](config::Config& c) {
    c.notes.source = source;
    c.notes.cycle = cycle;
  });
  if (!saved) return base::Fail(saved.error());
  // The board is told only after the save succeeds, so it sees the new source and cycle.
  if (d_.Board != nullptr) d_.Board->Changed();
  return Reply(notesState());
}

}  // namespace vantorel::api
