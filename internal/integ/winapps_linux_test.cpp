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
#include "testutil/xvfb.h"

extern char** environ;

namespace vantorel::integ {
namespace {

using testutil::Xvfb;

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
