// The desktop shell on Linux: zenity boxes, flock, xdg-open, XDG autostart and X11.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "winui/winui.h"

// Last: X11 defines names (Status, Bool) that clash with ours.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#undef Status
#undef Bool
#undef None

extern char** environ;

namespace vantorel::winui {
namespace {

bool hasDisplay() {
  return !base::Getenv("DISPLAY").empty() || !base::Getenv("WAYLAND_DISPLAY").empty();
}

// The full path of a program on PATH; empty when there is none.
std::string onPath(const std::string& name) {
  std::string path = base::Getenv("PATH");
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
    at = end + 1;
  }
  return "";
}

// Starts a program by argument vector; its standard input is /dev/null, and it gets no other
// descriptor of ours.
base::Result<pid_t> spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The children start with the default signal mask, whatever this process blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(fmt::format("start {}: {}", argv[0], std::strerror(rc)));
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::mutex windowMu;  // serialises OpenWindow; guards children
std::vector<pid_t> children;

// Collects browsers that have ended.
void reapLocked() {
  std::erase_if(children, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
}

std::mutex displayMu;  // guards display
Display* display = nullptr;
bool displayTried = false;

Display* openDisplay() {
  if (!displayTried) {
    displayTried = true;
    if (!base::Getenv("DISPLAY").empty()) display = XOpenDisplay(nullptr);
  }
  return display;
}

// A text as a JavaScript string literal safe inside a script element.
std::string jsString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void MessageBox(const std::string& title, const std::string& text, bool isError) {
  std::string zenity = hasDisplay() ? onPath("zenity") : "";
  if (!zenity.empty()) {
    auto pid = spawn(
        {zenity, isError ? "--error" : "--info", "--no-markup", "--title", title, "--text", text});
    if (pid) {
      waitChild(*pid);
      return;
    }
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  base::Logf("{}: {}", title, text);
}

std::string RuntimeDir() {
  std::string dir = base::Getenv("XDG_RUNTIME_DIR");
  if (!dir.empty()) return dir;
  dir = fmt::format("/tmp/vantorel-studio-{}", ::getuid());
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

bool SingleInstance() {
  static std::mutex mu;
  static int held = -1;
  std::lock_guard lk(mu);
  if (held >= 0) return true;
  std::string path = RuntimeDir() + "/VantorelStudio.SingleInstance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A lock that cannot be used does not keep the program from starting.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  held = fd;  // kept open until the process ends; the kernel frees the lock then
  return true;
}

void AllowForeground() {}

void Beep() {
  std::lock_guard lk(displayMu);
  if (Display* d = openDisplay()) {
    XBell(d, 0);
    XFlush(d);
  }
}

// The display is opened once, so the answer is asked once: callers may be request handlers.
bool IdleKnown() {
  std::lock_guard lk(displayMu);
  static std::optional<bool> known;
  if (!known) {
    Display* d = openDisplay();
    int event = 0, error = 0;
    known = d != nullptr && XScreenSaverQueryExtension(d, &event, &error);
  }
  return *known;
}

base::Duration IdleFor() {
  std::lock_guard lk(displayMu);
  Display* d = openDisplay();
  if (d == nullptr) return base::Duration::zero();
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(d, &event, &error)) return base::Duration::zero();
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return base::Duration::zero();
  base::Duration idle = base::Duration::zero();
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) {
    idle = std::chrono::milliseconds(info->idle);
  }
  XFree(info);
  return idle;
}

std::string ExePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

base::Status OpenPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::Fail("open: invalid path");
  auto pid = spawn({"xdg-open", path});
  if (!pid) return base::Fail(pid.error());
  int code = waitChild(*pid);
  if (code != 0) return base::Fail(fmt::format("xdg-open exited with code {}", code));
  return {};
}

base::Status OpenWindow(const std::string& url, const std::string& profile) {
  std::lock_guard lk(windowMu);
  reapLocked();
  // The address carries the token: it goes into a private page, never onto a command line,
  // which every local user can read.
  if (auto st = base::MakeDirs(profile, 0700); !st) return st;
  std::string page = profile + "/open.html";
  std::string html = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Vantorel Studio</title>"
      "<script>location.replace({});</script>"
      "<a href=\"{}\">Open Vantorel Studio</a>\n",
      jsString(url), base::EscapeMarkup(url));
  if (auto st = base::WriteFileAtomic(page, html, 0600); !st) return st;
  ::chmod(page.c_str(), 0600);
  const std::string target = "file://" + page;
  for (const char* browser : {"microsoft-edge", "google-chrome", "chromium"}) {
    std::string full = onPath(browser);
    if (full.empty()) continue;
    auto pid =
        spawn({full, "--app=" + target, "--user-data-dir=" + profile, "--window-size=1440,920",
               "--no-first-run", "--no-default-browser-check",
               "--disable-features=Translate,msEdgeSidebarV2,msHubApps", "--class=VantorelStudio"});
    if (!pid) return OpenPath(target);
    children.push_back(*pid);
    return {};
  }
  return OpenPath(target);
}

std::string AutostartPath() {
  std::string dir = base::Getenv("XDG_CONFIG_HOME");
  if (dir.empty()) dir = base::Getenv("HOME") + "/.config";
  return dir + "/autostart/vantorel-studio.desktop";
}

std::string AutostartEntry(const std::string& exe) {
  // Quoting inside the Exec key, then the escapes every string value takes.
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\" --background";
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return "[Desktop Entry]\nType=Application\nName=Vantorel Studio\nExec=" + value +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

base::Status SetAutostart(bool on) {
  const std::string path = AutostartPath();
  if (!on) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(fmt::format("remove {}: {}", path, std::strerror(errno)));
    }
    return {};
  }
  std::string exe = ExePath();
  if (exe.empty()) return base::Fail("autostart: own executable not found");
  if (auto st = base::MakeDirs(path.substr(0, path.rfind('/')), 0755); !st) return st;
  return base::WriteFileAtomic(path, AutostartEntry(exe), 0644);
}

}  // namespace vantorel::winui
