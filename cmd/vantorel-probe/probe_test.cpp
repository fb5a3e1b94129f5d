/*
 * Unit tests for probe.h and ParseArgs: formatting at a chosen local time, the banner, the log
 * file's mode and CRLF endings, queue limits, the summary text and argument parsing. The fixture's
 * Probe has no console. Its finish runs writeLog on the test thread after closeLog, so the writer
 * drains the queued lines and returns instead of waiting.
 */
#include "probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "run.h"
#include "test_support.h"
#include "testutil/temp_dir.h"

namespace vantorel::probe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::readFile;

// A local time of the test's own choosing, whatever the machine's zone.
base::WallTime localTime(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // mktime reads the fields as local time, and -1 lets it decide daylight saving, so formatting
  // back yields 09:05:03.250 in any zone.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

TEST(LogLine, TimeTagAndMessage) {
  auto t = localTime(2025, 3, 4, 9, 5, 3, 250);
  // "SHORTCUT" is longer than the 6-column tag field and is printed whole, followed by a single
  // space.
  struct Case {
    const char* tag;
    const char* want;
  } cases[] = {
      {"PAD", "09:05:03.250  PAD    hello"},
      {"SERIAL", "09:05:03.250  SERIAL hello"},
      {"SHORTCUT", "09:05:03.250  SHORTCUT hello"},
      {"SUMMARY", "09:05:03.250  SUMMARY hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogLine(t, c.tag, "hello"), c.want);
  EXPECT_EQ(DefaultLogName(t), "vantorel-probe-2025-03-04-090503.txt");
}

TEST(Banner, WordForWord) {
  auto lines = BannerLines("/tmp/x.txt");
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], std::string(65, '='));
  EXPECT_EQ(lines[1], " Vantorel Probe 1.2.0 - what does the pad send?");
  EXPECT_EQ(lines[9], " Log file: /tmp/x.txt");
  EXPECT_EQ(lines[11], lines[0]);
}

struct LogFixture : ::testing::Test {
  testutil::TempDir tmp;
  base::FakeClock clock;
  base::CancelSource stop;
  Probe p{clock, stop.Ctx(), nullptr};

  std::string finish() {
    p.closeLog();
    p.writeLog();
    return readFile(tmp.File("log.txt"));
  }
};

TEST_F(LogFixture, FileIsOwnerOnlyWithCRLF) {
  // An existing log is emptied and narrowed to its owner.
  {
    std::ofstream old(tmp.File("log.txt"));
    old << "old run\n";
  }
  // Making the old file 0644 first shows that openLog narrows an existing file, not only a newly
  // created one.
  ASSERT_EQ(::chmod(tmp.File("log.txt").c_str(), 0644), 0);
  ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
  p.logf("PROBE", "one {}", 1);
  p.logf("KEY", "two");
  std::string got = finish();
  EXPECT_THAT(got, HasSubstr("  PROBE  one 1\r\n"));
  EXPECT_THAT(got, HasSubstr("  KEY    two\r\n"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("old run")));
  struct stat st {};
  ASSERT_EQ(::stat(tmp.File("log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFixture, FullOrClosedQueueDropsLines) {
  ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
  for (int i = 0; i < 5000; ++i) p.logf("X", "line {}", i);
  p.closeLog();
  p.logf("X", "after close");
  p.writeLog();
  std::string got = readFile(tmp.File("log.txt"));
  EXPECT_THAT(got, HasSubstr("line 4095\r\n"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("line 4096\r\n")));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("after close")));
}

TEST_F(LogFixture, SummaryWithNothingGivesAdvice) {
  ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
  p.summary();
  std::string got = finish();
  EXPECT_THAT(got, HasSubstr("SUMMARY from the pad: 0 serial key events, 0 keyboard keys, 0 media "
                             "keys, 0 mouse events, 0 other reports\r\n"));
  EXPECT_THAT(got, HasSubstr("SUMMARY " + std::string(holders().port_free) + "\r\n"));
  EXPECT_THAT(got, HasSubstr("SUMMARY nothing came from the pad's keys or knobs."));
}

TEST_F(LogFixture, SummaryCountsAndDetails) {
  ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
  // Two "serial key" counts give 2; "other:thing" has no detail prefix and appears nowhere, and
  // any non-zero total suppresses the advice.
  p.count("serial key");
  p.count("serial key");
  p.count("serial:key 3 state 1");
  p.count("media");
  p.count("media:media Volume Up");
  p.count("key:keyboard F9");
  p.count("other:thing");
  p.summary();
  std::string got = finish();
  EXPECT_THAT(got, HasSubstr("from the pad: 2 serial key events, 0 keyboard keys, 1 media keys"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("nothing came")));
  for (const char* detail : {"key 3 state 1", "media Volume Up", "keyboard F9"}) {
    EXPECT_THAT(got, HasSubstr(fmt::format("SUMMARY   {:<28} x1\r\n", detail)));
  }
  EXPECT_THAT(got, ::testing::Not(HasSubstr("thing")));
}

TEST(InputQueue, HoldsSixtyFourAndWakes) {
  base::FakeClock clock;
  Probe p(clock, base::Context(), nullptr);
  // 70 inputs into a 64-slot queue: the first 64 come back in order and the last six are dropped.
  // The wake is still readable once.
  for (int i = 0; i < 70; ++i) p.noteInput(std::to_string(i), i % 2 == 0);
  EXPECT_TRUE(p.inputWake().TryReceive());
  int n = 0;
  while (auto in = p.takeInput()) {
    EXPECT_EQ(in->label, std::to_string(n));
    EXPECT_EQ(in->fromPad, n % 2 == 0);
    ++n;
  }
  EXPECT_EQ(n, 64);
}

TEST(ParseArgs, SingleHyphenOptions) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    std::string port, log;
    bool no_serial;
  } cases[] = {
      {{"-port", "/dev/ttyACM1"}, true, "/dev/ttyACM1", "", false},
      {{"-port=/dev/x", "-log", "a.txt", "-no-serial"}, true, "/dev/x", "a.txt", true},
      {{"--log=b.txt", "-no-serial=false"}, true, "", "b.txt", false},
      {{"-port"}, false, "", "", false},
      {{"-bogus"}, false, "", "", false},
      {{"stray"}, false, "", "", false},
  };
  // Flags take one or two hyphens, with the value after '=' or in the next argument;
  // "-no-serial=false" clears the flag. A flag missing its value, an unknown flag or a bare word
  // fails.
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("vantorel-probe")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    Options o;
    EXPECT_EQ(ParseArgs(int(argv.size()), argv.data(), o), c.ok) << c.args[0];
    if (!c.ok) continue;
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.log, c.log);
    EXPECT_EQ(o.noSerial, c.no_serial);
  }
}

}  // namespace
}  // namespace vantorel::probe
