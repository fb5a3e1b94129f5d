/*
 * Drives the rotation, binding, learn, action, card and key-light routes through the real server
 * and engine. The controller shares the fixture's settings and scene store. Rig seeds four scenes
 * and a rotation of three scenes, Now Playing and the pad. It points the controller's screen
 * changes, cards and key lights at a FakeDisplay that records each call as a string. Two fake
 * clocks are used: postAdvancing moves the API's clock while a request sleeps, and the learn tests
 * move the controller's own clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "control/control.h"
#include "control/testing/fakes.h"
#include "testutil/eventually.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::HTTPReply;

// Waits (real time, bounded) for work another task does.
// The real server and engine, with the controller over the fixture's settings and scenes; the
// controller's own screen changes, cards and key lights go to a recording engine.
struct Rig {
  explicit Rig(bool startController = false) {
    Fixture::Options o;
    // The wire hook is given the fixture and its Deps. The controller can then be built over the
    // fixture's own settings and scenes and handed to the server as Control, with the fake display
    // as Lights.
    o.wire = [this](Fixture& f, Deps& d) {
      for (auto [id, name] : {std::pair{"s1", "Alpha"},
                              {"s2", "Beta"},
                              {"s3", "Gamma"},
                              {"hidden", "Secret Scene"}}) {
        display::Scene s;
        s.ID = id;
        s.Name = name;
        s.Layout = "grid";
        EXPECT_TRUE(f.scenes->Save(s));
      }
      EXPECT_TRUE(f.cfg->Update([](config::Config& c) {
        c.rotation = {
            {"scene", "s1"}, {"scene", "s2"}, {"scene", "s3"}, {"nowplaying", ""}, {"pad", ""}};
      }));
      // ctlClock is the controller's clock, separate from the fixture's, so learn waits are driven
      // apart from the API's sleeps.
      ctl = std::make_unique<control::Controller>(control::Controller::Services{
          f.cfg.get(), &eng, f.scenes.get(), nullptr, nullptr, nullptr, &ctlClock});
      d.Control = ctl.get();
      d.Lights = &eng;
    };
    f = std::make_unique<Fixture>(o);
    // Notify mode matches no rotation entry, so a +1 step lands on the first entry and -1 on the
    // last.
    eng.SetModeNow({"notify", "", "", 0});
    // Only a rig built with true starts the controller, which the step and show cases need. The
    // learn test calls the controller directly and leaves it unstarted.
    if (startController) ctl->Start(stop.Ctx());
  }
  // Cancels the controller's context first, then drops the fixture before the controller, so the
  // server never holds a pointer to a destroyed controller.
  ~Rig() {
    stop.Cancel();
    f.reset();
    ctl.reset();
  }
  // A POST that sleeps on the API's fake clock.
  HTTPReply postAdvancing(const std::string& path, const std::string& body) {
    // Runs the request on its own thread and advances the API's fake clock 50 ms per real
    // millisecond until it returns. The 150 ms wait after a bindings reload therefore ends after
    // about three steps.
    std::atomic<bool> done{false};
    HTTPReply r;
    std::jthread t([&] {
      r = f->Post(path, body);
      done = true;
    });
    while (!done) {
      f->clock.Advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
    return r;
  }

  base::FakeClock ctlClock;
  base::CancelSource stop;
  control::testing::FakeDisplay eng;
  std::unique_ptr<control::Controller> ctl;
  std::unique_ptr<Fixture> f;
};

// 3 and -1 are raised to 5 and 0 is kept. "AUTOROTATE" stores 7, so member names match regardless
// of case. Each post without a rotation, or with a null one, clears the stored rotation.
TEST(RotationRoutes, StoreAndReport) {
  Rig r;
  struct tc {
    const char* body;
    int64_t want;
  };
  for (const auto& t : std::vector<tc>{{R"({"autoRotate":3})", 5},
                                       {R"({"autoRotate":-1})", 5},
                                       {R"({"autoRotate":0})", 0},
                                       {R"({"AUTOROTATE":7,"rotation":null})", 7}}) {
    auto rep = r.f->Post("/api/rotation", t.body);
    ASSERT_EQ(rep.status, 200) << rep.body;
    EXPECT_EQ(r.f->cfg->Get().autoRotate, t.want) << t.body;
  }
  // No stored rotation: null, and the screens fall back to every scene and Now Playing.
  auto rep = r.f->Get("/api/rotation");
  // With no stored rotation, the listed screens are every scene, including the one named Secret
  // Scene, then Now Playing. Notify mode matches none of them, so current is -1.
  EXPECT_EQ(rep.body, R"({"screens":[{"kind":"scene","id":"s1","name":"Alpha","accent":"#22D3EE"},)"
                      R"({"kind":"scene","id":"s2","name":"Beta","accent":"#22D3EE"},)"
                      R"({"kind":"scene","id":"s3","name":"Gamma","accent":"#22D3EE"},)"
                      R"({"kind":"scene","id":"hidden","name":"Secret Scene","accent":"#22D3EE"},)"
                      R"({"kind":"nowplaying","name":"Now Playing","accent":"#A78BFA"}],)"
                      R"("rotation":null,"autoRotate":7,"current":-1})"
                      "\n");
  // The last matching entry is the current one.
  rep = r.f->Post("/api/rotation",
                  R"({"rotation":[{"kind":"pad"},{"kind":"scene","id":"s2"},{"kind":"pad"}]})");
  ASSERT_EQ(rep.status, 200);
  // Turning the real engine off makes both pad entries match.
  ASSERT_TRUE(r.f->engine->SetMode("off"));
  rep = r.f->Get("/api/rotation");
  EXPECT_NE(rep.body.find(R"("rotation":[{"kind":"pad","id":""},{"kind":"scene","id":"s2"},)"
                          R"({"kind":"pad","id":""}],"autoRotate":0,"current":2})"),
            std::string::npos)
      << rep.body;
  // A body that is not JSON is a 400 here, unlike on the step route.
  EXPECT_EQ(r.f->Post("/api/rotation", "{").status, 400);
}

// Each case clears the recorded calls and restores notify mode, then posts. It waits for the
// wanted call because the running controller acts on its own thread.
TEST(RotationRoutes, StepAndShow) {
  Rig r(true);
  struct tc {
    const char* path;
    const char* body;
    long status;
    std::string want;  // the engine call it leads to
  };
  // From a notification (no entry matches): +1 lands on the first entry, -1 on the last.
  std::vector<tc> cases = {
      {"/api/rotation/step", "", 200, "activate s1"},
      {"/api/rotation/step", R"({"dir":0})", 200, "activate s1"},
      {"/api/rotation/step", "not json", 200, "activate s1"},
      {"/api/rotation/step", R"({"dir":-3})", 200, "activate s3"},
      {"/api/rotation/show", R"({"name":"  NEXT "})", 200, "activate s1"},
      {"/api/rotation/show", R"({"name":"PREVIOUS"})", 200, "mode off"},
      {"/api/rotation/show", R"({"name":"nowplaying"})", 200, "mode nowplaying"},
      {"/api/rotation/show", R"({"name":"home"})", 200, "mode off"},
      {"/api/rotation/show", R"({"name":"gamma"})", 200, "activate s3"},
      {"/api/rotation/show", R"({"id":"s2"})", 200, "activate s2"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.path) + " " + t.body);
    r.eng.Clear();
    r.eng.SetModeNow({"notify", "", "", 0});
    auto rep = r.f->Post(t.path, t.body);
    EXPECT_EQ(rep.status, t.status) << rep.body;
    EXPECT_TRUE(testutil::Eventually([&] {
      for (const auto& c : r.eng.Calls()) {
        if (c == t.want) return true;
      }
      return false;
    })) << (r.eng.Calls().empty() ? "" : r.eng.Calls().back());
  }
  // A scene outside the rotation is activated on the engine by its name, with no transition.
  r.eng.Clear();
  // This scene is not in the stored rotation, so it falls through to the scene store and the real
  // engine. The fake display sees no call, and lastScene keeps s2 from the previous case.
  auto rep = r.f->Post("/api/rotation/show", R"({"name":"secret scene"})");
  ASSERT_EQ(rep.status, 200) << rep.body;
  EXPECT_EQ(r.f->engine->Status().Mode.SceneID, "hidden");
  EXPECT_TRUE(r.eng.Calls().empty());
  EXPECT_EQ(r.f->cfg->Get().lastScene, "s2");
  // The quote in the name comes back escaped inside the quoted name in the error.
  rep = r.f->Post("/api/rotation/show", R"({"name":"No\"pe"})");
  EXPECT_EQ(rep.status, 400);
  EXPECT_EQ(rep.body, R"({"error":"no screen called \"No\\\"pe\""})"
                      "\n");
}

// The client's labels "mine" and "x" are replaced by computed ones. A null bindings member empties
// the list. postAdvancing is needed because the route sleeps on the API's clock after reloading.
TEST(BindingRoutes, LabelsAreRecomputed) {
  Rig r;
  auto rep = r.postAdvancing(
      "/api/bindings",
      R"({"bindings":[{"action":"nav-next","kind":"hotkey","vk":119,"mods":7,"label":"mine"},)"
      R"({"action":"home","kind":"padkey","key":3,"state":1,"label":"x"}]})");
  ASSERT_EQ(rep.status, 200) << rep.body;
  EXPECT_EQ(rep.body,
            R"({"bindings":[{"action":"nav-next","kind":"hotkey","vk":119,"mods":7,)"
            R"("label":"Ctrl+Alt+Shift+F8"},{"action":"home","kind":"padkey","key":3,"state":1,)"
            R"j("label":"Pad key 3 (state 1)"}],"hookError":""})j"
            "\n");
  EXPECT_EQ(r.f->cfg->Get().bindings[0].label, "Ctrl+Alt+Shift+F8");
  rep = r.postAdvancing("/api/bindings", R"({"bindings":null})");
  EXPECT_EQ(rep.body, R"({"bindings":[],"hookError":""})"
                      "\n");
  EXPECT_TRUE(r.f->cfg->Get().bindings.empty());
  rep = r.f->Get("/api/bindings");
  EXPECT_EQ(rep.body, R"({"bindings":[],"hookError":"","hotkeys":true})"
                      "\n");
}

// For each body the learn wait sleeps on the controller's clock. It is advanced to 1 ms short and
// must still be sleeping, then the last millisecond makes it time out with a 400. Bodies of 0, 61
// and unreadable text all use 20 seconds.
TEST(BindingRoutes, LearnWaitsItsSeconds) {
  Rig r;
  struct tc {
    const char* body;
    const char* want;
  };
  for (const auto& t : std::vector<tc>{{R"({"seconds":0})", "20"},
                                       {R"({"seconds":61})", "20"},
                                       {"oops", "20"},
                                       {R"({"seconds":5})", "5"}}) {
    SCOPED_TRACE(t.body);
    HTTPReply rep;
    std::jthread req([&] { rep = r.f->Post("/api/learn", t.body); });
    ASSERT_TRUE(r.ctlClock.WaitForSleepers(1));
    r.ctlClock.Advance(std::chrono::seconds(std::stoi(t.want)) - 1ms);
    ASSERT_TRUE(r.ctlClock.WaitForSleepers(1));  // still waiting just before
    r.ctlClock.Advance(1ms);
    req.join();
    EXPECT_EQ(rep.status, 400);
    EXPECT_EQ(rep.body,
              std::string(R"({"error":"nothing was pressed within )") + t.want + " seconds\"}\n");
  }
  // A pad key answers the request.
  HTTPReply rep;
  // An empty object uses the default wait, and a pad key pressed during it answers with the
  // learned key, state and label.
  std::jthread req([&] { rep = r.f->Post("/api/learn", "{}"); });
  ASSERT_TRUE(r.ctlClock.WaitForSleepers(1));
  r.ctl->OnPadKey(4, 2);
  req.join();
  EXPECT_EQ(rep.body, R"j({"kind":"padkey","key":4,"state":2,"label":"Pad key 4 (state 2)"})j"
                      "\n");
  EXPECT_EQ(r.f->Post("/api/learn/cancel", "").body, "{\"ok\":true}\n");
}

// Each case clears the recorded calls, then compares status, reply and the exact call list. The
// "Force" member is not read, a 1000-second pulse is cut to 600, "wave" flashes, stop drops the
// color and an empty body fails.
TEST(ActionRoutes, ActionsCardsAndLights) {
  Rig r;
  struct tc {
    const char* path;
    const char* body;
    long status;
    std::string reply;
    std::vector<std::string> calls;
  };
  std::vector<tc> cases = {
      {"/api/action", R"({"action":"home"})", 200, R"({"ok":true})", {"mode off"}},
      {"/api/action",
       R"({"action":"foo:bar"})",
       400,
       R"({"error":"unknown action \"foo:bar\""})",
       {}},
      {"/api/card",
       R"({"title":"   ","body":""})",
       400,
       R"({"error":"title or body is required"})",
       {}},
      {"/api/card",
       R"({"body":"hi","seconds":4,"Force":true})",
       200,
       R"({"ok":true})",
       {"card Message||hi|||4|"}},
      {"/api/leds",
       R"({"effect":"pulse","seconds":1000})",
       200,
       R"({"ok":true})",
       {"pulse #22D3EE 600"}},
      {"/api/leds", R"({"effect":"pulse"})", 200, R"({"ok":true})", {"pulse #22D3EE 10"}},
      {"/api/leds", R"({"effect":"wave"})", 200, R"({"ok":true})", {"flash #22D3EE 3"}},
      {"/api/leds", R"({"effect":"stop","color":"#FF0000"})", 200, R"({"ok":true})", {"pulse  0"}},
      {"/api/leds",
       R"({"effect":"sweep","color":"#FF0000"})",
       200,
       R"({"ok":true})",
       {"sweep #FF0000"}},
      {"/api/leds", "", 400, "", {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.path) + " " + t.body);
    r.eng.Clear();
    auto rep = r.f->Post(t.path, t.body);
    EXPECT_EQ(rep.status, t.status);
    if (!t.reply.empty()) {
      EXPECT_EQ(rep.body, t.reply + "\n");
    }
    EXPECT_EQ(r.eng.Calls(), t.calls);
  }
}

}  // namespace
}  // namespace vantorel::api
