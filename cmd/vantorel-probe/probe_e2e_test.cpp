// The real probe binary against the fake pad on a pseudo-terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include "base/process.h"
#include "test_support.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

extern char** environ;

namespace vantorel::probe {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::readFile;

// The probe is a whole process here: its start and its paced queries run in real time, which a
// busy 2-core machine can stretch many times over. The limit only bounds a hang.
constexpr std::chrono::seconds kProcessLimit(60);

bool eventually(const std::function<bool()>& pred) {
  return testsupport::eventually(pred, kProcessLimit);
}

// The probe as a child of this test: it ends with the test however the test ends, and what it
// prints (standard output and error) is copied into the console file as it comes.
class ProbeProcess {
 public:
  ProbeProcess(const std::string& bin, const std::vector<std::string>& args,
               const std::string& out) {
    console_ = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(console_, 0) << out;
    base::ProcessSpec spec{.argv = {bin},
                           .pipe_stdin = false,
                           .death_signal = SIGKILL,
                           .exact_env = true,
                           .null_stdin = true,
                           .stderr_to_stdout = true};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // No X display: the X11 parts say so and the rest runs.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("DISPLAY=")) spec.env.emplace_back(*e);
    }
    auto p = base::Process::Start(spec);
    EXPECT_TRUE(p) << p.error().What();
    if (!p) return;
    p_ = std::move(*p);
    copier_ = std::jthread([this] {
      char buf[4096];
      for (;;) {
        auto n = p_->Read(buf, sizeof buf);
        if (!n || *n == 0) return;
        if (console_ >= 0 && ::write(console_, buf, *n) < 0) return;
      }
    });
  }
  ~ProbeProcess() {
    if (p_) p_->Kill();
    if (copier_.joinable()) copier_.join();
    if (console_ >= 0) ::close(console_);
  }
  // Sends the signal and returns the exit code (128 + the signal when it did not exit); all it
  // printed is in the console file then.
  int Stop(int sig) {
    if (!p_) return -1;
    ::kill(p_->Pid(), sig);
    const int code = p_->Wait();
    if (copier_.joinable()) copier_.join();
    return code;
  }

 private:
  int console_ = -1;
  std::unique_ptr<base::Process> p_;
  std::jthread copier_;
};

struct E2E : ::testing::Test {
  testutil::TempDir tmp;
  std::string out = tmp.File("console.txt");
  std::string logPath = tmp.File("probe-log.txt");
  bool started() {
    return eventually(
        [&] { return readFile(logPath).find("Vantorel Probe 1.2.0, log") != std::string::npos; });
  }
  // What the probe printed, for a failure.
  std::string printed() { return "the probe printed:\n" + readFile(out); }
};

TEST_F(E2E, SessionKeysInterruptAndSummary) {
  testutil::FakePad pad(tmp.path());
  ProbeProcess probe(PROBE_BIN, {"-port", pad.Path(), "-log", logPath}, out);
  ASSERT_TRUE(pad.WaitFrames(6, kProcessLimit)) << printed();
  EXPECT_THAT(pad.Commands(), ::testing::ElementsAre("5", "e", "f", "l", "8"));
  ASSERT_TRUE(pad.SendKey(3, 1));
  // The key line shows on the test screen at the next tick.
  ASSERT_TRUE(pad.WaitFrames(7, kProcessLimit)) << printed();
  EXPECT_THAT(pad.Frames()[6].payload, HasSubstr("key 3  state 1"));
  ASSERT_TRUE(started()) << printed();
  EXPECT_EQ(probe.Stop(SIGINT), 0);

  auto frames = pad.Frames();
  ASSERT_GE(frames.size(), 8u);
  EXPECT_EQ(frames.back().kind, "cus");
  EXPECT_EQ(frames.back().payload, R"({"cmd":"stop"})");
  EXPECT_EQ(frames.back().size, 19u);

  std::string log = readFile(logPath);
  size_t stopped = log.find("  PROBE  stopped\r\n");
  size_t back = log.find("SERIAL the pad is back on its own screen\r\n");
  size_t closed = log.find("SERIAL " + pad.Path() + " closed\r\n");
  size_t summary = log.find(
      "SUMMARY from the pad: 1 serial key events, 0 keyboard keys, 0 media "
      "keys, 0 mouse events, 0 other reports\r\n");
  ASSERT_NE(stopped, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(closed, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  EXPECT_LT(stopped, back);
  EXPECT_LT(back, closed);
  EXPECT_LT(closed, summary);
  // The summary closes the log.
  std::string tail = log.substr(summary);
  size_t last_line = tail.rfind("\r\n", tail.size() - 3);
  EXPECT_THAT(tail.substr(last_line + 2), HasSubstr("SUMMARY   key 3 state 1"));
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(PAD    [PAD] serial: "e=6"  -> device type 6 (Vantorel 12-key + 2 knobs, 2 knobs))"));
  EXPECT_THAT(log, Not(HasSubstr("=====================")));  // the banner is console-only

  std::string console = readFile(out);
  EXPECT_THAT(console, HasSubstr(" Vantorel Probe 1.2.0 - what does the pad send?\n"));
  EXPECT_THAT(console, HasSubstr(" Log file: " + logPath + "\n"));
  EXPECT_THAT(console, HasSubstr("  PROBE  stopped\n"));
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(E2E, HangUpSendsNoStopFrame) {
  testutil::FakePad pad(tmp.path());
  ProbeProcess probe(PROBE_BIN, {"-port", pad.Path(), "-log", logPath}, out);
  ASSERT_TRUE(pad.WaitFrames(6, kProcessLimit)) << printed();
  ASSERT_TRUE(started()) << printed();
  pad.HangUp();
  ASSERT_TRUE(eventually([&] {
    return readFile(logPath).find(" closed\r\n") != std::string::npos;
  })) << printed();
  EXPECT_EQ(probe.Stop(SIGTERM), 0);
  EXPECT_EQ(pad.FramesOf("cus").size(), 1u);
  std::string log = readFile(logPath);
  EXPECT_THAT(log, Not(HasSubstr("the pad is back on its own screen")));
  EXPECT_THAT(log, Not(HasSubstr("writing stop failed")));
  EXPECT_THAT(log, HasSubstr("SUMMARY"));
}

TEST_F(E2E, NoSerialEndsCleanly) {
  ProbeProcess probe(PROBE_BIN, {"-no-serial", "-log", logPath}, out);
  ASSERT_TRUE(started()) << printed();
  EXPECT_EQ(probe.Stop(SIGINT), 0);
  std::string log = readFile(logPath);
  EXPECT_THAT(log, Not(HasSubstr("SERIAL")));
  EXPECT_THAT(log, HasSubstr("PROBE  stopped\r\n"));
  EXPECT_THAT(log, HasSubstr("SUMMARY nothing came from the pad's keys or knobs."));
  EXPECT_THAT(log,
              HasSubstr("PROBE  can't watch the keyboard: no X display (DISPLAY is not set)\r\n"));
}

TEST_F(E2E, UnwritableLogRunsOnTheConsole) {
  std::string bad = tmp.File("missing/dir/log.txt");
  ProbeProcess probe(PROBE_BIN, {"-no-serial", "-log", bad}, out);
  ASSERT_TRUE(eventually([&] {
    return readFile(out).find("Vantorel Probe 1.2.0, log") != std::string::npos;
  })) << printed();
  EXPECT_EQ(probe.Stop(SIGHUP), 0);
  std::string console = readFile(out);
  EXPECT_THAT(console, HasSubstr("can't write the log file: "));
  EXPECT_THAT(console, HasSubstr("PROBE  stopped\n"));
  EXPECT_THAT(console, HasSubstr("SUMMARY from the pad: 0 serial key events"));
}

TEST_F(E2E, DefaultLogBesideTheExecutable) {
  std::string bin = tmp.File("vantorel-probe");
  std::filesystem::copy_file(PROBE_BIN, bin);
  ::chmod(bin.c_str(), 0755);
  ProbeProcess probe(bin, {"-no-serial"}, out);
  ASSERT_TRUE(eventually([&] {
    return readFile(out).find("Vantorel Probe 1.2.0, log") != std::string::npos;
  })) << printed();
  EXPECT_EQ(probe.Stop(SIGINT), 0);
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    std::string name = e.path().filename();
    if (name.starts_with("vantorel-probe-")) logs.push_back(name);
  }
  ASSERT_EQ(logs.size(), 1u);
  // vantorel-probe-YYYY-MM-DD-HHMMSS.txt
  EXPECT_EQ(logs[0].size(), std::string("vantorel-probe-2025-03-04-090503.txt").size());
  EXPECT_TRUE(logs[0].ends_with(".txt"));
  EXPECT_THAT(readFile(out), HasSubstr(" Log file: " + tmp.path() + "/" + logs[0] + "\n"));
}

}  // namespace
}  // namespace vantorel::probe
