#include "serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "display/fixed_frames.h"
#include "test_support.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

namespace vantorel::probe {
namespace {

using testsupport::eventually;
using testsupport::readFile;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ExplainLine, ByCode) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"e=6", "  -> device type 6 (Vantorel 12-key + 2 knobs, 2 knobs)"},
      {"e=5", "  -> device type 5 (Vantorel knob, 1 knobs)"},
      {"e=b", "  -> device type b (Vantorel knob, 1 knobs)"},
      {"e=z", "  -> device type z (Pad type z, 0 knobs)"},
      {"e=12", "  -> device type 12 (Pad type 12, 0 knobs)"},
      {"e=", "  -> device type  (, 0 knobs)"},
      {"v=41\r", "  -> firmware version 41"},
      {"f= A1B2 ", "  -> device id A1B2"},
      {"n=3", "  -> profiles 3"},
      {"c=1,2,3", "  -> key / knob settings"},
      {"tvq.k.3.1",
       "  -> key/knob event: key 3, state 1 (bind it in Studio: Screens & knob > Learn)"},
      {"x=1", ""},
      {"   ", ""},
      {"hello", ""},
      {"tvq.k.a.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(explainLine(c.line), c.want) << c.line;
}

TEST(DeviceType, EveryValueHasAKind) {
  for (const char* v : {"1", "7", "2", "8", "3", "9", "c", "4", "a"}) {
    DeviceType t = deviceType(v);
    EXPECT_EQ(t.knobs, 0) << v;
    EXPECT_THAT(t.label, HasSubstr("Vantorel")) << v;
  }
  EXPECT_EQ(deviceType("C").label, "Pad type C");  // compared exactly
}

TEST(StopFrame, NineteenBytes) {
  std::string want = std::string("cus\x00\x0E", 5) + R"({"cmd":"stop"})";
  EXPECT_EQ(StopFrameWire(), want);
  EXPECT_EQ(StopFrameWire().size(), 19u);
}

struct SessionFixture : ::testing::Test {
  testutil::TempDir tmp;
  base::FakeClock clock;
  testutil::FakePad pad{tmp.path(), {}, &clock};
  base::CancelSource stop;
  Probe p{clock, stop.Ctx(), nullptr};
  std::jthread writer;

  void SetUp() override {
    ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
    writer = std::jthread([this] { p.writeLog(); });
  }
  std::string finishLog() {
    p.closeLog();
    writer.join();
    return readFile(tmp.File("log.txt"));
  }
  // Runs the five queries: each one is on the pad before the clock moves past its pause.
  void queries() {
    size_t base = pad.Frames().size();
    for (size_t i = 1; i <= 5; ++i) {
      ASSERT_TRUE(pad.WaitFrames(base + i));
      step(150ms);
    }
  }
  void step(base::Duration d) {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    ASSERT_TRUE(eventually([&] { return pad.Idle(); }));
    clock.Advance(d);
  }
  std::string screen(std::string_view text) {
    return *display::MessageFrame(text, "#39FF7A", "#000000", true);
  }
};

TEST_F(SessionFixture, QueriesScreenKeysAndStop) {
  const std::string kStep = "TOP knob\nTURN LEFT ONE CLICK";
  p.setStep(kStep);
  std::jthread task([&] { serialLoop(p, pad.Path(), SystemSerial()); });
  queries();
  ASSERT_TRUE(pad.WaitFrames(6));
  auto frames = pad.Frames();
  EXPECT_THAT(pad.Commands(), ::testing::ElementsAre("5", "e", "f", "l", "8"));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(frames[i].at - frames[i - 1].at, 150ms);
  EXPECT_EQ(frames[5].kind, "cus");
  EXPECT_EQ(frames[5].payload, screen("VANTOREL PROBE\n\n" + kStep));

  // A key line is counted, queued and shown at the next tick.
  ASSERT_TRUE(pad.SendKey(3, 1));
  ASSERT_TRUE(eventually([&] { return p.counter("serial:key 3 state 1") == 1; }));
  EXPECT_EQ(p.counter("serial key"), 1);
  auto in = p.takeInput();
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (PadInput{"pad serial key 3 state 1", true}));
  step(500ms);
  ASSERT_TRUE(pad.WaitFrames(7));
  EXPECT_EQ(pad.Frames()[6].payload, screen("VANTOREL PROBE\n\n" + kStep + "\n\nkey 3  state 1"));

  // Six more keys leave the last five; a changed step is drawn with them.
  for (int k = 1; k <= 6; ++k) ASSERT_TRUE(pad.SendKey(k, 0));
  ASSERT_TRUE(eventually([&] { return p.counter("serial key") == 7; }));
  p.setStep("DONE\nyou can close the probe");
  step(500ms);
  ASSERT_TRUE(pad.WaitFrames(8));
  EXPECT_EQ(pad.Frames()[7].payload,
            screen("VANTOREL PROBE\n\nDONE\nyou can close the probe\n\nkey 2  state 0\nkey 3  "
                   "state 0\nkey 4  state 0\nkey 5  state 0\nkey 6  state 0"));

  // Nothing changed: the next tick draws nothing; the stop sends the stop frame.
  step(500ms);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  ASSERT_TRUE(eventually([&] { return pad.Idle(); }));
  stop.Cancel();
  task.join();
  ASSERT_TRUE(pad.WaitFrames(9));
  frames = pad.Frames();
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_EQ(frames[8].kind, "cus");
  EXPECT_EQ(frames[8].payload, R"({"cmd":"stop"})");
  EXPECT_EQ(frames[8].size, 19u);

  std::string log = finishLog();
  EXPECT_THAT(log, HasSubstr("SERIAL listening on " + pad.Path() + "\r\n"));
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(PAD    [PAD] serial: "e=6"  -> device type 6 (Vantorel 12-key + 2 knobs, 2 knobs))"));
  EXPECT_THAT(log,
              HasSubstr(R"(PAD    [PAD] serial: "tvq.k.3.1"  -> key/knob event: key 3, state 1)"));
  EXPECT_THAT(
      log,
      HasSubstr("SERIAL the pad shows the probe's test screen: turn and press the knobs now\r\n"));
  size_t back = log.find("the pad is back on its own screen");
  size_t closed = log.find(pad.Path() + " closed");
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(closed, std::string::npos);
  EXPECT_LT(back, closed);
}

TEST_F(SessionFixture, HangUpSendsNoStopFrameAndSearchesAgain) {
  std::jthread task([&] { serialLoop(p, pad.Path(), SystemSerial()); });
  queries();
  ASSERT_TRUE(pad.WaitFrames(6));
  pad.HangUp();
  // The session ends on its own; the task then waits 1 s before it looks again.
  ASSERT_TRUE(eventually(
      [&] { return readFile(tmp.File("log.txt")).find(" closed") != std::string::npos; }));
  pad.Replug();
  pad.ClearFrames();
  step(1s);
  queries();
  ASSERT_TRUE(pad.WaitFrames(6));
  stop.Cancel();
  task.join();
  std::string log = finishLog();
  EXPECT_THAT(log, HasSubstr(pad.Path() + " closed\r\n"));
  size_t first = log.find("listening on");
  EXPECT_NE(log.find("listening on", first + 1), std::string::npos);
  // Exactly one stop: the one at the end.
  size_t back = log.find("the pad is back on its own screen");
  ASSERT_NE(back, std::string::npos);
  EXPECT_EQ(log.find("the pad is back on its own screen", back + 1), std::string::npos);
  EXPECT_GT(back, log.find("listening on", first + 1));
}

TEST_F(SessionFixture, WarningsAreNotRepeated) {
  std::atomic<int> opens{0}, looks{0};
  std::vector<std::string> ports;
  std::mutex mu;
  SerialDeps deps{[&] {
                    std::lock_guard lk(mu);
                    ++looks;
                    return ports;
                  },
                  [&](const std::string&) -> base::Result<std::shared_ptr<device::Port>> {
                    ++opens;
                    return base::Fail("permission denied", base::ErrorKind::Permission);
                  }};
  std::jthread task([&] { serialLoop(p, "", deps); });
  for (int round = 1; round <= 6; ++round) {
    ASSERT_TRUE(eventually([&] { return looks == round; }));
    if (round == 3) {
      std::lock_guard lk(mu);
      ports = {"/dev/ttyACM7", "/dev/ttyACM8"};
    }
    step(3s);
  }
  ASSERT_TRUE(eventually([&] { return looks == 7; }));
  stop.Cancel();
  task.join();
  EXPECT_EQ(opens, 4);
  std::string log = finishLog();
  auto count = [&](std::string_view s) {
    int n = 0;
    for (size_t at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("no Vantorel USB serial port found (is the pad plugged in?)"), 1);
  EXPECT_EQ(count("/dev/ttyACM7 can't be opened (permission denied). If another program holds it "
                  "(Vantorel Studio?), quit it, or click Release pad in Studio, to see the pad's "
                  "own messages."),
            1);
  EXPECT_EQ(count("ttyACM8"), 0);  // only the first candidate is tried
}

}  // namespace
}  // namespace vantorel::probe
