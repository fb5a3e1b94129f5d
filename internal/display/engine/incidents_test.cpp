/*
 * Tests incident records. explain is checked for its choice of cause and its fact lines from
 * hand-made drop facts, and the JSON form for leaving out empty fields. On the engine fixture, the
 * tests check what noteDrop collects from the shown scene and how recordIncident keeps the list,
 * the Studio text, the status and the log. canvasFacts gives a canvas screen with 12 panels and a
 * wipe 125 s before the drop, and each case adds its own edits.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "display/testing/engine_fixture.h"
#include "testutil/log_lines.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

// A fixed drop time in Unix seconds, so At and Back can be checked as plain numbers.
const base::WallTime kDrop{std::chrono::seconds(1'800'000'000)};

dropFacts canvasFacts() {
  dropFacts f;
  f.at = kDrop;
  f.canvas = true;
  f.pictureMode = "on";
  f.panels = 12;
  f.sinceWipe = 125s;
  return f;
}

TEST(Explain, CausesInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(dropFacts&)> edit;
    base::Duration gone;
    const char* cause;
    const char* kind;
    const char* summary;  // empty: not compared
  } cases[] = {
      {"a picture too big",
       [](dropFacts& f) {
         // 164 x 170 = 27,880 px, over the 19,600 px limit for one picture.
         f.pictures = 1, f.totalPx = f.biggestPx = 27880, f.bw = 164, f.bh = 170;
         f.biggest = "cover";
       },
       5s, "picture_too_big", "restart",
       "The pad restarted with a 164 x 170 picture on screen (cover). It unpacks each picture "
       "whole into a small memory, and pictures over about 19600 px make it restart."},
      {"gone two minutes",
       [](dropFacts& f) {
         // The same oversized picture, but gone two minutes. The absence is judged first, so the
         // cause is "disconnected" and the kind "away".
         f.pictures = 1, f.totalPx = f.biggestPx = 27880, f.bw = 164, f.bh = 170;
       },
       2min, "disconnected", "away",
       "The pad was gone for 2m0s: the PC slept, or the USB cable was unplugged. That's not a "
       "crash."},
      {"sixty seconds is still a restart", [](dropFacts&) {}, 60s, "text_restart", "restart", ""},
      {"copying wins over sizes",
       [](dropFacts& f) {
         // The copy is named even with a 40,000 px picture, because copying is judged before
         // sizes.
         f.copying = "a new album cover";
         f.biggestPx = 40000;
       },
       3s, "copying", "restart",
       "The pad restarted while Studio was copying a new album cover to its drive with a screen "
       "showing. Reading its drive while it draws is the pad's weakest spot."},
      {"two pictures at the limit",
       [](dropFacts& f) {
         // 19,600 px is at the single-picture limit, not over it, so that cause doesn't fire. The
         // total of 2 x 19,600 = 39,200 is over 32,000.
         f.pictures = 2, f.totalPx = 39200, f.biggestPx = 19600, f.bw = f.bh = 140;
       },
       5s, "too_many_picture_pixels", "restart",
       "The pad restarted with 39200 px of pictures on screen at once. Past about 32000 px it "
       "can run out of memory."},
      {"big cover", [](dropFacts& f) { f.bigCover = f.bigGraph = true; }, 5s, "big_cover",
       "restart", "The pad restarted while a big album cover showed."},
      {"big graph", [](dropFacts& f) { f.bigGraph = true; }, 5s, "big_graph", "restart", ""},
      {"grid text screen", [](dropFacts& f) { f.canvas = false, f.panels = 200; }, 5s,
       "text_restart", "restart",
       "The pad restarted with only text on screen, which is rare: most likely a USB hiccup or "
       "the pad itself, not the screen design."},
      {"81 panels", [](dropFacts& f) { f.panels = 81, f.pictures = 1, f.totalPx = 100; }, 5s,
       "panel_churn", "restart",
       "The pad restarted after 81 panels were sent without a wipe. It keeps only its newest 20 "
       "and deletes the rest itself, and that builds up."},
      {"80 panels with pictures", [](dropFacts& f) { f.panels = 80, f.pictures = 1; }, 5s,
       "pictures_changing", "restart", ""},
      {"80 panels without pictures", [](dropFacts& f) { f.panels = 80; }, 5s, "text_restart",
       "restart", ""},
  };
  // Each case starts from canvasFacts. The big-cover case sets both flags to show that the cover
  // comes first. The grid case shows that a text screen outranks 200 panels. 80 panels is not over
  // the limit, so it falls to pictures_changing, or to text_restart without pictures.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropFacts f = canvasFacts();
    c.edit(f);
    const Incident in = explain(f, kDrop + c.gone);
    EXPECT_EQ(in.Cause, c.cause);
    EXPECT_EQ(in.Kind, c.kind);
    // An empty summary skips the comparison; *c.summary is its first character.
    if (*c.summary) {
      EXPECT_EQ(in.Summary, c.summary);
    }
    // At and Back are Unix seconds, and Back is the drop plus the time away.
    EXPECT_EQ(in.At, 1'800'000'000);
    EXPECT_EQ(in.Back,
              1'800'000'000 + std::chrono::duration_cast<std::chrono::seconds>(c.gone).count());
  }
}

TEST(Explain, FactLines) {
  dropFacts f = canvasFacts();
  // Fact lines come in a fixed order: pictures, biggest picture, panels with the wipe age (125 s
  // shown as 2m5s), copy, lights, time away.
  f.pictures = 2, f.totalPx = 30000, f.biggestPx = 19600, f.bw = f.bh = 140;
  f.biggest = "widget 3";
  f.copying = "a picture";
  f.lights = "rainbow";
  EXPECT_EQ(explain(f, kDrop + 45s).Facts,
            (std::vector<std::string>{
                "2 pictures on the screen, 30000 px in all (pictures: on)",
                "biggest picture: widget 3, 140 x 140 (19600 px)",
                "12 panels sent since the screen was last wiped, 2m5s ago",
                "Studio was copying a picture to the pad's drive",
                "the key lights were running the rainbow effect",
                "the pad was gone for 45s",
            }));
  // Default facts are not a canvas, so only the text-only line and the time away remain.
  dropFacts t;
  t.at = kDrop;
  EXPECT_EQ(explain(t, kDrop + 2s).Facts,
            (std::vector<std::string>{"text only: no pictures on the screen",
                                      "the pad was gone for 2s"}));
}

TEST(Explain, JSONLeavesOutEmptyFields) {
  Incident in;
  in.At = 10;
  in.Kind = "restart";
  in.Cause = "text_restart";
  in.Summary = "s";
  in.Fix = "f";
  in.Facts = {"a"};
  // With only the required fields set, back, scene, studio and checks are all left out of the
  // JSON.
  EXPECT_EQ(base::json::Encode(IncidentToJSON(in)),
            R"({"at":10,"kind":"restart","cause":"text_restart","summary":"s","fix":"f",)"
            R"("facts":["a"]})");
  in.Back = 12;
  in.SceneID = "id";
  in.SceneName = "N";
  in.Studio = "x";
  in.Checks = {Problem{"warning", "c", 1, "n", "m", "fx"}};
  EXPECT_EQ(base::json::Encode(IncidentToJSON(in)),
            R"({"at":10,"back":12,"kind":"restart","sceneId":"id","sceneName":"N",)"
            R"("cause":"text_restart","summary":"s","fix":"f","facts":["a"],"studio":"x",)"
            R"("checks":[{"level":"warning","code":"c","widget":1,"name":"n","message":"m",)"
            R"("fix":"fx"}]})");
}

using Incidents = EngineFixture;

// An image widget of the given size. An empty name makes noteDrop call it by its place.
Widget picture(std::string name, int64_t w, int64_t h) {
  Widget x;
  x.Name = std::move(name);
  x.Type = "image";
  x.Image = "a.png";
  x.W = w;
  x.H = h;
  return x;
}

TEST_F(Incidents, DropFactsOfTheShownScreen) {
  // A canvas-layout screen counts as drawn from panels even when the flag is off.
  Scene s;
  s.ID = "c1";
  s.Name = "Canvas";
  s.Layout = "canvas";
  Widget t;
  t.Type = "text";
  t.Text = "hi";
  t.W = 100, t.H = 30;
  // The text widget is skipped. The pictures are 50 x 50 = 2,500 px and two of 164 x 170 = 27,880
  // px, the third and fourth widgets.
  s.Widgets = {t, picture("small", 50, 50), picture("", 164, 170), picture("", 164, 170)};
  s.Normalize();
  EnginePeer::scene(*engine) = s;
  EnginePeer::canvas(*engine) = false;
  EnginePeer::pushed(*engine) = 7;
  // The wipe is marked now and the clock then moves 30 s, so sinceWipe comes out as 30 s.
  EnginePeer::lastSetup(*engine) = clock.Mono();
  clock.Advance(30s);
  EnginePeer::noteDrop(*engine, clock.Now());
  ASSERT_TRUE(EnginePeer::drop(*engine));
  const dropFacts f = *EnginePeer::drop(*engine);
  EXPECT_TRUE(f.canvas);
  EXPECT_EQ(f.sceneID, "c1");
  EXPECT_EQ(f.pictures, 3);
  EXPECT_EQ(f.totalPx, 2500 + 2 * 27880);
  EXPECT_EQ(f.biggest, "widget 3");  // the first of equal pictures
  EXPECT_EQ(f.bw, 164);
  EXPECT_EQ(f.panels, 7);
  EXPECT_EQ(f.sinceWipe, 30s);
  EXPECT_EQ(f.copying, "");
  // With 27,880 px as the biggest picture, explain gives it as the cause.
  const Incident in = explain(f, clock.Now() + 5s);
  EXPECT_EQ(in.Cause, "picture_too_big");
  EXPECT_EQ(in.Facts[1], "biggest picture: widget 3, 164 x 170 (27880 px)");

  // A grid of text, a picture written 4 s before the drop.
  EnginePeer::scene(*engine) = TextScene("g", {"a", "b"});
  // 4 s falls inside the 5 s copy window, so the drop reports a picture being copied.
  EnginePeer::lastWrite(*engine) = clock.Mono() - 4s;
  EnginePeer::noteDrop(*engine, clock.Now());
  const dropFacts g = *EnginePeer::drop(*engine);
  EXPECT_FALSE(g.canvas);
  EXPECT_EQ(g.pictures, 0);
  EXPECT_EQ(g.copying, "a picture");
  EXPECT_EQ(explain(g, clock.Now() + 1s).Facts.front(), "text only: no pictures on the screen");
}

// Fifty-one incidents go in, one per second, and the list keeps 50. The first is pushed out, so
// index 47 holds the one recorded at i = 48.
TEST_F(Incidents, RecordKeepsTheNewestFiftyAndSaysWhatChanged) {
  testutil::LogLines logs;
  const Settings before = DefaultSettings();
  Settings off = before;
  off.Pictures = "off";
  off.PicturesOffWhy = "Pictures are off now.";
  Settings graphs = before;
  graphs.SmallGraphs = true;
  Settings both = off;
  both.SmallGraphs = true;

  dropFacts f;
  f.name = "Say \"hi\"";
  // The last three record with changed settings: pictures off, smaller graphs, then both, to check
  // each reason and their order.
  for (int i = 0; i < 51; ++i) {
    f.at = clock.Now() - 3s;
    EnginePeer::recordIncident(*engine, f, before,
                               i == 48   ? off
                               : i == 49 ? graphs
                               : i == 50 ? both
                                         : before);
    clock.Advance(1s);
  }
  const std::vector<Incident> list = engine->Incidents();
  ASSERT_EQ(list.size(), 50u);
  // The first kept is the second recorded: the start minus 3 s, plus the 1 s step.
  EXPECT_EQ(list.front().At, 1'700'000'000 - 3 + 1);  // the first was pushed out
  EXPECT_EQ(list[47].Studio, "Pictures are off now.");
  EXPECT_EQ(list[48].Studio, "Line graphs are 32 px tall now (were 40).");
  // The graph text comes before the pictures text even though "both" was built from "off", because
  // recordIncident adds reasons in its own order.
  EXPECT_EQ(list[49].Studio, "Line graphs are 32 px tall now (were 40). Pictures are off now.");
  ASSERT_TRUE(engine->Status().LastIncident);
  EXPECT_EQ(*engine->Status().LastIncident, list.back());
  const auto lines = logs.All();
  ASSERT_FALSE(lines.empty());
  // The log quotes the scene name and escapes its inner quotes.
  EXPECT_EQ(lines.back(),
            "display: INCIDENT text_restart on \"Say \\\"hi\\\"\": The pad restarted with only "
            "text on screen, which is rare: most likely a USB hiccup or the pad itself, not the "
            "screen design. Line graphs are 32 px tall now (were 40). Pictures are off now.");
}

}  // namespace
}  // namespace vantorel::display
