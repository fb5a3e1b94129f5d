#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "input_linux.h"
#include "testutil/temp_dir.h"
#include "testutil/xvfb.h"

// X11 headers after ours and gtest's: they define macros (None, Bool, Status) used there as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>

#include "testutil/eventually.h"

extern char** environ;

namespace vantorel::probe {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testutil::Xvfb;

struct X11Fixture : ::testing::Test {
  std::unique_ptr<Xvfb> server;
  Display* helper = nullptr;  // another client on the same server
  testutil::TempDir tmp;
  base::FakeClock clock;
  base::CancelSource stop;
  Probe p{clock, stop.Ctx(), nullptr};
  std::jthread writer;

  void SetUp() override {
    if (!Xvfb::Installed()) {
      ASSERT_FALSE(Xvfb::Required())
          << "Xvfb is not installed (Debian package xvfb), and VANTOREL_REQUIRE_XVFB=1 asks for it";
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    server = std::make_unique<Xvfb>();
    ASSERT_FALSE(server->Display().empty()) << "Xvfb did not start";
    helper = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
    writer = std::jthread([this] { p.writeLog(); });
  }
  void TearDown() override {
    stop.Cancel();
    p.closeLog();
    if (writer.joinable()) writer.join();
    if (helper != nullptr) XCloseDisplay(helper);
  }
  std::string log() {
    std::ifstream f(tmp.File("log.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool logHas(const std::string& s) {
    return testutil::Eventually([&] { return log().find(s) != std::string::npos; });
  }
  InputOptions options() {
    InputOptions opt;
    opt.display = server->Display();
    opt.devInput = tmp.File("input");
    opt.dev = tmp.path();
    ::mkdir(opt.devInput.c_str(), 0755);
    return opt;
  }
  // A window named `title` that the root window calls the active one, as a window manager would.
  void activeWindow(const char* title) {
    Window root = DefaultRootWindow(helper);
    Window w = XCreateSimpleWindow(helper, root, 0, 0, 10, 10, 0, 0, 0);
    Atom utf8 = XInternAtom(helper, "UTF8_STRING", False);
    XChangeProperty(helper, w, XInternAtom(helper, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    XChangeProperty(helper, root, XInternAtom(helper, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
    XSync(helper, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(helper, XKeysymToKeycode(helper, sym), down ? True : False, 0);
    XSync(helper, False);
  }
};

// Xvfb has no monitor power control, so the words are checked on their own.
TEST(MonitorState, Words) {
  EXPECT_EQ(monitorState(DPMSModeOff), "turned OFF");
  EXPECT_EQ(monitorState(DPMSModeOn), "turned ON");
  EXPECT_EQ(monitorState(DPMSModeStandby), "dimmed");
  EXPECT_EQ(monitorState(DPMSModeSuspend), "dimmed");
  EXPECT_EQ(monitorState(7), "");
}

TEST_F(X11Fixture, ShortcutTrialSeesATakenShortcutAndLeavesNoGrab) {
  Window root = DefaultRootWindow(helper);
  KeyCode f8 = XKeysymToKeycode(helper, XK_F8);
  KeyCode f9 = XKeysymToKeycode(helper, XK_F9);
  const unsigned mods = ControlMask | Mod1Mask | ShiftMask;
  XGrabKey(helper, f8, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(helper, False);

  X11Watch watch(p, options(), {});
  ASSERT_TRUE(watch.open());
  watch.checkShortcuts();
  ASSERT_TRUE(logHas("Ctrl+Alt+Shift+F7"));
  std::string got = log();
  EXPECT_THAT(got, HasSubstr(fmt::format("SHORTCUT {:<20} (Studio: nav-prev) is free\r\n",
                                         "Ctrl+Alt+Shift+F9")));
  EXPECT_THAT(got, HasSubstr(fmt::format("SHORTCUT {:<20} (Studio: nav-next) is TAKEN by another "
                                         "app (fine if Vantorel Studio is running)\r\n",
                                         "Ctrl+Alt+Shift+F8")));
  EXPECT_THAT(got, HasSubstr(fmt::format("SHORTCUT {:<20} (Studio: nav-select) is free\r\n",
                                         "Ctrl+Alt+Shift+F7")));

  // The trial released what it took: another client can grab the shortcut now.
  static int errors = 0;
  errors = 0;
  auto old = XSetErrorHandler([](Display*, XErrorEvent*) {
    ++errors;
    return 0;
  });
  XGrabKey(helper, f9, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(helper, False);
  XSetErrorHandler(old);
  EXPECT_EQ(errors, 0);
}

TEST_F(X11Fixture, KeysReachTheLogWithTheWindowTitle) {
  activeWindow("Build notes \xE2\x80\x94 editor");
  std::jthread watch([&] { runInput(p, options()); });
  ASSERT_TRUE(logHas("watching keys, USB input from the pad, and the display."));

  for (KeySym m : {XK_Control_L, XK_Alt_L, XK_Shift_L}) key(m, true);
  key(XK_F9, true);
  key(XK_F9, false);
  for (KeySym m : {XK_Control_L, XK_Alt_L, XK_Shift_L}) key(m, false);
  key(XK_a, true);
  key(XK_a, false);
  key(XK_F5, true);
  key(XK_F5, false);

  ASSERT_TRUE(logHas("(window: Build notes \xE2\x80\x94 editor)"));
  ASSERT_TRUE(logHas(fmt::format("KEY    down {:<22} vk=0x74", "F5")));
  stop.Cancel();
  watch.join();
  std::string got = log();
  EXPECT_THAT(got, HasSubstr(fmt::format("KEY    down {:<22} vk=0x78 scan=0x43 injected   (window: "
                                         "Build notes \xE2\x80\x94 editor)\r\n",
                                         "Ctrl+Alt+Shift+F9")));
  EXPECT_THAT(got, HasSubstr(fmt::format("KEY    up   {:<22} vk=0x78 scan=0x43 injected\r\n",
                                         "Ctrl+Alt+Shift+F9")));
  EXPECT_THAT(got, HasSubstr(fmt::format("KEY    down {:<22} vk=0xA2", "LCtrl")));
  // A plain letter from a keyboard that is not the pad names neither the key nor the window.
  EXPECT_THAT(got, HasSubstr("KEY    a key from another keyboard\r\n"));
  EXPECT_THAT(got, Not(HasSubstr("vk=0x41")));
  std::vector<PadInput> inputs;
  while (auto in = p.takeInput()) inputs.push_back(*in);
  EXPECT_THAT(inputs, ::testing::ElementsAre(PadInput{"Ctrl+Alt+Shift+F9", false},
                                             PadInput{"a key from another keyboard", false},
                                             PadInput{"F5", false}));
}

TEST_F(X11Fixture, ThePadsOwnKeysAreNamed) {
  InputOptions opt = options();
  opt.isPadKeyboard = [](int, std::string_view name) {
    return name.find("XTEST") != std::string_view::npos;
  };
  std::jthread watch([&] { runInput(p, opt); });
  ASSERT_TRUE(logHas("watching keys, USB input from the pad, and the display."));
  key(XK_a, true);
  key(XK_a, false);
  ASSERT_TRUE(logHas(fmt::format("KEY    down {:<22} vk=0x41", "A")));
  EXPECT_TRUE(logHas("(window: ?)"));
  stop.Cancel();
  watch.join();
  EXPECT_THAT(log(), Not(HasSubstr("a key from another keyboard")));
}

TEST_F(X11Fixture, ScreenChangesAreLogged) {
  std::jthread watch([&] { runInput(p, options()); });
  ASSERT_TRUE(logHas("watching keys, USB input from the pad, and the display."));
  Window root = DefaultRootWindow(helper);
  // Shrinking the screen: its one output is switched off first, so nothing lies outside it.
  XRRScreenResources* res = XRRGetScreenResources(helper, root);
  ASSERT_NE(res, nullptr);
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRSetCrtcConfig(helper, res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  XRRFreeScreenResources(res);
  XRRSetScreenSize(helper, root, 640, 480, 170, 127);
  XSync(helper, False);
  EXPECT_TRUE(logHas("SCREEN display mode changed: 640x480, 24 bits per pixel\r\n"));
  stop.Cancel();
  watch.join();
}

}  // namespace
}  // namespace vantorel::probe
