/*
 * Tests the glue that turns pad keys and pad status into actions, broadcasts, pins and re-shows,
 * and also covers the tray tip, the autostart toggle and the watch for the maker's config app. A
 * Rig builds a config store, a scene store holding three scenes, and a controller over a fake
 * display and player. From these it makes a KeyWiring whose broadcast and pin callbacks record
 * into the rig under a mutex. Each test changes settings through Update, then feeds keys or device
 * info. It then calls Flush or waits on the task group before it compares the fakes' calls and the
 * recorded broadcasts.
 */
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "config/store.h"
#include "control/testing/fakes.h"
#include "display/scene_store.h"
#include "testutil/log_lines.h"
#include "testutil/temp_dir.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;
using control::testing::FakeDisplay;
using control::testing::FakePlayer;

// Members are built in declaration order and destroyed in reverse, so keys, declared last, goes
// first, before the task group, controller and stores whose pointers it was built from.
struct Rig {
  Rig() {
    std::filesystem::create_directories(tmp.File("scenes"));
    cfg = config::Open(tmp.File("data"), clock).store;
    scenes = std::make_unique<display::SceneStore>(tmp.File("scenes"), clock);
    // IDs and names run in different orders (s1 is b, s2 is A), so the next and previous scene
    // cases show whether stepping follows names or IDs.
    for (auto [id, name] : {std::pair{"s1", "b"}, {"s2", "A"}, {"s3", "c"}}) {
      display::Scene s;
      s.ID = id;
      s.Name = name;
      s.Layout = "grid";
      EXPECT_TRUE(scenes->Save(s));
    }
    // The controller shares the rig's config, fakes, scene store and clock, so anything it does
    // shows up in eng and hub.
    ctl = std::make_unique<control::Controller>(control::Controller::Services{
        cfg.get(), &eng, scenes.get(), &hub, nullptr, nullptr, &clock});
    Wiring w;
    w.eng = &eng;
    w.hub = &hub;
    w.scenes = scenes.get();
    w.cfg = cfg.get();
    w.ctl = ctl.get();
    // Each broadcast is kept as the event name, a space and the encoded JSON, the form the tests
    // compare. mu guards the list because Sent reads it as well.
    w.broadcast = [this](const std::string& ev, base::json::Value v) {
      std::lock_guard lk(mu);
      sent.push_back(ev + " " + base::json::Encode(v));
    };
    // Counts each pin and answers pinResult, which a case may set to a failure before any device
    // info arrives.
    w.pin = [this] {
      std::lock_guard lk(mu);
      pins++;
      return pinResult;
    };
    w.tasks = &tasks;
    keys = wireKeys(w);
  }
  // Returns a copy taken under the lock, so a check never reads the list while a callback appends
  // to it.
  std::vector<std::string> Sent() {
    std::lock_guard lk(mu);
    return sent;
  }

  testutil::TempDir tmp;
  base::FakeClock clock;
  std::unique_ptr<config::Store> cfg;
  std::unique_ptr<display::SceneStore> scenes;
  FakeDisplay eng;
  FakePlayer hub;
  std::unique_ptr<control::Controller> ctl;
  base::TaskGroup tasks;
  std::mutex mu;
  std::vector<std::string> sent;
  int pins = 0;
  base::Status pinResult = base::Ok();
  std::unique_ptr<KeyWiring> keys;
};

TEST(KeyWiring, KeyActions) {
  struct tc {
    const char* name;
    config::KeyAction action;
    display::Mode mode;
    std::vector<std::string> calls;
    std::vector<std::string> hub;
  };
  // Stored scenes by name: A (s2), b (s1), c (s3).
  std::vector<tc> cases = {
      {"mode", {"mode", "nowplaying"}, {"idle"}, {"mode nowplaying"}, {}},
      {"media", {"media", "next"}, {"idle"}, {}, {"next"}},
      {"scene", {"scene", "s3"}, {"idle"}, {"activate s3"}, {}},
      {"notify", {"notify", "hello"}, {"idle"}, {"notify hello 5"}, {}},
      {"next from b", {"next-scene", ""}, {"scene", "s1"}, {"activate s3"}, {}},
      {"next wraps", {"next-scene", ""}, {"scene", "s3"}, {"activate s2"}, {}},
      {"prev from a notification: the last", {"prev-scene", ""}, {"notify"}, {"activate s3"}, {}},
      {"unknown", {"dance", ""}, {"idle"}, {}, {}},
  };
  // A fresh Rig per case keeps calls, broadcasts and stored settings from leaking between cases.
  // Traces: in "next from b" the mode is scene s1 (b), the next name is c, and s3 is activated. In
  // "next wraps", c is last, so it wraps to A, which is s2. In "prev from a notification" no scene
  // is shown, so previous starts from the end and picks c (s3).
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Rig r;
    // The key "1.0" names key 1 in state 0, the press sent next.
    ASSERT_TRUE(r.cfg->Update([&](config::Config& c) { c.keyActions = {{"1.0", t.action}}; }));
    r.eng.SetModeNow(t.mode);
    r.keys->Key(1, 0);
    // Key 1 state 1 has no entry, yet the expected broadcasts still list it: every press is
    // announced whether or not an action runs.
    r.keys->Key(1, 1);  // no entry
    r.keys->Flush();
    EXPECT_EQ(r.eng.Calls(), t.calls);
    EXPECT_EQ(r.hub.calls, t.hub);
    EXPECT_EQ(r.Sent(), (std::vector<std::string>{R"(pad.key {"key":1,"state":0})",
                                                  R"(pad.key {"key":1,"state":1})"}));
  }
}

// A word that neither table knows does nothing and is said once, with the key that holds it: the
// key action's word in the key wiring's line, the binding's in the controller's.
TEST(KeyWiring, UnknownWordsAreSaidOncePerKey) {
  Rig r;
  base::SetLogToStderr(false);
  testutil::LogLines lines;
  // "next-screen" and "dance" are words the key action table lacks. The binding on pad key 1 state
  // 0 names "next-scene", which is a key action word but no controller action, so the controller
  // is the one that logs it.
  ASSERT_TRUE(r.cfg->Update([](config::Config& c) {
    c.keyActions = {{"1.0", {"next-screen", ""}}, {"2.0", {"dance", ""}}};
    c.bindings = {{"next-scene", "padkey", 0, 0, 1, 0, ""}};
  }));
  // Three rounds of the same two keys still yield one line per key, so repeats are not logged
  // again.
  for (int i = 0; i < 3; ++i) {
    r.keys->Key(1, 0);
    r.keys->Key(2, 0);
  }
  r.keys->Flush();
  std::vector<std::string> logs;
  for (const auto& l : lines.All()) {
    if (l.find("does nothing") != std::string::npos) logs.push_back(l);
  }
  EXPECT_TRUE(r.eng.Calls().empty());
  const std::string known = "mode, media, scene, notify, next-scene, prev-scene";
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "control: pad key 1 state 0 does nothing: \"next-scene\" is no action the "
                      "controller knows",
                      "control: key action 1.0 does nothing: \"next-screen\" is not one of " +
                          known,
                      "control: key action 2.0 does nothing: \"dance\" is not one of " + known,
                  }));
}

// Once stopped (the exit order does it before the listeners go), keys reach nothing.
TEST(KeyWiring, AStoppedWiringTakesNoKeys) {
  Rig r;
  ASSERT_TRUE(r.cfg->Update([](config::Config& c) { c.keyActions = {{"1.0", {"mode", "off"}}}; }));
  // Stop comes before the press, so neither an action nor a pad.key broadcast may follow.
  r.keys->Stop();
  r.keys->Key(1, 0);
  r.keys->Flush();
  EXPECT_TRUE(r.eng.Calls().empty());
  EXPECT_TRUE(r.Sent().empty());
}

TEST(KeyWiring, LearningStillBroadcastsAndRunsTheKeyAction) {
  Rig r;
  ASSERT_TRUE(r.cfg->Update([](config::Config& c) {
    c.keyActions = {{"2.1", {"mode", "off"}}};
    c.bindings = {{"home", "padkey", 0, 0, 2, 1, ""}};
  }));
  // Starts as a failure, so the ASSERT catches a Learn that never assigned.
  base::Result<control::LearnResult> got = base::Fail("none");
  std::thread learner([&] { got = r.ctl->Learn(20s); });
  // Waiting until the learner sleeps in the fake clock makes sure learning has begun before the
  // key arrives. Without it the key could land first and run as an ordinary press.
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  // Key 2 state 1 carries both a key action (mode off) and a binding (home). While learning, only
  // the key action runs.
  r.keys->Key(2, 1);
  learner.join();
  r.keys->Flush();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->label, "Pad key 2 (state 1)");
  // The binding "home" did not run (no action announced), the key action did.
  EXPECT_EQ(r.eng.Calls(), std::vector<std::string>{"mode off"});
  EXPECT_EQ(r.Sent(), std::vector<std::string>{R"(pad.key {"key":2,"state":1})"});
  // Announced actions reach the plug-ins.
  ASSERT_TRUE(r.ctl->Do("dismiss"));
  EXPECT_EQ(r.Sent().back(), R"(pad.action {"action":"dismiss"})");
}

TEST(KeyWiring, OnePinPerConnection) {
  struct tc {
    const char* name;
    int64_t profile;
    std::vector<std::string> statuses;
    bool pinFails;
    int wantPins;
    int wantReshows;
  };
  // Trace for "connected, busy, connected": the first connected pins and re-shows, busy clears the
  // flag, and the second connected pins and re-shows again, for 2 and 2. With profile 0 nothing is
  // pinned. A failed pin is counted but gets no re-show.
  std::vector<tc> cases = {
      {"connected, busy, connected pins twice", 2, {"connected", "busy", "connected"}, false, 2, 2},
      {"a change while connected pins once",
       2,
       {"connected", "connected", "connected"},
       false,
       1,
       1},
      {"paused clears the flag", 2, {"connected", "paused", "connected"}, false, 2, 2},
      {"profile 0: no pin, no re-show", 0, {"connected", "searching", "connected"}, false, 0, 0},
      {"a failed pin is logged and not re-shown", 3, {"connected"}, true, 1, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Rig r;
    if (t.pinFails) r.pinResult = base::Fail("no reply");
    ASSERT_TRUE(r.cfg->Update([&](config::Config& c) { c.padProfile = t.profile; }));
    for (const auto& s : t.statuses) {
      device::Info i;
      i.Status = s;
      r.keys->Info(i);
    }
    // The wiring was given this task group, so waiting lets its work finish before pins and
    // re-shows are counted.
    r.tasks.Wait();
    int reshows = 0;
    // A re-show appears in the display fake as the call "reassert 1200".
    for (const auto& c : r.eng.Calls()) reshows += c == "reassert 1200";
    EXPECT_EQ(r.pins, t.wantPins);
    EXPECT_EQ(reshows, t.wantReshows);
    // Every Info is broadcast as device.status, one per status fed, whether or not it pins.
    EXPECT_EQ(r.Sent().size(), t.statuses.size());
    // rfind from position 0 returns 0 only when the string starts with the prefix.
    EXPECT_EQ(r.Sent()[0].rfind("device.status {\"device\":{\"status\":", 0), 0u) << r.Sent()[0];
  }
}

TEST(TrayTip, Texts) {
  // The busy words are the system's (the Linux ones are in LinuxWords).
  const std::string busy =
      "Vantorel Studio — pad busy (" + std::string(device::PortBusyWords().tip) + ")";
  struct tc {
    std::string status, model;
    int64_t fw;
    display::Mode mode;
    std::string scene;
    std::string want;
  };
  // The scene name is appended only in scene mode and only when it is non-empty. A busy pad uses
  // the system's tip words.
  for (const auto& t : std::vector<tc>{
           {"connected", "M", 7, {"scene", "s1"}, "Clock", "Vantorel Studio — M (fw 7) · Clock"},
           {"connected", "M", 7, {"nowplaying"}, "Clock", "Vantorel Studio — M (fw 7)"},
           {"connected", "M", 7, {"scene", "s1"}, "", "Vantorel Studio — M (fw 7)"},
           {"busy", "M", 7, {"scene"}, "Clock", busy},
           {"searching", "", 0, {}, "", "Vantorel Studio — pad not connected"},
       }) {
    device::Info i;
    i.Status = t.status;
    i.Model = t.model;
    i.Firmware = t.fw;
    display::Status s;
    s.Mode = t.mode;
    s.SceneName = t.scene;
    EXPECT_EQ(TipText(i, s), t.want);
  }
  // Set at once, then only on a change.
  std::string status = "searching";
  std::vector<std::string> tips;
  // The first callback gives the device info, the second the display status, and the third
  // receives each tip that is set.
  auto tick = trayTipTicks(
      [&] {
        device::Info i;
        i.Status = status;
        return i;
      },
      [] { return display::Status{}; }, [&](const std::string& tip) { tips.push_back(tip); });
  // The first tick sets "pad not connected". After the change to busy the second sets the busy
  // tip, and the third sees no change and sets nothing.
  tick();
  status = "busy";
  tick();
  tick();
  EXPECT_EQ(tips, (std::vector<std::string>{"Vantorel Studio — pad not connected", busy}));
}

// The tray's autostart toggle: a click that cannot write (or remove) the entry, or save the
// setting, leaves the check mark on what is really set up, with the reason beside it.
TEST(AutostartToggle, AFailedSaveShowsTheRealStateAndWhy) {
  // The failure text the fake entry writer returns. The notes in the cases are built on it.
  const std::string entryFails = "create autostart/vantorel-studio.desktop.tmp: Permission denied";
  struct tc {
    const char* name;
    bool from;
    bool entryWorks;
    bool settingSaves;
    std::vector<bool> asked;  // of the entry
    bool checked;             // after the click, in the program and in the file
    std::string note;
  };
  // In the cases where the entry fails, the setting itself saved, yet the expected file holds the
  // old value, so the toggle must put the setting back. When the setting cannot be saved, asked
  // stays empty: the entry is touched only after the save works.
  const std::vector<tc> cases = {
      {"on", false, true, true, {true}, true, ""},
      {"off", true, true, true, {false}, false, ""},
      {"the entry cannot be written",
       false,
       false,
       true,
       {true},
       false,
       "could not change it: " + entryFails},
      {"the entry cannot be removed",
       true,
       false,
       true,
       {false},
       true,
       "could not change it: " + entryFails},
      {"the setting cannot be saved",
       false,
       true,
       false,
       {},
       false,
       "could not change it: the setting could not be saved: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    base::FakeClock clock;
    auto cfg = config::Open(tmp.path(), clock).store;
    ASSERT_TRUE(cfg);
    // Sets the starting state the click will flip.
    ASSERT_TRUE(cfg->Update([&](config::Config& k) { k.startWithWindows = c.from; }));
    std::vector<bool> asked;
    autostartToggle toggle(*cfg, [&](bool on) -> base::Status {
      asked.push_back(on);
      if (!c.entryWorks) return base::Fail(entryFails);
      return base::Ok();
    });
    // A folder where the save writes its new file: the save fails.
    if (!c.settingSaves) std::filesystem::create_directory(tmp.File("config.json.tmp"));
    testutil::LogLines logs;
    // Click answers success exactly when no note is expected.
    const bool worked = bool(toggle.Click());
    EXPECT_EQ(worked, c.note.empty());
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(toggle.Checked(), c.checked);
    // A missing file reads as empty text, so the ASSERT below fails instead of the test crashing.
    auto file = base::json::Parse(base::ReadFile(tmp.File("config.json")).value_or(""));
    ASSERT_TRUE(file && file->Find("startWithWindows"));
    EXPECT_EQ(file->Find("startWithWindows")->AsBool(), c.checked);
    // The note is matched by prefix, since the save failure's reason ends with text from the file
    // system.
    EXPECT_EQ(toggle.Note().substr(0, c.note.size()), c.note);
    EXPECT_EQ(toggle.Note().empty(), c.note.empty()) << toggle.Note();
    // Each failure logs exactly one line starting "autostart: ", and a success logs none.
    EXPECT_EQ(logs.With("autostart: ").size(), c.note.empty() ? 0u : 1u);
    // A later click that works clears the note.
    if (!c.settingSaves) std::filesystem::remove(tmp.File("config.json.tmp"));
    if (c.entryWorks) {
      ASSERT_TRUE(toggle.Click());
      EXPECT_EQ(toggle.Note(), "");
    }
  }
}

TEST(ConfigAppWatch, WarnsOnChangeOnly) {
  struct tc {
    const char* name;
    std::vector<bool> running;
    std::vector<std::string> warnings;
    std::vector<std::string> logs;
  };
  const std::string warn =
      "Vantorel Config is open. While it runs it also tries to connect to the pad, and its "
      "window-based (dynamic) profiles can switch the pad to another profile, where the knobs "
      "send something else. Quit it from its tray icon once your knob settings are saved.";
  const std::string open =
      "device: Vantorel Config is running. It also tries to open the pad's USB port and can "
      "change the pad's profile; quit it after saving knob settings.";
  // Trace for "running at start": true warns and logs "running"; the second true is no change and
  // does nothing; false sends an empty warning and logs "was closed".
  std::vector<tc> cases = {
      {"running at start",
       {true, true, false},
       {warn, ""},
       {open, "device: Vantorel Config was closed"}},
      {"never running", {false, false, false}, {}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    base::SetLogToStderr(false);
    std::mutex mu;
    std::vector<std::string> logs;
    // The listener captures this iteration's locals by reference, so it is removed before they go
    // out of scope.
    auto id = base::AddLogListener([&](std::string_view m) {
      std::lock_guard lk(mu);
      if (m.find("Vantorel Config") != std::string_view::npos) logs.emplace_back(m);
    });
    size_t at = 0;
    std::vector<std::string> warnings;
    // at is captured by reference, so each check reads running at the loop's current index.
    auto check = vantorelConfigCheck([&] { return t.running[at]; },
                                     [&](const std::string& w) { warnings.push_back(w); });
    for (at = 0; at < t.running.size(); ++at) check();
    base::RemoveLogListener(id);
    EXPECT_EQ(warnings, t.warnings);
    EXPECT_EQ(logs, t.logs);
  }
}

}  // namespace
}  // namespace vantorel::app
