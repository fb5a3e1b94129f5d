// The display engine against the real pad link and a fake pad on a pseudo-terminal: a scene is
// shown, its live values follow, a replugged pad gets the whole screen again, and "off" stops
// the pad's screen once.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/json.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"
#include "display/testing/engine_peer.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using display::EnginePeer;
using testutil::PadFrame;

std::string cmdOf(const PadFrame& f) {
  auto v = base::json::Parse(f.payload);
  if (!v || !v->IsObject() || v->Find("cmd") == nullptr) return "";
  return v->Find("cmd")->AsString();
}

size_t countCus(const std::vector<PadFrame>& frames, const std::string& cmd) {
  size_t n = 0;
  for (const auto& f : frames) n += f.kind == "cus" && cmdOf(f) == cmd;
  return n;
}

bool hasText(const std::vector<PadFrame>& frames, const std::string& cmd, const std::string& text) {
  for (const auto& f : frames) {
    if (f.kind == "cus" && cmdOf(f) == cmd && f.payload.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A fake pad on a pseudo-terminal, the real pad link to it and a scene folder, in a temporary
// folder.
struct padRig {
  testutil::TempDir tmp;
  testutil::FakePad pad;
  std::unique_ptr<device::Manager> link;

  padRig() : pad((makeDirs(tmp), tmp.File("dev"))) {
    device::Options opt;
    opt.Port = pad.Path();
    opt.Drive = tmp.File("drive");
    opt.Logf = [](std::string_view) {};
    link = device::New(opt);
  }
  static void makeDirs(testutil::TempDir& t) {
    for (const char* d : {"dev", "drive", "scenes"}) std::filesystem::create_directories(t.File(d));
  }
};

TEST(DisplayEngine, ScenesValuesReplugAndOffOnARealPadLink) {
  padRig rig;
  testutil::FakePad& pad = rig.pad;
  auto& link = rig.link;
  testutil::TempDir& tmp = rig.tmp;

  data::Store values;
  values.SetMany("test", {{"cpu.load", 12}, {"mem.used", 40}});
  display::SceneStore scenes(tmp.File("scenes"));
  display::Scene s;
  s.ID = "desk";
  s.Name = "Desk";
  s.Layout = "grid";
  s.Grid.Cols = {"*", "*", "*"};
  s.Grid.Rows = {"*"};
  for (int i = 0; i < 3; ++i) {
    display::Widget w;
    w.Type = "text";
    w.Col = i;
    s.Widgets.push_back(w);
  }
  s.Widgets[0].Text = "CPU {{cpu.load}}%";
  s.Widgets[1].Text = "MEM {{mem.used}}%";
  s.Widgets[2].Text = "Desk";
  ASSERT_TRUE(scenes.Save(s));

  display::ManagerDevice dev(*link);
  auto engine = display::NewEngine(&dev, &values, nullptr, nullptr, &scenes, nullptr,
                                   display::DefaultSettings());
  base::CancelSource root;
  std::jthread linkTask([&] { link->Run(root.Ctx()); });
  std::jthread engineTask([&] { engine->Run(root.Ctx()); });

  // The scene goes out whole once the pad is there.
  ASSERT_TRUE(engine->ActivateScene("desk"));
  ASSERT_TRUE(pad.WaitFor([](const auto& f) { return hasText(f, "start", "CPU 12%"); }));
  EXPECT_TRUE(hasText(pad.Frames(), "start", "MEM 40%"));
  EXPECT_EQ(engine->Status().Mode.SceneID, "desk");

  // A bound value changes: only its text follows.
  values.SetMany("test", {{"cpu.load", 77}});
  ASSERT_TRUE(pad.WaitFor([](const auto& f) { return hasText(f, "update", "CPU 77%"); }));
  EXPECT_EQ(countCus(pad.Frames(), "start"), 1u);
  EXPECT_FALSE(hasText(pad.Frames(), "update", "MEM"));

  // Hang-up and replug: the whole setup again, with the current values.
  pad.ClearFrames();
  pad.HangUp();
  pad.Replug();
  ASSERT_TRUE(pad.WaitFor([](const auto& f) { return hasText(f, "start", "CPU 77%"); }, 20s));

  // "off": one stop command, and no more while the mode stays.
  pad.ClearFrames();
  ASSERT_TRUE(engine->SetMode("off"));
  ASSERT_TRUE(pad.WaitFor([](const auto& f) { return countCus(f, "stop") == 1; }));
  // Five more steps of the engine, each of which would send a stop again were that wrong.
  const uint64_t steps = EnginePeer::loopSteps(*engine);
  ASSERT_TRUE(testutil::Eventually([&] { return EnginePeer::loopSteps(*engine) >= steps + 5; },
                                   std::chrono::seconds(60)));
  EXPECT_EQ(countCus(pad.Frames(), "stop"), 1u);
  std::vector<PadFrame> cus;
  for (const auto& f : pad.Frames()) {
    if (f.kind == "cus") cus.push_back(f);
  }
  ASSERT_EQ(cus.size(), 1u);
  EXPECT_EQ(cus[0].payload, R"({"cmd":"stop"})");

  root.Cancel();
}

// A message sent as soon as the pad shows connected, or right after a scene switch (the timer's
// screen coming up), is answered ok and reaches the pad as a banner over the kept scene.
TEST(DisplayEngine, AMessageRightAfterConnectOrASwitchIsABanner) {
  padRig rig;
  testutil::FakePad& pad = rig.pad;
  auto& link = rig.link;
  testutil::TempDir& tmp = rig.tmp;

  data::Store values;
  values.SetMany("test", {{"cpu.load", 12}});
  display::SceneStore scenes(tmp.File("scenes"));
  // One text across the screen each: room for a banner.
  for (const auto& [id, text] : {std::pair{"desk", "CPU {{cpu.load}}%"}, {"timer", "25:00"}}) {
    display::Scene s;
    s.ID = id;
    s.Name = id;
    s.Layout = "grid";
    s.Grid.Cols = {"*"};
    s.Grid.Rows = {"*"};
    display::Widget w;
    w.Type = "text";
    w.Text = text;
    s.Widgets.push_back(w);
    ASSERT_TRUE(scenes.Save(s));
  }

  display::ManagerDevice dev(*link);
  display::Settings set = display::DefaultSettings();
  ASSERT_TRUE(set.Sticky) << "a fresh program keeps the screen";
  auto engine = display::NewEngine(&dev, &values, nullptr, nullptr, &scenes, nullptr, set);
  base::CancelSource root;
  std::jthread engineTask([&] { engine->Run(root.Ctx()); });
  ASSERT_TRUE(engine->ActivateScene("desk"));

  // The pad comes: the message goes as soon as the link says connected.
  std::jthread linkTask([&] { link->Run(root.Ctx()); });
  // The tasks end before they are joined, also when an assertion leaves early.
  struct stopFirst {
    base::CancelSource& root;
    ~stopFirst() { root.Cancel(); }
  } stop{root};
  ASSERT_TRUE(testutil::Eventually([&] { return link->Connected(); }));
  const base::Status first = engine->Notify("hello", "", "", 0, false);
  ASSERT_TRUE(first) << first.error().What();
  ASSERT_TRUE(
      pad.WaitFor([](const auto& f) { return hasText(f, "update", "MESSAGE  ::  hello"); }));
  EXPECT_TRUE(hasText(pad.Frames(), "start", "CPU 12%"));
  EXPECT_EQ(engine->Status().Mode.Kind, "scene");

  // The timer's screen comes up: a message at once, and one once it is on the pad.
  pad.ClearFrames();
  ASSERT_TRUE(engine->ActivateScene("timer"));
  const base::Status atOnce = engine->Notify("at once", "", "", 0, false);
  ASSERT_TRUE(atOnce) << atOnce.error().What();
  ASSERT_TRUE(pad.WaitFor([](const auto& f) {
    return hasText(f, "start", "25:00") && hasText(f, "update", "MESSAGE  ::  at once");
  }));
  const base::Status later = engine->Notify("later", "", "", 0, false);
  ASSERT_TRUE(later) << later.error().What();
  ASSERT_TRUE(
      pad.WaitFor([](const auto& f) { return hasText(f, "update", "MESSAGE  ::  later"); }));
  EXPECT_EQ(engine->Status().Mode.SceneID, "timer");
  EXPECT_EQ(countCus(pad.Frames(), "start"), 1u) << "no message screen took the pad";
}

}  // namespace
}  // namespace vantorel
