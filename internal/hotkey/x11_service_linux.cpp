// The shortcut service on X11. One thread owns its own display connection: it grabs the
// shortcuts on the root window, reports their presses on short-lived tasks, and while a key is
// learned holds a keyboard grab. Other threads only change the shared state and wake it.
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/context.h"
#include "base/task_group.h"
#include "hotkey/x11_keys.h"
#include "hotkey/x11_service.h"

// Last: Xlib's macros (Status, Bool) must not reach our own headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace vantorel::hotkey {
namespace {

// Grab errors arrive through the process-wide handler; only the service thread grabs, so one
// flag set by the handler serves (the handler runs on the thread that syncs).
thread_local int tGrabError = 0;
// Records the code in the calling thread's tGrabError and returns 0, so grab errors are noted
// instead of reaching Xlib's default handler, which ends the process.
int onXError(Display*, XErrorEvent* e) {
  tGrabError = e->error_code;
  return 0;
}

// The only bits compared against grabs. Lock bits are left out so that a press matches however
// CapsLock and NumLock are set.
constexpr unsigned kOurMods = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// The inverse of X11Mods, used to report the modifiers of a learned key.
int64_t modsFromState(unsigned state) {
  int64_t m = 0;
  if (state & ControlMask) m |= kModCtrl;
  if (state & Mod1Mask) m |= kModAlt;
  if (state & ShiftMask) m |= kModShift;
  if (state & Mod4Mask) m |= kModWin;
  return m;
}

class x11Service : public Service {
 public:
  explicit x11Service(std::string display) : display_(std::move(display)) {}

  // The order matters. stop_ and the eventfd wake make loop leave poll. The join comes before
  // tasks_.Wait, so no new handler task is started once waiting begins. The fd is closed last
  // because wake may still use it until the join.
  ~x11Service() override {
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    tasks_.Wait();
    if (efd_ >= 0) close(efd_);
  }

  // The handler is swapped under mu_ first, so a second call only replaces it. starting_ keeps two
  // concurrent first calls from both spawning a thread. The caller blocks on the one-slot channel
  // until loop reports whether the display opened. On failure loop has already returned, so the
  // join is short, and starting_ is reset so Start can be tried again.
  base::Status Start(Handler h) override {
    std::unique_lock lk(mu_);
    handler_ = std::move(h);
    if (running_) return base::Ok();
    if (starting_) return base::Ok();
    starting_ = true;
    lk.unlock();
    auto report = std::make_shared<base::Chan<base::Status>>(1);
    thread_ = std::thread([this, report] { loop(*report); });
    auto st = report->Receive(base::Context{});
    if (!st || !*st) {
      thread_.join();
      std::lock_guard relock(mu_);
      starting_ = false;
      return st ? *st : base::Fail("the shortcut thread did not start");
    }
    return base::Ok();
  }

  // regWanted_ asks the loop to register again, and asked_ numbers the request. settle then blocks
  // until the loop has passed that number, so a Failures call right after sees this list's
  // results. Before the thread runs, wake does nothing and settle returns at once; the stored list
  // is registered when loop starts.
  void SetCombos(std::vector<Combo> combos) override {
    uint64_t gen;
    {
      std::lock_guard lk(mu_);
      combos_ = std::move(combos);
      regWanted_++;
      gen = ++asked_;
    }
    wake();
    settle(gen);
  }

  // Keyed by combo, so a combo listed twice yields one text, ordered by vk and then mods rather
  // than by list position.
  std::vector<std::string> Failures() override {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [c, text] : failures_) out.push_back(text);
    return out;
  }

  // A null cb ends learning. The loop compares whether learn_ is set with its own flag. settle
  // makes sure the keyboard grab is taken, or released, before this returns; the release waits
  // while a swallowed key is still down.
  void Learn(Handler cb) override {
    uint64_t gen;
    {
      std::lock_guard lk(mu_);
      learn_ = std::move(cb);
      gen = ++asked_;
    }
    wake();
    settle(gen);
  }

 private:
  struct comboLess {
    bool operator()(const Combo& a, const Combo& b) const {
      // Two combos are equal only when both vk and mods match.
      return a.vk != b.vk ? a.vk < b.vk : a.mods < b.mods;
    }
  };

  // Waits until the thread has acted on request gen, so a registration's failures and the
  // keyboard grab are in place when these calls return. Never called on the service thread.
  void settle(uint64_t gen) {
    std::unique_lock lk(mu_);
    // Also returns when the thread is not running, so it never waits on a thread that will not
    // act. done_ >= gen means the pass that read asked_ at or after gen has finished.
    settled_.wait(lk, [&] { return !running_ || done_ >= gen; });
  }

  // An eventfd write adds 1 to the counter and makes the fd readable for loop's poll. Before loop
  // creates it, efd_ is -1 and nothing is written. A failed write is ignored.
  void wake() {
    int fd = efd_.load();
    if (fd < 0) return;
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }

  // The lock variants every grab needs, so NumLock or CapsLock never hide a shortcut.
  std::array<unsigned, 4> lockVariants() const {
    // X matches a grab only on its exact modifier state, so each combo is grabbed four times:
    // plain, with CapsLock, with NumLock, and with both.
    return {0, LockMask, numLock_, numLock_ | LockMask};
  }

  // Every recorded grab is released in all four lock variants, then synced, so the server has
  // dropped them before new grabs are tried.
  void ungrabAll() {
    for (const auto& [id, g] : grabbed_) {
      for (unsigned v : lockVariants()) XUngrabKey(dpy_, g.code, g.mask | v, root_);
    }
    grabbed_.clear();
    XSync(dpy_, False);
  }

  // Runs only on the service thread. The list is copied under mu_ so SetCombos can replace it
  // meanwhile. Each combo is grabbed and synced on its own, so the error handler has run and
  // tGrabError belongs to that combo alone. A combo with no key, or one the server refused, gets a
  // text; for a refused combo the variants that did succeed are released again.
  void registerCombos() {
    ungrabAll();
    std::vector<Combo> combos;
    {
      std::lock_guard lk(mu_);
      combos = combos_;
    }
    std::map<Combo, std::string, comboLess> failed;
    for (size_t i = 0; i < combos.size(); ++i) {
      const Combo c = combos[i];
      KeySym ks = KeysymFromVK(c.vk);
      // A keysym missing from the keymap gives keycode 0, just like NoSymbol; both are reported
      // with the same text.
      KeyCode code = ks == NoSymbol ? 0 : XKeysymToKeycode(dpy_, ks);
      if (code == 0) {
        failed[c] = TakenText(c, "no key for it on this keyboard");
        continue;
      }
      unsigned mask = X11Mods(c.mods);
      // Reset before the grabs and read after XSync, because grab errors arrive only once the
      // round trip to the server completes.
      tGrabError = 0;
      for (unsigned v : lockVariants()) {
        XGrabKey(dpy_, code, mask | v, root_, False, GrabModeAsync, GrabModeAsync);
      }
      XSync(dpy_, False);
      if (tGrabError != 0) {
        char text[128] = {0};
        XGetErrorText(dpy_, tGrabError, text, sizeof text);
        for (unsigned v : lockVariants()) XUngrabKey(dpy_, code, mask | v, root_);
        XSync(dpy_, False);
        failed[c] = TakenText(c, text);
        continue;
      }
      // Ids are list positions from 1. onKey matches the stored grabs by keycode and non-lock
      // mask.
      grabbed_[static_cast<int64_t>(i + 1)] = {code, mask, c};
    }
    std::lock_guard lk(mu_);
    // Replaced as a whole on each pass, so a combo dropped from the list loses its old failure
    // text.
    failures_ = std::move(failed);
  }

  // Turning on takes an active keyboard grab, which sends every key to this client and makes other
  // clients' keyboard grabs fail. If that grab fails, kbGrabbed_ stays false and presses keep
  // taking the shortcut path. Turning off waits while swallowedDown_ is not empty; loop calls
  // again after each event batch until it is.
  void setLearning(bool on) {
    if (on && !kbGrabbed_) {
      kbGrabbed_ = XGrabKeyboard(dpy_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                   GrabSuccess;
      XSync(dpy_, False);
    } else if (!on && kbGrabbed_ && swallowedDown_.empty()) {
      // Held until a swallowed key is released, so its release is eaten too.
      XUngrabKeyboard(dpy_, CurrentTime);
      XSync(dpy_, False);
      kbGrabbed_ = false;
    }
  }

  // While learning, the keysym is read at group 0, level 0, so Shift+a arrives as vk 'A' with the
  // Shift flag, not as a different key. Lone modifiers and keys without a code are never offered.
  // A key the callback takes is remembered until its release, so its auto-repeat presses are not
  // offered again.
  void onKey(const XKeyEvent& ev, bool down) {
    KeyCode code = static_cast<KeyCode>(ev.keycode);
    int64_t mods = modsFromState(ev.state);
    if (kbGrabbed_) {
      int64_t vk = VKFromKeysym(XkbKeycodeToKeysym(dpy_, code, 0, 0));
      if (!down) {
        swallowedDown_.erase(code);
        return;
      }
      if (vk == 0 || IsModifier(vk) || swallowedDown_.count(code) != 0) return;
      Handler cb;
      {
        std::lock_guard lk(mu_);
        cb = learn_;
      }
      if (cb && cb(Combo{vk, mods})) swallowedDown_.insert(code);
      return;
    }
    // Detectable auto-repeat: a held key repeats presses without releases; fire once.
    if (!down) {
      held_.erase(code);
      return;
    }
    // The insert fails while the key is already down, which drops repeated presses; this relies on
    // the detectable auto-repeat requested in loop.
    if (!held_.insert(code).second) return;
    // Lock bits are dropped so the press matches the grab's base mask.
    unsigned mask = ev.state & kOurMods;
    for (const auto& [id, g] : grabbed_) {
      if (g.code != code || g.mask != mask) continue;
      Handler h;
      {
        std::lock_guard lk(mu_);
        h = handler_;
      }
      Combo c = g.combo;
      // The handler runs on a task with a copy read under mu_, so a slow handler does not hold up
      // event processing on this thread.
      if (h) tasks_.Go([h, c] { h(c); });
      // Only the first matching grab fires.
      return;
    }
  }

  // All X calls happen here. Setup goes in order: open the display (a failure is reported and the
  // thread ends), install the error handler, ask for detectable auto-repeat, find NumLock's
  // modifier bit, create the eventfd, mark running, register, and only then report success, so
  // Start returns with the first registration's failures in place. Each pass then snapshots
  // requests under mu_, acts on them, drains X events, publishes done_, and sleeps in poll on the
  // X socket and the eventfd.
  void loop(base::Chan<base::Status>& report) {
    dpy_ = XOpenDisplay(display_.c_str());
    if (dpy_ == nullptr) {
      report.TrySend(base::Fail(fmt::format(
          "cannot open the X display {}: keyboard shortcuts need an X11 session", display_)));
      return;
    }
    XSetErrorHandler(onXError);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &detectable);
    root_ = DefaultRootWindow(dpy_);
    KeyCode nl = XKeysymToKeycode(dpy_, XK_Num_Lock);
    XModifierKeymap* mm = XGetModifierMapping(dpy_);
    // Scans the 8 modifier rows for NumLock's keycode; row m gives the mask 1 << m, so row 4 gives
    // Mod2Mask. If NumLock has no keycode or is unmapped, Mod2Mask is used.
    for (int m = 0; m < 8 && nl != 0; ++m) {
      for (int k = 0; k < mm->max_keypermod; ++k) {
        if (mm->modifiermap[m * mm->max_keypermod + k] == nl) numLock_ = 1u << m;
      }
    }
    XFreeModifiermap(mm);
    if (numLock_ == 0) numLock_ = Mod2Mask;
    efd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    {
      std::lock_guard lk(mu_);
      running_ = true;
    }
    // Read before the first registration, so a SetCombos that arrives after this makes regWanted_
    // differ and causes one more pass.
    uint64_t regDone = 0;
    {
      std::lock_guard lk(mu_);
      regDone = regWanted_;
    }
    registerCombos();
    report.TrySend(base::Ok());
    bool learning = false;
    for (;;) {
      uint64_t regWanted, asked;
      bool wantLearn;
      {
        std::lock_guard lk(mu_);
        regWanted = regWanted_;
        wantLearn = static_cast<bool>(learn_);
        asked = asked_;
      }
      if (regWanted != regDone) {
        regDone = regWanted;
        registerCombos();
      }
      // Also retries the release while not learning and the keyboard is still grabbed, which
      // happens when a swallowed key was down on the earlier try.
      if (wantLearn != learning || (!wantLearn && kbGrabbed_)) {
        learning = wantLearn;
        setLearning(wantLearn);
      }
      // Drains Xlib's queue fully, because poll only sees new bytes on the socket; events Xlib has
      // already read would otherwise wait for the next wake.
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) onKey(ev.xkey, ev.type == KeyPress);
      }
      if (!learning && kbGrabbed_) setLearning(false);
      {
        std::lock_guard lk(mu_);
        // asked was read before acting, so done_ covers only requests whose effects are now in
        // place; a request made meanwhile keeps its caller waiting for the next pass.
        done_ = asked;
      }
      settled_.notify_all();
      if (stop_.load()) break;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {efd_.load(), POLLIN, 0}};
      // EINTR starts another pass; any other poll error ends the thread.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      // Reading resets the eventfd counter so the next poll blocks again; several wakes fold into
      // one pass.
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        (void)!read(efd_.load(), &n, sizeof n);
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
      if (stop_.load() && XPending(dpy_) == 0) break;
    }
    // Grabs are released before the display closes. After that, running_ is cleared and waiters
    // are notified so that pending settle calls return.
    if (kbGrabbed_) XUngrabKeyboard(dpy_, CurrentTime);
    ungrabAll();
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    {
      std::lock_guard lk(mu_);
      running_ = false;
    }
    settled_.notify_all();
  }

  struct grab {
    KeyCode code;
    unsigned mask;
    Combo combo;
  };

  const std::string display_;
  std::atomic<bool> stop_{false};
  // Atomic because wake reads it from other threads while loop creates it.
  std::atomic<int> efd_{-1};

  std::mutex mu_;  // guards the items below
  Handler handler_;
  Handler learn_;
  bool running_ = false;
  bool starting_ = false;
  std::vector<Combo> combos_;
  // Counts registration requests only. asked_ counts both registration and learning requests, and
  // it is the number done_ catches up to.
  uint64_t regWanted_ = 0;
  uint64_t asked_ = 0;  // requests made
  uint64_t done_ = 0;   // requests the thread has acted on
  std::condition_variable settled_;
  std::map<Combo, std::string, comboLess> failures_;

  // Owned by the service thread.
  Display* dpy_ = nullptr;
  Window root_ = 0;
  unsigned numLock_ = 0;
  std::map<int64_t, grab> grabbed_;  // id (list order from 1) -> grab
  bool kbGrabbed_ = false;
  // Keycodes taken by the learning callback and still held; the keyboard grab lasts until this set
  // is empty.
  std::set<KeyCode> swallowedDown_;
  // Keycodes held outside learning, for suppressing repeats.
  std::set<KeyCode> held_;

  base::TaskGroup tasks_{64};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Service> NewX11(std::string display) {
  return std::make_unique<x11Service>(std::move(display));
}

}  // namespace vantorel::hotkey
