/*
 * Tests how the PC status record is built from a value store and when the engine's heartbeat sends
 * it. A table of store contents checks units, rounding, fallbacks and the bare time-and-cmd
 * record. The Heartbeat fixture drives one beat at a time: it advances the fake clock, runs the
 * engine's queued jobs and calls the heartbeat through EnginePeer, then reads the pcs sends back
 * from the fake pad. Other tests cover the tick counter, a hardware plug-in's record replacing the
 * built one while it is fresh, send-error logging, and the real Run loop on the fake clock.
 */
#include "display/engine/heartbeat.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "display/testing/engine_fixture.h"
#include "proto/frames.h"
#include "testutil/log_lines.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;

// Byte sizes for store values. The expected records show memory in GiB, GPU memory and disk rates
// in MiB, and network rates in KiB (1024 bytes).
constexpr double kGiB = 1073741824;
constexpr double kMiB = 1048576;

// The fixture's fake clock starts at this Unix second.
const std::string kT = "1700000000";

// The record expected when nothing beyond the time is built: time first, then the cmd value, and
// no other parts.
std::string bare(const std::string& t = kT) { return R"({"time":)" + t + R"(,"cmd":1230})"; }

TEST(PcStatusBuild, FillsTheTableFromTheStore) {
  // Infinity stands for values beyond a float. The last case expects each of them, like the 1e308
  // total, to be written as 0.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // The first two cases give the bare record. The first has stats off; the second has cpu.temp
    // and net.up but neither cpu.load nor mem.percent.
    std::string name;
    // In the third case, cpu.temp 71 above a cpu.temp_max of 65 raises tempMax to 71, and the
    // board temperature falls back to the CPU's. core1DistanceToTjMax is tjmax 95 minus core1_temp
    // 75 = 20. An upload of 1792 bytes is 1.75 KiB, shown as 1.8. Memory avail is total minus used
    // (16 - 8 = 8), and the text "55" is read as a number.
    data::Batch values;
    // The fourth case shows halves rounding up: 0.125 GiB used gives 0.13, avail 0.875 gives 0.88,
    // and 0.25 KiB up gives 0.3. The unreadable "n/a" load counts as 0. tjMax defaults to 100 and
    // core1Temp falls back to cpu.temp 44, so the distance is 100 - 44 = 56.
    bool full;
    std::string want;  // the record between time and cmd; empty: only time and cmd
  } cases[] = {
      {"stats off", {{"cpu.load", 40}, {"mem.percent", 50}}, false, ""},
      {"collectors not started", {{"cpu.temp", 60}, {"net.up", 2048}}, true, ""},
      {"only the load: missing values count 0",
       {{"cpu.load", 40}},
       true,
       R"("board":{"temp":0,"rpm":0,"tick":7},)"
       R"("cpu":{"temp":0,"tempMax":0,"load":40,"consume":18,"tjMax":100,)"
       R"("core1DistanceToTjMax":100,"core1Temp":0},)"
       R"("gpu":{"temp":0,"tempMax":0,"load":0,"consume":0,"rpm":0,"memUsed":0,"memTotal":0,)"
       R"("freq":0},)"
       R"("storage":{"temp":0,"read":0,"write":0,"percent":0},)"
       R"("memory":{"used":0,"avail":0,"percent":0},)"
       R"("network":{"up":0,"down":0,"linkUp":1},)"},
      {"raised maxima, units and rounding",
       {{"cpu.temp", 71},
        {"cpu.temp_max", 65},
        {"cpu.load", 12.5},
        {"cpu.power", 35},
        {"cpu.tjmax", 95},
        {"cpu.core1_temp", 75},
        {"board.rpm", 800},
        {"gpu.temp", 50},
        {"gpu.temp_max", 80},
        {"gpu.load", 30},
        {"gpu.power", 120},
        {"gpu.fan_rpm", 1500},
        {"gpu.mem_used", 512 * kMiB},
        {"gpu.mem_total", 8192 * kMiB},
        {"gpu.clock", 1800},
        {"disk.temp", 41},
        {"disk.read", 1.5 * kMiB},
        {"disk.write", 256 * 1024},
        {"disk.percent", "55"},
        {"mem.used", 8 * kGiB},
        {"mem.total", 16 * kGiB},
        {"mem.percent", 50},
        {"net.up", 1792},
        {"net.down", 1300}},
       true,
       R"("board":{"temp":71,"rpm":800,"tick":7},)"
       R"("cpu":{"temp":71,"tempMax":71,"load":12.5,"consume":35,"tjMax":95,)"
       R"("core1DistanceToTjMax":20,"core1Temp":75},)"
       R"("gpu":{"temp":50,"tempMax":80,"load":30,"consume":120,"rpm":1500,"memUsed":512,)"
       R"("memTotal":8192,"freq":1800},)"
       R"("storage":{"temp":41,"read":1.5,"write":0.25,"percent":55},)"
       R"("memory":{"used":8,"avail":8,"percent":50},)"
       R"("network":{"up":1.8,"down":1.3,"linkUp":1},)"},
      {"halves go up; a board temperature of its own",
       {{"mem.percent", 1},
        {"mem.used", 0.125 * kGiB},
        {"mem.total", kGiB},
        {"board.temp", 33},
        {"cpu.temp", 44},
        {"net.up", 0.25 * 1024},
        {"net.down", 0.04 * 1024},
        {"cpu.load", "n/a"}},
       true,
       R"("board":{"temp":33,"rpm":0,"tick":7},)"
       R"("cpu":{"temp":44,"tempMax":44,"load":0,"consume":10,"tjMax":100,)"
       R"("core1DistanceToTjMax":56,"core1Temp":44},)"
       R"("gpu":{"temp":0,"tempMax":0,"load":0,"consume":0,"rpm":0,"memUsed":0,"memTotal":0,)"
       R"("freq":0},)"
       R"("storage":{"temp":0,"read":0,"write":0,"percent":0},)"
       R"("memory":{"used":0.13,"avail":0.88,"percent":1},)"
       R"("network":{"up":0.3,"down":0,"linkUp":1},)"},
      {"values beyond a float become 0",
       {{"cpu.load", inf}, {"mem.used", -inf}, {"mem.total", 1e308}, {"net.up", inf}},
       true,
       R"("board":{"temp":0,"rpm":0,"tick":7},)"
       R"("cpu":{"temp":0,"tempMax":0,"load":0,"consume":0,"tjMax":100,)"
       R"("core1DistanceToTjMax":100,"core1Temp":0},)"
       R"("gpu":{"temp":0,"tempMax":0,"load":0,"consume":0,"rpm":0,"memUsed":0,"memTotal":0,)"
       R"("freq":0},)"
       R"("storage":{"temp":0,"read":0,"write":0,"percent":0},)"
       R"("memory":{"used":0,"avail":0,"percent":0},)"
       R"("network":{"up":0,"down":0,"linkUp":1},)"},
  };
  // Each case gets its own clock and store, so no values carry over between cases. The tick
  // argument 7 appears as board.tick in every full record.
  for (const auto& c : cases) {
    base::FakeClock clock;
    data::Store store(clock);
    store.SetMany("test", c.values);
    const std::string got = proto::Marshal(BuildPcStatus(&store, c.full, 7, clock).ToJSON());
    const std::string want =
        c.want.empty() ? bare() : R"({"time":)" + kT + "," + c.want + R"("cmd":1230})";
    EXPECT_EQ(got, want) << c.name;
  }
  // A null store gives the bare record even with full set. After 2.5 s the time reads 1700000002,
  // so the time is cut to whole seconds rather than rounded.
  base::FakeClock clock;
  clock.Advance(2500ms);
  EXPECT_EQ(proto::Marshal(BuildPcStatus(nullptr, true, 1, clock).ToJSON()), bare("1700000002"));
}

// Drives the engine beat by beat instead of through Run. The test thread is treated as the
// engine's thread for the EnginePeer calls, on the fixture's engine and on each one made by use.
class Heartbeat : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    EnginePeer::engineThreadHere(*engine);
  }
  void use(const Settings& s) {
    // The new engine for these settings replaces the fixture's, so it needs the engine-thread
    // marking again.
    engine = make(s);
    EnginePeer::engineThreadHere(*engine);
  }
  // One second passes: queued jobs run, then the heartbeat.
  void beat() {
    clock.Advance(1s);
    // Jobs run before the heartbeat, so a payload queued by HardwarePayload is already stored when
    // the beat looks for it.
    EnginePeer::runJobs(*engine);
    EnginePeer::heartbeat(*engine);
  }
  // The pcs records sent so far, and forgets them.
  std::vector<std::string> pcs() {
    std::vector<std::string> out;
    for (const auto& c : dev.Calls()) {
      // Only pcs sends whose first payload carries cmd 1230 count as PC status records. Other pcs
      // sends are skipped here but still cleared below.
      if (c.kind == "pcs" && c.payloads.at(0).find(R"("cmd":1230)") != std::string::npos) {
        out.push_back(c.payloads.at(0));
      }
    }
    dev.Clear();
    return out;
  }
  // The fake clock's wall time in whole Unix seconds, which the time field should show after beats
  // have moved the clock.
  std::string unixText() const {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count());
  }
};

TEST_F(Heartbeat, WhatEachModeAndSettingSends) {
  // With no mem.percent stored, the load of 40 alone lets full records be built, and it marks them
  // in the prefix check below.
  values.SetMany("test", {{"cpu.load", 40}});
  // The table expects the following. Idle, off and nowplaying send the built record, bare without
  // PcStats. Scene, notify, transition and external send a time-only record, and only with
  // HeartbeatOnScreens. With the heartbeat off or no pad, nothing is sent.
  struct Case {
    std::string name;
    std::string mode;
    bool heartbeat, pcStats, onScreens, connected;
    std::string want;  // "bare", "time", "full" or "" for nothing
  } cases[] = {
      {"idle without stats", "idle", true, false, false, true, "bare"},
      {"idle with stats", "idle", true, true, false, true, "full"},
      {"off", "off", true, true, false, true, "full"},
      {"nowplaying", "nowplaying", true, true, false, true, "full"},
      {"switched off", "idle", false, true, true, true, ""},
      {"pad not connected", "idle", true, true, true, false, ""},
      {"scene without screens", "scene", true, true, false, true, ""},
      {"scene with screens", "scene", true, true, true, true, "time"},
      {"notify with screens", "notify", true, true, true, true, "time"},
      {"transition with screens", "transition", true, false, true, true, "time"},
      {"external with screens", "external", true, true, true, true, "time"},
      {"external without screens", "external", true, true, false, true, ""},
  };
  testutil::LogLines logs;
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.Heartbeat = c.heartbeat;
    s.PcStats = c.pcStats;
    s.HeartbeatOnScreens = c.onScreens;
    // Every case builds a fresh engine, so tick 1 in a full record is that engine's first built
    // record.
    use(s);
    dev.SetConnected(c.connected);
    EnginePeer::mode(*engine).Kind = c.mode;
    beat();
    const std::string t = unixText();
    std::vector<std::string> want;
    if (c.want == "bare") want = {bare(t)};
    // The time-only record puts cmd before time, unlike the bare record.
    if (c.want == "time") want = {R"({"cmd":1230,"time":)" + t + "}"};
    const auto got = pcs();
    // Full records are checked only at both ends, since the middle parts were covered by the table
    // test above.
    if (c.want == "full") {
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_TRUE(got[0].starts_with(R"({"time":)" + t +
                                     R"(,"board":{"temp":0,"rpm":0,"tick":1},)"
                                     R"("cpu":{"temp":0,"tempMax":0,"load":40,"consume":18,)"))
          << c.name << ": " << got[0];
      EXPECT_TRUE(got[0].ends_with(R"("network":{"up":0,"down":0,"linkUp":1},"cmd":1230})"))
          << c.name;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
  }
  // Beats that send nothing, because the heartbeat is off or the pad is missing, log no heartbeat
  // error.
  EXPECT_TRUE(logs.With("display: heartbeat").empty());
}

TEST_F(Heartbeat, TickGrowsOnlyWithBuiltRecordsAcrossModesAndDrops) {
  Settings s = DefaultSettings();
  s.HeartbeatOnScreens = true;
  use(s);
  values.SetMany("test", {{"mem.percent", 30}});
  const auto tickOf = [](const std::string& rec) {
    const auto at = rec.find(R"("tick":)");
    // 7 is the length of "tick":, so stoi reads the number that follows. -1 marks a record without
    // a tick.
    return at == std::string::npos ? -1 : std::stoi(rec.substr(at + 7));
  };
  beat();
  beat();
  EnginePeer::mode(*engine).Kind = "scene";
  beat();  // a time record: no tick
  EnginePeer::mode(*engine).Kind = "idle";
  dev.SetConnected(false);
  beat();  // nothing sent, nothing counted
  dev.SetConnected(true);
  beat();
  std::vector<int> ticks;
  for (const auto& r : pcs()) ticks.push_back(tickOf(r));
  // The scene beat sends a record without counting, and the dropped beat neither sends nor counts.
  // The next built record is therefore 3, not 4 or 5.
  EXPECT_EQ(ticks, (std::vector<int>{1, 2, -1, 3}));
}

TEST_F(Heartbeat, AHardwarePluginsRecordGoesOutWhileFresh) {
  std::vector<bool> seen;
  auto heard = engine->OnStatus([&](const Status& st) {
    // Only changes of HwPluginFresh are appended, so seen lists each flip once.
    if (seen.empty() || seen.back() != st.HwPluginFresh) seen.push_back(st.HwPluginFresh);
  });
  // Not JSON the engine could read: it goes to the pad as it came.
  const std::string hw = R"({"cmd":1230,"cpu":{"temp":55}} trailing)";
  std::vector<std::string> sent;
  // The plug-in sends every 2 s for 6 s.
  for (int sec = 1; sec <= 6; ++sec) {
    // Payloads arrive at 1, 3 and 5 s, and each is stored when the same second's beat runs its
    // jobs. On the beats between arrivals, the stored copy is sent again.
    if (sec % 2 == 1) engine->HardwarePayload(hw);
    beat();
    for (auto& r : pcs()) sent.push_back(r);
    EXPECT_TRUE(engine->Status().HwPluginFresh) << sec;
  }
  EXPECT_EQ(sent, std::vector<std::string>(6, hw));
  // The last arrival ran at 5 s; it stays fresh below 10 s.
  for (int sec = 7; sec <= 9; ++sec) {
    beat();
    EXPECT_EQ(pcs(), std::vector<std::string>{hw}) << sec;
  }
  // This beat at 10 s comes five seconds after the last arrival, which is past fresh, so the
  // engine builds its own record.
  beat();
  EXPECT_FALSE(engine->Status().HwPluginFresh);
  const auto built = pcs();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0], bare(unixText()));  // no collectors in this store
  // The built record counts as a tick even though the empty store leaves it bare.
  EXPECT_EQ(EnginePeer::hbTick(*engine), 1);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // Fresh but on the engine's own screen: the status follows, the pad gets nothing.
  EnginePeer::mode(*engine).Kind = "scene";
  engine->HardwarePayload(hw);
  beat();
  EXPECT_TRUE(engine->Status().HwPluginFresh);
  EXPECT_TRUE(pcs().empty());
}

TEST_F(Heartbeat, HardwarePayloadCopiesAndOnlyQueues) {
  std::string bytes = R"({"cmd":1230,"board":{"temp":30}})";
  const std::string original = bytes;
  // HardwarePayload only queues a job holding its own copy. Changing the caller's string
  // afterwards doesn't reach the stored payload, and nothing is stored until runJobs.
  engine->HardwarePayload(bytes);
  bytes.assign("changed by the caller");
  EXPECT_EQ(EnginePeer::hwAt(*engine), base::MonoTime{});  // nothing stored before the job
  EXPECT_TRUE(EnginePeer::hwPayload(*engine).empty());
  EXPECT_EQ(EnginePeer::runJobs(*engine), 1);
  EXPECT_EQ(EnginePeer::hwPayload(*engine), original);
  // The arrival time is the monotonic clock at the moment the job runs.
  EXPECT_EQ(EnginePeer::hwAt(*engine), clock.Mono());
}

TEST_F(Heartbeat, SendErrorsAreLoggedEachSecondButNotConnectedIsSilent) {
  testutil::LogLines logs;
  // A "pad not connected" failure is not logged. Other send errors are logged once for each
  // failing beat.
  dev.FailSends(1, "pad not connected");
  beat();
  EXPECT_TRUE(logs.With("display: heartbeat").empty());
  dev.FailSends(2, "write failed");
  beat();
  beat();
  EXPECT_EQ(logs.With("display: heartbeat"),
            (std::vector<std::string>{"display: heartbeat: write failed",
                                      "display: heartbeat: write failed"}));
  beat();
  // Once the failures are used up, the next beat sends normally.
  EXPECT_EQ(pcs(), std::vector<std::string>{bare(unixText())});
}

// When the PC status records of the calls were sent, counted from t0.
std::vector<base::Duration> statusTimes(const std::vector<testing::Sent>& calls,
                                        base::MonoTime t0) {
  std::vector<base::Duration> at;
  for (const auto& c : calls) {
    if (c.kind == "pcs" && c.payloads.at(0).find(R"("cmd":1230)") != std::string::npos) {
      // Offsets are measured from t0, so the loop test can compare them with whole seconds.
      at.push_back(c.at - t0);
    }
  }
  return at;
}

class HeartbeatLoop : public EngineFixture {};

// Through the loop on the fake clock: a record each full second.
TEST_F(HeartbeatLoop, SendsOnceASecond) {
  base::CancelSource root;
  const base::MonoTime t0 = clock.Mono();
  std::jthread loop([&] { engine->Run(root.Ctx()); });
  // Fifteen 200 ms steps make 3 s. Waiting for a sleeper before each step keeps the loop from
  // missing a wake-up, and every fifth step waits for one more record.
  for (size_t i = 1; i <= 15; ++i) {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(200ms);
    if (i % 5 == 0) {
      ASSERT_TRUE(
          dev.WaitFor([&](const auto& calls) { return statusTimes(calls, t0).size() == i / 5; }));
    }
  }
  // The loop must be asleep again before it is cancelled, so no send is still under way when the
  // calls are read.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  root.Cancel();
  loop.join();
  // Exact offsets of 1, 2 and 3 s show that the beat falls on whole seconds from the start, with
  // no drift from the 200 ms steps.
  EXPECT_EQ(statusTimes(dev.Calls(), t0), (std::vector<base::Duration>{1s, 2s, 3s}));
}

}  // namespace
}  // namespace vantorel::display
