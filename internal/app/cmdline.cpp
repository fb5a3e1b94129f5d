/*
 * Parses the program's arguments in the style of Go's flag package. Each option, written with one
 * or two dashes, is looked up by name in kOptions. It takes its value after "=", or, for integer
 * and text options, from the next argument, and set writes it into Options. Parsing stops at the
 * first non-option or just after "--", and what is left goes to rest. Help and errors return at
 * once with the usage text and an exit code (0 or 2).
 */
#include "app/cmdline.h"

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "base/text.h"

namespace vantorel::app {
namespace {

enum class Kind { OnOff, Integer, Text };

struct optionDef {
  const char* name;
  Kind kind;
  const char* help;  // nullptr: the words differ by system (platformHelp)
};

const optionDef kOptions[] = {
    {"background", Kind::OnOff, "start in the tray without opening the window"},
    {"port", Kind::Integer, "local port for the UI/API (default from config, 47823)"},
    {"serial", Kind::Text, nullptr},
    {"drive", Kind::Text, nullptr},
    {"demo", Kind::OnOff, "feed a demo song into Now Playing (for trying the UI without music)"},
    {"data", Kind::Text, nullptr},
    {"no-window", Kind::OnOff, "never open the window (headless)"},
    {"hook", Kind::Text,
     "forward an agent hook event from stdin to the running Studio (e.g. --hook claude-code)"},
    {"mcp", Kind::OnOff, "run as an MCP server on stdin/stdout (for Claude Desktop / Claude Code)"},
    {"statusline", Kind::Text,
     "Claude Code status line: print a line and forward the data from stdin to the running Studio"},
};

// Only these spellings are accepted; anything else, such as "yes" or "maybe", gives nullopt and a
// parse error.
std::optional<bool> parseOnOff(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    return false;
  return std::nullopt;
}

// Only the value that fits the option's kind matters; the other two arguments are placeholders the
// caller fills with false, 0 or "".
void set(Options& o, const std::string& name, bool b, int64_t n, const std::string& s) {
  if (name == "background") o.background = b;
  if (name == "port") o.port = n;
  if (name == "serial") o.serial = s;
  if (name == "drive") o.drive = s;
  if (name == "demo") o.demo = b;
  if (name == "data") o.data = s;
  if (name == "no-window") o.noWindow = b;
  if (name == "hook") o.hook = s;
  if (name == "mcp") o.mcp = b;
  if (name == "statusline") o.statusline = s;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of vantorel-studio:\n";
  for (const auto& d : kOptions) {
    // The type word follows the name, as in "-port int" or "-data string"; on/off options get
    // none.
    const char* type = d.kind == Kind::Integer ? " int" : d.kind == Kind::Text ? " string" : "";
    const std::string_view help = d.help != nullptr ? d.help : platformHelp(d.name);
    out += fmt::format("  -{}{}\n    \t{}\n", d.name, type, help);
  }
  return out;
}

Parsed ParseArgs(const std::vector<std::string>& args) {
  Parsed r;
  // fail returns a copy of r with the message plus the usage text in err and exit code 2; out
  // stays empty.
  auto fail = [&](std::string line) {
    r.err = line + "\n" + Usage();
    r.exit = 2;
    return r;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is one character long, so it counts as a non-option and stays in rest.
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option, "-" included
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {
      ++i;  // "--" ends the options
      break;
    }
    std::string name = a.substr(dashes);
    // "---demo" leaves the name "-demo", and "-=x" leaves "=x"; both are rejected.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help is checked before the table lookup, so "--help --nope" prints help and exits 0 instead
    // of failing on -nope.
    if (name == "h" || name == "help") {
      r.out = Usage();
      r.exit = 0;
      return r;
    }
    const optionDef* def = nullptr;
    for (const auto& d : kOptions) {
      if (name == d.name) def = &d;
    }
    if (def == nullptr) return fail("flag provided but not defined: -" + name);
    // An on/off option reads a value only after "=": "--background false" turns it on and leaves
    // "false" as the first non-option.
    if (def->kind == Kind::OnOff) {
      bool on = true;
      if (value) {
        auto b = parseOnOff(*value);
        if (!b) return fail(fmt::format("invalid boolean value \"{}\" for -{}", *value, name));
        on = *b;
      }
      set(r.opt, name, on, 0, "");
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken even if it starts with a dash: "--serial --drive" sets serial
      // to "--drive".
      value = args[++i];
    }
    if (def->kind == Kind::Integer) {
      // A sign is accepted ("--port=-3" gives -3), but an empty value ("--port=") fails.
      auto n = base::ParseInt64(*value);
      if (!n) return fail(fmt::format("invalid value \"{}\" for flag -{}", *value, name));
      set(r.opt, name, false, *n, "");
    } else {
      set(r.opt, name, false, 0, *value);
    }
  }
  // i is the index of the first argument not used as an option, or args.size() if all were used.
  r.rest.assign(args.begin() + static_cast<long>(i), args.end());
  return r;
}

}  // namespace vantorel::app
