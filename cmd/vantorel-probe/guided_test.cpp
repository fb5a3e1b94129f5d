/*
 * Checks the result text built by describeInputs and studioAction against fixed cases, then runs
 * runKnobTest on its own thread against a fake clock. The fixture opens a log file and runs the
 * probe's log writer in a thread. Each step waits until the test thread sleeps on the clock, feeds
 * inputs through noteInput, then advances the clock past the wait so the step logs its result. Log
 * lines are matched with eventually, because the writer thread appends them asynchronously.
 */
#include "guided.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"
#include "testutil/temp_dir.h"

namespace vantorel::probe {
namespace {

using testsupport::eventually;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kNothing =
    "NOTHING reached the PC (the knob has no shortcut set, or the pad keeps this action to itself)";
const std::string kWarn = "   [not confirmed from the pad: don't type during the test]";

// Each case pairs inputs with the expected text. A case with no pad input at all (every fromPad
// false) ends with kWarn, and duplicate or empty labels add nothing to the list.
TEST(DescribeInputs, Table) {
  struct Case {
    std::vector<PadInput> in;
    std::string want;
  } cases[] = {
      {{}, kNothing},
      {{{"Ctrl+Alt+Shift+F9", false}, {"", true}},
       "Ctrl+Alt+Shift+F9   (Studio: NetWatch up / scroll)"},
      {{{"Ctrl+Alt+Shift+F9", false}},
       "Ctrl+Alt+Shift+F9   (Studio: NetWatch up / scroll)" + kWarn},
      {{{"Ctrl+Alt+Shift+F9", false}, {"F9", false}, {"", true}},
       "F9, Ctrl+Alt+Shift+F9   (Studio: NetWatch up / scroll)"},
      {{{"ctrl+alt+shift+f7", true}}, "ctrl+alt+shift+f7   (Studio: NetWatch open / back)"},
      {{{"Ctrl+A", true}, {"B", true}, {"Ctrl+Alt+Shift+F8", true}, {"Ctrl+C", true}, {"B", true}},
       "B, Ctrl+A, Ctrl+C, Ctrl+Alt+Shift+F8   (Studio: NetWatch down / scroll)"},
      {{{"media / consumer keys Volume Up", true}},
       "media / consumer keys Volume Up   (Studio has nothing on this)"},
      {{{"", true}, {"", true}}, "   (Studio has nothing on this)"},
      {{{"", false}}, "   (Studio has nothing on this)" + kWarn},
  };
  for (const auto& c : cases) EXPECT_EQ(describeInputs(c.in), c.want);
}

TEST(StudioAction, FirstMatchingLabelWins) {
  // The expected text shows "F9" matching no default binding, so the next label decides.
  EXPECT_EQ(studioAction({"F9", "Ctrl+Alt+Shift+F8", "Ctrl+Alt+Shift+F9"}),
            "NetWatch down / scroll");
  EXPECT_EQ(studioAction({"Ctrl+Alt+F9"}), "");
  EXPECT_EQ(studioAction({}), "");
}

struct KnobFixture : ::testing::Test {
  testutil::TempDir tmp;
  base::FakeClock clock;
  base::CancelSource stop;
  Probe p{clock, stop.Ctx(), nullptr};
  std::jthread writer;
  std::jthread test;

  void SetUp() override {
    ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
    writer = std::jthread([this] { p.writeLog(); });
  }
  void TearDown() override {
    stop.Cancel();
    if (test.joinable()) test.join();
    p.closeLog();
  }
  std::string log() { return testsupport::readFile(tmp.File("log.txt")); }
  bool logHas(const std::string& s) {
    return eventually([&] { return log().find(s) != std::string::npos; });
  }
  void advance(base::Duration d) {
    // Waits until the test thread sleeps on the fake clock, so the advance lands on a sleep that
    // has already begun.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(d);
  }
  // One step: the inputs arrive while it waits; none lets the 15 s pass. Returns after the
  // result was logged and the pause has passed.
  void runStep(int i, const std::vector<PadInput>& inputs, const std::string& result) {
    const KnobStep& s = knobSteps[i];
    std::string upper = s.action;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(eventually([&] { return p.currentStep() == std::string(s.knob) + "\n" + upper; }));
    ASSERT_TRUE(logHas(fmt::format("TEST   >>> STEP {}/6:  {}  -  {}   (waiting up to 15 s)\r\n",
                                   i + 1, s.knob, s.action)));
    // A step with nothing queued must run out the 15 s wait. Otherwise the inputs go in while the
    // step sleeps, the test waits until the queue is drained, and advancing 900 ms closes the
    // collection window.
    if (inputs.empty() && p.pendingInputs() == 0) {
      advance(15s);
    } else {
      ASSERT_TRUE(clock.WaitForSleepers(1));
      for (const auto& in : inputs) p.noteInput(in.label, in.fromPad);
      ASSERT_TRUE(eventually([&] { return p.pendingInputs() == 0; }));
      advance(900ms);
    }
    ASSERT_TRUE(logHas(fmt::format("TEST       {} {}: {}\r\n", s.knob, s.action, result)));
  }
};

TEST_F(KnobFixture, FullRun) {
  test = std::jthread([this] { runKnobTest(p); });
  // Queued before the settle wait ends, so runKnobTest drains it; the last check shows it never
  // reaches the log.
  p.noteInput("typed before the test", false);  // discarded after the first wait
  advance(1500ms);
  const std::vector<std::string> results = {
      "Ctrl+Alt+Shift+F9   (Studio: NetWatch up / scroll)",
      "F8, Ctrl+Alt+Shift+F8   (Studio: NetWatch down / scroll)" + kWarn,
      kNothing,
      "media / consumer keys Volume Up   (Studio has nothing on this)",
      "mouse WHEEL up   (Studio has nothing on this)",
      "   (Studio has nothing on this)",
  };
  runStep(0, {{"Ctrl+Alt+Shift+F9", false}, {"", true}}, results[0]);
  advance(700ms);
  // The duplicate label collapses and the plain key sorts first, giving "F8, Ctrl+Alt+Shift+F8";
  // with no pad input kWarn is appended.
  runStep(1, {{"Ctrl+Alt+Shift+F8", false}, {"F8", false}, {"Ctrl+Alt+Shift+F8", false}},
          results[1]);
  advance(700ms);
  runStep(2, {}, results[2]);
  advance(700ms);
  runStep(3, {{"media / consumer keys Volume Up", true}}, results[3]);
  // Arrives during the pause: the next step's first input.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  p.noteInput("mouse WHEEL up", true);
  clock.Advance(700ms);
  // No new inputs are passed, but one is still queued, so runStep takes the collection branch;
  // nextInput returns the queued input at once.
  runStep(4, {}, results[4]);
  advance(700ms);
  runStep(5, {{"", true}}, results[5]);
  advance(700ms);
  ASSERT_TRUE(logHas("TEST   Done. Close this window; the log file has everything.\r\n"));
  test.join();
  EXPECT_EQ(p.currentStep(), "DONE\nyou can close the probe");
  std::string got = log();
  EXPECT_THAT(got, HasSubstr("TEST   ================ KNOB TEST RESULT ================\r\n"));
  for (int i = 0; i < 6; ++i) {
    EXPECT_THAT(got, HasSubstr(fmt::format("TEST   {:<12} {:<22} -> {}\r\n", knobSteps[i].knob,
                                           knobSteps[i].action, results[i])));
  }
  EXPECT_THAT(got, ::testing::Not(HasSubstr("typed before")));
}

TEST_F(KnobFixture, StopWhileWaitingEndsWithoutTable) {
  test = std::jthread([this] { runKnobTest(p); });
  advance(1500ms);
  ASSERT_TRUE(eventually([&] { return !p.currentStep().empty(); }));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // Cancelling while the first step waits makes nextInput report stopped, so runKnobTest returns
  // before logging a result or the table.
  stop.Cancel();
  test.join();
  p.closeLog();
  writer.join();
  std::string got = log();
  EXPECT_THAT(got, HasSubstr("STEP 1/6"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("KNOB TEST RESULT")));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("TOP knob turn LEFT one click:")));
}

}  // namespace
}  // namespace vantorel::probe
