// The requests a plug-in may send, each answered with exactly one RESPONSE.
#include <fmt/core.h>

#include <cmath>
#include <set>

#include "base/text.h"
#include "plugins/host.h"
#include "proto/frames.h"

namespace vantorel::plugins {

namespace json = base::json;

namespace {

// Parameters that are missing or of another kind read as the empty value.
std::string text(const json::Object& p, std::string_view k) {
  const Value* v = p.Find(k);
  return v != nullptr && v->IsString() ? v->AsString() : std::string();
}
double number(const json::Object& p, std::string_view k) {
  const Value* v = p.Find(k);
  return v != nullptr && v->IsNumber() ? v->AsDouble() : 0;
}
bool flag(const json::Object& p, std::string_view k) {
  const Value* v = p.Find(k);
  return v != nullptr && v->IsBool() && v->AsBool();
}
std::vector<std::string> texts(const json::Object& p, std::string_view k) {
  const Value* v = p.Find(k);
  std::vector<std::string> out;
  if (v == nullptr || !v->IsArray()) return out;
  for (const auto& e : v->AsArray()) {
    if (!e.IsString()) return {};
    out.push_back(e.AsString());
  }
  return out;
}

Value empty() { return Value(json::Object()); }

}  // namespace

void Host::handleRequest(const std::shared_ptr<session>& s, const std::string& payload) {
  int64_t id = 0;
  std::string command;
  json::Object params;
  bool ok = false;
  if (auto v = json::Parse(payload); v && v->IsObject()) {
    json::Fields f(*v);
    f.Get("id", id).Get("command", command);
    ok = f.ok();
    if (!ok) id = 0;
    if (const Value* p = v->AsObject().FindFold("parameters"); p != nullptr && p->IsObject()) {
      params = p->AsObject();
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

base::Result<Value> Host::answerRequest(const std::shared_ptr<session>& s,
                                        const std::string& command, const json::Object& p) {
  const auto done = [](const base::Status& st) -> base::Result<Value> {
    if (!st) return base::Fail(st.error());
    return empty();
  };
  const auto noEngine = [] { return base::Fail("not available"); };
  if (command == "action") {
    if (!extras_.Action) return base::Fail("not available");
    return done(extras_.Action(text(p, "action")));
  }
  if (command == "ai.status") {
    if (!extras_.AIStatus) return base::Fail("not available");
    std::string agent = text(p, "agent");
    if (agent.empty()) agent = app(s);
    extras_.AIStatus(agent, text(p, "state"), text(p, "detail"), text(p, "project"));
    return empty();
  }
  if (command == "screens.next" || command == "screens.previous") {
    if (!extras_.Step) return base::Fail("not available");
    extras_.Step(command == "screens.next" ? 1 : -1);
    return empty();
  }
  if (command == "values.get") {
    valuesRead_ = clock_.Mono().time_since_epoch().count();
    const auto keys = texts(p, "keys");
    const auto snap = store_.Snapshot();
    json::Object out;
    if (keys.empty()) {
      for (const auto& [k, e] : snap) out.Set(k, e.value);
    } else {
      for (const auto& k : keys) {
        if (auto it = snap.find(k); it != snap.end()) out.Set(k, it->second.value);
      }
    }
    return Value(std::move(out));
  }
  if (command == "values.set") {
    data::Batch batch;
    if (const Value* v = p.Find("values"); v != nullptr && v->IsObject()) {
      for (const auto& m : v->AsObject()) batch[s->key(m.key)] = m.value;
    }
    if (auto st = store_.SetFromOutside("plugin:" + s->id(), batch); !st) {
      return base::Fail(st.error());
    }
    json::Object out;
    out.Set("set", Value(static_cast<int64_t>(batch.size())));
    return Value(std::move(out));
  }
  if (command == "device.info") {
    return dev_ ? dev_().ToJSON() : Value(json::Object());
  }
  if (command == "scenes.list") {
    const auto list = scenes_ ? scenes_() : std::vector<display::Scene>{};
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
  if (command == "display.send") {
    const Value* d = p.Find("display");
    std::string raw = d != nullptr ? proto::Marshal(*d) : std::string("null");
    return done(ForwardDisplay(app(s), raw));
  }
  if (command == "media.command") {
    if (hub_ == nullptr) return base::Fail("no media player is reporting right now");
    return done(hub_->Command(text(p, "command")));
  }
  if (command == "media.current") {
    media::CurrentTrack cur;
    cur.track.State = "Stopped";
    if (hub_ != nullptr) cur = hub_->Current();
    json::Object out;
    out.Set("playing", Value(cur.chosen));
    out.Set("provider", Value(cur.source));
    out.Set("track", cur.track.ToJSON());
    return Value(std::move(out));
  }
  if (engine_ == nullptr) {
    static const std::set<std::string, std::less<>> kEngine = {
        "leds.flash",   "leds.pulse",     "leds.sweep",     "leds.stop",     "display.card",
        "display.mode", "display.notify", "display.status", "scene.activate"};
    if (kEngine.count(command) != 0) return noEngine();
  }
  if (command == "leds.flash") {
    engine_->FlashKeys(text(p, "color"), 3);
    return empty();
  }
  if (command == "leds.pulse") {
    double secs = number(p, "seconds");
    if (secs <= 0) secs = 10;
    const double ns = secs * 1e9;
    const auto d = ns >= 9.2e18 ? base::Duration::max() : base::Duration(static_cast<int64_t>(ns));
    engine_->PulseKeys(text(p, "color"), d);
    return empty();
  }
  if (command == "leds.sweep") {
    engine_->SweepKeys(text(p, "color"));
    return empty();
  }
  if (command == "leds.stop") {
    engine_->PulseKeys("", base::Duration(0));
    return empty();
  }
  if (command == "display.card") {
    Card c;
    c.App = text(p, "app");
    c.Title = text(p, "title");
    c.Body = text(p, "body");
    c.Icon = text(p, "icon");
    c.Color = text(p, "color");
    // Whole seconds, as plug-ins have always been given.
    c.Seconds = double(base::SafeInt(number(p, "seconds")));
    c.Flash = flag(p, "flash");
    if (c.App.empty()) c.App = app(s);
    return done(engine_->ShowCard(c));
  }
  if (command == "display.mode") return done(engine_->SetMode(text(p, "mode")));
  if (command == "display.notify") {
    return done(engine_->Notify(text(p, "text"), text(p, "fg"), text(p, "bg"), number(p, "seconds"),
                                flag(p, "fullscreen")));
  }
  if (command == "display.status") return engine_->Status();
  if (command == "scene.activate") return done(engine_->ActivateScene(text(p, "id")));
  return base::Fail(fmt::format("unknown command {}", base::Quote(command)));
}

}  // namespace vantorel::plugins
