// The pad lab route through the server: answers saved into the settings file and handed to the
// engine, and the tests on a fake pad behind the real pad link, with the engine on a test pad.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "config/config.h"
#include "control/control.h"
#include "control/testing/fakes.h"
#include "display/picture_cache.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/log_lines.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::HTTPReply;
namespace json = base::json;

using testing::errorOf;
using testing::parse;

// The display record of the settings file on disk.
display::Settings savedDisplay(const Fixture& f) {
  // A missing file, bad JSON or a missing display record gives default settings; the read and
  // parse failures are flagged without stopping the test.
  auto text = base::ReadFile(f.cfg->Dir + "/config.json");
  EXPECT_TRUE(text);
  auto v = json::Parse(text ? *text : "");
  display::Settings s;
  if (v && v->Find("display") != nullptr) {
    EXPECT_TRUE(display::SettingsFromJSON(*v->Find("display"), s));
  }
  return s;
}

TEST(LabAnswers, SavedIntoTheSettingsAndHandedToTheEngine) {
  Fixture f;
  testutil::LogLines logs;
  // The answers run in order on one fixture, so each expectation is built on the settings the
  // previous answer left.
  struct answer {
    std::string body;
    // want edits a copy of the current settings, so a row names only the fields its answer should
    // change.
    std::function<void(display::Settings&)> want;  // on the settings before the answer
    std::string line;                              // a log line it writes, if any
  } answers[] = {
      {R"({"test":"pictures-canvas","ok":true,"choice":"bd e"})",
       [](display::Settings& s) {
         s.LabSeen["canvas"] = "BDE";
         s.PictureMode = "canvas";
         s.PictureFormat = "png";
       },
       R"(pad lab: pictures seen in canvas mode: "BDE" -> format png, picture mode canvas)"},
      {R"({"TEST":"picture-format","Ok":true,"choice":"ACEA"})",
       [](display::Settings& s) {
         s.LabSeen["grid"] = "ACE";
         s.PictureMode = "grid";
         s.PictureFormat = "bin";
       },
       R"(pad lab: pictures seen in grid mode: "ACE" -> format bin, picture mode grid)"},
      {R"({"test":"pictures-grid","ok":false,"choice":"NONE"})",
       [](display::Settings& s) {
         s.LabSeen["grid"] = "";
         s.PictureMode = "canvas";
         s.PictureFormat = "png";
       },
       R"(pad lab: pictures seen in grid mode: "" -> format png, picture mode canvas)"},
      {R"({"test":"pictures-grid","ok":true,"choice":" none "})",
       [](display::Settings& s) { s.LabSeen["grid"] = ""; }, ""},
      {R"({"test":"stay","ok":false})", [](display::Settings& s) { s.ReapplyWrites = true; },
       "pad lab: stay -> false"},
      {R"({"test":"stay","ok":true})", [](display::Settings& s) { s.ReapplyWrites = false; },
       "pad lab: stay -> true"},
      {R"({"test":"picture-update","ok":true})",
       [](display::Settings& s) { s.ImageUpdate = "set"; }, ""},
      {R"({"test":"picture-update","ok":false})",
       [](display::Settings& s) { s.ImageUpdate = "redraw"; }, ""},
      {R"({"test":"card","ok":false})", [](display::Settings&) {}, "pad lab: card -> false"},
      {R"({"test":"colours","ok":true,"choice":"ABC"})", [](display::Settings&) {}, ""},
  };
  for (const auto& a : answers) {
    display::Settings want = f.cfg->Get().display;
    a.want(want);
    // Saved even when nothing changed: the file comes back.
    std::filesystem::remove(f.cfg->Dir + "/config.json");
    auto r = f.Post("/api/lab/result", a.body);
    ASSERT_EQ(r.status, 200) << a.body << " " << r.body;
    // The body must match the encoder's exact output with HTML escaping off and a trailing
    // newline.
    EXPECT_EQ(r.body, json::Encode(json::Record({{"display", display::SettingsToJSON(want)}}),
                                   {.escape_html = false}) +
                          "\n")
        << a.body;
    EXPECT_EQ(f.cfg->Get().display, want) << a.body;
    EXPECT_EQ(savedDisplay(f), want) << a.body;
    EXPECT_TRUE(testutil::Eventually([&] { return f.engine->Settings() == want; })) << a.body;
    if (!a.line.empty()) {
      EXPECT_TRUE(logs.Has(a.line)) << a.line;
    }
  }

  // A body that is not JSON changes nothing.
  const display::Settings before = f.cfg->Get().display;
  // A body that is not JSON gets a 400 with an error message and leaves the stored settings as
  // they were.
  auto bad = f.Post("/api/lab/result", "{nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(errorOf(bad), "");
  EXPECT_EQ(f.cfg->Get().display, before);
}

TEST(LabTests, ThePadComesBeforeTheTestName) {
  Fixture f;
  // "colours" is not a test, yet it gets the same not-connected answer, because the pad is checked
  // first.
  for (const char* test : {"card", "leds", "picture", "pictures-canvas", "transition", "colours"}) {
    auto r = f.Post(std::string("/api/lab/") + test, "");
    EXPECT_EQ(r.status, 400) << test;
    EXPECT_EQ(errorOf(r), "the pad is not connected") << test;
  }
}

// The pad link on a fake pad; the engine on the fixture's test pad, with a picture cache.
struct padRig {
  // The folders are declared before the fake pad and the cache that take their paths, so they are
  // built first.
  testutil::TempDir dev, cache;
  testutil::FakePad fakePad{dev.path()};
  display::PictureCache pics{cache.path()};
  std::unique_ptr<display::Engine> engine;
  std::jthread engineTask;
  base::CancelSource stop;
  base::FakeClock ctlClock;
  control::testing::FakeDisplay lights;
  std::unique_ptr<control::Controller> ctl;
  std::unique_ptr<Fixture> f;

  padRig() {
    Fixture::Options o;
    o.engine = false;
    o.padPort = fakePad.Path();
    // The fixture is told not to build an engine; this hook puts the rig's own engine and
    // controller into the server's dependencies instead.
    o.wire = [this](Fixture& fx, Deps& d) {
      display::Settings s = display::DefaultSettings();
      s.SettleMs = 1;
      s.Sticky = true;  // a kept screen: the lab's card still shows
      // The engine draws on the fixture's test pad, values, images and scenes, and on this rig's
      // picture cache.
      engine = display::NewEngine(&fx.pad, &fx.values, fx.images.get(), &pics, fx.scenes.get(),
                                  nullptr, s);
      // The engine runs on its own thread until stop is cancelled.
      engineTask = std::jthread([this] { engine->Run(stop.Ctx()); });
      d.Engine = engine.get();
      // The controller's rotation always holds Now Playing, so "no screens" cannot come up.
      ctl = std::make_unique<control::Controller>(control::Controller::Services{
          fx.cfg.get(), &lights, fx.scenes.get(), nullptr, nullptr, nullptr, &ctlClock});
      d.Control = ctl.get();
    };
    f = std::make_unique<Fixture>(o);
    f->RunLink();
    EXPECT_TRUE(testutil::Eventually([&] { return f->link->Connected(); }));
  }
  // The engine is stopped and the server torn down before the engine thread is joined and the
  // engine freed, since the server holds a pointer to both the engine and the controller.
  ~padRig() {
    stop.Cancel();
    f.reset();
    if (engineTask.joinable()) engineTask.join();
    engine.reset();
    ctl.reset();
  }
};

TEST(LabTests, RepliesOnAConnectedPad) {
  padRig p;
  Fixture& f = *p.f;

  // On a connected pad, an unknown name now reaches the name check and gets a 404.
  auto unknown = f.Post("/api/lab/colours", "");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(errorOf(unknown), "unknown test");

  struct row {
    std::string test, reply;
  } rows[] = {
      {"card", R"({"ask":"Do you see a card with a green check icon?"})"},
      {"leds", R"({"ask":"Did the keys flash cyan, sweep pink, then pulse amber?"})"},
      {"transition", R"({"ask":"Did the screen name flash up before the next screen appeared?"})"},
  };
  for (const auto& r : rows) {
    auto rep = f.Post("/api/lab/" + r.test, "");
    EXPECT_EQ(rep.status, 200) << r.test << " " << rep.body;
    // The replies are compared byte for byte, including the encoder's trailing newline.
    EXPECT_EQ(rep.body, r.reply + "\n") << r.test;
  }
  // The card went out although the screen is kept.
  EXPECT_TRUE(testutil::Eventually([&] {
    // The card is sent to the pad after the reply, so the payloads are polled until its title
    // appears.
    for (const auto& pl : f.pad.Payloads()) {
      if (pl.find("Notification card") != std::string::npos) return true;
    }
    return false;
  }));
  // The status joins the card's app and title with a colon and a space.
  EXPECT_EQ(p.engine->Status().Notification, "Pad lab: Notification card");

  // The picture tests answer with the engine's reply.
  auto pic = parse(f.Post("/api/lab/picture", "").body);
  ASSERT_TRUE(pic.IsObject());
  EXPECT_EQ(json::Encode(pic, {.escape_html = false}),
            R"({"ask":"Do you see a green circle with a check mark, and is the pad still on this )"
            R"(test screen after 5 seconds?","wrote":true})");
  // picture-update asks the engine for the update variant, which reports wrote as false.
  auto swap = parse(f.Post("/api/lab/picture-update", "").body);
  ASSERT_NE(swap.Find("wrote"), nullptr);
  EXPECT_FALSE(swap.Find("wrote")->AsBool());
  EXPECT_EQ(swap.Find("ask")->AsString(),
            "After about 3 seconds, did the green check change to a blue heart (and the text "
            "change)?");
  // picture-format has no mode of its own and runs the grid pictures test.
  for (const char* test : {"pictures-canvas", "picture-format"}) {
    auto rep = f.Post(std::string("/api/lab/") + test, "");
    ASSERT_EQ(rep.status, 200) << test << " " << rep.body;
    auto v = parse(rep.body);
    std::vector<std::string> keys;
    for (const auto& m : v.AsObject()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ask", "wrote", "input"})) << test;
    EXPECT_EQ(v.Find("input")->AsString(), "Letters you see, e.g. ACE — or none");
    // An rfind at position 0 checks only that the question starts with this text.
    EXPECT_EQ(v.Find("ask")->AsString().rfind("Which letters have a picture above them", 0), 0u);
  }
}

}  // namespace
}  // namespace vantorel::api
