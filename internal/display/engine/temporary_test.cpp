#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/text.h"
#include "display/card.h"
#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

const char* kKept =
    "the pad's screen is kept on the current screen (turn off 'Keep the screen' in Pad & "
    "settings to allow this)";
const char* kNoRoom =
    "the scene on the pad has no room for a banner: give it a text widget at least 288 pixels "
    "wide, or turn off 'Keep the screen' in Pad & settings so messages take the screen";

TEST(CardText, PadSafeAndTruncRunes) {
  struct Case {
    std::string in;
    int64_t n;
    std::string safe, cut;
  } cases[] = {
      {"Build \xF0\x9F\x9A\x80 \xE2\x9C\x85 done", 60, "Build done", "Build done"},
      {"  a\t\tb \n c  ", 60, "a b c", "a b c"},
      {"zero\xE2\x80\x8Dwidth\xEF\xB8\x8F", 60, "zerowidth", "zerowidth"},
      {std::string(61, 'x'), 60, std::string(61, 'x'), std::string(59, 'x') + "\u2026"},
      {std::string(60, 'x'), 60, std::string(60, 'x'), std::string(60, 'x')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\u2026"},
      {"", 5, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padSafe(c.in), c.safe) << c.in;
    EXPECT_EQ(truncRunes(c.in, c.n), c.cut) << c.in;
  }
  EXPECT_EQ(strconvQuote("hi \"you\""), R"("hi \"you\"")");
  EXPECT_EQ(strconvQuote(std::string(45, 'a')), "\"" + std::string(40, 'a') + "...\"");
}

TEST(CardText, JSONLeavesForceOut) {
  Card c{.App = "CI", .Title = "t", .Body = "b", .Seconds = 0, .Force = true};
  EXPECT_EQ(base::json::Encode(CardToJSON(c)), R"({"app":"CI","title":"t","body":"b"})");
  c.Icon = "bell";
  c.Color = "#FF0000";
  c.Seconds = 2.5;
  c.Flash = true;
  const std::string j = base::json::Encode(CardToJSON(c));
  EXPECT_EQ(j, R"({"app":"CI","title":"t","body":"b","icon":"bell","color":"#FF0000",)"
               R"("seconds":2.5,"flash":true})");
  auto back = CardFromJSON(*base::json::Parse(j));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Seconds, 2.5);
  EXPECT_FALSE(back->Force);
}

// The engine on a fake pad with the picture-free text scene "desk" saved.
class Temporary : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save(TextScene("desk", {"a", "b"}));
    keep(false);
  }
  void keep(bool on) {
    Settings s = engine->Settings();
    s.Sticky = on;
    engine->SetSettings(s);
    EnginePeer::runJobs(*engine);
  }
  Mode mode() { return EnginePeer::mode(*engine); }
  base::Duration left() { return EnginePeer::notifyUntil(*engine) - clock.Mono(); }
};

TEST_F(Temporary, SecondsDefaultAndCeiling) {
  struct Case {
    bool card;
    double seconds;
    base::Duration want;
  } cases[] = {
      {true, 0, 7s},  {true, -3, 7s},  {true, 1000, 600s},  {true, 2.5, 2500ms},
      {false, 0, 6s}, {false, -1, 6s}, {false, 1000, 600s},
  };
  for (const auto& c : cases) {
    base::Status st = call([&] {
      if (c.card) return engine->ShowCard(Card{.App = "CI", .Title = "t", .Seconds = c.seconds});
      return engine->Notify("hello", "", "", c.seconds, false);
    });
    ASSERT_TRUE(st) << st.error().What();
    EXPECT_EQ(left(), c.want) << c.card << " " << c.seconds;
    EXPECT_EQ(mode().Kind, "notify");
  }
}

TEST_F(Temporary, CardScreenTextsAndStatus) {
  dev.Clear();
  ASSERT_TRUE(call([&] {
    return engine->ShowCard(Card{.App = "Builds",
                                 .Title = "Tests \xF0\x9F\x8E\x89 \xE2\x9C\x94 passed",
                                 .Body = std::string(61, 'y')});
  }));
  const auto sent = payloads();
  ASSERT_FALSE(sent.empty());
  std::string all;
  for (const auto& p : sent) all += p;
  EXPECT_NE(all.find("Tests passed"), std::string::npos) << all;
  EXPECT_NE(all.find("{bell}"), std::string::npos);
  EXPECT_NE(all.find("#38BDF8"), std::string::npos);
  EXPECT_NE(all.find("#0B1120"), std::string::npos);
  EXPECT_EQ(engine->Status().Notification, "Builds: Tests \xF0\x9F\x8E\x89 \xE2\x9C\x94 passed");
  EXPECT_EQ(engine->Status().Mode.Kind, "notify");

  Card c{.App = "A", .Title = std::string(61, 't')};
  c.Color = kCardColor;
  Scene s = cardScene(c);
  EXPECT_EQ(s.Widgets[2].Text, std::string(59, 't') + "\u2026");
  EXPECT_EQ(s.Widgets[0].RowSpan, 3);
  EXPECT_EQ(s.Grid.Cols, (std::vector<std::string>{"104", "*"}));
  EXPECT_EQ(s.Grid.Rows, (std::vector<std::string>{"34", "*", "*"}));
  EXPECT_EQ(s.Widgets[3].LongMode, "SCROLL_CIRCULAR");
}

// Texts from outside are cut where they reach the engine: the status that names a message or a
// card, and what goes to the pad, stay small however long the caller's text.
TEST_F(Temporary, LongTextsAreCutWhereTheyCome) {
  const std::string longText =
      std::string(kMaxCardText - 1, 'x') + "\xC3\xA9" + std::string(1 << 20, 'y');
  const std::string keptText = std::string(kMaxCardText - 1, 'x');  // not half a character
  struct Case {
    const char* what;
    std::function<base::Status()> send;
    std::string status;
  } cases[] = {
      {"message", [&] { return engine->Notify(longText, "", "", 0, false); }, keptText},
      {"card",
       [&] {
         return engine->ShowCard(
             Card{.App = std::string(1 << 20, 'a'), .Title = longText, .Body = longText});
       },
       std::string(kMaxCardApp, 'a') + ": " + keptText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dev.Clear();
    ASSERT_TRUE(call(c.send));
    EXPECT_EQ(engine->Status().Notification, c.status);
    size_t sent = 0;
    for (const auto& p : payloads()) sent += p.size();
    EXPECT_LT(sent, 64u << 10);
  }
}

TEST_F(Temporary, KeptScreen) {
  show("desk");
  keep(true);
  dev.Clear();

  // No room for a banner either: the message is refused and the scene stays.
  base::Status st = call([&] { return engine->Notify("hi", "", "", 0, false); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kNoRoom);
  EXPECT_TRUE(payloads().empty());
  EXPECT_EQ(mode().Kind, "scene");
  // A plug-in's screen has no banner form: the setting holds it back.
  st = call([&] { return engine->External("clock", R"({"cmd":"start"})", {}); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kKept);
  EXPECT_TRUE(payloads().empty());

  // No room for a banner: the keys flash, nothing shows, the call succeeds.
  ASSERT_TRUE(call([&] { return engine->ShowCard(Card{.App = "CI", .Flash = true}); }));
  EnginePeer::runJobs(*engine);
  EXPECT_TRUE(payloads().empty());
  EXPECT_EQ(mode().Kind, "scene");
  ASSERT_TRUE(EnginePeer::leds(*engine).overlay.has_value());
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->kind, "flash");
  EXPECT_EQ(EnginePeer::leds(*engine).overlay->times, 3);

  ASSERT_TRUE(call([&] { return engine->ShowCard(Card{.App = "CI", .Force = true}); }));
  EXPECT_EQ(mode().Kind, "notify");

  st = call([&] { return engine->External("clock", R"({"cmd":"start"})", {}); });
  ASSERT_TRUE(st) << "kept only holds over a scene";

  // Idle is not kept.
  keep(true);
  ASSERT_TRUE(call([&] { return engine->SetMode("idle"); }));
  EXPECT_TRUE(call([&] { return engine->Notify("hi", "", "", 0, false); }));
}

TEST_F(Temporary, TwoMessagesKeepTheFirstReturnPoint) {
  show("desk");
  ASSERT_TRUE(call([&] { return engine->Notify("one", "", "", 5, false); }));
  clock.Advance(2s);
  ASSERT_TRUE(call([&] { return engine->Notify("two", "", "", 5, false); }));
  EXPECT_EQ(EnginePeer::prevMode(*engine).Kind, "scene");
  EXPECT_EQ(engine->Status().Notification, "two");
  run(4s);
  EXPECT_EQ(mode().Kind, "notify") << "the second message restarted the time";
  run(2s);
  EXPECT_EQ(mode().Kind, "scene");
  EXPECT_EQ(mode().SceneID, "desk");
  EXPECT_EQ(engine->Status().Notification, "");
}

TEST_F(Temporary, NotConnected) {
  dev.SetConnected(false);
  for (int i = 0; i < 3; ++i) {
    base::Status st = call([&] {
      if (i == 0) return engine->Notify("x", "", "", 0, false);
      if (i == 1) return engine->ShowCard(Card{.App = "a"});
      return engine->External("p", R"({"cmd":"start"})", {});
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), "pad not connected");
  }
  // A scene restored at start while the pad is unplugged, kept by the setting: the card is not
  // kept back quietly, the caller hears that the pad is missing, and no keys flash.
  ASSERT_TRUE(activate("desk"));
  keep(true);
  ASSERT_EQ(mode().Kind, "scene");
  base::Status st = call([&] { return engine->ShowCard(Card{.App = "CI", .Flash = true}); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "pad not connected");
  EnginePeer::runJobs(*engine);
  EXPECT_FALSE(EnginePeer::leds(*engine).overlay.has_value());
}

TEST_F(Temporary, ExternalScreens) {
  show("desk");
  dev.Clear();
  // Stop over a scene: sent, the scene is drawn again.
  ASSERT_TRUE(call([&] { return engine->External("clock", R"({"cmd":"stop"})", {}); }));
  EXPECT_EQ(payloads(), (std::vector<std::string>{R"({"cmd":"stop"})"}));
  EXPECT_EQ(mode().Kind, "scene");
  EXPECT_FALSE(EnginePeer::applied(*engine));

  // Names the drive rule refuses, and content names the engine owns.
  dev.Clear();
  for (std::string name : {"a..b.png", "ab12cd34.png"}) {
    base::Status st = call([&] {
      return engine->External("clock", R"({"cmd":"start"})", {{name, "png"}});
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), "image name " + base::Quote(name) + " is not allowed");
  }
  EXPECT_TRUE(payloads().empty());
  EXPECT_TRUE(dev.Files().empty());

  // Off, then a plug-in's screen with a picture, then its stop.
  ASSERT_TRUE(call([&] { return engine->SetMode("off"); }));
  tick();
  dev.Clear();
  base::Status st;
  {
    // The picture write settles on the engine task, on the fake clock.
    std::atomic<bool> done{false};
    std::jthread settle([&] {
      // The caller's wait for the engine sleeps on the clock too: move it once, past the settle.
      while (!done) {
        if (clock.Sleepers() >= 2) {
          clock.Advance(2s);
          return;
        }
        std::this_thread::yield();
      }
    });
    const auto settledAt = clock.Mono();
    ASSERT_TRUE(call([&] {
      return engine->External("clock", R"({"cmd":"start","x":1})", {{"face.png", "PNG"}});
    }));
    done = true;
    EXPECT_GE(clock.Mono() - settledAt, 2s) << "the write settles before the screen goes out";
  }
  EXPECT_EQ(dev.Files().count("customised/face.png"), 1u);
  EXPECT_EQ(mode().Kind, "external");
  EXPECT_EQ(mode().Owner, "clock");
  EXPECT_EQ(EnginePeer::prevMode(*engine).Kind, "off");
  EXPECT_EQ(engine->Status().Mode.Kind, "external");

  // Only the owner or the user ends it.
  st = call([&] { return engine->External("other", R"({"cmd":"stop"})", {}); });
  ASSERT_FALSE(st);
  EXPECT_EQ(mode().Kind, "external");

  // The same picture again is not written, so no settle wait.
  ASSERT_TRUE(call([&] {
    return engine->External("clock", R"({"cmd":"start","x":2})", {{"face.png", "PNG"}});
  }));
  EXPECT_EQ(EnginePeer::prevMode(*engine).Kind, "off") << "a second screen keeps the return point";

  std::vector<Mode> seen;
  auto heard = engine->OnMode([&](const Mode& m) { seen.push_back(m); });
  dev.Clear();
  ASSERT_TRUE(call([&] { return engine->External("clock", R"({"cmd":"stop"})", {}); }));
  EXPECT_EQ(mode().Kind, "off");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kind, "off");
  tick(5);
  EXPECT_EQ(payloads(), (std::vector<std::string>{R"({"cmd":"stop"})"}))
      << "off counts as applied: no further stop";
}

}  // namespace
}  // namespace vantorel::display
