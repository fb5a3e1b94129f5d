/*
 * Defines the tool catalogue and carries out tool calls as requests to the program's API through
 * the client. toolList builds the twelve tool schemas once and keeps them. callTool maps each tool
 * name to a request; pad_save_screen can make up to three: save, activate and health. argStr,
 * numArg and screenArg turn loose arguments into request fields, and problemsText, valueList and
 * healthLine turn answers into short text. The text, key and screen arguments are checked before
 * the tool's request; client errors come back as the tool's error.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/context.h"
#include "base/json_outside.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "bridge/mcp.h"

namespace vantorel::bridge {

namespace json = base::json;

// The pause between activating a saved screen and asking for the pad's health. It is a variable so
// tests can set it to zero.
std::chrono::milliseconds saveShowWait = 4000ms;

namespace {

json::Value prop(std::string_view type, std::string_view description) {
  return json::Map({{"type", type}, {"description", description}});
}

json::Value choice(std::initializer_list<std::string> values) {
  std::vector<std::string> v(values);
  return json::Map({{"type", "string"}, {"enum", json::Strings(v)}});
}

json::Value schema(json::Object props, std::vector<std::string> required = {}) {
  json::Object o;
  o.Set("type", "object");
  o.Set("properties", json::Value(std::move(props)));
  // required is left out entirely when it would be empty, so a schema without required fields has
  // only type and properties.
  if (!required.empty()) o.Set("required", json::Strings(required));
  return json::Value(std::move(o));
}

json::Object props(std::initializer_list<json::Field> ms) {
  return std::move(json::Map(ms).AsObject());
}

// Members keep the order they were added (name, title, description, inputSchema), while the
// objects inside come out sorted, as the tools/list test shows. An empty title is omitted.
json::Value tool(std::string_view name, std::string_view title, std::string_view description,
                 json::Value inputSchema) {
  json::RecordBuilder b;
  b.Add("name", name);
  if (!title.empty()) b.Add("title", title);
  b.Add("description", description).Add("inputSchema", std::move(inputSchema));
  return b.Done();
}

// url.PathEscape: everything but unreserved characters and a few sub-delimiters as %XX.
std::string pathEscape(std::string_view s) {
  // Bytes are escaped one at a time, so a multi-byte character becomes several %XX groups.
  // Example: "my screen/1" becomes my%20screen%2F1.
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) ||
        std::string_view("-_.~$&+,:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string shortestWithExponent(double v) {
  char buf[64];
  // to_chars in scientific format without a precision gives the shortest text that reads back as
  // the same double, e.g. 1500000 as 1.5e+06 and 0.00001 as 1e-05.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

std::string valueText(const json::Value& v) {
  if (v.IsString()) return v.AsString();
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (v.IsNumber()) {
    double d = v.AsDouble();
    double a = std::fabs(d);
    // A magnitude of at least one million or below 0.0001 uses exponent form; zero and everything
    // between uses plain form, e.g. 12.5.
    if (d != 0 && (a >= 1e6 || a < 1e-4)) return shortestWithExponent(d);
    return base::FormatFloatPlain(d);
  }
  return json::GenericText(v);
}

const json::Value* findArg(const json::Object& args, std::string_view key) {
  return args.Find(key);
}

double numArg(const json::Object& args, std::string_view key, double fallback) {
  const json::Value* v = findArg(args, key);
  // Only a positive number counts. Zero, negatives, strings such as "30" and missing keys all give
  // the fallback.
  if (v != nullptr && v->IsNumber() && v->AsDouble() > 0) return v->AsDouble();
  return fallback;
}

json::Value numberValue(double d) {
  // Whole values below 1e15 in magnitude are sent as integers, so the default 8 encodes as 8.
  // Values such as 2.5 stay doubles.
  if (std::floor(d) == d && std::fabs(d) < 1e15) return json::Value(static_cast<int64_t>(d));
  return json::Value(d);
}

}  // namespace

json::Value toolList() {
  // Built on the first call and returned by value after that. The push order here is the order
  // tools/list shows.
  static const json::Value list = [] {
    json::Array tools;
    tools.push_back(tool("pad_status", "Pad status",
                         "What the Vantorel pad's screen is showing, whether the pad is connected, "
                         "and the list of screens it can switch between.",
                         schema({})));
    tools.push_back(tool(
        "pad_show_message", "Show a message on the pad",
        "Pop up a message card on the Vantorel pad's screen for a few seconds, then return to "
        "what it was showing. Use for short, glanceable messages.",
        schema(props({{"text", prop("string", "The message (keep it under ~200 characters).")},
                      {"title", prop("string", "Optional bold first line.")},
                      {"seconds", prop("number", "How long to show it (default 8).")},
                      {"color", prop("string", "Optional accent colour like #22D3EE.")},
                      {"icon", prop("string",
                                    "Optional icon: bell, spark, check, alert, chat, mail, clock, "
                                    "bolt, code, heart.")}}),
               {"text"})));
    tools.push_back(tool(
        "pad_set_status", "Report your status on the pad",
        "Show your own progress on the pad's AI screen: working, thinking, needs_you (waiting for "
        "the user), done or idle. Call with needs_you when you need the user's input and done "
        "when a long task finishes.",
        schema(props({{"state", choice({"working", "thinking", "needs_you", "done", "idle"})},
                      {"detail", prop("string",
                                      "Short description of what you are doing, e.g. "
                                      "'Refactoring the parser'.")},
                      {"project", prop("string", "Optional project name.")}}),
               {"state"})));
    tools.push_back(tool("pad_list_screens", "List pad screens",
                         "List the screens (designed scenes, Now Playing, pad home) the pad can "
                         "show.",
                         schema({})));
    tools.push_back(tool(
        "pad_show_screen", "Switch the pad's screen",
        "Switch the pad to a screen by name (as listed by pad_list_screens), or 'next' / "
        "'previous' / 'now playing'.",
        schema(
            props({{"name", prop("string", "Screen name, 'next', 'previous' or 'now playing'.")}}),
            {"name"})));
    tools.push_back(tool(
        "pad_set_value", "Set a live value",
        "Set a custom value that designed screens can display as {{custom.<key>}} (for example a "
        "countdown, a score or a status word).",
        schema(props({{"key", prop("string", "Name, e.g. 'deploy' (becomes custom.deploy).")},
                      {"value", prop("string", "The text or number to show.")}}),
               {"key", "value"})));
    tools.push_back(
        tool("pad_key_lights", "Light up the pad's keys",
             "Flash, pulse or colour the pad's 12 key lights for a moment, e.g. to get the user's "
             "attention.",
             schema(props({{"effect", choice({"flash", "pulse", "sweep"})},
                           {"color", prop("string", "Colour like #F59E0B.")},
                           {"seconds", prop("number", "For pulse: how long (default 10).")}}),
                    {"effect"})));
    tools.push_back(tool(
        "pad_screen_guide", "Guide to building pad screens",
        "Read this before designing a custom screen for the pad: the screen JSON (grid, widgets, "
        "graphics), live values and filters, the pad's limits (picture sizes, widget counts, "
        "font), and what every problem code and crash cause means.",
        schema({})));
    tools.push_back(tool(
        "pad_list_values", "List live values",
        "The live values a screen can show as {{key}}, with their current value, label and unit "
        "(CPU, GPU, network, weather, media, AI usage, timers, ...). Optional filter by prefix.",
        schema(props(
            {{"prefix",
              prop("string", "Only keys starting with this, e.g. 'cpu.' or 'weather.'.")}}))));
    tools.push_back(tool(
        "pad_check_screen", "Check a screen",
        "Check a screen's JSON against the pad's limits before saving it: returns every problem "
        "(error, warning, tip) with what happens on the pad and how to fix it. Fix all errors "
        "before pad_save_screen.",
        schema(props({{"screen", prop("object", "The screen JSON (see pad_screen_guide).")}}),
               {"screen"})));
    tools.push_back(tool(
        "pad_save_screen", "Save and show a screen",
        "Save a screen (new, or replace the one with the same id), check it, and show it on the "
        "pad unless show is false. Returns the id, the problems found, and whether the pad shows "
        "it a few seconds later.",
        schema(props({{"screen", prop("object", "The screen JSON (see pad_screen_guide).")},
                      {"show", prop("boolean", "Show it on the pad now (default true).")}}),
               {"screen"})));
    tools.push_back(tool(
        "pad_health", "Pad health and crash reports",
        "Whether the pad is connected and what it shows, whether pictures are on (and why not), "
        "how often it dropped in the last hour, and recent crash reports with their likely cause "
        "and fix. Use it when a screen doesn't show or the pad restarted.",
        schema({})));
    return json::Value(std::move(tools));
  }();
  return list;
}

std::string argStr(const json::Object& args, std::string_view key) {
  const json::Value* v = findArg(args, key);
  if (v == nullptr) return "";
  // Integers are checked before other numbers so that 3 prints without a decimal point. 1e21 is
  // not taken as an int and prints in plain form with all its digits.
  if (v->IsString()) return std::string(base::TrimSpace(v->AsString()));
  if (v->IsInt()) return std::to_string(v->AsInt());
  if (v->IsNumber()) return base::FormatFloatPlain(v->AsDouble());
  if (v->IsBool()) return v->AsBool() ? "true" : "false";
  // Null, arrays and objects give empty text, which callers treat like a missing argument.
  return "";
}

base::Result<json::Value> screenArg(const json::Object& args) {
  const json::Value* v = findArg(args, "screen");
  // An object is used as it is. A string is parsed as JSON, so a screen sent encoded as text also
  // works.
  if (v != nullptr && v->IsObject()) return *v;
  if (v != nullptr && v->IsString()) {
    auto parsed = json::ParseOutside(v->AsString());
    if (!parsed) return base::Fail("screen isn't valid JSON: " + parsed.error().What());
    if (!parsed->IsObject()) {
      // The message wording matches that of the parse failure above, so callers see one "isn't
      // valid JSON" prefix for both cases.
      return base::Fail("screen isn't valid JSON: json: cannot unmarshal " +
                        std::string(json::KindName(*parsed)) + " into an object");
    }
    return *parsed;
  }
  return base::Fail("screen is required: the screen JSON object (see pad_screen_guide)");
}

std::string problemsText(std::string_view answer) {
  std::string summary;
  json::Array problems;
  // An answer that is not an object, or a summary that is not a string (f.ok() fails), leaves
  // summary empty. A problems member that is not an array counts as none.
  if (auto v = json::ParseOutside(answer); v && v->IsObject()) {
    json::Fields f(*v);
    std::string s;
    f.Get("summary", s);
    if (f.ok()) summary = s;
    if (const json::Value* p = v->AsObject().Find("problems"); p != nullptr && p->IsArray())
      problems = p->AsArray();
  }
  std::string out;
  if (!summary.empty()) out += summary + "\n";
  for (const auto& p : problems) {
    std::string level, code, message, fix;
    int64_t widget = 0;
    // A problem that is not an object still prints a line, with empty fields and widget 0.
    if (p.IsObject()) {
      json::Fields f(p);
      f.Get("level", level)
          .Get("code", code)
          .Get("widget", widget)
          .Get("message", message)
          .Get("fix", fix);
    }
    out += fmt::format("- {} [{}]", base::UpperText(level), code);
    // A negative widget leaves out the widget part, e.g. "- TIP [T]: m".
    if (widget >= 0) out += fmt::format(" widget {}", widget);
    out += fmt::format(": {}\n  Fix: {}\n", message, fix);
  }
  // The fallback appears only when there is neither a summary nor any problem.
  if (problems.empty() && summary.empty()) out += "No problems found.\n";
  return out;
}

std::string healthLine(client& c, const std::string& name) {
  // Makes one health request; a failed request yields a single sentence with the error. Fields of
  // the wrong type keep their defaults, so an unreadable answer reads as not connected.
  auto body = c.call("GET", "/api/pad/health");
  if (!body) return "Couldn't ask Studio how the pad is: " + body.error().What();
  bool connected = false;
  std::string showing, preparing, lastError;
  std::vector<std::string> advice;
  struct Incident {
    double at = 0;
    std::string cause, summary, fix;
  };
  std::vector<Incident> incidents;
  if (auto v = json::ParseOutside(*body); v && v->IsObject()) {
    const json::Object& o = v->AsObject();
    auto text = [&](std::string_view k) {
      const json::Value* x = o.Find(k);
      return x != nullptr && x->IsString() ? x->AsString() : std::string();
    };
    if (const json::Value* x = o.Find("connected"); x != nullptr && x->IsBool())
      connected = x->AsBool();
    showing = text("showing");
    preparing = text("preparing");
    lastError = text("lastError");
    if (const json::Value* a = o.Find("advice"); a != nullptr && a->IsArray())
      for (const auto& s : a->AsArray())
        if (s.IsString()) advice.push_back(s.AsString());
    if (const json::Value* a = o.Find("incidents"); a != nullptr && a->IsArray()) {
      for (const auto& i : a->AsArray()) {
        Incident in;
        if (i.IsObject()) {
          json::Fields f(i);
          f.Get("at", in.at).Get("cause", in.cause).Get("summary", in.summary).Get("fix", in.fix);
        }
        incidents.push_back(in);
      }
    }
  }
  std::vector<std::string> parts;
  // Exactly one of these four sentences comes first: not connected beats preparing, and preparing
  // beats the showing check.
  if (!connected) {
    parts.push_back("The pad isn't connected, so it can't show it yet.");
  } else if (!preparing.empty()) {
    parts.push_back("Studio is still copying the pictures to the pad (" + preparing +
                    "); it shows when that's done.");
  } else if (showing == name) {
    parts.push_back("The pad shows it now.");
  } else {
    parts.push_back("The pad shows " + base::Quote(showing) + ", not this screen.");
  }
  if (!lastError.empty()) parts.push_back("Last error: " + lastError);
  if (!incidents.empty()) {
    const Incident& last = incidents.back();
    double now = std::chrono::duration<double>(c.clock().Now().time_since_epoch()).count();
    // Only the last incident in the list is checked. It is reported when its at time, in seconds
    // since the epoch, is less than 120 s before the client clock's current time.
    if (now - last.at < 120) {
      parts.push_back(fmt::format("The pad just restarted ({}): {} Fix: {}", last.cause,
                                  last.summary, last.fix));
    }
  }
  // Advice strings follow last, each as its own sentence, all joined with single spaces.
  for (auto& a : advice) parts.push_back(a);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string valueList(std::string_view answer, const std::string& prefix) {
  std::string lines;
  int count = 0;
  auto v = json::ParseOutside(answer);
  // When PastValueBound holds for the parse error, the answer is reported as too many values
  // instead of being treated as an empty list.
  if (!v && json::PastValueBound(v.error()))
    return "The values are too many to list: " + v.error().What() + ".";
  if (v && v->IsArray()) {
    for (const auto& row : v->AsArray()) {
      if (!row.IsObject()) continue;
      const json::Object& o = row.AsObject();
      auto text = [&](std::string_view k) {
        const json::Value* x = o.Find(k);
        return x != nullptr && x->IsString() ? x->AsString() : std::string();
      };
      std::string key = text("key");
      // Comparing over the prefix length is a case-sensitive prefix test. An empty prefix matches
      // every key; a missing or non-string key is empty and matches only an empty prefix.
      if (key.compare(0, prefix.size(), prefix) != 0) continue;
      const json::Value* val = o.Find("value");
      std::string vt = val != nullptr ? valueText(*val) : "<nil>";
      // A value over 60 bytes is cut to at most 57 bytes on a character boundary and gets "...".
      // This happens before line feeds become " / ".
      if (vt.size() > 60) vt = std::string(base::CutUTF8(vt, 57)) + "...";
      std::string shown;
      for (char ch : vt) {
        if (ch == '\n') {
          shown += " / ";
        } else {
          shown += ch;
        }
      }
      lines += key + " = " + shown;
      std::string label = text("label"), unit = text("unit");
      if (!label.empty() || !unit.empty()) {
        // Label and unit are joined and trimmed, e.g. "(Big B)", or "(%)" when only the unit is
        // set.
        lines += "  (" + std::string(base::TrimSpace(label + " " + unit)) + ")";
      }
      lines += '\n';
      ++count;
    }
  }
  if (count > 0) {
    // The doubled braces are fmt escapes that print the literal {{key}}.
    return fmt::format(
        "{} values (use them as {{{{key}}}}; your own: custom.<name>, set with pad_set_value):\n{}",
        count, lines);
  }
  if (prefix.empty()) return "No values.";
  // The sentence's own period follows the prefix, so "cpu." ends in two dots.
  return "No values starting " + prefix + ".";
}

base::Result<std::string> callTool(client& c, const std::string& name, const json::Object& args) {
  // Called before dispatch for every name, including unknown ones; its result is not used here.
  ensureRunning(c);
  auto passBody = [&](std::string_view method, std::string_view path) -> base::Result<std::string> {
    return c.call(method, path);
  };
  // These three tools return the answer body unchanged.
  if (name == "pad_status") return passBody("GET", "/api/mcp/status");
  if (name == "pad_health") return passBody("GET", "/api/pad/health");
  if (name == "pad_screen_guide") return passBody("GET", "/api/guide");
  if (name == "pad_show_message") {
    std::string text = argStr(args, "text");
    if (text.empty()) return base::Fail("text is required");
    // seconds defaults to 8 when missing or not a positive number. app and flash are fixed values.
    json::Value body = json::Map({{"app", "Claude"},
                                  {"title", argStr(args, "title")},
                                  {"body", text},
                                  {"seconds", numberValue(numArg(args, "seconds", 8))},
                                  {"color", argStr(args, "color")},
                                  {"icon", argStr(args, "icon")},
                                  {"flash", true}});
    if (auto r = c.call("POST", "/api/card", body); !r) return base::Fail(r.error());
    return std::string("Shown on the pad.");
  }
  if (name == "pad_set_status") {
    // state is not checked against the listed choices; an empty or unlisted state is sent as
    // given.
    json::Value body = json::Map({{"agent", "Claude"},
                                  {"state", argStr(args, "state")},
                                  {"detail", argStr(args, "detail")},
                                  {"project", argStr(args, "project")}});
    if (auto r = c.call("POST", "/api/ai/status", body); !r) return base::Fail(r.error());
    return std::string("Status updated on the pad.");
  }
  if (name == "pad_key_lights") {
    json::Value body = json::Map({{"effect", argStr(args, "effect")},
                                  {"color", argStr(args, "color")},
                                  {"seconds", numberValue(numArg(args, "seconds", 10))}});
    if (auto r = c.call("POST", "/api/leds", body); !r) return base::Fail(r.error());
    return std::string("Done.");
  }
  if (name == "pad_show_screen") {
    json::Value body = json::Map({{"name", argStr(args, "name")}});
    if (auto r = c.call("POST", "/api/rotation/show", body); !r) return base::Fail(r.error());
    return std::string("Switched.");
  }
  if (name == "pad_set_value") {
    std::string key = argStr(args, "key");
    if (key.empty()) return base::Fail("key is required");
    json::Object body;
    // The key, as given, becomes the JSON member name. Only the reply text adds custom. when it is
    // missing: deploy reports "Set custom.deploy.".
    body.Set(key, argStr(args, "value"));
    if (auto r = c.call("POST", "/api/values", json::Value(std::move(body))); !r)
      return base::Fail(r.error());
    std::string shown = key.rfind("custom.", 0) == 0 ? key.substr(7) : key;
    return "Set custom." + shown + ".";
  }
  if (name == "pad_list_screens") {
    auto r = c.call("GET", "/api/rotation");
    if (!r) return base::Fail(r.error());
    std::string names;
    if (auto v = json::ParseOutside(*r); v && v->IsObject()) {
      if (const json::Value* s = v->AsObject().Find("screens"); s != nullptr && s->IsArray()) {
        bool first = true;
        for (const auto& e : s->AsArray()) {
          std::string n;
          if (e.IsObject())
            if (const json::Value* x = e.AsObject().Find("name"); x != nullptr && x->IsString())
              n = x->AsString();
          // An entry without a string name still takes a slot, leaving an empty name between
          // commas.
          if (!first) names += ", ";
          names += n;
          first = false;
        }
      }
    }
    // An unreadable answer gives "Screens: " with nothing after it.
    return "Screens: " + names;
  }
  if (name == "pad_list_values") {
    auto r = c.call("GET", "/api/values");
    if (!r) return base::Fail(r.error());
    return valueList(*r, argStr(args, "prefix"));
  }
  if (name == "pad_check_screen") {
    auto screen = screenArg(args);
    if (!screen) return base::Fail(screen.error());
    auto r = c.call("POST", "/api/scenes/check", *screen);
    if (!r) return base::Fail(r.error());
    return problemsText(*r);
  }
  if (name == "pad_save_screen") {
    auto screen = screenArg(args);
    if (!screen) return base::Fail(screen.error());
    auto r = c.call("POST", "/api/scenes", *screen);
    if (!r) return base::Fail(r.error());
    std::string id, sname;
    json::Value problems = json::Array{};
    if (auto v = json::ParseOutside(*r); v && v->IsObject()) {
      const json::Object& o = v->AsObject();
      if (const json::Value* x = o.Find("id"); x != nullptr && x->IsString()) id = x->AsString();
      if (const json::Value* x = o.Find("name"); x != nullptr && x->IsString())
        sname = x->AsString();
      // Any non-null problems value is wrapped and re-encoded so problemsText can read it. The
      // answer's summary is not passed on, and null problems give "No problems found.".
      if (const json::Value* x = o.Find("problems"); x != nullptr && !x->IsNull()) problems = *x;
    }
    std::string out = fmt::format("Saved {} (id {}).\n", base::Quote(sname), id);
    out += problemsText(json::Encode(json::Map({{"problems", problems}})));
    const json::Value* show = findArg(args, "show");
    // Only a boolean false skips showing; any other value, or none, shows the screen.
    if (show != nullptr && show->IsBool() && !show->AsBool()) return out;
    // The id is escaped so that slashes and spaces stay inside one path segment, and again=1 is
    // sent with every activate.
    auto act = c.call("POST", "/api/scenes/" + pathEscape(id) + "/activate?again=1",
                      json::Value(json::Object()));
    if (!act) return out + "\nCouldn't show it: " + act.error().What();
    base::Context ctx;
    // Waits saveShowWait on the client's clock with a fresh Context, then asks for health under
    // the saved name.
    c.clock().Sleep(ctx, saveShowWait);
    return out + "\n" + healthLine(c, sname);
  }
  // Unknown names fail with the quoted name, after ensureRunning has already been called.
  return base::Fail("unknown tool " + base::Quote(name));
}

}  // namespace vantorel::bridge
