/*
 * Converts the application's Config to and from indented JSON text, and supplies its defaults.
 * Encoding builds one record per section with RecordBuilder, leaving out most empty lists and
 * maps. Decoding parses the text, then splits every object into single-member objects (memberwise
 * and perMember) so that each member is read on its own. A wrongly typed value is noted in a
 * Faults collector and skipped while the later members are still read. Decoding writes into the
 * Config it is given, so members the file lacks keep the caller's values, and only the first fault
 * is reported.
 */
#include "config/config.h"

#include <optional>
#include <utility>

namespace vantorel::config {

namespace json = base::json;
using json::Fields;
using json::Value;

// Three hotkey bindings whose labels name their key combinations; the numbers are positional in
// Binding's member order, and a new vector is built on each call.
std::vector<Binding> KnobTwoBindings() {
  return {
      {"nav-prev", "hotkey", 120, 7, 0, 0, "Ctrl+Alt+Shift+F9"},
      {"nav-next", "hotkey", 119, 7, 0, 0, "Ctrl+Alt+Shift+F8"},
      {"nav-select", "hotkey", 118, 7, 0, 0, "Ctrl+Alt+Shift+F7"},
  };
}

std::vector<Binding> DefaultBindings() { return KnobTwoBindings(); }

// Members not set here keep Config's own initial values.
Config DefaultConfig() {
  Config c;
  c.display = display::DefaultSettings();
  c.bindings = DefaultBindings();
  return c;
}

// --- encoding ---

base::json::Value EmailAccountToJSON(const EmailAccount& e) {
  json::RecordBuilder r;
  r.Add("id", e.id)
      .Add("name", e.name)
      .Add("host", e.host)
      .Add("port", e.port)
      .Add("user", e.user)
      .Text("password", e.password)
      .Text("folder", e.folder)
      .Add("enabled", e.enabled)
      .Int("interval", e.interval)
      .Add("popup", e.popup);
  return r.Done();
}

// When readEmail calls this, f holds a single member, so each call can set at most the one field
// that member names.
void ReadEmailAccount(Fields& f, EmailAccount& e) {
  f.Get("id", e.id)
      .Get("name", e.name)
      .Get("host", e.host)
      .Get("port", e.port)
      .Get("user", e.user)
      .Get("password", e.password)
      .Get("folder", e.folder)
      .Get("enabled", e.enabled)
      .Get("interval", e.interval)
      .Get("popup", e.popup);
}

namespace {

// Elements keep the order of items; reserving first means the array grows only once.
template <class T, class F>
Value listOf(const std::vector<T>& items, F&& one) {
  json::Array a;
  a.reserve(items.size());
  for (const auto& it : items) a.push_back(one(it));
  return Value(std::move(a));
}

template <class T, class F>
Value mapOf(const std::map<std::string, T>& m, F&& one) {
  json::Object o;  // a map: written with sorted keys
  for (const auto& [k, v] : m) o.Append(k, one(v));
  return Value(std::move(o));
}

}  // namespace

Value KeyActionToJSON(const KeyAction& a) {
  json::RecordBuilder k;
  k.Add("do", a.Do).Text("value", a.value);
  return k.Done();
}

void ReadKeyAction(Fields& f, KeyAction& a) { f.Get("do", a.Do).Get("value", a.value); }

Value AIConfigToJSON(const AIConfig& c) {
  json::RecordBuilder ai;
  ai.Add("popups", c.popups)
      .Add("lights", c.lights)
      .Add("watchApps", c.watchApps)
      .Add("switchToAI", c.switchToAI)
      .Add("showPrompts", c.showPrompts)
      .Add("doneSeconds", c.doneSeconds);
  return ai.Done();
}

void ReadAIConfig(Fields& f, AIConfig& c) {
  f.Get("popups", c.popups)
      .Get("lights", c.lights)
      .Get("watchApps", c.watchApps)
      .Get("switchToAI", c.switchToAI)
      .Get("showPrompts", c.showPrompts)
      .Get("doneSeconds", c.doneSeconds);
}

Value MessagesConfigToJSON(const MessagesConfig& m) {
  json::RecordBuilder msg;
  msg.Add("enabled", m.enabled)
      .Add("popups", m.popups)
      .Add("lights", m.lights)
      .Add("showText", m.showText);
  // An empty apps map is left out, and decoding leaves apps unchanged when the key is absent, so
  // an empty map is written as no key at all.
  if (!m.apps.empty()) {
    msg.Add("apps", mapOf(m.apps, [](const AppConfig& a) {
              json::RecordBuilder e;
              e.Add("popup", a.popup).Add("light", a.light);
              return e.Done();
            }));
  }
  msg.Add("quiet", m.quiet);
  return msg.Done();
}

namespace {

// The general settings the settings form may change, in the form's reading order.
template <class F>
void formMembers(F&& each) {
  // Each call passes a key and a pointer to a Config member; ReadFormSettings and CopyFormSettings
  // both walk this list, so a member added here is read and copied by both.
  each("openOnStart", &Config::openOnStart);
  each("startWithWindows", &Config::startWithWindows);
  each("forceCustomDisplay", &Config::forceCustomDisplay);
  each("connection", &Config::connection);
  each("serialPort", &Config::serialPort);
  each("padProfile", &Config::padProfile);
  each("drive", &Config::drive);
  each("builtinMedia", &Config::builtinMedia);
}

}  // namespace

void ReadFormSettings(Fields& f, Config& c) {
  // The lambda is generic because the member pointers have different types; each call instantiates
  // Get for that member's type.
  formMembers([&](std::string_view key, auto member) { f.Get(key, c.*member); });
}

// Only the members in formMembers are copied; every other member of to keeps its value.
void CopyFormSettings(const Config& from, Config& to) {
  formMembers([&](std::string_view, auto member) { to.*member = from.*member; });
}

Value BindingToJSON(const Binding& b) {
  json::RecordBuilder r;
  r.Add("action", b.action)
      .Add("kind", b.kind)
      .Int("vk", b.vk)
      .Int("mods", b.mods)
      .Int("key", b.key)
      .Int("state", b.state)
      .Text("label", b.label);
  return r.Done();
}

namespace {

// Members are written in this fixed order, with the optional lists and maps left out when empty.
Value configJSON(const Config& c) {
  json::RecordBuilder r;
  r.Add("port", c.port)
      .Add("token", c.token)
      .Add("openOnStart", c.openOnStart)
      .Add("startWithWindows", c.startWithWindows)
      .Add("forceCustomDisplay", c.forceCustomDisplay)
      .Text("connection", c.connection)
      .Text("serialPort", c.serialPort)
      .Add("padProfile", c.padProfile)
      .Text("drive", c.drive)
      .Add("display", display::SettingsToJSON(c.display))
      .Text("lastMode", c.lastMode)
      .Text("lastScene", c.lastScene)
      .Add("weather", c.weather.ToJSON());
  if (!c.httpSources.empty()) {
    r.Add("httpSources", listOf(c.httpSources, [](const auto& s) { return s.ToJSON(); }));
  }
  if (!c.plugins.empty()) r.Add("plugins", mapOf(c.plugins, [](bool on) { return Value(on); }));
  if (!c.keyActions.empty()) r.Add("keyActions", mapOf(c.keyActions, KeyActionToJSON));
  r.Add("builtinMedia", c.builtinMedia).Add("seeded", c.seeded).Add("seedVersion", c.seedVersion);
  if (!c.rotation.empty()) {
    r.Add("rotation", listOf(c.rotation, [](const ScreenRef& s) {
            json::RecordBuilder e;
            e.Add("kind", s.kind).Text("id", s.id);
            return e.Done();
          }));
  }
  r.Int("autoRotate", c.autoRotate);
  // Bindings are written even when empty, so an empty list comes back as [] and not as null, which
  // DecodeConfig reports separately.
  r.Add("bindings", listOf(c.bindings, BindingToJSON));
  r.Add("ai", AIConfigToJSON(c.ai));
  r.Add("messages", MessagesConfigToJSON(c.messages));

  if (!c.email.empty()) r.Add("email", listOf(c.email, EmailAccountToJSON));

  json::RecordBuilder stats;
  stats.Add("pingHost", c.stats.pingHost).Add("processes", c.stats.processes);
  r.Add("stats", stats.Done());

  json::RecordBuilder notes;
  notes.Add("source", c.notes.source).Add("cycle", c.notes.cycle).Text("path", c.notes.path);
  r.Add("notes", notes.Done());

  json::RecordBuilder timer;
  timer.Add("noSound", c.timer.noSound).Add("noSwitch", c.timer.noSwitch);
  r.Add("timer", timer.Done());

  json::RecordBuilder office;
  office.Add("noSwitch", c.office.noSwitch);
  r.Add("office", office.Done());

  json::RecordBuilder saver;
  saver.Add("on", c.saver.on)
      .Add("after", c.saver.after)
      .Add("pick", c.saver.pick)
      .Add("turn", c.saver.turn);
  r.Add("saver", saver.Done());
  return r.Done();
}

}  // namespace

// The output uses two-space indentation, with HTML-sensitive characters escaped.
std::string EncodeConfig(const Config& c) {
  json::EncodeOptions o;
  o.escape_html = true;
  o.indent = "  ";
  return json::Encode(configJSON(c), o);
}

// --- decoding ---
//
// Each object is read one member at a time, in file order: a value of the wrong type is
// skipped and noted, and the members after it are still read, so one bad value in a hand-edited
// file does not reset the rest. Later duplicates (also in another letter case) win, as they
// would in a streaming reader.

namespace {

// Collects the statuses of several reads and keeps only the first failure; later failures are
// dropped.
class Faults {
 public:
  void Note(const base::Status& st) {
    if (!st && !first_) first_ = st.error();
  }
  // Ok when no failed status was ever noted.
  base::Status Status() const { return first_ ? base::Status(base::Fail(*first_)) : base::Ok(); }

 private:
  std::optional<base::Error> first_;
};

// Calls read once per member with an object holding that member alone, so that a strict reader
// (ours or another package's) skips bad values without stopping.
template <class F>
base::Status memberwise(const Value& v, const std::string& path, F&& read) {
  // A null object counts as absent: nothing is read and the target keeps its values.
  if (v.IsNull()) return base::Ok();
  if (!v.IsObject()) return base::Fail(json::TypeError(path, v, "an object"));
  Faults faults;
  for (const auto& m : v.AsObject()) {
    // One call per member in file order, so a duplicate key is read twice and its later value
    // overwrites the earlier one.
    Value one{json::Object()};
    one.AsObject().Append(m.key, m.value);
    // A failure is noted and the loop carries on with the next member.
    faults.Note(read(one));
  }
  return faults.Status();
}

// Calls read(f) once per member, f holding that member alone.
template <class F>
base::Status perMember(const Value& v, const std::string& path, F&& read) {
  // Fields wraps the one-member object, so only the Get in read that names that member sets
  // anything; f.Status reports whether that Get failed.
  return memberwise(v, path, [&](const Value& one) {
    Fields f(one, path);
    read(f);
    return f.Status();
  });
}

// The member of f (which holds one) when it is key: nullptr when f holds another key.
const Value* memberOf(Fields& f, std::string_view key) {
  // Once f holds an error, the member is not read again; otherwise Raw returns nullptr when f's
  // single member has a different key.
  if (!f.ok()) return nullptr;
  return f.Raw(key);
}

// A nested record read member by member.
template <class F>
void nested(Fields& f, std::string_view key, F&& read) {
  const Value* v = memberOf(f, key);
  // An absent or null nested record leaves the target untouched.
  if (v == nullptr || v->IsNull()) return;
  base::Status st = read(*v, json::JoinPath(f.Path(), key));
  // The nested read's first fault becomes f's error, so perMember passes it up to the caller.
  if (!st) f.SetError(st.error());
}

// A list of records: null empties it; an element that is not an object is left out.
// Returns true when the member was null.
template <class T, class F>
bool listOfRecords(Fields& f, std::string_view key, std::vector<T>& out, F&& read) {
  // Unlike mapOfValues, this replaces out entirely. For example, [{...}, 5, {...}] leaves two
  // items in out and notes a fault at index 1.
  const Value* v = memberOf(f, key);
  if (v == nullptr) return false;
  if (v->IsNull()) {
    out.clear();
    return true;
  }
  const std::string path = json::JoinPath(f.Path(), key);
  if (!v->IsArray()) {
    f.SetError(json::TypeError(path, *v, "an array"));
    // A non-array leaves out untouched.
    return false;
  }
  std::vector<T> items;
  Faults faults;
  const auto& arr = v->AsArray();
  for (size_t i = 0; i < arr.size(); ++i) {
    const std::string at = json::IndexPath(path, i);
    if (!arr[i].IsObject()) {
      faults.Note(base::Fail(json::TypeError(at, arr[i], "an object")));
      continue;
    }
    // Each element starts value-initialized, so fields it lacks or has mistyped end up at their
    // zero values, not at values taken from the previous contents of out.
    T item{};
    faults.Note(read(arr[i], at, item));
    items.push_back(std::move(item));
  }
  // out is replaced even when some elements had faults.
  out = std::move(items);
  if (auto st = faults.Status(); !st) f.SetError(st.error());
  // Only an explicit null returns true, so a caller can tell null apart from an absent key or a
  // bad value.
  return false;
}

// A map: entries merge into out; null empties it; an entry of the wrong type is left out (a
// record entry is kept with its bad members at their zero values, as list elements are).
template <class T, class F>
void mapOfValues(Fields& f, std::string_view key, std::map<std::string, T>& out, F&& read) {
  // Entries merge into out: keys the file lacks keep their earlier values.
  const Value* v = memberOf(f, key);
  if (v == nullptr) return;
  if (v->IsNull()) {
    out.clear();
    return;
  }
  const std::string path = json::JoinPath(f.Path(), key);
  if (!v->IsObject()) {
    f.SetError(json::TypeError(path, *v, "an object"));
    return;
  }
  Faults faults;
  for (const auto& m : v->AsObject()) {
    T item{};
    base::Status st = read(m.value, json::JoinPath(path, m.key), item);
    faults.Note(st);
    // A failed entry is kept only if it was an object. For example, plugins {"a": true, "b": 3}
    // sets a, leaves out b and notes a fault.
    if (st || m.value.IsObject()) out[m.key] = std::move(item);
  }
  if (auto st = faults.Status(); !st) f.SetError(st.error());
}

base::Status readBinding(const Value& v, const std::string& path, Binding& b) {
  return perMember(v, path, [&](Fields& f) {
    f.Get("action", b.action)
        .Get("kind", b.kind)
        .Get("vk", b.vk)
        .Get("mods", b.mods)
        .Get("key", b.key)
        .Get("state", b.state)
        .Get("label", b.label);
  });
}

base::Status readEmail(const Value& v, const std::string& path, EmailAccount& e) {
  return perMember(v, path, [&](Fields& f) { ReadEmailAccount(f, e); });
}

}  // namespace

void ReadMessagesConfig(Fields& f, MessagesConfig& m) {
  f.Get("enabled", m.enabled)
      .Get("popups", m.popups)
      .Get("lights", m.lights)
      .Get("showText", m.showText)
      .Get("quiet", m.quiet);
  // Each apps entry is read member by member into a fresh AppConfig, then merged into m.apps by
  // key.
  mapOfValues(f, "apps", m.apps, [](const Value& e, const std::string& p, AppConfig& a) {
    return perMember(e, p, [&](Fields& g) { g.Get("popup", a.popup).Get("light", a.light); });
  });
}

namespace {

// Called once per top-level member, with f holding that member alone; every step checks for its
// own key, so at most one of them acts on each call.
void readConfig(Fields& f, Config& c, Decoded& d) {
  f.Get("port", c.port).Get("token", c.token);
  ReadFormSettings(f, c);
  f.Get("lastMode", c.lastMode)
      .Get("lastScene", c.lastScene)
      .Get("seeded", c.seeded)
      .Get("seedVersion", c.seedVersion)
      .Get("autoRotate", c.autoRotate);
  nested(f, "display", [&](const Value& v, const std::string& path) {
    return memberwise(v, path, [&](const Value& one) -> base::Status {
      auto st = display::SettingsFromJSON(one, c.display);
      // SettingsFromJSON's error text is joined onto the display path, so the fault names where it
      // occurred.
      if (!st) return base::Fail(base::Error(json::JoinPath(path, st.error().What())));
      return base::Ok();
    });
  });
  nested(f, "weather", [&](const Value& v, const std::string& path) {
    return memberwise(
        v, path, [&](const Value& one) { return WeatherConfigFromJSON(one, path, c.weather); });
  });
  listOfRecords(f, "httpSources", c.httpSources,
                [](const Value& v, const std::string& path, data::HTTPSource& s) {
                  return memberwise(v, path, [&](const Value& one) {
                    return data::HTTPSourceFromJSON(one, path, s);
                  });
                });
  mapOfValues(f, "plugins", c.plugins, [](const Value& v, const std::string& path, bool& on) {
    if (!v.IsBool()) return base::Status(base::Fail(json::TypeError(path, v, "true or false")));
    on = v.AsBool();
    return base::Ok();
  });
  mapOfValues(
      f, "keyActions", c.keyActions, [](const Value& v, const std::string& path, KeyAction& a) {
        return perMember(v, path, [&](Fields& g) { ReadKeyAction(g, a); });
      });
  listOfRecords(
      f, "rotation", c.rotation, [](const Value& v, const std::string& path, ScreenRef& s) {
        return perMember(v, path, [&](Fields& g) { g.Get("kind", s.kind).Get("id", s.id); });
      });
  // The guard matters because readConfig runs once per member: without it, every member other than
  // bindings would reset bindingsNull to false.
  if (memberOf(f, "bindings") != nullptr) {
    d.bindingsNull = listOfRecords(f, "bindings", c.bindings, readBinding);
  }
  nested(f, "ai", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) { ReadAIConfig(g, c.ai); });
  });
  nested(f, "messages", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) { ReadMessagesConfig(g, c.messages); });
  });
  listOfRecords(f, "email", c.email, readEmail);
  nested(f, "stats", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) {
      g.Get("pingHost", c.stats.pingHost).Get("processes", c.stats.processes);
    });
  });
  nested(f, "notes", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) {
      g.Get("source", c.notes.source).Get("cycle", c.notes.cycle).Get("path", c.notes.path);
    });
  });
  nested(f, "timer", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) {
      g.Get("noSound", c.timer.noSound).Get("noSwitch", c.timer.noSwitch);
    });
  });
  nested(f, "office", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) { g.Get("noSwitch", c.office.noSwitch); });
  });
  nested(f, "saver", [&](const Value& v, const std::string& path) {
    return perMember(v, path, [&](Fields& g) {
      g.Get("on", c.saver.on)
          .Get("after", c.saver.after)
          .Get("pick", c.saver.pick)
          .Get("turn", c.saver.turn);
    });
  });
}

}  // namespace

// A parse failure returns at once with c unchanged. Otherwise c may be partly updated even when
// d.err holds the first fault.
Decoded DecodeConfig(std::string_view text, Config& c) {
  Decoded d;
  auto doc = json::Parse(text);
  if (!doc) {
    d.err = base::Fail(doc.error());
    return d;
  }
  // A document that is null sets no members, and d.err is Ok.
  d.err = perMember(*doc, "", [&](Fields& f) { readConfig(f, c, d); });
  return d;
}

}  // namespace vantorel::config
