/*
 * Sorts desktop windows into the three AI app ids and feeds what a scan sees into the desk.
 * ExeName, claudeCodeMark and IsClaudeCodeWindow classify one window, AIFront picks its app id,
 * and SeeWindows folds a whole scan into an AppsSeen. AI::Apps and AI::AppNotice then update
 * sessions_, seen_ and the scan time under mu_. They pass time and replies to usage_ only after
 * releasing mu_, then publish.
 */
#include "integ/ai_apps.h"

#include <set>

#include "base/text.h"
#include "base/unicode_case.h"
#include "integ/ai.h"

namespace vantorel::integ {

using namespace std::chrono_literals;

const char* const aiApps[3] = {"claude", "chatgpt", "code"};

namespace {

// Program names as the window scan reports them: the Windows names and their Linux peers.
const std::set<std::string, std::less<>> terminalExes = {
    "windowsterminal.exe", "wt.exe", "openconsole.exe", "conhost.exe", "cmd.exe", "powershell.exe",
    "pwsh.exe", "bash.exe", "wezterm-gui.exe", "alacritty.exe", "mintty.exe", "tabby.exe",
    "hyper.exe", "warp.exe", "kitty.exe",
    // Linux
    "gnome-terminal-server", "konsole", "xterm", "kitty", "alacritty", "wezterm-gui", "tilix",
    "xfce4-terminal", "terminator", "foot", "kgx", "ptyxis", "tabby", "warp-terminal", "urxvt",
    "st", "lxterminal", "mate-terminal", "qterminal"};

const std::set<std::string, std::less<>> editorExes = {
    "code.exe", "code - insiders.exe", "cursor.exe", "windsurf.exe", "zed.exe",
    // Linux
    "code", "code-insiders", "codium", "cursor", "windsurf", "zed", "zeditor", "zed-editor"};

const std::set<std::string, std::less<>> browserExes = {
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "vivaldi.exe", "arc.exe",
    "zen.exe", "floorp.exe", "librewolf.exe", "thorium.exe",
    // Linux
    "chrome", "google-chrome", "chromium", "chromium-browser", "msedge", "microsoft-edge",
    "firefox", "firefox-esr", "firefox-bin", "brave", "brave-browser", "opera", "vivaldi-bin",
    "vivaldi", "zen", "zen-bin", "floorp", "librewolf", "thorium"};

// Exact matches only, so the program name must already be lower-cased, as every caller here does
// first.
bool isClaudeApp(std::string_view exe) { return exe == "claude.exe" || exe == "claude"; }
bool isChatGPTApp(std::string_view exe) { return exe == "chatgpt.exe" || exe == "chatgpt"; }

}  // namespace

std::string ExeName(std::string_view path) {
  // Both separators are searched, so Windows and Unix paths work alike; a name with neither is
  // kept whole. Only ASCII letters are lowered, so "Claude.exe" becomes "claude.exe".
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  return base::ToLowerASCII(path);
}

bool claudeCodeMark(std::string_view title) {
  // Only the first code point after trimming counts: a blank title or one whose first bytes do not
  // decode returns false, and a mark later in the title is ignored.
  std::string_view t = base::TrimSpace(title);
  if (t.empty()) return false;
  base::Rune r = base::DecodeRune(t, 0);
  if (!r.valid) return false;
  switch (r.cp) {
    case 0x2733:
    case 0x273B:
    case 0x273D:
    case 0x2736:
    case 0x2722:
      return true;
    default:
      return r.cp >= 0x2800 && r.cp <= 0x28FF;
  }
}

bool IsClaudeCodeWindow(std::string_view title, std::string_view exe) {
  std::string lower = base::LowerText(title);
  std::string prog = base::ToLowerASCII(exe);
  // Terminals accept a bare "claude" anywhere in the title. Editors need the phrase "claude code",
  // so an editor titled just "claude" is not matched. The desktop app itself needs the mark or
  // that phrase.
  if (terminalExes.count(prog) != 0) {
    return claudeCodeMark(title) || lower.find("claude") != std::string::npos;
  }
  if (editorExes.count(prog) != 0) return lower.find("claude code") != std::string::npos;
  if (isClaudeApp(prog)) {
    return claudeCodeMark(title) || lower.find("claude code") != std::string::npos;
  }
  return false;
}

std::string AIFront(const Window& w) {
  std::string prog = base::ToLowerASCII(w.Exe);
  // This check comes before the plain app checks, so an app window whose title starts with a mark
  // reports "code" instead of "claude".
  if (IsClaudeCodeWindow(w.Title, prog)) return "code";
  if (isClaudeApp(prog)) return "claude";
  if (isChatGPTApp(prog)) return "chatgpt";
  // Browsers and the applicationframehost.exe host are judged by title. "chatgpt" is tested first,
  // so a title naming both, such as "chatgpt vs claude", counts as chatgpt.
  if (browserExes.count(prog) != 0 || prog == "applicationframehost.exe") {
    std::string lower = base::LowerText(w.Title);
    if (lower.find("chatgpt") != std::string::npos) return "chatgpt";
    if (lower.find("claude") != std::string::npos) return "claude";
  }
  return "";
}

AppsSeen SeeWindows(const std::vector<Window>& windows, const Window& front, bool claudeRunning,
                    bool chatgptRunning) {
  AppsSeen s;
  s.Claude = claudeRunning;
  s.ChatGPT = chatgptRunning;
  // Each window, the front one included, can only set flags. The running flags passed in stay true
  // even when no window shows the app.
  auto see = [&](const Window& w) {
    std::string app = AIFront(w);
    if (app == "code") s.Code = true;
    if (app == "claude") s.Claude = true;
    if (app == "chatgpt") s.ChatGPT = true;
  };
  for (const auto& w : windows) see(w);
  // The front window is also counted when it is missing from the list.
  see(front);
  s.Front = AIFront(front);
  return s;
}

void AI::Apps(const AppsSeen& seen, WallTime now) {
  std::map<std::string, double> add;
  bool changed;
  {
    std::lock_guard lock(mu_);
    // step is the seconds since the previous scan. The first scan, a clock going backwards, or a
    // gap over 10 s counts 0. Scans at t and t+2 s add 2 s; a 15 s gap adds nothing.
    double step = 0;
    if (lastSeenSet_) {
      step = std::chrono::duration<double>(now - lastSeen_).count();
      if (step <= 0 || step > 10) step = 0;
    }
    lastSeen_ = now;
    lastSeenSet_ = true;
    // With more than 180 s of user idle, front-app time stops. A busy coding agent still adds
    // "code" time, and both writes share one map key, so it is never counted twice.
    bool away = idle_ && idle_() > 180s;
    if (step > 0) {
      if (!seen.Front.empty() && !away) add[seen.Front] = step;
      if (codeBusy()) add["code"] = step;
    }
    // Bringing an app to the front removes its "app:" reply session, since the user is now looking
    // at that reply.
    if (seen.Front == "claude" || seen.Front == "chatgpt") sessions_.erase("app:" + seen.Front);
    changed = !(seen == seen_);
    seen_ = seen;
  }
  // usage_ has its own lock and must not be taken under mu_, so time is added after the block
  // ends.
  if (!add.empty()) usage_.addTime(add, now);
  if (changed || !add.empty()) publish();
}

void AI::SetIdle(std::function<Duration()> idle) {
  std::lock_guard lock(mu_);
  idle_ = std::move(idle);
}

void AI::AppNotice(std::string_view app, std::string_view title, std::string_view body,
                   WallTime at) {
  std::string name;
  if (app == "claude") {
    name = "Claude";
  } else if (app == "chatgpt") {
    name = "ChatGPT";
  } else {
    return;
  }
  {
    std::lock_guard lock(mu_);
    // A reply from the app already in front is dropped; the user sees it there.
    if (seen_.Front == app) return;
    std::string t(base::TrimSpace(title)), b(base::TrimSpace(body));
    std::string text = b;
    // A title equal to the app name, ignoring case, adds nothing and the body alone is used.
    // "Title" with "body" gives "Title: body", and an empty body keeps just the title.
    if (!t.empty() && !base::EqualFold(t, name)) text = b.empty() ? t : t + ": " + b;
    std::string key = "app:" + std::string(app);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
      aiSession s;
      s.ID = key;
      s.Agent = name;
      it = sessions_.emplace(key, std::move(s)).first;
    }
    aiSession& s = it->second;
    s.Detail = oneLine(text.empty() ? "Reply ready" : text, 160);
    s.State = "Done";
    // The session takes the notice time for all three stamps with zero duration and tools, while
    // the log entry uses the desk clock instead.
    s.Updated = s.DoneAt = s.Started = at;
    s.Took = Duration(0);
    s.Tools = 0;
    s.Tool.clear();
    addLog(name, "", "reply", s.Detail, clock_.Now());
  }
  usage_.reply(std::string(app), at);
  publish();
}

}  // namespace vantorel::integ
