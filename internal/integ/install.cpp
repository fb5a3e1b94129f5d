#include "integ/install.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <span>

#include "base/file.h"
#include "base/json.h"
#include "base/json_outside.h"
#include "base/text.h"

namespace vantorel::integ {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// One change at a time: the start-up refresh and an install from the API must not lose each
// other's edits.
std::recursive_mutex installMu;

const char* const kEvents[7] = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                "PostToolUse",  "Notification",     "Stop",
                                "SessionEnd"};

std::string home() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "";
}

std::string dirOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A settings file as read: its object and the text it came from (for number literals).
struct Doc {
  json::Object obj;
  std::string src;
};

base::Result<Doc> readJSONFile(const std::string& path) {
  Doc d;
  auto bytes = base::ReadFile(path, 64u << 20);
  if (!bytes) {
    if (bytes.error().Is(base::ErrorKind::NotFound)) return d;
    return base::Fail(bytes.error());
  }
  if (base::TrimSpace(*bytes).empty()) return d;
  auto v = json::ParseOutside(*bytes);
  if (!v || !(v->IsObject() || v->IsNull())) {
    std::string why =
        v ? "json: cannot unmarshal " + std::string(json::KindName(*v)) + " into an object"
          : v.error().What();
    return base::Fail(fmt::format("{} is not valid JSON, so Studio left it alone: {}", path, why));
  }
  if (v->IsObject()) d.obj = std::move(v->AsObject());
  d.src = std::move(*bytes);
  return d;
}

// The literal a parsed number was written with, when src still holds it at the value's offset.
std::string numberLiteral(const json::Value& v, std::string_view src) {
  std::string fallback = json::NumberText(v);
  size_t at = v.Offset();
  if (at == 0 || at >= src.size()) return fallback;
  size_t end = at;
  while (end < src.size() &&
         std::string_view("+-0123456789.eE").find(src[end]) != std::string_view::npos)
    ++end;
  std::string lit(src.substr(at, end - at));
  if (lit.empty()) return fallback;
  char* stop = nullptr;
  errno = 0;
  double d = std::strtod(lit.c_str(), &stop);
  if (stop != lit.c_str() + lit.size()) return fallback;
  if (d != v.AsDouble() && !(errno == ERANGE)) return fallback;
  return lit;
}

// Two-space indent, members sorted by name, <>& escaped, numbers as they were read.
void encode(std::string& out, const json::Value& v, std::string_view src, int depth) {
  auto nl = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case json::Type::Null:
      out += "null";
      break;
    case json::Type::Bool:
      out += v.AsBool() ? "true" : "false";
      break;
    case json::Type::Int:
    case json::Type::Double:
      out += numberLiteral(v, src);
      break;
    case json::Type::String:
      json::EncodeString(out, v.AsString(), true);
      break;
    case json::Type::Array: {
      const auto& a = v.AsArray();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ',';
        nl(depth + 1);
        encode(out, a[i], src, depth + 1);
      }
      nl(depth);
      out += ']';
      break;
    }
    case json::Type::Object: {
      std::vector<const json::Member*> ms;
      for (const auto& m : v.AsObject()) ms.push_back(&m);
      if (ms.empty()) {
        out += "{}";
        break;
      }
      std::stable_sort(ms.begin(), ms.end(), [](const json::Member* a, const json::Member* b) {
        return a->key < b->key;
      });
      out += '{';
      for (size_t i = 0; i < ms.size(); ++i) {
        if (i > 0) out += ',';
        nl(depth + 1);
        json::EncodeString(out, ms[i]->key, true);
        out += ": ";
        encode(out, ms[i]->value, src, depth + 1);
      }
      nl(depth);
      out += '}';
      break;
    }
  }
}

std::string encodeDoc(const json::Value& v, std::string_view src) {
  std::string out;
  encode(out, v, src, 0);
  return out;
}

std::string backupStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A symlinked settings file is rewritten at its target, so the link stays.
std::string realTarget(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return path;
  if (target.is_relative()) target = fs::path(dirOf(path)) / target;
  fs::path resolved = fs::weakly_canonical(target, ec);
  return ec ? target.lexically_normal().string() : resolved.string();
}

base::Result<std::string> writeJSONFile(const std::string& path, const json::Object& obj,
                                        std::string_view src) {
  std::string target = realTarget(path);
  if (auto st = base::MakeDirs(dirOf(target), 0755); !st) return base::Fail(st.error());
  std::string backup;
  if (auto old = base::ReadFile(target, 64u << 20)) {
    // Never replace an older backup: a second rewrite in the same second gets a counter.
    std::string stem = target + ".vantorel-backup-" + backupStamp();
    auto made = base::WriteNewFile(
        [&](int i) { return i == 0 ? stem : stem + "-" + std::to_string(i + 1); }, *old, 0600);
    if (!made) return base::Fail(made.error());
    backup = *made;
  }
  if (auto st = base::WriteFileAtomic(target, encodeDoc(json::Value(obj), src), 0600); !st)
    return base::Fail(st.error());
  return backup;
}

bool isOurExePath(std::string cmd) {
  cmd = std::string(base::TrimSpace(cmd));
  if (cmd.size() >= 2 && cmd.front() == '"' && cmd.back() == '"')
    cmd = cmd.substr(1, cmd.size() - 2);
  size_t slash = cmd.find_last_of("/\\");
  std::string name = base::ToLowerASCII(slash == std::string::npos ? cmd : cmd.substr(slash + 1));
  return name == "vantorelstudio.exe" || name == "vantorelstudio" || name == "vantorel-studio" ||
         name == "vantorel-studio.exe";
}

bool isOurHook(const json::Value& e) {
  if (!e.IsObject()) return false;
  const json::Value* c = e.AsObject().Find("command");
  if (c == nullptr || !c->IsString()) return false;
  const std::string& cmd = c->AsString();
  if (cmd.find("--hook claude-code") != std::string::npos) return true;
  std::string lower = base::ToLowerASCII(cmd);
  bool named = lower.find("vantorelstudio") != std::string::npos || isOurExePath(cmd);
  if (!named) return false;
  const json::Value* a = e.AsObject().Find("args");
  return a != nullptr && a->IsArray() && !a->AsArray().empty() && a->AsArray()[0].IsString() &&
         a->AsArray()[0].AsString() == "--hook";
}

// Only our own form counts: a path to our program followed by " --statusline claude-code".
// Another tool's status line that merely mentions --statusline is the user's and is saved.
bool isOurStatusLine(const json::Value* sl) {
  if (sl == nullptr || !sl->IsObject()) return false;
  const json::Value* c = sl->AsObject().Find("command");
  if (c == nullptr || !c->IsString()) return false;
  constexpr std::string_view tail = " --statusline claude-code";
  std::string_view cmd = c->AsString();
  if (cmd.size() <= tail.size() || cmd.substr(cmd.size() - tail.size()) != tail) return false;
  return isOurExePath(std::string(cmd.substr(0, cmd.size() - tail.size())));
}

json::Value hookGroup(const std::string& event, const std::string& exe) {
  json::Value entry = json::Map({{"type", "command"},
                                 {"command", exe},
                                 {"args", json::Strings({"--hook", "claude-code"})},
                                 {"async", true},
                                 {"timeout", 10}});
  if (event == "PreToolUse" || event == "PostToolUse") {
    return json::Map({{"matcher", "*"}, {"hooks", json::Array{entry}}});
  }
  return json::Map({{"hooks", json::Array{entry}}});
}

json::Array stripOurHooks(const json::Array& groups) {
  json::Array out;
  for (const auto& g : groups) {
    if (!g.IsObject()) {
      out.push_back(g);
      continue;
    }
    const json::Value* hs = g.AsObject().Find("hooks");
    if (hs == nullptr || !hs->IsArray() || hs->AsArray().empty()) {
      out.push_back(g);  // nothing of ours in it: left exactly as it was
      continue;
    }
    json::Array kept;
    for (const auto& e : hs->AsArray())
      if (!isOurHook(e)) kept.push_back(e);
    if (kept.empty()) continue;
    json::Value copy = g;
    copy.AsObject().Set("hooks", json::Value(std::move(kept)));
    out.push_back(std::move(copy));
  }
  return out;
}

json::Value statusLineEntry(const std::string& exe) {
  return json::Map({{"type", "command"}, {"command", StatusLineCommand(exe)}, {"padding", 0}});
}

base::Status setStatusLine(json::Object& settings, const std::string& src, const std::string& exe,
                           bool remove) {
  const json::Value* cur = settings.Find("statusLine");
  if (!remove) {
    if (cur != nullptr && !cur->IsNull() && !isOurStatusLine(cur)) {
      std::string dir = dirOf(ClaudeSettingsPath());
      if (auto st = base::MakeDirs(dir, 0755); !st) return st;
      std::string bytes = encodeDoc(*cur, src);
      if (auto st = base::WriteFileAtomic(statusLineBackup(), bytes, 0600); !st) return st;
    }
    settings.Set("statusLine", statusLineEntry(exe));
    return base::Ok();
  }
  if (!isOurStatusLine(cur)) return base::Ok();
  settings.Erase("statusLine");
  if (auto saved = base::ReadFile(statusLineBackup(), 16u << 20)) {
    if (auto v = json::Parse(*saved); v && !v->IsNull()) {
      // Numbers of the saved line are written in their plain form: their text lives in the
      // saved file, not in the settings.
      json::Value plain = *v;
      settings.Set("statusLine", std::move(plain));
    }
    std::error_code ec;
    fs::remove(statusLineBackup(), ec);
  }
  return base::Ok();
}

// The first of our hook entries under the given events, in their order; null when there is none.
const json::Value* findOurHook(const json::Object& settings, std::span<const char* const> events) {
  const json::Value* hooks = settings.Find("hooks");
  if (hooks == nullptr || !hooks->IsObject()) return nullptr;
  for (const char* ev : events) {
    const json::Value* groups = hooks->AsObject().Find(ev);
    if (groups == nullptr || !groups->IsArray()) continue;
    for (const auto& g : groups->AsArray()) {
      if (!g.IsObject()) continue;
      const json::Value* hs = g.AsObject().Find("hooks");
      if (hs == nullptr || !hs->IsArray()) continue;
      for (const auto& e : hs->AsArray())
        if (isOurHook(e)) return &e;
    }
  }
  return nullptr;
}

std::string ourHookCommand(const json::Object& settings) {
  const json::Value* e = findOurHook(settings, kEvents);
  if (e == nullptr) return "";
  const json::Value* c = e->AsObject().Find("command");
  return c != nullptr && c->IsString() ? c->AsString() : "";
}

bool hasOurHook(const json::Object& settings) { return findOurHook(settings, kEvents) != nullptr; }

std::string cleanPath(std::string p) {
  if (p.empty()) return ".";
  std::replace(p.begin(), p.end(), '\\', '/');
  return fs::path(p).lexically_normal().string();
}

}  // namespace

std::string ClaudeSettingsPath() { return home() + "/.claude/settings.json"; }

std::string ClaudeDesktopConfigPath() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  std::string base = (x != nullptr && *x != '\0') ? x : home() + "/.config";
  return base + "/Claude/claude_desktop_config.json";
}

std::string statusLineBackup() {
  return dirOf(ClaudeSettingsPath()) + "/statusline.before-vantorel.json";
}

std::string StatusLineCommand(const std::string& exe) {
  std::string p = shortPath(exe);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.find(' ') != std::string::npos) p = "\"" + p + "\"";
  return p + " --statusline claude-code";
}

bool samePath(std::string a, std::string b) {
  auto unquote = [](std::string s) {
    while (!s.empty() && s.front() == '"') s.erase(0, 1);
    while (!s.empty() && s.back() == '"') s.pop_back();
    return s;
  };
  std::string ca = cleanPath(unquote(a)), cb = cleanPath(unquote(b));
  while (ca.size() > 1 && ca.back() == '/') ca.pop_back();
  while (cb.size() > 1 && cb.back() == '/') cb.pop_back();
  return ca == cb;  // Linux paths differ by letter case
}

base::Result<std::string> InstallClaudeHooks(const std::string& exe, bool remove) {
  std::lock_guard lock(installMu);
  if (exe.empty()) return base::Fail("could not find VantorelStudio.exe");
  auto doc = readJSONFile(ClaudeSettingsPath());
  if (!doc) return base::Fail(doc.error());
  json::Object& s = doc->obj;
  json::Object hooks;
  if (const json::Value* h = s.Find("hooks"); h != nullptr && h->IsObject()) hooks = h->AsObject();
  for (const char* ev : kEvents) {
    json::Array groups;
    if (const json::Value* g = hooks.Find(ev); g != nullptr && g->IsArray()) groups = g->AsArray();
    groups = stripOurHooks(groups);
    if (!remove) groups.push_back(hookGroup(ev, exe));
    if (groups.empty()) {
      hooks.Erase(ev);
    } else {
      hooks.Set(ev, json::Value(std::move(groups)));
    }
  }
  if (hooks.empty()) {
    s.Erase("hooks");
  } else {
    s.Set("hooks", json::Value(std::move(hooks)));
  }
  if (auto st = setStatusLine(s, doc->src, exe, remove); !st) return base::Fail(st.error());
  return writeJSONFile(ClaudeSettingsPath(), s, doc->src);
}

base::Result<std::string> InstallClaudeStatusLine(const std::string& exe, bool remove) {
  std::lock_guard lock(installMu);
  auto doc = readJSONFile(ClaudeSettingsPath());
  if (!doc) return base::Fail(doc.error());
  json::Object& s = doc->obj;
  const json::Value* cur = s.Find("statusLine");
  if (remove && (cur == nullptr || cur->IsNull() || !isOurStatusLine(cur))) return std::string();
  if (!remove && exe.empty()) return base::Fail("could not find VantorelStudio.exe");
  if (auto st = setStatusLine(s, doc->src, exe, remove); !st) return base::Fail(st.error());
  return writeJSONFile(ClaudeSettingsPath(), s, doc->src);
}

base::Result<std::string> InstallClaudeDesktop(const std::string& exe, bool remove) {
  std::lock_guard lock(installMu);
  if (!remove && exe.empty()) return base::Fail("could not find VantorelStudio.exe");
  auto doc = readJSONFile(ClaudeDesktopConfigPath());
  if (!doc) return base::Fail(doc.error());
  json::Object servers;
  if (const json::Value* m = doc->obj.Find("mcpServers"); m != nullptr && m->IsObject())
    servers = m->AsObject();
  if (remove) {
    servers.Erase("vantorel");
  } else {
    servers.Set("vantorel", json::Map({{"command", exe}, {"args", json::Strings({"--mcp"})}}));
  }
  doc->obj.Set("mcpServers", json::Value(std::move(servers)));
  return writeJSONFile(ClaudeDesktopConfigPath(), doc->obj, doc->src);
}

RefreshResult RefreshClaude(const std::string& exe) {
  std::lock_guard lock(installMu);
  RefreshResult r;
  if (exe.empty()) return r;
  auto doc = readJSONFile(ClaudeSettingsPath());
  if (!doc) {
    r.status = base::Fail(doc.error());
    return r;
  }
  if (hasOurHook(doc->obj)) {
    std::string cmd = ourHookCommand(doc->obj);
    const json::Value* sl = doc->obj.Find("statusLine");
    bool slOurs = isOurStatusLine(sl);
    std::string slCmd;
    if (slOurs) slCmd = sl->AsObject().Find("command")->AsString();
    bool moved = !samePath(cmd, exe);
    if (moved || !slOurs || slCmd != StatusLineCommand(exe)) {
      if (auto b = InstallClaudeHooks(exe, false); !b) {
        r.status = base::Fail(b.error());
        return r;
      }
      if (moved) r.messages.push_back("Claude Code hooks now run " + exe);
      if (!slOurs) r.messages.push_back("Claude Code status line on (usage limits)");
    }
  }
  if (auto d = readJSONFile(ClaudeDesktopConfigPath())) {
    const json::Value* m = d->obj.Find("mcpServers");
    const json::Value* entry =
        m != nullptr && m->IsObject() ? m->AsObject().Find("vantorel") : nullptr;
    if (entry != nullptr && entry->IsObject()) {
      const json::Value* c = entry->AsObject().Find("command");
      std::string cmd = c != nullptr && c->IsString() ? c->AsString() : "";
      if (!samePath(cmd, exe)) {
        if (auto b = InstallClaudeDesktop(exe, false); !b) {
          r.status = base::Fail(b.error());
          return r;
        }
        r.messages.push_back("Claude app pad tools now run " + exe);
      }
    }
  }
  return r;
}

bool ClaudeHooksInstalled() {
  auto doc = readJSONFile(ClaudeSettingsPath());
  if (!doc) return false;
  static const char* const kStop[] = {"Stop"};
  return findOurHook(doc->obj, kStop) != nullptr;
}

std::string ClaudeStatusLineState() {
  auto doc = readJSONFile(ClaudeSettingsPath());
  if (!doc) return "none";
  const json::Value* sl = doc->obj.Find("statusLine");
  if (sl == nullptr || sl->IsNull()) return "none";
  return isOurStatusLine(sl) ? "ours" : "theirs";
}

std::string PreviousStatusLine() {
  auto bytes = base::ReadFile(statusLineBackup(), 16u << 20);
  if (!bytes) return "";
  auto v = json::Parse(*bytes);
  if (!v || !v->IsObject()) return "";
  const json::Value* t = v->AsObject().Find("type");
  if (t != nullptr && !(t->IsString() && (t->AsString().empty() || t->AsString() == "command")))
    return "";
  const json::Value* c = v->AsObject().Find("command");
  if (c == nullptr || !c->IsString()) return "";
  return std::string(base::TrimSpace(c->AsString()));
}

bool ClaudeDesktopInstalled() {
  auto doc = readJSONFile(ClaudeDesktopConfigPath());
  if (!doc) return false;
  const json::Value* m = doc->obj.Find("mcpServers");
  return m != nullptr && m->IsObject() && m->AsObject().Find("vantorel") != nullptr;
}

}  // namespace vantorel::integ
