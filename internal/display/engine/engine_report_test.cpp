/*
 * Tests how the display engine reports its state: the JSON form of Mode and Status records, how
 * sends update the frame and byte counters and the kept payload, how a failure is logged and
 * recorded, and what a mode change resets. EngineFixture supplies the engine, a fake clock and a
 * fake device. EnginePeer reaches private members, so the tests can send frames, fail and set
 * internal state directly. Listeners registered with OnStatus and OnMode collect each change, and
 * the tests count those deliveries.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "display/testing/engine_fixture.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
namespace json = base::json;

// HTML escaping is off so that expected strings can hold "Hello <you>" literally.
std::string enc(const json::Value& v) {
  json::EncodeOptions o;
  o.escape_html = false;
  return json::Encode(v, o);
}

// Empty and zero optional fields are left out of the JSON. sceneName, frames, bytes, lastFrameAt,
// nowPlaying, hwPlugin and filesWritten are written even when empty or zero, as the first Status
// expectation shows.
TEST(EngineRecords, ModeAndStatusJSON) {
  Mode idle{"idle", "", "", 1700000000};
  EXPECT_EQ(enc(ModeToJSON(idle)), R"({"kind":"idle","since":1700000000})");
  Mode ext{"external", "", "clock-plugin", 5};
  EXPECT_EQ(enc(ModeToJSON(ext)), R"({"kind":"external","owner":"clock-plugin","since":5})");
  Mode scene{"scene", "ab12", "", 7};
  EXPECT_EQ(enc(ModeToJSON(scene)), R"({"kind":"scene","sceneId":"ab12","since":7})");

  Status s;
  s.Mode = idle;
  EXPECT_EQ(enc(StatusToJSON(s)),
            R"({"mode":{"kind":"idle","since":1700000000},"sceneName":"","frames":0,"bytes":0,)"
            R"("lastFrameAt":0,"nowPlaying":false,"hwPlugin":false,"filesWritten":0})");

  s.Mode = scene;
  s.SceneName = "Desk";
  s.LastError = "pad not connected";
  s.ErrorAt = 1700000001;
  s.Frames = 3;
  s.Bytes = 120;
  s.LastFrameAt = 1700000001234;
  s.SetUpAt = 1700000001200;
  s.LastPayload = R"({"cmd":"stop"})";
  s.NowPlaying = true;
  s.Notification = "Hello <you>";
  s.HwPluginFresh = true;
  s.Preparing = "copying";
  s.FilesWritten = 4;
  s.LastWriteAt = 1700000002;
  s.PadDrops = {1700000003, 1700000004};
  s.NoPictures = "drive";
  s.LastIncident = Incident{.At = 1700000003,
                            .Kind = "restart",
                            .Cause = "text_restart",
                            .Summary = "s",
                            .Fix = "f",
                            .Facts = {"x"}};
  EXPECT_EQ(enc(StatusToJSON(s)),
            R"({"mode":{"kind":"scene","sceneId":"ab12","since":7},"sceneName":"Desk",)"
            R"("lastError":"pad not connected","errorAt":1700000001,"frames":3,"bytes":120,)"
            R"("lastFrameAt":1700000001234,"setUpAt":1700000001200,)"
            R"("lastPayload":"{\"cmd\":\"stop\"}",)"
            R"("nowPlaying":true,"notification":"Hello <you>","hwPlugin":true,)"
            R"("preparing":"copying","filesWritten":4,"lastWriteAt":1700000002,)"
            R"("padDrops":[1700000003,1700000004],"noPictures":"drive",)"
            R"("lastIncident":{"at":1700000003,"kind":"restart","cause":"text_restart",)"
            R"("summary":"s","fix":"f","facts":["x"]}})");
}

using EngineReport = EngineFixture;

// Only Kind and SceneID are set, because setMode stamps Since itself, as the mode-change test
// checks.
Mode M(const char* kind, const char* id = "") {
  Mode m;
  m.Kind = kind;
  m.SceneID = id;
  return m;
}

TEST_F(EngineReport, SendsAreCountedInMillisecondsAndSeconds) {
  std::vector<Status> seen;
  auto heard = engine->OnStatus([&](const Status& s) { seen.push_back(s); });
  const int64_t ms0 =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();

  ASSERT_TRUE(EnginePeer::sendCus(*engine, R"({"cmd":"stop"})"));
  Status st = engine->Status();
  EXPECT_EQ(st.Frames, 1);
  // Each frame is counted as its payload length plus 5: 14 + 5 here, then 4000 + 5, 3999 + 5, 1 +
  // 5 and 1400 + 5 below.
  EXPECT_EQ(st.Bytes, 14 + 5);
  EXPECT_EQ(st.LastFrameAt, ms0);
  EXPECT_EQ(st.LastPayload, R"({"cmd":"stop"})");

  // A frame of 4000 bytes is counted but not kept; one of 3999 is.
  clock.Advance(1500ms);
  // 4000 bytes is the first size whose payload is not kept as LastPayload, so the previous payload
  // stays while Frames and Bytes still grow.
  ASSERT_TRUE(EnginePeer::sendCus(*engine, std::string(4000, 'x')));
  st = engine->Status();
  EXPECT_EQ(st.Frames, 2);
  EXPECT_EQ(st.Bytes, 19 + 4005);
  // LastFrameAt is in milliseconds: ms0 plus the 1500 ms advance.
  EXPECT_EQ(st.LastFrameAt, ms0 + 1500);
  EXPECT_EQ(st.LastPayload, R"({"cmd":"stop"})");
  ASSERT_TRUE(EnginePeer::sendCus(*engine, std::string(3999, 'y')));
  EXPECT_EQ(engine->Status().LastPayload, std::string(3999, 'y'));

  // A batch counts each frame and keeps its last payload.
  ASSERT_TRUE(EnginePeer::sendCusBatch(*engine, {"a", std::string(1400, 'z')}));
  st = engine->Status();
  EXPECT_EQ(st.Frames, 5);
  // The two-frame batch adds two frames, making 5 in all, and adds 1 + 5 and 1400 + 5 bytes on top
  // of the earlier 19 + 4005 + 4004.
  EXPECT_EQ(st.Bytes, 19 + 4005 + 4004 + 6 + 1405);
  EXPECT_EQ(st.LastPayload, std::string(1400, 'z'));
  EXPECT_EQ(dev.Calls().back().kind, "batch");
  // A batch of one goes out as a single frame.
  ASSERT_TRUE(EnginePeer::sendCusBatch(*engine, {"b"}));
  EXPECT_EQ(dev.Calls().back().kind, "cus");

  // A failed send changes nothing.
  dev.FailSends(1, "write failed");
  const Status before = engine->Status();
  auto err = EnginePeer::sendCus(*engine, "c");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().What(), "write failed");
  // The status is unchanged, and the listener saw 5 updates, one per successful send call with a
  // batch counting once, and none for the failed send.
  EXPECT_EQ(engine->Status(), before);
  EXPECT_EQ(seen.size(), 5u);

  // fail: the log line, the text and the time in seconds; a mode change clears the text only.
  std::vector<std::string> lines;
  auto id = base::AddLogListener([&](std::string_view l) { lines.emplace_back(l); });
  EnginePeer::fail(*engine, base::Error("scene layout is 3000 bytes"));
  base::RemoveLogListener(id);
  EXPECT_EQ(lines, std::vector<std::string>{"display: scene layout is 3000 bytes"});
  st = engine->Status();
  EXPECT_EQ(st.LastError, "scene layout is 3000 bytes");
  // ErrorAt is in seconds. The clock stands 1500 ms past ms0, which, with the fixture's start
  // time, truncates to ms0 / 1000 + 1.
  EXPECT_EQ(st.ErrorAt, ms0 / 1000 + 1);
  // Changing mode clears LastError but keeps ErrorAt, as the next two checks show.
  EnginePeer::setMode(*engine, Mode{"off", "", "", 0});
  st = engine->Status();
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.ErrorAt, ms0 / 1000 + 1);
}

TEST_F(EngineReport, ModeChangesResetTheScreenState) {
  std::vector<Mode> modes;
  auto heard = engine->OnMode([&](const Mode& m) { modes.push_back(m); });
  Scene s = testing::TextScene("a", {"one"});
  s.Name = "Desk";
  EnginePeer::scene(*engine) = s;

  // Each case gives the modes before and after, whether the pending reshow entry survives, and the
  // SceneName reported afterwards.
  struct Case {
    const char* name;
    Mode from, to;
    bool keepsReshow;
    const char* sceneName;
  } cases[] = {
      {"scene to scene", M("scene", "a"), M("scene", "b"), true, "Desk"},
      {"scene to off", M("scene", "a"), M("off"), false, ""},
      {"idle to scene", M("idle"), M("scene", "a"), true, "Desk"},
      {"scene to nowplaying", M("scene", "a"), M("nowplaying"), false, ""},
      {"notify to idle", M("notify"), M("idle"), false, ""},
  };
  // Every transient field is made non-empty before each switch, so the checks show exactly what
  // setMode clears and what it leaves.
  for (const auto& c : cases) {
    EnginePeer::mode(*engine) = c.from;
    EnginePeer::applied(*engine) = true;
    EnginePeer::retryAt(*engine) = clock.Mono() + 5s;
    EnginePeer::reshow(*engine) = {clock.Mono() + 4s};
    EnginePeer::notifyFrames(*engine) = {"x"};
    EnginePeer::ease(*engine) = {{0, 1.0}};
    EnginePeer::banner(*engine) = bannerState{};
    EnginePeer::dirty(*engine) = true;
    Mode to = c.to;
    to.Since = 42;  // ignored
    EnginePeer::setMode(*engine, to);

    const Mode& m = EnginePeer::mode(*engine);
    EXPECT_EQ(m.Kind, c.to.Kind) << c.name;
    EXPECT_EQ(
        m.Since,
        std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count())
        << c.name;
    EXPECT_FALSE(EnginePeer::applied(*engine)) << c.name;
    EXPECT_EQ(EnginePeer::retryAt(*engine), base::MonoTime{}) << c.name;
    // A pending reshow entry survives only when the new mode is a scene.
    EXPECT_EQ(EnginePeer::reshow(*engine).size(), c.keepsReshow ? 1u : 0u) << c.name;
    EXPECT_TRUE(EnginePeer::notifyFrames(*engine).empty()) << c.name;
    EXPECT_TRUE(EnginePeer::ease(*engine).empty()) << c.name;
    EXPECT_FALSE(EnginePeer::banner(*engine)) << c.name;
    // Left for the callers.
    EXPECT_TRUE(EnginePeer::dirty(*engine)) << c.name;
    EXPECT_TRUE(EnginePeer::scene(*engine)) << c.name;
    // The scene member stays set, yet SceneName is reported only while the mode is a scene.
    EXPECT_EQ(engine->Status().SceneName, c.sceneName) << c.name;
    EXPECT_EQ(engine->Status().Mode, m) << c.name;
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back(), m) << c.name;
  }
  // Each setMode call delivers exactly one OnMode notification.
  EXPECT_EQ(modes.size(), std::size(cases));
}

}  // namespace
}  // namespace vantorel::display
