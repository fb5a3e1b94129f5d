#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vantorel::base {
namespace {

// Set in the environment of this program started as the owner that the death-signal test kills.
constexpr const char* kOwnerEnv = "VANTOREL_PROCESS_TEST_OWNER";

// As the owner: starts a child that should die with this process, prints its id, and waits to
// be killed. Runs before the tests, so the owner is only this.
[[maybe_unused]] const bool owner = [] {
  if (Getenv(kOwnerEnv).empty()) return false;
  auto child = Process::Start({.argv = {"sleep", "1000"},
                               .pipe_stdin = false,
                               .pipe_stdout = false,
                               .death_signal = std::atoi(Getenv(kOwnerEnv).c_str())});
  std::printf("%d\n", child ? (*child)->Pid() : -1);
  std::fflush(stdout);
  ::pause();
  std::_Exit(0);
}();

std::string readAll(Process& p) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = p.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// The start time of a running process (its 22nd stat field), empty once it is gone or a zombie:
// with the id it names one process even if the id is taken again.
std::string startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 2));
  std::string field, state;
  rest >> state;
  if (state == "Z" || state == "X") return "";
  for (int i = 4; i <= 22; ++i) rest >> field;
  return field;
}

// With and without a death signal, the child is started and talked to the same way.
class EitherStart : public ::testing::TestWithParam<int> {};

TEST_P(EitherStart, TalksOverPipesAndReportsTheExitCode) {
  auto p = Process::Start({.argv = {"/bin/sh", "-c", "read x; echo \"got $x $EXTRA\"; exit 3"},
                           .env = {"EXTRA=yes"},
                           .death_signal = GetParam()});
  ASSERT_TRUE(p) << p.error().What();
  ASSERT_TRUE((*p)->Write("hello\n"));
  EXPECT_EQ(readAll(**p), "got hello yes\n");
  EXPECT_EQ((*p)->Wait(), 3);
  // The child is gone: a write fails instead of killing this process with SIGPIPE.
  EXPECT_FALSE((*p)->Write("more\n"));
}

TEST_P(EitherStart, KillReachesTheWholeGroup) {
  // The shell's own child keeps the pipe open; only a group kill ends the stream.
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 1000 & wait"};
  spec.pipe_stdin = false;
  spec.death_signal = GetParam();
  auto p = Process::Start(spec);
  ASSERT_TRUE(p);
  (*p)->Kill();
  EXPECT_EQ(readAll(**p), "");
  EXPECT_EQ((*p)->Wait(), 128 + 9);
  (*p)->Kill();  // after reaping: nothing happens
}

TEST_P(EitherStart, StartErrors) {
  for (const char* name : {"/nonexistent/program", "vantorel-no-such-program"}) {
    ProcessSpec spec;
    spec.argv = {name};
    spec.death_signal = GetParam();
    auto missing = Process::Start(spec);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
    EXPECT_EQ(missing.error().What(), "start " + std::string(name) + ": No such file or directory");
  }
  EXPECT_FALSE(Process::Start({.death_signal = GetParam()}));
}

TEST_P(EitherStart, FindsTheProgramOnPathAndDiscardsItsErrors) {
  auto p = Process::Start({.argv = {"sh", "-c", "echo out; echo err >&2"},
                           .pipe_stdin = false,
                           .discard_stderr = true,
                           .death_signal = GetParam()});
  ASSERT_TRUE(p) << p.error().What();
  EXPECT_EQ(readAll(**p), "out\n");
  EXPECT_EQ((*p)->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Process, EitherStart, ::testing::Values(0, SIGKILL),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("Plain")
                                                  : std::string("WithDeathSignal");
                         });

TEST(Process, ADeathSignalEndsTheChildWithItsOwner) {
  // The owner is this program, killed as a test is by a time limit.
  auto owner = Process::Start({.argv = {"/proc/self/exe"},
                               .env = {std::string(kOwnerEnv) + "=" + std::to_string(SIGKILL)},
                               .pipe_stdin = false});
  ASSERT_TRUE(owner) << owner.error().What();
  std::string line;
  char c;
  while (true) {
    auto n = (*owner)->Read(&c, 1);
    ASSERT_TRUE(n && *n == 1) << "the owner ended before telling its child";
    if (c == '\n') break;
    line += c;
  }
  const pid_t child = std::atoi(line.c_str());
  ASSERT_GT(child, 0) << line;
  const std::string began = startTime(child);
  ASSERT_FALSE(began.empty());
  // The child has a process group of its own: the owner's group kill does not reach it.
  (*owner)->Kill();
  EXPECT_EQ((*owner)->Wait(), 128 + SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (startTime(child) == began && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(startTime(child), began) << "the child outlived its owner by 5 s";
  if (startTime(child) == began) ::kill(child, SIGKILL);
}

TEST(Process, AChildStartedByAThreadOutlivesTheThread) {
  // Started the way a program's task starts one: from a thread that ends before the child.
  pid_t thread = 0;
  std::unique_ptr<Process> p;
  std::thread([&] {
    thread = pid_t(::syscall(SYS_gettid));
    auto started =
        Process::Start({.argv = {"/bin/sh", "-c", "read x; echo \"$x\""}, .death_signal = SIGKILL});
    if (started) p = std::move(*started);
  }).join();
  ASSERT_TRUE(p);
  // The signal that follows a thread's end is sent before its task leaves /proc: once that is
  // gone, a child that still answers was spared.
  const auto task = "/proc/self/task/" + std::to_string(thread);
  while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(p->Write("still here\n"));
  EXPECT_EQ(readAll(*p), "still here\n");
  EXPECT_EQ(p->Wait(), 0);
}

}  // namespace
}  // namespace vantorel::base
