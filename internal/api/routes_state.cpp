// The first route table: the whole state, live values, stored scenes and the templates.
#include <set>

#include "api/api.h"
#include "base/text.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"
#include "display/images.h"
#include "display/scene_store.h"
#include "display/screens/templates.h"
#include "media/hub.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// Encodes each scene with SceneToJSON, keeping the list's order; an empty list gives an empty
// array, not null.
json::Value scenesJSON(const std::vector<display::Scene>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& s : list) a.push_back(display::SceneToJSON(s));
  return a;
}

}  // namespace

// Builds the settings object that getState sends, with its members in this fixed order. An empty
// connection is shown as "auto". Key actions follow the map's iteration order. getState calls it
// with default settings when there is no config store.
json::Value settingsView(const config::Config& c) {
  json::Array sources;
  for (const auto& s : c.httpSources) sources.push_back(s.ToJSON());
  json::Object actions;
  for (const auto& [key, a] : c.keyActions) actions.Append(key, config::KeyActionToJSON(a));
  return json::Record({
      {"openOnStart", c.openOnStart},
      {"startWithWindows", c.startWithWindows},
      {"forceCustomDisplay", c.forceCustomDisplay},
      {"connection", c.connection.empty() ? std::string("auto") : c.connection},
      {"serialPort", c.serialPort},
      {"padProfile", c.padProfile},
      {"drive", c.drive},
      {"display", display::SettingsToJSON(c.display)},
      {"weather", c.weather.ToJSON()},
      {"httpSources", std::move(sources)},
      {"keyActions", std::move(actions)},
      {"builtinMedia", c.builtinMedia},
      {"port", c.port},
      {"token", c.token},
  });
}

// Reads, parses and decodes a scene body. A decode failure is reported through JSONError with the
// raw body text. The body is returned with the scene so checkScene can also look for fields the
// decoder ignored.
base::Result<ReadScene> readScene(const Request& req) {
  auto body = readBody(req);
  if (!body) return base::Fail(body.error());
  auto doc = parseBody(*body);
  if (!doc) return base::Fail(doc.error());
  display::Scene scene;
  if (auto st = display::SceneFromJSON(*doc, scene); !st) {
    return base::Fail(display::JSONError(*body, st.error()));
  }
  return ReadScene{std::move(*body), std::move(scene)};
}

// Counts the findings by level; a level other than these three is counted in none. The summary is
// chosen in order: any error wins; then no warnings with tips; then no findings at all; otherwise
// warnings. Example: 0 errors, 2 warnings, 3 tips gives "2 warning(s): …" and does not mention the
// tips. "ok" is true whenever there are no errors.
json::Value checkReply(const std::vector<display::Problem>& problems) {
  int64_t errors = 0, warnings = 0, tips = 0;
  for (const auto& p : problems) {
    if (p.Level == "error") ++errors;
    if (p.Level == "warning") ++warnings;
    if (p.Level == "tip") ++tips;
  }
  std::string summary;
  if (errors > 0) {
    summary = std::to_string(errors) + " error(s): fix them before showing it on the pad.";
  } else if (warnings == 0 && tips > 0) {
    summary = "Fine to show. " + std::to_string(tips) + " tip(s).";
  } else if (warnings == 0) {
    summary = "No problems: it should show on the pad as designed.";
  } else {
    summary = std::to_string(warnings) + " warning(s): it will show, with the catches listed.";
  }
  return json::Record({
      {"ok", errors == 0},
      {"errors", errors},
      {"warnings", warnings},
      {"tips", tips},
      {"summary", summary},
      {"problems", display::ProblemsToJSON(problems)},
      {"guide", "GET /api/guide explains every code"},
  });
}

// Gathers what the checker needs: the stored value keys, the engine's display settings and the
// picture library. It runs Check, adds unknown-field findings when the raw body is given, and
// returns the findings grouped as errors, then warnings, then tips. Each service that is absent
// leaves its part of the environment unset.
std::vector<display::Problem> Server::checkScene(std::optional<std::string_view> body,
                                                 const display::Scene& scene) {
  // The keys are copied once into a set shared by both lambdas, so they see one snapshot even if
  // the environment outlives this call. std::less<> lets find take a string_view without building
  // a string.
  auto keys = std::make_shared<std::set<std::string, std::less<>>>();
  if (d_.Store != nullptr) {
    for (auto& k : d_.Store->Keys()) keys->insert(std::move(k));
  }
  display::CheckEnv env;
  if (d_.Engine != nullptr) env.Settings = d_.Engine->Settings();
  env.Known = [keys](std::string_view k) { return keys->find(k) != keys->end(); };
  env.CurrentKeys = [keys] { return std::vector<std::string>(keys->begin(), keys->end()); };
  if (d_.Images != nullptr) {
    auto pics = std::make_shared<std::map<std::string, display::LibraryPicture, std::less<>>>();
    for (const auto& info : d_.Images->List()) {
      (*pics)[info.Name] = display::LibraryPicture{info.W, info.H, true};
    }
    // A name not in the library yields a default-constructed LibraryPicture; listed pictures carry
    // true in their third field.
    env.LibraryImage = [pics](std::string_view name) {
      auto it = pics->find(name);
      return it == pics->end() ? display::LibraryPicture{} : it->second;
    };
  }
  auto found = display::Check(scene, env);
  if (body) {
    auto unknown = display::UnknownFields(*body);
    found.insert(found.end(), unknown.begin(), unknown.end());
  }
  std::vector<display::Problem> out;
  out.reserve(found.size());
  // Keeps the checker's order within each level. A finding whose level is none of the three is
  // dropped from the result.
  for (std::string_view level : {"error", "warning", "tip"}) {
    for (const auto& p : found) {
      if (p.Level == level) out.push_back(p);
    }
  }
  return out;
}

// Answers with the whole state as one JSON object. Each part comes from its own cache and is
// re-encoded only when its key changes. The outer reply is re-assembled only when one of the part
// texts is new. Members are written in a fixed order, which the tests check.
base::Result<Reply> Server::getState(const Request& req, Response& res) {
  // Stamps the monotonic time of this read into valuesRead_.
  valuesRead_ = clock_.Mono().time_since_epoch().count();
  // Requests that waited while a big reply was made take it, when it was begun after they came.
  if (auto made = stateReply_.Since(req.admitted)) {
    writeJSONShared(res, 200, made);
    return Reply::rawResponse();
  }
  // The admission count is read before any part, and is passed with the parts to stateReply_.
  const uint64_t taken = admitted_.load();
  // The live parts are read as records and encoded only when they changed; values and settings
  // by their versions. The reply is made again only when one of those texts is a new one.
  std::pair<media::CurrentTrack, int64_t> now;
  // With no hub the track stays at this default, so an absent service still reports a stopped
  // track.
  now.first.track.State = "Stopped";
  if (d_.Hub != nullptr) now.first = d_.Hub->Current();
  // The position in whole seconds is part of the media key, so the text changes once per second
  // while playing. Example: 61,999 ms plus 2 s gives 63,999 / 1000 = 63.
  now.second = now.first.track.Pos(clock_) / 1000;
  const auto media = stateMedia_.Get(now, [&] {
    json::Value v = mediaJSON(now.first.chosen, now.first.track, clock_);
    v.AsObject().Append("provider", now.first.source);
    return v;
  });
  const device::Info info = padInfo();
  const auto device = stateDevice_.Get(info, [&] { return info.ToJSON(); });
  const display::Status status = engineStatus();
  const auto display = stateDisplay_.Get(status, [&] { return display::StatusToJSON(status); });
  std::shared_ptr<const std::string> values, settings;
  // With no store, values stays null and "{}" is written in its place further down.
  if (d_.Store != nullptr) values = valuesObject();
  if (d_.Config != nullptr) {
    // Settings are re-encoded only when the config generation moves.
    settings = stateSettings_.Get(d_.Config->Generation(),
                                  [this] { return settingsView(d_.Config->Get()); });
  } else {
    // Without a config store the default settings are encoded on every call, with nothing cached.
    settings = encodeShared(settingsView(config::Config{}), "");
  }
  // The installed list is made again only when the manager's count moves; the host's few
  // sessions and pipes keep none, so their text is compared (and the whole list's, for a
  // manager without a count).
  pluginsKey key;
  // A generation of 0 means the manager keeps no count, so the installed list's encoded text
  // becomes the key instead.
  if (d_.Plugins != nullptr) {
    key.first = d_.Plugins->Generation();
    if (key.first == 0) key.second = encodeJSON(d_.Plugins->Installed());
  }
  // Sessions and pipe states are appended to the key as text. The key therefore differs whenever
  // any of them does.
  if (d_.Host != nullptr) {
    encodeJSONTo(key.second, d_.Host->Sessions());
    for (const auto& [name, state] : d_.Host->Pipes()) {
      key.second.append("\n").append(name).append("\t").append(state);
    }
  }
  const auto plugins = statePlugins_.Get(key, [this] { return pluginsState(); });
  const auto reply =
      stateReply_.Get(stateParts{media, device, display, values, settings, plugins}, taken, [&] {
        std::string body;
        body.reserve(1024 + media->size() + device->size() + display->size() + plugins->size() +
                     (values ? values->size() : 2) + settings->size());
        // The first member opens the object and each later one is preceded by a comma. The key is
        // written without escaping, and every key passed here is a plain literal. The text must
        // already be encoded JSON.
        auto member = [&body](std::string_view key, std::string_view text) {
          body += body.empty() ? '{' : ',';
          body += '"';
          body += key;
          body += "\":";
          body += text;
        };
        // Passing empty text writes just the key, so the string value can be encoded straight into
        // the body.
        member("version", "");
        json::EncodeString(body, d_.Version, false);
        member("device", *device);
        member("display", *display);
        member("media", *media);
        member("plugins", *plugins);
        member("values", values ? std::string_view(*values) : std::string_view("{}"));
        member("settings", *settings);
        member("dataDir", "");
        // The data directory is the config's own when a config store exists, otherwise the
        // configured DataDir.
        json::EncodeString(body, d_.Config != nullptr ? d_.Config->Dir : d_.DataDir, false);
        member("pipe", "");
        json::EncodeString(body, pipe_, false);
        body += '}';
        return body;
      });
  writeJSONShared(res, 200, reply);
  return Reply::rawResponse();
}

// Lists every stored value as an array of rows. Each row has "key" first, then the entry's own
// fields in their order. The cached text is reused while the store's version stays the same, and a
// request that waited takes a reply begun after it came.
base::Result<Reply> Server::getValues(const Request& req, Response& res) {
  valuesRead_ = clock_.Mono().time_since_epoch().count();
  if (auto made = valuesList_.Since(req.admitted)) {
    writeJSONShared(res, 200, made);
    return Reply::rawResponse();
  }
  const uint64_t taken = admitted_.load();
  // Encoded again only when the store moved, like the state's values, and sent from the cache.
  const auto version = d_.Store != nullptr ? d_.Store->Version() : 0;
  const auto text = valuesList_.Get(version, taken, [this] {
    json::Array rows;
    if (d_.Store != nullptr) {
      auto snap = d_.Store->Snapshot();
      rows.reserve(snap.size());
      for (const auto& [key, entry] : snap) {
        json::Object row(true);
        row.Append("key", key);
        json::Value fields = entry.ToJSON();
        for (auto& m : fields.AsObject()) row.Append(m.key, std::move(m.value));
        rows.emplace_back(std::move(row));
      }
    }
    return json::Value(std::move(rows));
  });
  writeJSONShared(res, 200, text);
  return Reply::rawResponse();
}

// Stores each member of a JSON object as a custom value and answers with how many distinct keys
// were sent. Keys are trimmed and empty ones skipped. A key not already starting with "custom."
// gets that prefix, case-sensitively. Example: {" temp ":1,"  ":5} stores custom.temp and answers
// "set":1.
base::Result<Reply> Server::postValues(const Request& req) {
  auto v = readJSON(req);
  if (!v) return base::Fail(v.error());
  if (!v->IsObject()) {
    return base::Fail(display::JSONError(
        req.body,
        json::TypeError("", *v, "an object", json::TypeDesc::Of(json::TypeDesc::Kind::Object))));
  }
  data::Batch batch;
  // Texts are moved out of the body's tree, not copied: a body may hold 16 MiB of one.
  for (auto& m : v->AsObject()) {
    std::string key(base::TrimSpace(m.key));
    if (key.empty()) continue;
    // rfind from position 0 is a starts-with test.
    if (key.rfind("custom.", 0) != 0) key = "custom." + key;
    json::Value& val = m.value;
    json::Value stored;
    switch (val.type()) {
      case json::Type::Null:
        // Null becomes an empty text.
        stored = "";
        break;
      case json::Type::Int:
      case json::Type::Double:
        // Every number is stored as a double, so an integer 3 is kept as 3.0.
        stored = val.AsDouble();
        break;
      case json::Type::Bool:
      case json::Type::String:
        stored = std::move(val);
        break;
      case json::Type::Array:
      case json::Type::Object:
        // Stored as the text a person would read on the pad, so no HTML escapes.
        json::EncodeOptions o;
        o.escape_html = false;
        // Example: {"b":[1,"<x>"],"a":1} is stored as the text {"a":1,"b":[1,"<x>"]}, with the
        // angle brackets kept.
        stored = json::Encode(val, o);
        break;
    }
    // " x ", "x" and "custom.x" all land on one key, so the count is of distinct keys.
    batch[key] = std::move(stored);  // a later member naming the same value wins
  }
  // The store bounds keys, each value and all values from outside; a body past them stores
  // nothing.
  if (d_.Store != nullptr) {
    // The store's refusal is returned as the route's error. Without a store the reply still
    // reports the count.
    if (auto st = d_.Store->SetFromOutside("api", batch); !st) return base::Fail(st.error());
  }
  return Reply(json::Record({{"ok", true}, {"set", static_cast<int64_t>(batch.size())}}));
}

// Deletes a custom value and every key that begins with it. Deleting custom.a also removes
// custom.a.b and custom.ab. The prefix check is case-sensitive. A key that matches nothing still
// answers ok.
base::Result<Reply> Server::deleteValues(const Request& req) {
  std::string key = req.PathValue("key");
  if (key.rfind("custom.", 0) != 0) return base::Fail("only custom.* values can be deleted");
  if (d_.Store != nullptr) d_.Store->DeletePrefix(key);
  return Reply();
}

// An empty or absent scene store answers JSON null, not an empty array.
base::Result<Reply> Server::listScenes(const Request&) {
  if (d_.Scenes == nullptr) return Reply(json::Value());
  auto list = d_.Scenes->List();
  if (list.empty()) return Reply(json::Value());
  return Reply(scenesJSON(list));
}

base::Result<Reply> Server::getScene(display::SceneStore& scenes, const Request& req) {
  auto s = scenes.Get(req.PathValue("id"));
  if (!s) return base::Fail(s.error());
  return Reply(display::SceneToJSON(*s));
}

// Saves a scene and answers with it plus the checker's findings; the findings never stop the save.
// An id of "draft" is cleared so the store picks a fresh one. The findings are made from the
// submitted scene before saving.
base::Result<Reply> Server::saveScene(display::SceneStore& scenes, const Request& req) {
  auto rs = readScene(req);
  if (!rs) return base::Fail(rs.error());
  if (rs->scene.ID == "draft") rs->scene.ID.clear();
  auto problems = checkScene(rs->body, rs->scene);
  auto saved = scenes.Save(rs->scene);
  if (!saved) return base::Fail(saved.error());
  // Tells the engine which scene was saved.
  if (d_.Engine != nullptr) d_.Engine->SceneSaved(saved->ID);
  // The scene as a plain JSON object (keys sorted), with the findings beside its fields.
  auto obj = json::Parse(json::Encode(display::SceneToJSON(*saved)));
  if (!obj || !obj->IsObject()) return base::Fail("cannot write the saved scene");
  obj->AsObject().Set("problems", display::ProblemsToJSON(problems));
  return Reply(std::move(*obj));
}

// When the engine is showing this scene it is switched to idle first, and that result is ignored.
// The switch happens before the store's delete, so it occurs even when the delete then fails.
base::Result<Reply> Server::deleteScene(display::SceneStore& scenes, const Request& req) {
  std::string id = req.PathValue("id");
  if (d_.Engine != nullptr) {
    auto st = d_.Engine->Status();
    if (st.Mode.Kind == "scene" && st.Mode.SceneID == id) (void)d_.Engine->SetMode("idle");
  }
  auto st = scenes.Delete(id);
  if (!st) return base::Fail(st.error());
  return Reply();
}

base::Result<Reply> Server::activateScene(display::Engine& engine, const Request& req) {
  std::string id = req.PathValue("id");
  // again=1 goes through ShowSceneAgain; any other value goes through ActivateScene.
  auto st = req.Query("again") == "1" ? engine.ShowSceneAgain(id) : engine.ActivateScene(id);
  if (!st) return base::Fail(st.error());
  // The last mode and scene are recorded only after activation succeeded; the update's own result
  // is ignored.
  if (d_.Config != nullptr) {
    (void)d_.Config->Update([&](config::Config& c) {
      c.lastMode = "scene";
      c.lastScene = id;
    });
  }
  return Reply();
}

base::Result<Reply> Server::duplicateScene(display::SceneStore& scenes, const Request& req) {
  auto s = scenes.Get(req.PathValue("id"));
  if (!s) return base::Fail(s.error());
  // A cleared id makes Save assign a new one. The name gains " copy" each time, so copying a copy
  // gives "… copy copy".
  s->ID.clear();
  s->Name += " copy";
  auto saved = scenes.Save(*s);
  if (!saved) return base::Fail(saved.error());
  return Reply(display::SceneToJSON(*saved));
}

// Encodes the built-in screens afresh on each call.
base::Result<Reply> Server::templates(const Request&) {
  return Reply(scenesJSON(display::BuiltinScreens()));
}

}  // namespace vantorel::api
