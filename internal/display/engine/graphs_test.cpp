#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "data/history.h"
#include "data/store.h"
#include "display/engine/engine.h"
#include "display/picture_cache.h"
#include "display/scene_store.h"
#include "display/testing/engine_peer.h"
#include "display/testing/fake_device.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;

class Logs {
 public:
  Logs()
      : id_(base::AddLogListener([this](std::string_view m) {
          std::lock_guard lk(mu_);
          lines_.emplace_back(m);
        })) {}
  ~Logs() { base::RemoveLogListener(id_); }
  int Count(const std::string& line) {
    std::lock_guard lk(mu_);
    return int(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  uint64_t id_;
};

Widget spark(const std::string& bind, int64_t refresh, int64_t col) {
  Widget w;
  w.Type = "graphic";
  w.Col = col;
  w.Graphic = gfx::Spec{};
  w.Graphic->Kind = "spark";
  w.Graphic->Bind = bind;
  w.Graphic->Refresh = refresh;
  return w;
}

// Two line graphs redrawn every 5 s (the first one's period) and a text.
Scene graphScene(const std::string& id) {
  Scene s;
  s.ID = id;
  s.Name = id;
  s.Layout = "grid";
  s.Grid.Cols = {"*", "*", "*"};
  s.Grid.Rows = {"*"};
  s.Widgets = {spark("cpu.load", 5, 0), spark("gpu.load", 30, 1)};
  Widget t;
  t.Type = "text";
  t.Col = 2;
  t.Text = "hi";
  s.Widgets.push_back(t);
  s.Normalize();
  return s;
}

class Graphs : public ::testing::Test {
 protected:
  Graphs()
      : dev(clock),
        values(clock),
        scenes(sceneDir.path(), clock),
        pics(cacheDir.path(), clock),
        sampler(values) {
    engine = NewEngine(&dev, &values, nullptr, &pics, &scenes, nullptr, DefaultSettings(), clock);
  }

  // The scene as the step sees it after a ready preparation on a canvas.
  void shows(const Scene& s) {
    EnginePeer::scene(*engine) = s;
    EnginePeer::setMode(*engine, Mode{.Kind = "scene", .SceneID = s.ID, .Owner = "", .Since = 0});
    EnginePeer::canvas(*engine) = s.DrawsAsCanvas();
    prepState p;
    p.ready = true;
    EnginePeer::prep(*engine) = p;
  }

  void sample(double cpu, double gpu) {
    values.SetMany("test", {{"cpu.load", data::Value(cpu)}, {"gpu.load", data::Value(gpu)}});
    sampler.tick(clock.Now());
  }

  // Lets a write task end, moving the clock over its settle wait, and takes its result over.
  void pump() {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    bool settled = false;
    while (std::chrono::steady_clock::now() < giveUp) {
      EnginePeer::runJobs(*engine);
      if (EnginePeer::tasksRunning(*engine) == 0 && EnginePeer::queue(*engine).Size() == 0) return;
      // One settle wait per write, exactly.
      if (!settled && clock.Sleepers() > 0) {
        clock.Advance(2s);
        settled = true;
      } else {
        std::this_thread::yield();
      }
    }
    FAIL() << "the graph write did not end";
  }

  // Moves the clock by d and ticks; whether a write started (which is then run to its end).
  bool tickAfter(base::Duration d) {
    clock.Advance(d);
    const bool started = EnginePeer::graphTick(*engine);
    if (started) {
      EXPECT_TRUE(EnginePeer::graph(*engine).busy);
      pump();
      EXPECT_FALSE(EnginePeer::graph(*engine).busy);
    }
    return started;
  }

  std::set<std::string> onPad() const {
    std::set<std::string> out;
    for (const auto& [path, data] : dev.Files()) out.insert(path.substr(path.find('/') + 1));
    return out;
  }

  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& [i, n] : EnginePeer::graph(*engine).names) out.push_back(n);
    return out;
  }

  base::FakeClock clock;
  testutil::TempDir sceneDir, cacheDir;
  testing::FakeDevice dev;
  data::Store values;
  SceneStore scenes;
  PictureCache pics;
  data::HistorySampler sampler;
  std::unique_ptr<Engine> engine;
};

TEST_F(Graphs, RedrawsEveryPeriodAndDeletesOneRedrawBehind) {
  values.TrackHistory({"cpu.load", "gpu.load"});
  shows(graphScene("g"));
  sample(10, 20);

  // The first tick only schedules; both graphs follow the first one's 5 s.
  EXPECT_FALSE(tickAfter(0s));
  EXPECT_FALSE(tickAfter(4900ms));
  EXPECT_EQ(dev.Writes(), 0);
  ASSERT_TRUE(tickAfter(100ms));
  const std::vector<std::string> first = shown();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(onPad(), std::set<std::string>(first.begin(), first.end()));
  EXPECT_TRUE(EnginePeer::dirty(*engine));
  for (const auto& n : first) EXPECT_EQ(EnginePeer::onDrive(*engine).count(n), 1u);
  // The picture callback shows the graph picture.
  const PictureFunc pic = EnginePeer::picturer(*engine, graphScene("g"));
  EXPECT_EQ(pic(0, Rect{}, graphScene("g").Widgets[0]).first, first[0]);

  // Nothing new: no copy, the same names.
  EnginePeer::dirty(*engine) = false;
  EXPECT_FALSE(tickAfter(5s));
  EXPECT_EQ(shown(), first);
  EXPECT_TRUE(EnginePeer::dirty(*engine));

  // The second redraw keeps the first pictures on the pad; the third deletes them.
  sample(50, 60);
  ASSERT_TRUE(tickAfter(5s));
  const std::vector<std::string> second = shown();
  std::set<std::string> want(first.begin(), first.end());
  want.insert(second.begin(), second.end());
  EXPECT_EQ(onPad(), want);
  sample(70, 80);
  ASSERT_TRUE(tickAfter(5s));
  const std::vector<std::string> third = shown();
  want = std::set<std::string>(second.begin(), second.end());
  want.insert(third.begin(), third.end());
  EXPECT_EQ(onPad(), want);
  for (const auto& n : first) EXPECT_EQ(EnginePeer::onDrive(*engine).count(n), 0u);
  EXPECT_EQ(EnginePeer::graph(*engine).written.size(), 4u);
}

TEST_F(Graphs, AGraphDrawnAgainIsNeverDeleted) {
  values.TrackHistory({"cpu.load", "gpu.load"});
  // One graph with a short history: the same values give the same picture again.
  Scene s = graphScene("flat");
  s.Widgets[0].Graphic->Window = 2;
  s.Widgets[1].Graphic->Window = 2;
  shows(s);
  sample(10, 10);
  sample(10, 10);
  EXPECT_FALSE(tickAfter(0s));
  ASSERT_TRUE(tickAfter(5s));
  const std::string a = shown()[0];
  sample(90, 20);
  sample(90, 30);
  ASSERT_TRUE(tickAfter(5s));
  // The first graph returns to its first picture while the second draws a new one.
  sample(10, 40);
  sample(10, 50);
  ASSERT_TRUE(tickAfter(5s));
  EXPECT_EQ(shown()[0], a);
  EXPECT_EQ(onPad().count(a), 1u);
  EXPECT_EQ(EnginePeer::onDrive(*engine).count(a), 1u);
}

TEST_F(Graphs, WhatNeverRedraws) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> edit;
    bool canvas;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"no refresh",
       [](Scene& s) {
         s.Widgets[0].Graphic->Refresh = 0;
         s.Widgets[1].Graphic->Refresh = 0;
       },
       true, true},
      {"not drawn on a canvas", [](Scene&) {}, false, true},
      {"preparation not ready", [](Scene&) {}, true, false},
  };
  values.TrackHistory({"cpu.load", "gpu.load"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s = graphScene("n" + std::to_string(&c - cases.data()));
    c.edit(s);
    shows(s);
    EnginePeer::canvas(*engine) = c.canvas;
    EnginePeer::prep(*engine)->ready = c.ready;
    for (int k = 0; k < 4; ++k) {
      sample(k * 10, k * 20);
      EXPECT_FALSE(tickAfter(5s));
    }
    EXPECT_EQ(dev.Writes(), 0);
  }
}

TEST_F(Graphs, FailedCopyKeepsThePicturesAndTriesNextPeriod) {
  Logs logs;
  values.TrackHistory({"cpu.load", "gpu.load"});
  shows(graphScene("f"));
  sample(10, 20);
  EXPECT_FALSE(tickAfter(0s));
  ASSERT_TRUE(tickAfter(5s));
  const std::vector<std::string> first = shown();

  sample(30, 40);
  dev.FailWrites(1, "drive full");
  ASSERT_TRUE(tickAfter(5s));
  EXPECT_EQ(logs.Count("display: could not copy the graph to the pad: drive full"), 1);
  EXPECT_EQ(shown(), first);
  // The period is not retried at once.
  EXPECT_FALSE(tickAfter(1s));
  ASSERT_TRUE(tickAfter(4s));
  EXPECT_EQ(logs.Count("display: could not copy the graph to the pad: drive full"), 1);
  EXPECT_NE(shown(), first);
}

TEST_F(Graphs, StateFollowsTheSceneAndTheWidgetBackground) {
  values.TrackHistory({"cpu.load", "gpu.load"});
  Scene s = graphScene("bg");
  s.Widgets[0].Bg = "#112233";
  s.Widgets[0].Graphic->Bg = "#445566";
  shows(s);
  sample(10, 20);
  EXPECT_FALSE(tickAfter(0s));
  ASSERT_TRUE(tickAfter(5s));
  // The redraw takes the widget's background, not the graphic's.
  gfx::Spec spec = *s.Widgets[0].Graphic;
  spec.Bg = pictureBg(s, s.Widgets[0]);
  EXPECT_EQ(spec.Bg, "#112233");
  const PicSize size = DefaultSettings().pictureSize(s.CellRects()[0], s.Widgets[0]);
  auto want = pics.Snapshot(
      size.W, size.H, spec,
      graphicValue(
          values, [&](std::string_view k, int64_t n) { return values.History(k, n); }, spec));
  ASSERT_TRUE(want);
  EXPECT_EQ(shown()[0], *want);

  // Another scene, then back: a fresh state whose first tick only schedules.
  shows(graphScene("other"));
  EXPECT_FALSE(tickAfter(5s));
  EXPECT_TRUE(EnginePeer::graph(*engine).names.empty());
  shows(s);
  sample(50, 50);
  EXPECT_FALSE(tickAfter(5s));
  EXPECT_TRUE(EnginePeer::graph(*engine).written.empty());
  EXPECT_TRUE(tickAfter(5s));
}

}  // namespace
}  // namespace vantorel::display
