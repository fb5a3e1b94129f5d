// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "integ/winapps.h"

extern char** environ;

namespace vantorel::integ {
namespace {

// A private X server for the test, on the first free display number from one picked by the
// process id (other test runs may hold theirs).
class Xvfb {
 public:
  Xvfb() {
    int base = 100 + int(::getpid() % 700);
    for (int n = base; n < base + 20 && display_.empty(); ++n) {
      std::string name = ":" + std::to_string(n);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      const char* argv[] = {"Xvfb",    name.c_str(), "-nolisten",  "tcp",
                            "-screen", "0",          "640x480x24", nullptr};
      int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) return;
      // Waits for the server to come up or to give the number up.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        if (::Display* d = XOpenDisplay(name.c_str())) {
          XCloseDisplay(d);
          display_ = name;
          break;
        }
        int st;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::poll(nullptr, 0, 20);
      }
      if (display_.empty() && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
      }
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Desktop {
  ::Display* d;
  ::Window root;
  std::vector<unsigned long> clients;

  explicit Desktop(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    if (d) root = DefaultRootWindow(d);
  }
  ~Desktop() {
    if (d) XCloseDisplay(d);
  }

  ::Window make(const std::string& title, bool map, long pid, ::Window transientFor = 0,
                bool netName = true) {
    ::Window w = XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0);
    if (!title.empty()) {
      if (netName) {
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
      } else {
        XStoreName(d, w, title.c_str());
      }
    }
    if (pid > 0) {
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (transientFor) XSetTransientForHint(d, w, transientFor);
    if (map) XMapWindow(d, w);
    clients.push_back(w);
    return w;
  }

  // What a window manager announces on the root window.
  void announce(::Window active) {
    XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(clients.data()),
                    int(clients.size()));
    unsigned long a = active;
    XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&a), 1);
    XSync(d, False);
  }
};

TEST(ListWindows, EWMHWindowsUnderXvfb) {
  Xvfb x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  Desktop desk(x.Display());
  ASSERT_NE(desk.d, nullptr) << x.Display();
  long self = long(::getpid());
  ::Window main = desk.make("(3) Team chat \u2014 Slack", true, self);
  desk.make("Legacy title", true, 0, 0, false);  // WM_NAME only, no pid
  ::Window dialog = desk.make("Save as", true, self, main);
  desk.make("Hidden", false, self);
  ::Window untitled = desk.make("", true, self);
  (void)dialog;
  desk.announce(untitled);

  ::setenv("DISPLAY", x.Display().c_str(), 1);
  WindowList got = ListWindows();
  ASSERT_EQ(got.Windows.size(), 2u);
  EXPECT_EQ(got.Windows[0].Title, "(3) Team chat \u2014 Slack");
  EXPECT_EQ(got.Windows[0].Exe, "integ_test");
  EXPECT_EQ(got.Windows[0].PID, self);
  EXPECT_EQ(got.Windows[1].Title, "Legacy title");
  EXPECT_EQ(got.Windows[1].Exe, "");
  EXPECT_EQ(got.Windows[1].PID, 0);
  // The foreground window is reported even when the list leaves it out.
  EXPECT_EQ(got.FgTitle, "");
  EXPECT_EQ(got.FgExe, "integ_test");
  EXPECT_EQ(got.FgPID, self);

  desk.announce(main);
  got = ListWindows();
  EXPECT_EQ(got.FgTitle, "(3) Team chat \u2014 Slack");

  ::unsetenv("DISPLAY");
  got = ListWindows();
  EXPECT_TRUE(got.Windows.empty());
  EXPECT_EQ(got.FgExe, "");
}

}  // namespace
}  // namespace vantorel::integ
