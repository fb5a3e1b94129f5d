/*
 * Tests the tick schedule and key layout of extraTick against a scripted collector, then runs
 * RunExtra on a fake clock in its own thread. fakeExtra returns whatever its public fields hold
 * and counts process walks, battery reads and pinged hosts. That way a test can tell whether
 * extraTick asked at all, not only what it published. The RunExtra test advances the clock by 2 s
 * three times, each time waiting for the options to be read and the ticker to sleep again. It then
 * checks the store's version, values and labels, and that the collector was closed.
 */
#include "data/extra.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantorel::data {
namespace {

// Fields are read at call time, so a test can change them between ticks. walks and batteryCalls
// are atomic because RunExtra calls the collector on another thread while the test reads them.
class fakeExtra : public extraCollector {
 public:
  void close() override {
    if (closed) *closed = true;
  }
  std::vector<double> cores() override { return coreLoads; }
  std::pair<std::vector<ProcInfo>, int64_t> processes() override {
    ++walks;
    return {apps, count};
  }
  batteryInfo battery() override {
    ++batteryCalls;
    return bat;
  }
  std::vector<driveInfo> drives() override { return disks; }
  std::optional<double> ping(const std::string& host) override {
    pinged.push_back(host);
    return rtt;
  }

  std::vector<double> coreLoads;
  std::vector<ProcInfo> apps;
  int64_t count = 0;
  batteryInfo bat;
  std::vector<driveInfo> disks;
  std::optional<double> rtt;
  std::vector<std::string> pinged;
  std::atomic<int> walks{0}, batteryCalls{0};
  std::atomic<bool>* closed = nullptr;  // outlives the collector, which RunExtra deletes
};

// Keys round to one decimal, so 12.34 becomes 12.3 and 47.25 becomes 47.3. The text rounds to
// whole numbers and stops after 16 cores, and an empty load list leaves every cpu key out.
TEST(ExtraTick, PerCoreLoads) {
  fakeExtra c;
  c.coreLoads = {12.34, 100, 0, 47.25};
  Batch b = extraTick(1, {}, c);
  EXPECT_EQ(b.at("cpu.cores").AsDouble(), 4);
  EXPECT_EQ(b.at("cpu.core.0").AsDouble(), 12.3);
  EXPECT_EQ(b.at("cpu.core.3").AsDouble(), 47.3);
  EXPECT_EQ(b.at("cpu.core_max").AsDouble(), 100);
  EXPECT_EQ(b.at("cpu.cores_text").AsString(), "12 100 0 47");

  c.coreLoads.assign(20, 5);
  b = extraTick(1, {}, c);
  EXPECT_EQ(b.at("cpu.cores").AsDouble(), 20);
  EXPECT_EQ(b.at("cpu.cores_text").AsString(), "5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5");
  EXPECT_TRUE(b.count("cpu.core.19"));

  c.coreLoads.clear();
  b = extraTick(1, {}, c);
  EXPECT_FALSE(b.count("cpu.cores"));
  EXPECT_FALSE(b.count("cpu.core_max"));
}

// ThirteenChars leads on CPU at 50 %, and chrome leads on memory at 1.5 GiB. "Chrome.EXE" stays
// its own application because extraTick merges no names. Tick 1 is odd and so gets no process
// keys. Among a, b and c, memory ranks c and b fifth and sixth, and CPU ranks b fifth.
TEST(ExtraTick, ApplicationListsOnEvenTicks) {
  fakeExtra c;
  c.count = 312;
  c.apps = {{"SuperLongProcessName", 12.34, 100},
            {"ThirteenChars", 50, 5 << 20},
            {"chrome", 3, 1.5 * (1 << 30)},
            {"Chrome.EXE", 1, 0},
            {"a", 0, 1},
            {"b", 0.5, 2},
            {"c", 0, 3}};
  ExtraOptions on;
  EXPECT_FALSE(extraTick(1, on, c).count("proc.count"));
  Batch b = extraTick(2, on, c);
  EXPECT_EQ(b.at("proc.count").AsDouble(), 312);
  EXPECT_EQ(b.at("proc.top1.name").AsString(), "ThirteenChars");
  EXPECT_EQ(b.at("proc.top2.name").AsString(), "SuperLongProcessName");
  EXPECT_EQ(b.at("proc.top2.cpu").AsDouble(), 12.3);
  EXPECT_EQ(b.at("proc.mem1.name").AsString(), "chrome");
  EXPECT_EQ(b.at("proc.mem1.mem").AsDouble(), 1.5 * (1 << 30));
  EXPECT_FALSE(b.count("proc.top6.name"));
  EXPECT_EQ(b.at("proc.top").AsString(),
            "ThirteenChars  50%\nSuperLongPro…  12%\nchrome  3%\nChrome.EXE  1%\nb  0%");
  EXPECT_EQ(b.at("proc.top_mem").AsString(),
            "chrome  1.5 GB\nThirteenChars  5.0 MB\nSuperLongPro…  100 B\nc  3 B\nb  2 B");

  // Fewer than five: only the ranks there are.
  c.apps.resize(2);
  b = extraTick(4, on, c);
  EXPECT_TRUE(b.count("proc.top2.name"));
  EXPECT_FALSE(b.count("proc.top3.name"));

  ExtraOptions off;
  off.Processes = false;
  // The unchanged walk count shows that with Processes off the collector is not even asked.
  const int walks = c.walks;
  EXPECT_FALSE(extraTick(6, off, c).count("proc.count"));
  EXPECT_EQ(c.walks, walks);

  // A zero count suppresses the lists even though apps still holds two entries.
  c.count = 0;  // no process list: no application keys
  EXPECT_FALSE(extraTick(8, on, c).count("proc.top"));
}

// The two-byte umlauts check that the limit counts code points: 13 of them (26 bytes) pass
// unchanged, while 14 are cut to 12 plus the ellipsis.
TEST(ExtraTick, TruncatesNamesByCodePoints) {
  const std::pair<const char*, const char*> cases[] = {
      {"SuperLongProcessName", "SuperLongPro…"},
      {"ThirteenChars", "ThirteenChars"},
      {"ÄÖÜäöüÄÖÜäöüÄ", "ÄÖÜäöüÄÖÜäöüÄ"},
      {"ÄÖÜäöüÄÖÜäöüÄÖ", "ÄÖÜäöüÄÖÜäöü…"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trunc(in), want) << in;
}

// The fake has no cores, no process count and no ping host, so only the battery and drive schedule
// is left to produce keys. Ticks 2 to 5 must give empty batches. Tick 6, the next with k % 5 == 1,
// checks values and labels with exactly one battery read.
TEST(ExtraTick, BatteryAndDrivesEveryFifthTick) {
  struct Case {
    batteryInfo bat;
    Batch want;
  };
  const Case cases[] = {
      {{false, false, false, 0, 0}, {}},
      {{true, false, false, 0, 0}, {{"battery.present", false}}},
      {{true, true, true, 100, 0},
       {{"battery.present", true}, {"battery.percent", 100}, {"battery.charging", true}}},
      {{true, true, false, 57, 5400},
       {{"battery.present", true},
        {"battery.percent", 57},
        {"battery.charging", false},
        {"battery.time", 5400}}},
  };
  for (const auto& c : cases) {
    fakeExtra x;
    x.bat = c.bat;
    EXPECT_EQ(extraTick(1, {}, x), c.want);
  }
  fakeExtra x;
  x.disks = {{'C', 62.45, 100, 1000, "/"}, {'D', 1, 2, 3, "/srv/data"}};
  for (int k : {2, 3, 4, 5}) {
    EXPECT_TRUE(extraTick(k, {}, x).empty()) << k;
  }
  std::vector<keyLabel> labels;
  Batch b = extraTick(6, {}, x, &labels);
  // The drives are named as the system's words name them: by mount point on Linux.
  EXPECT_EQ(labels, (std::vector<keyLabel>{{"disk.C.percent", "/ used", "%"},
                                           {"disk.C.free", "/ free", "bytes"},
                                           {"disk.C.total", "/ size", "bytes"},
                                           {"disk.D.percent", "/srv/data used", "%"},
                                           {"disk.D.free", "/srv/data free", "bytes"},
                                           {"disk.D.total", "/srv/data size", "bytes"}}));
  // 62.45 comes out as 62.5 through round1.
  EXPECT_EQ(b.at("disk.C.percent").AsDouble(), 62.5);
  EXPECT_EQ(b.at("disk.C.free").AsDouble(), 100);
  EXPECT_EQ(b.at("disk.C.total").AsDouble(), 1000);
  EXPECT_EQ(b.at("disk.D.total").AsDouble(), 3);
  EXPECT_EQ(x.batteryCalls, 1);
}

// An empty host makes no ping call. Tick 4 is not a multiple of 3, so nothing is pinged; at tick
// 9, with no reply, only net.online false is published. The record shows exactly two pings, at
// ticks 3 and 9.
TEST(ExtraTick, PingEveryThirdTick) {
  fakeExtra c;
  ExtraOptions o;
  EXPECT_TRUE(extraTick(3, o, c).empty());  // no host: neither key
  o.PingHost = "1.1.1.1";
  c.rtt = 12.34;
  EXPECT_FALSE(extraTick(4, o, c).count("net.online"));
  Batch b = extraTick(3, o, c);
  EXPECT_EQ(b.at("net.ping").AsDouble(), 12.3);
  EXPECT_EQ(b.at("net.online").AsBool(), true);
  c.rtt.reset();
  b = extraTick(9, o, c);
  EXPECT_FALSE(b.count("net.ping"));
  EXPECT_EQ(b.at("net.online").AsBool(), false);
  EXPECT_EQ(c.pinged, (std::vector<std::string>{"1.1.1.1", "1.1.1.1"}));
}

// Each tick reads the options exactly once, so waiting for asked to reach k, then for the ticker
// to sleep, steps through ticks 1, 2 and 3. Tick 2 is the only even tick (one walk), tick 1 the
// only battery tick, and tick 3 brings the ping. No entries are expected before the first tick,
// though the keys were described.
TEST(RunExtra, TicksEveryTwoSecondsWithOneBatch) {
  base::FakeClock clock;
  Store store(clock);
  auto coll = std::make_unique<fakeExtra>();
  fakeExtra* fake = coll.get();
  std::atomic<bool> closed{false};
  fake->closed = &closed;
  fake->coreLoads = {10, 20};
  fake->count = 2;
  fake->apps = {{"x", 1, 1}};
  fake->rtt = 8;
  fake->disks = {{'C', 50, 5, 10, "/"}};
  std::atomic<int> asked{0};
  auto options = [&] {
    ++asked;
    return ExtraOptions{"example.test", true};
  };
  base::CancelSource cs;
  std::thread t([&] { RunExtra(cs.Ctx(), store, options, clock, std::move(coll)); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(store.Snapshot().size(), 0u);
  EXPECT_EQ(store.Snapshot().count("cpu.cores"), 0u);
  const uint64_t v0 = store.Version();
  for (int k = 1; k <= 3; ++k) {
    clock.Advance(std::chrono::seconds(2));
    while (asked < k) std::this_thread::yield();
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }
  EXPECT_EQ(store.Version(), v0 + 3);  // one SetMany per tick
  auto snap = store.Snapshot();
  EXPECT_EQ(snap.at("cpu.cores").value.AsDouble(), 2);
  EXPECT_EQ(snap.at("cpu.cores").source, "system");
  EXPECT_EQ(snap.at("cpu.cores").label, "CPU logical cores");
  EXPECT_EQ(snap.at("proc.count").value.AsDouble(), 2);
  EXPECT_EQ(snap.at("net.ping").value.AsDouble(), 8);
  // The disk label comes from the drive's mount point on tick 1, described before that tick's
  // values.
  EXPECT_EQ(snap.at("disk.C.free").label, "/ free");
  EXPECT_EQ(snap.at("disk.C.free").unit, "bytes");
  EXPECT_EQ(fake->walks, 1);
  EXPECT_EQ(fake->batteryCalls, 1);
  cs.Cancel();
  t.join();
  // Checked after join, because close runs only as RunExtra returns.
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vantorel::data
