// The requests a plug-in may send, each answered with exactly one RESPONSE.
#include <fmt/core.h>

#include <cmath>

#include "base/json_outside.h"
#include "base/text.h"
#include "plugins/host.h"
#include "proto/frames.h"

namespace vantorel::plugins {

namespace json = base::json;

namespace {

// Parameters that are missing or of another kind read as the empty value. Texts are moved out
// of the request's own parameters.
std::string text(json::Object& p, std::string_view k) {
  // The parameter is moved out of the request, so a second read of the same key gets an empty
  // string.
  Value* v = p.Find(k);
  return v != nullptr && v->IsString() ? std::move(v->AsString()) : std::string();
}
double number(const json::Object& p, std::string_view k) {
  const Value* v = p.Find(k);
  return v != nullptr && v->IsNumber() ? v->AsDouble() : 0;
}
bool flag(const json::Object& p, std::string_view k) {
  const Value* v = p.Find(k);
  return v != nullptr && v->IsBool() && v->AsBool();
}
std::vector<std::string> texts(json::Object& p, std::string_view k) {
  Value* v = p.Find(k);
  std::vector<std::string> out;
  if (v == nullptr || !v->IsArray()) return out;
  for (auto& e : v->AsArray()) {
    // One element that is not a string drops the whole list. For "values.get", that empty list
    // then answers every value.
    if (!e.IsString()) return {};
    out.push_back(std::move(e.AsString()));
  }
  return out;
}

// The empty object that requests with nothing to report answer as their result.
Value empty() { return Value(json::Object()); }

}  // namespace

// Each call sends exactly one RESPONSE, and every early return sends its own first. Parse failures
// that stay within the parser's bounds fall through to the "Missing id or command" reply below.
void Host::handleRequest(const std::shared_ptr<session>& s, std::string_view payload) {
  int64_t id = 0;
  std::string command;
  json::Object params;
  bool ok = false;
  auto v = json::ParseOutside(payload);
  // The error itself is sent back, with id 0, and is also noted in the activity log.
  if (!v && pastParseBound(v.error())) {
    // Refused as a whole: its id may lie in the part left unread.
    logActivity(app(s), "request refused: " + v.error().What());
    json::Object reply;
    reply.Set("id", Value(0));
    reply.Set("status", Value("error"));
    reply.Set("error", Value(v.error().What()));
    (void)s->send(proto::kResponse, Value(std::move(reply)));
    return;
  }
  if (v && v->IsObject()) {
    // The id is echoed only when both id and command read well. A command of another kind, as in
    // {"id":3,"command":5}, answers with id 0. An absent command keeps the id and is caught at the
    // empty check below.
    ok = json::Fields(*v).Get("id", id).ok() && takeText(*v, "command", command);
    if (!ok) id = 0;
    // Parameters that are missing or not an object leave params empty, so each answer falls back
    // to its defaults.
    if (Value* p = findFold(v->AsObject(), "parameters"); p != nullptr && p->IsObject()) {
      params = std::move(p->AsObject());
    }
  }
  json::Object reply;
  reply.Set("id", Value(id));
  if (!ok || command.empty()) {
    reply.Set("status", Value("error"));
    reply.Set("error", Value("Missing id or command"));
    (void)s->send(proto::kResponse, Value(std::move(reply)));
    return;
  }
  // This runs before the command is looked up, so an unknown or unavailable command still reaches
  // setRole.
  setRole(s, "studio");
  auto res = answerRequest(s, command, params);
  if (res) {
    reply.Set("status", Value("ok"));
    reply.Set("result", std::move(*res));
  } else {
    reply.Set("status", Value("error"));
    reply.Set("error", Value(res.error().What()));
  }
  (void)s->send(proto::kResponse, Value(std::move(reply)));
}

// A table of commands, each with what it needs and the function that answers it. answerRequest
// looks a command up, checks its need, then calls the function.
struct Host::requests {
  // What a request cannot be answered without; while it is missing the request answers "not
  // available".
  enum class needs { nothing, action, aiStatus, step, engine };

  // One request as it came: the host, its session, the command and its parameters.
  struct asked {
    // The fields are references into the caller's frame, valid only while one answer runs.
    Host& h;
    const std::shared_ptr<session>& s;
    const std::string& command;
    json::Object& p;
  };
  using answer = base::Result<Value> (*)(const asked&);
  struct row {
    std::string_view command;
    needs need;
    answer fn;
  };

  // Turns a Status into the empty-object result on success, or a failure carrying its error.
  static base::Result<Value> done(const base::Status& st) {
    if (!st) return base::Fail(st.error());
    return empty();
  }

  // needs::engine checks for a non-null engine_; the others check that the matching optional
  // callback is set.
  static bool available(const Host& h, needs n) {
    switch (n) {
      case needs::nothing:
        return true;
      case needs::action:
        return bool(h.extras_.Action);
      case needs::aiStatus:
        return bool(h.extras_.AIStatus);
      case needs::step:
        return bool(h.extras_.Step);
      case needs::engine:
        return h.engine_ != nullptr;
    }
    return false;
  }

  static base::Result<Value> action(const asked& a) {
    return done(a.h.extras_.Action(text(a.p, "action")));
  }

  static base::Result<Value> aiStatus(const asked& a) {
    std::string agent = text(a.p, "agent");
    // With no agent given, the session's app name stands in, as in "ai Coffee|busy|d|".
    if (agent.empty()) agent = a.h.app(a.s);
    a.h.extras_.AIStatus(agent, text(a.p, "state"), text(a.p, "detail"), text(a.p, "project"));
    return empty();
  }

  static base::Result<Value> screensStep(const asked& a) {
    // Only "screens.next" steps forward. The other command routed here, "screens.previous", steps
    // back by one.
    a.h.extras_.Step(a.command == "screens.next" ? 1 : -1);
    return empty();
  }

  static base::Result<Value> valuesGet(const asked& a) {
    // Only this request stamps the last-read time; "values.set" publishes without touching it.
    a.h.valuesRead_ = a.h.clock_.Mono().time_since_epoch().count();
    const auto keys = texts(a.p, "keys");
    const auto snap = a.h.store_.Snapshot();
    json::Object out;
    // With no keys, every value in the snapshot is answered. Listed keys that are absent are
    // skipped, so a list of unknown keys answers {}.
    if (keys.empty()) {
      for (const auto& [k, e] : snap) out.Set(k, e.value);
    } else {
      for (const auto& k : keys) {
        if (auto it = snap.find(k); it != snap.end()) out.Set(k, it->second.value);
      }
    }
    return Value(std::move(out));
  }

  static base::Result<Value> valuesSet(const asked& a) {
    data::Batch batch;
    if (Value* v = a.p.Find("values"); v != nullptr && v->IsObject()) {
      // Keys pass through the session's key mapping. For the "coffee" namespace, "cups" is stored
      // as "coffee.cups".
      for (auto& m : v->AsObject()) batch[a.s->key(m.key)] = std::move(m.value);
    }
    // Each value is tagged with this session as its source. A failing batch answers the store's
    // error, and the count below is not sent.
    if (auto st = a.h.store_.SetFromOutside("plugin:" + a.s->id(), batch); !st) {
      return base::Fail(st.error());
    }
    json::Object out;
    out.Set("set", Value(static_cast<int64_t>(batch.size())));
    return Value(std::move(out));
  }

  static base::Result<Value> deviceInfo(const asked& a) {
    // With no device callback, the result is an empty object.
    return a.h.dev_ ? a.h.dev_().ToJSON() : Value(json::Object());
  }

  static base::Result<Value> scenesList(const asked& a) {
    const auto list = a.h.scenes_ ? a.h.scenes_() : std::vector<display::Scene>{};
    // An empty scene list answers null, not an empty array.
    if (list.empty()) return Value();
    json::Array out;
    for (const auto& sc : list) {
      json::Object o;
      o.Set("id", Value(sc.ID));
      o.Set("name", Value(sc.Name));
      out.push_back(Value(std::move(o)));
    }
    return Value(std::move(out));
  }

  static base::Result<Value> displaySend(const asked& a) {
    Value* d = a.p.Find("display");
    // A missing "display" parameter forwards a null value, and forwardScreen decides what that
    // means.
    return done(a.h.forwardScreen(a.h.app(a.s), d != nullptr ? std::move(*d) : Value()));
  }

  static base::Result<Value> mediaCommand(const asked& a) {
    if (a.h.hub_ == nullptr) return base::Fail("no media player is reporting right now");
    return done(a.h.hub_->Command(text(a.p, "command")));
  }

  static base::Result<Value> mediaCurrent(const asked& a) {
    media::CurrentTrack cur;
    // With no hub, the answer shows nothing playing and the track's state as "Stopped".
    cur.track.State = "Stopped";
    if (a.h.hub_ != nullptr) cur = a.h.hub_->Current();
    json::Object out;
    out.Set("playing", Value(cur.chosen));
    out.Set("provider", Value(cur.source));
    out.Set("track", cur.track.ToJSON());
    return Value(std::move(out));
  }

  static base::Result<Value> ledsFlash(const asked& a) {
    a.h.engine_->FlashKeys(text(a.p, "color"), 3);
    return empty();
  }

  static base::Result<Value> ledsPulse(const asked& a) {
    double secs = number(a.p, "seconds");
    // Seconds that are missing, zero or negative become 10. For example, 1.5 s gives 1500000000
    // ns.
    if (secs <= 0) secs = 10;
    const double ns = secs * 1e9;
    // Values near or past the int64 nanosecond range clamp to the longest Duration instead of
    // overflowing the cast.
    const auto d = ns >= 9.2e18 ? base::Duration::max() : base::Duration(static_cast<int64_t>(ns));
    a.h.engine_->PulseKeys(text(a.p, "color"), d);
    return empty();
  }

  static base::Result<Value> ledsSweep(const asked& a) {
    a.h.engine_->SweepKeys(text(a.p, "color"));
    return empty();
  }

  static base::Result<Value> ledsStop(const asked& a) {
    // Stopping is a pulse with no color and zero length.
    a.h.engine_->PulseKeys("", base::Duration(0));
    return empty();
  }

  static base::Result<Value> displayCard(const asked& a) {
    Card c;
    c.App = text(a.p, "app");
    c.Title = text(a.p, "title");
    c.Body = text(a.p, "body");
    c.Icon = text(a.p, "icon");
    c.Color = text(a.p, "color");
    // Whole seconds, as plug-ins have always been given.
    c.Seconds = double(base::SafeInt(number(a.p, "seconds")));
    c.Flash = flag(a.p, "flash");
    // With no app given, the session's app name is shown on the card.
    if (c.App.empty()) c.App = a.h.app(a.s);
    return done(a.h.engine_->ShowCard(c));
  }

  static base::Result<Value> displayMode(const asked& a) {
    return done(a.h.engine_->SetMode(text(a.p, "mode")));
  }

  static base::Result<Value> displayNotify(const asked& a) {
    return done(a.h.engine_->Notify(text(a.p, "text"), text(a.p, "fg"), text(a.p, "bg"),
                                    number(a.p, "seconds"), flag(a.p, "fullscreen")));
  }

  // The engine's status, such as {"mode":"idle"}, is returned as the result itself.
  static base::Result<Value> displayStatus(const asked& a) { return a.h.engine_->Status(); }

  static base::Result<Value> sceneActivate(const asked& a) {
    return done(a.h.engine_->ActivateScene(text(a.p, "id")));
  }

  // Adding a request is one row here and its answer above.
  static const row* find(std::string_view command) {
    // Lookup is a linear scan with exact, case-sensitive matches, so "Values.Get" is unknown. Two
    // commands may share one answer function, which can tell them apart by asked::command.
    static constexpr row kRequests[] = {
        {"action", needs::action, action},
        {"ai.status", needs::aiStatus, aiStatus},
        {"screens.next", needs::step, screensStep},
        {"screens.previous", needs::step, screensStep},
        {"values.get", needs::nothing, valuesGet},
        {"values.set", needs::nothing, valuesSet},
        {"device.info", needs::nothing, deviceInfo},
        {"scenes.list", needs::nothing, scenesList},
        {"display.send", needs::nothing, displaySend},
        {"media.command", needs::nothing, mediaCommand},
        {"media.current", needs::nothing, mediaCurrent},
        {"leds.flash", needs::engine, ledsFlash},
        {"leds.pulse", needs::engine, ledsPulse},
        {"leds.sweep", needs::engine, ledsSweep},
        {"leds.stop", needs::engine, ledsStop},
        {"display.card", needs::engine, displayCard},
        {"display.mode", needs::engine, displayMode},
        {"display.notify", needs::engine, displayNotify},
        {"display.status", needs::engine, displayStatus},
        {"scene.activate", needs::engine, sceneActivate},
    };
    for (const row& r : kRequests) {
      if (r.command == command) return &r;
    }
    return nullptr;
  }
};

base::Result<Value> Host::answerRequest(const std::shared_ptr<session>& s,
                                        const std::string& command, json::Object& p) {
  // A command that is not in the table fails before any need is checked.
  const requests::row* r = requests::find(command);
  if (r == nullptr) {
    // The echoed command is cut to kMaxName, so a 1 MiB command name is not quoted back whole.
    return base::Fail(fmt::format("unknown command {}", base::QuoteCut(command, kMaxName)));
  }
  // Because availability is checked first, the engine answers can dereference engine_ without a
  // null check of their own.
  if (!requests::available(*this, r->need)) return base::Fail("not available");
  return r->fn(requests::asked{*this, s, command, p});
}

}  // namespace vantorel::plugins
