// Rotation, bindings, learning, actions, cards and key lights: the routes hand everything to
// the controller, the settings store's update and the engine's queue.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "base/text.h"
#include "config/store.h"
#include "control/control.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"
#include "hotkey/keys.h"

namespace vantorel::api {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

// How long postBindings waits on the server's clock after reloading the controller before it reads
// the hook error.
constexpr auto kReloadSettle = 150ms;
// The key-light color used when a request gives none, for every effect but stop.
constexpr const char* kDefaultLight = "#22D3EE";
// Upper bound on a pulse's length in seconds; a request for 1000 is cut to 600.
constexpr double kMaxPulseSeconds = 600;

// The same, for bodies whose errors are ignored: what could be read is kept.
template <class F>
void readLoose(const Request& req, F&& fn) {
  // A body that is not JSON leaves fn uncalled, so the caller keeps its defaults. Member errors
  // recorded in f are never looked at.
  auto v = parseBody(req.body);
  if (!v) return;
  json::Fields f(*v);
  fn(f);
}

json::Value bindingsJSON(const std::vector<config::Binding>& list) {
  json::Array a;
  for (const auto& b : list) a.push_back(config::BindingToJSON(b));
  return json::Value(std::move(a));
}

// Drops the six ASCII blank characters anywhere in the string, so "now playing" and "nowplaying"
// compare equal.
std::string removeBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') out += c;
  }
  return out;
}

}  // namespace

// Builds the rotation report. It gives the controller's screen list (empty without a controller),
// the stored rotation (null when empty), autoRotate, and current, which is the index of the screen
// matching the engine's mode or -1.
json::Value Server::rotationState() {
  auto cfg = d_.Config->Get();
  std::vector<control::Screen> screens;
  if (d_.Control != nullptr) screens = d_.Control->Rotation();
  display::Mode mode;
  if (d_.Engine != nullptr) mode = d_.Engine->Status().Mode;
  int64_t current = -1;
  json::Array list;
  // With a list of pad, scene s2, pad and the engine off, entries 0 and 2 both match, so current
  // ends as 2.
  for (size_t i = 0; i < screens.size(); ++i) {
    const auto& e = screens[i];
    // Scene entries need the same scene id, and nowplaying matches on kind alone. A pad entry
    // matches while the engine is off or idle.
    bool match = (e.kind == "scene" && mode.Kind == "scene" && e.id == mode.SceneID) ||
                 (e.kind == "nowplaying" && mode.Kind == "nowplaying") ||
                 (e.kind == "pad" && (mode.Kind == "off" || mode.Kind == "idle"));
    if (match) current = static_cast<int64_t>(i);  // the last match
    list.push_back(control::ScreenToJSON(e));
  }
  json::Value rotation;  // null when none is stored
  if (!cfg.rotation.empty()) {
    json::Array r;
    for (const auto& s : cfg.rotation) r.push_back(json::Record({{"kind", s.kind}, {"id", s.id}}));
    rotation = json::Value(std::move(r));
  }
  return json::Record({{"screens", json::Value(std::move(list))},
                       {"rotation", std::move(rotation)},
                       {"autoRotate", cfg.autoRotate},
                       {"current", current}});
}

base::Result<Reply> Server::getRotation(const Request&) { return Reply(rotationState()); }

// Replaces the stored rotation and autoRotate together. A body without rotation stores an empty
// list, which the report shows as null, and one bad entry fails the whole request.
base::Result<Reply> Server::postRotation(const Request& req) {
  std::vector<config::ScreenRef> rotation;
  int64_t autoRotate = 0;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Array("rotation", [&](const json::Value& v, const std::string& path) -> base::Status {
      json::Fields e(v, path);
      config::ScreenRef r;
      e.Get("kind", r.kind).Get("id", r.id);
      if (auto s = e.Status(); !s) return s;
      rotation.push_back(std::move(r));
      return base::Ok();
    });
    f.Get("autoRotate", autoRotate);
  });
  if (!st) return base::Fail(st.error());
  // Nonzero values below 5 are raised to 5, so 3 and -1 both store 5, while 0 stays 0.
  if (autoRotate != 0 && autoRotate < 5) autoRotate = 5;
  // Settings are touched only after the whole body has been read, so a malformed body leaves them
  // as they were.
  auto saved = d_.Config->Update(
      [&](config::Config& c) {
        c.rotation = rotation;
        c.autoRotate = autoRotate;
      },
      config::Store::OnFail::Drop);
  if (!saved) return base::Fail(saved.error());
  return Reply(rotationState());
}

base::Result<Reply> Server::postRotationStep(control::Controller& ctl, const Request& req) {
  int64_t dir = 0;
  readLoose(req, [&](json::Fields& f) { f.Get("dir", dir); });
  // A missing or unreadable body, or a dir of 0, steps forward by one. Any other dir, such as -3,
  // goes to Step as given.
  ctl.Step(dir == 0 ? 1 : dir);
  return Reply();
}

base::Result<Reply> Server::postRotationShow(control::Controller& ctl, const Request& req) {
  std::string name, id;
  auto st = readRecord(req, [&](json::Fields& f) { f.Get("name", name).Get("id", id); });
  if (!st) return base::Fail(st.error());
  // Names are compared lowercase and trimmed. back, prev, previous and next are words that step
  // rather than name a screen.
  std::string want = base::ToLowerASCII(base::TrimSpace(name));
  if (want == "back" || want == "prev" || want == "previous") {
    ctl.Step(-1);
    return Reply();
  }
  if (want == "next") {
    ctl.Step(1);
    return Reply();
  }
  auto list = ctl.Rotation();
  auto show = [&](size_t i) -> base::Result<Reply> {
    if (auto s = ctl.Show(list, i, true); !s) return base::Fail(s.error());
    return Reply();
  };
  // Matching runs in order. First come an exact id, an exact lowercase name or the name with
  // blanks removed. Then the first name containing the wanted text. Last, a stored scene outside
  // the rotation.
  std::string wantBare = removeBlanks(want);
  for (size_t i = 0; i < list.size(); ++i) {
    std::string lower = base::ToLowerASCII(list[i].name);
    if ((!id.empty() && id == list[i].id) ||
        (!want.empty() && (lower == want || removeBlanks(lower) == wantBare))) {
      return show(i);
    }
  }
  if (!want.empty()) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (base::ToLowerASCII(list[i].name).find(want) != std::string::npos) return show(i);
    }
  }
  // This fallback needs both the scene store and the engine. It activates the scene on the engine
  // directly rather than through the controller.
  if (d_.Scenes != nullptr && d_.Engine != nullptr) {
    std::string nameLower = base::ToLowerASCII(name);
    for (const auto& sc : d_.Scenes->List()) {
      // Here the raw name is lowercased but not trimmed, unlike want.
      if ((!id.empty() && sc.ID == id) || base::ToLowerASCII(sc.Name) == nameLower) {
        if (auto s = d_.Engine->ActivateScene(sc.ID); !s) return base::Fail(s.error());
        return Reply();
      }
    }
  }
  // Reached when nothing matched, which includes a body with neither name nor id.
  return base::Fail("no screen called " + base::Quote(name));
}

base::Result<Reply> Server::getBindings(const Request&) {
  auto cfg = d_.Config->Get();
  // hookError is empty without a controller, and hotkeys is always reported true.
  std::string hookErr = d_.Control != nullptr ? d_.Control->HookError() : "";
  return Reply(json::Record(
      {{"bindings", bindingsJSON(cfg.bindings)}, {"hookError", hookErr}, {"hotkeys", true}}));
}

base::Result<Reply> Server::postBindings(const Request& req) {
  std::vector<config::Binding> list;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Array("bindings", [&](const json::Value& v, const std::string& path) -> base::Status {
      json::Fields e(v, path);
      config::Binding b;
      e.Get("action", b.action).Get("kind", b.kind).Get("vk", b.vk).Get("mods", b.mods);
      e.Get("key", b.key).Get("state", b.state).Get("label", b.label);
      if (auto s = e.Status(); !s) return s;
      list.push_back(std::move(b));
      return base::Ok();
    });
  });
  if (!st) return base::Fail(st.error());
  // Labels sent by the client are replaced. Hotkeys get hotkey::Label of vk and mods, and any
  // other kind gets "Pad key K (state S)", so key 3 with state 1 gives "Pad key 3 (state 1)".
  for (auto& b : list) {
    b.label = b.kind == "hotkey" ? hotkey::Label({b.vk, b.mods})
                                 : fmt::format("Pad key {} (state {})", b.key, b.state);
  }
  auto saved =
      d_.Config->Update([&](config::Config& c) { c.bindings = list; }, config::Store::OnFail::Drop);
  if (!saved) return base::Fail(saved.error());
  std::string hookErr;
  if (d_.Control != nullptr) {
    // The reload happens only after the bindings are saved, so the controller picks up the new
    // list.
    d_.Control->Reload();
    // Lets the shortcut thread report registration failures first.
    clock_.Sleep(req.ctx, kReloadSettle);
    hookErr = d_.Control->HookError();
  }
  return Reply(json::Record({{"bindings", bindingsJSON(list)}, {"hookError", hookErr}}));
}

base::Result<Reply> Server::postLearn(control::Controller& ctl, const Request& req) {
  int64_t seconds = 0;
  readLoose(req, [&](json::Fields& f) { f.Get("seconds", seconds); });
  // A missing, unreadable or out-of-range value (outside 1 to 60) becomes 20 seconds.
  if (seconds < 1 || seconds > 60) seconds = 20;
  auto r = ctl.Learn(std::chrono::seconds(seconds));
  if (!r) return base::Fail(r.error());
  return Reply(control::LearnResultToJSON(*r));
}

base::Result<Reply> Server::postLearnCancel(control::Controller& ctl, const Request&) {
  ctl.CancelLearn();
  return Reply();
}

base::Result<Reply> Server::postAction(const Request& req) {
  std::string action;
  auto st = readRecord(req, [&](json::Fields& f) { f.Get("action", action); });
  if (!st) return base::Fail(st.error());
  // The body is read before the controller service is required, so a malformed body is the error
  // reported first.
  if (auto s = need(Service::Control); !s) return base::Fail(s.error());
  if (auto s = d_.Control->Do(action); !s) return base::Fail(s.error());
  return Reply();
}

base::Result<Reply> Server::postCard(control::Display& lights, const Request& req) {
  control::Card c;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("app", c.App).Get("title", c.Title).Get("body", c.Body).Get("icon", c.Icon);
    f.Get("color", c.Color).Get("seconds", c.Seconds).Get("flash", c.Flash);
  });
  if (!st) return base::Fail(st.error());
  // Force is set false whatever the body holds; it is never read from the request.
  c.Force = false;
  // Title and body made only of blanks count as missing.
  if (base::TrimSpace(c.Title).empty() && base::TrimSpace(c.Body).empty()) {
    return base::Fail("title or body is required");
  }
  // Cards with no app are shown under display::kMessageApp.
  if (c.App.empty()) c.App = display::kMessageApp;
  if (auto s = lights.ShowCard(c); !s) return base::Fail(s.error());
  return Reply();
}

base::Result<Reply> Server::postLeds(control::Display& lights, const Request& req) {
  std::string effect, color;
  double seconds = 0;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("effect", effect).Get("color", color).Get("seconds", seconds);
  });
  if (!st) return base::Fail(st.error());
  if (color.empty()) color = kDefaultLight;
  if (effect == "stop") {
    // Stop is sent as a pulse with an empty color and zero length, so a given color is ignored.
    lights.PulseKeys("", base::Duration::zero());
  } else if (effect == "pulse") {
    // Missing, zero, negative and NaN seconds all become 10, since !(seconds > 0) is true for NaN.
    // The value is then capped at 600 and turned into nanoseconds, so 1.5 becomes 1500000000.
    if (!(seconds > 0)) seconds = 10;
    seconds = std::min(seconds, kMaxPulseSeconds);
    auto d = base::Duration(static_cast<int64_t>(seconds * 1e9));
    lights.PulseKeys(color, d);
  } else if (effect == "sweep") {
    lights.SweepKeys(color);
  } else {
    // Any other effect, including an empty or unknown one, flashes the keys three times.
    lights.FlashKeys(color, 3);
  }
  return Reply();
}

}  // namespace vantorel::api
