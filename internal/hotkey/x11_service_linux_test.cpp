#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/service.h"
#include "hotkey/x11_keys.h"
#include "hotkey/x11_service.h"
#include "testutil/xvfb.h"

// Last: Xlib's macros must not reach our own headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "testutil/eventually.h"
#undef Status

namespace vantorel::hotkey {
namespace {

using namespace std::chrono_literals;

// What the service handed over, from its own tasks or thread.
struct seen {
  std::mutex mu;
  std::vector<Combo> combos;
  void add(Combo c) {
    std::lock_guard lk(mu);
    combos.push_back(c);
  }
  std::vector<Combo> get() {
    std::lock_guard lk(mu);
    return combos;
  }
  ::testing::AssertionResult waitFor(size_t n) {
    return testutil::EventuallyCount([&] { return get().size(); }, n, testutil::Reach::AtLeast);
  }
};

struct X11Service : ::testing::Test {
  std::unique_ptr<testutil::Xvfb> server;
  Display* other = nullptr;  // a second client that types and grabs

  void SetUp() override {
    if (!testutil::Xvfb::Installed()) {
      ASSERT_FALSE(testutil::Xvfb::Required())
          << "Xvfb is not installed, and VANTOREL_REQUIRE_XVFB=1 asks for it";
      GTEST_SKIP() << "Xvfb is not installed";
    }
    server = std::make_unique<testutil::Xvfb>();
    ASSERT_FALSE(server->Display().empty()) << "Xvfb did not start";
    other = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(other, nullptr);
    int ev, err, maj, min;
    ASSERT_TRUE(XTestQueryExtension(other, &ev, &err, &maj, &min));
  }
  void TearDown() override {
    if (other != nullptr) XCloseDisplay(other);
  }

  KeyCode code(KeySym ks) {
    KeyCode c = XKeysymToKeycode(other, ks);
    if (c != 0) return c;
    // Give a spare key code the symbol (Xvfb's keymap lacks some function keys).
    int lo, hi;
    XDisplayKeycodes(other, &lo, &hi);
    for (int k = hi; k >= lo; --k) {
      int per;
      KeySym* syms = XGetKeyboardMapping(other, static_cast<KeyCode>(k), 1, &per);
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
      XFree(syms);
      if (!empty) continue;
      KeySym one = ks;
      XChangeKeyboardMapping(other, k, 1, &one, 1);
      XSync(other, False);
      return static_cast<KeyCode>(k);
    }
    return 0;
  }
  void key(KeySym ks, bool down) {
    XTestFakeKeyEvent(other, code(ks), down ? True : False, CurrentTime);
    XSync(other, False);
  }
  void tap(std::vector<KeySym> mods, KeySym ks) {
    for (auto m : mods) key(m, true);
    key(ks, true);
    key(ks, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, false);
  }
};

TEST_F(X11Service, AGrabbedComboFiresOnce) {
  auto svc = NewX11(server->Display());
  seen got;
  svc->SetCombos({{119, 7}, {118, 7}});
  ASSERT_TRUE(svc->Start([&](Combo c) {
    got.add(c);
    return true;
  }));
  EXPECT_TRUE(svc->Failures().empty());
  std::vector<KeySym> mods = {XK_Control_L, XK_Alt_L, XK_Shift_L};
  for (auto m : mods) key(m, true);
  key(XK_F8, true);
  key(XK_F8, true);  // the repeat of a held key
  key(XK_F8, false);
  for (auto m : mods) key(m, false);
  // NumLock on must not hide the shortcut.
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  tap(mods, XK_F7);
  ASSERT_TRUE(got.waitFor(2));
  // Each press runs on a task of its own, so the two may arrive in either order.
  auto both = got.get();
  std::sort(both.begin(), both.end(), [](Combo a, Combo b) { return a.vk < b.vk; });
  EXPECT_EQ(both, (std::vector<Combo>{{118, 7}, {119, 7}}));
  // A second Start only replaces the handler.
  seen second;
  ASSERT_TRUE(svc->Start([&](Combo c) {
    second.add(c);
    return true;
  }));
  tap(mods, XK_F7);
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(got.get().size(), 2u);
}

TEST_F(X11Service, AComboTakenByAnotherClientIsReported) {
  KeyCode f8 = code(XK_F8);
  XGrabKey(other, f8, ControlMask | Mod1Mask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto svc = NewX11(server->Display());
  svc->SetCombos({{119, 7}, {118, 7}});
  ASSERT_TRUE(svc->Start([](Combo) { return true; }));
  auto f = svc->Failures();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].rfind("Ctrl+Alt+Shift+F8 is already used by another app (", 0), 0u) << f[0];
  // Registering anew gives the same verdict.
  svc->SetCombos({{119, 7}});
  EXPECT_EQ(svc->Failures().size(), 1u);
}

TEST_F(X11Service, LearningTakesModifiedAndLoneKeys) {
  auto svc = NewX11(server->Display());
  ASSERT_TRUE(svc->Start([](Combo) { return true; }));
  seen offered, taken;
  svc->Learn([&](Combo c) {
    offered.add(c);
    bool take = c.mods != 0 || (c.vk >= 124 && c.vk <= 135);
    if (take) taken.add(c);
    return take;
  });
  // Another client cannot grab the keyboard while a key is learned.
  EXPECT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            AlreadyGrabbed);
  tap({}, XK_a);
  tap({XK_Shift_L}, XK_a);
  // A held learned key: its repeats are eaten, not offered again.
  key(XK_F13, true);
  key(XK_F13, true);
  key(XK_F13, false);
  ASSERT_TRUE(taken.waitFor(2));
  EXPECT_EQ(offered.get(), (std::vector<Combo>{{65, 0}, {65, 4}, {124, 0}}));
  EXPECT_EQ(taken.get(), (std::vector<Combo>{{65, 4}, {124, 0}}));
  // Learning ends (a time-out): the keyboard is free for others again.
  svc->Learn(nullptr);
  EXPECT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
}

TEST(NoDisplay, StartFailsWithAClearText) {
  auto svc = NewX11(":4242");
  auto st = svc->Start([](Combo) { return true; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(),
            "cannot open the X display :4242: keyboard shortcuts need an X11 session");
  auto none = NewNoDisplay("no X display");
  EXPECT_FALSE(none->Start([](Combo) { return true; }));
  none->SetCombos({{119, 7}});
  EXPECT_TRUE(none->Failures().empty());
}

}  // namespace
}  // namespace vantorel::hotkey
