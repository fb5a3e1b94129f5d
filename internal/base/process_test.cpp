#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "testutil/env_guard.h"
#include "testutil/killed_owner.h"
#include "testutil/temp_dir.h"

namespace vantorel::base {
namespace {

using testutil::TempDir;

// Set in the environment of this program run as the owner that the death-signal test kills: the
// folder where its child writes its id.
constexpr const char* kOwnerEnv = "VANTOREL_PROCESS_TEST_OWNER";

std::string readAll(Process& p) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = p.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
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
  // A PATH of its own: a folder on the caller's that this user may not search would answer
  // "Permission denied" for the missing program, as execvp does.
  TempDir bin;
  testutil::EnvGuard env;
  env.Set("PATH", bin.path());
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

TEST_P(EitherStart, AChildOfItsOwnKeepsToItsFolderEnvironmentAndSignals) {
  TempDir dir;
  // An ignored signal stays ignored across an exec unless the child asks for defaults.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &before), 0);
  // The signals are read from a command the shell starts: the shell's own mask changes while it
  // waits for one.
  auto child = StartChild(
      {.argv = {"/bin/sh", "-c",
                "pwd; tr '\\0' '\\n' < /proc/$$/environ; readlink /proc/self/fd/0; echo err >&2; "
                "grep -E '^Sig(Blk|Ign)' /proc/self/status"},
       .env = {"ONLY=1", "PATH=/usr/bin:/bin"},
       .pipe_stdin = false,
       .death_signal = GetParam(),
       .dir = dir.path(),
       .exact_env = true,
       .null_stdin = true,
       .stderr_to_stdout = true,
       .default_signals = true});
  ::sigaction(SIGUSR1, &before, nullptr);
  ASSERT_TRUE(child) << child.error().What();
  EXPECT_EQ(child->in_fd, -1);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(child->out_fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    out.append(buf, size_t(n));
  }
  ::close(child->out_fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_EQ(status, 0);
  // Of the ignored ones only the standard signals count: glibc's own (32 and 33) are its
  // business, its posix_spawn starts them ignored.
  const auto ign = out.rfind("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(ign + 8), nullptr, 16) & ((1ull << 31) - 1), 0u) << out;
  EXPECT_EQ(out.substr(0, ign), dir.path() +
                                    "\nONLY=1\nPATH=/usr/bin:/bin\n/dev/null\nerr\n"
                                    "SigBlk:\t0000000000000000\n");

  // A folder that cannot be entered fails the start as a missing program does.
  auto lost = StartChild({.argv = {"/bin/sh"},
                          .pipe_stdin = false,
                          .death_signal = GetParam(),
                          .dir = dir.File("gone")});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().What(), "start /bin/sh: No such file or directory");
}

TEST_P(EitherStart, AChildGetsOnlyItsPipesAndStandardError) {
  // What this process holds open without close-on-exec, as a library's socket or file may be:
  // a listening socket a child must not keep (or accept on), and a file.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  auto p = Process::Start(
      {.argv = {"/bin/sh", "-c", "echo ready; read x; echo done"}, .death_signal = GetParam()});
  ::close(listener);
  ::close(file);
  ASSERT_TRUE(p) << p.error().What();
  // Read once the shell runs its script: the loader's own descriptors are closed by then.
  char buf[6];
  size_t got = 0;
  while (got < sizeof buf) {
    auto n = (*p)->Read(buf + got, sizeof buf - got);
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  ASSERT_EQ(std::string(buf, got), "ready\n");
  const auto target = [](const std::string& link) {
    std::error_code ec;
    const auto t = std::filesystem::read_symlink(link, ec);
    return ec ? std::string("?") : t.string();
  };
  std::map<int, std::string> fds;
  const std::string dir = "/proc/" + std::to_string((*p)->Pid()) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    fds[std::stoi(e.path().filename().string())] = target(e.path().string());
  }
  ASSERT_EQ(fds.size(), 3u) << [&] {
    std::string all;
    for (const auto& [fd, t] : fds) all += " " + std::to_string(fd) + " -> " + t;
    return all;
  }();
  EXPECT_TRUE(fds[0].starts_with("pipe:")) << fds[0];
  EXPECT_TRUE(fds[1].starts_with("pipe:")) << fds[1];
  EXPECT_EQ(fds[2], target("/proc/self/fd/2"));
  ASSERT_TRUE((*p)->Write("\n"));
  EXPECT_EQ(readAll(**p), "done\n");
  EXPECT_EQ((*p)->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Process, EitherStart, ::testing::Values(0, SIGKILL), [](const auto& info) {
  return info.param == 0 ? std::string("Plain") : std::string("WithDeathSignal");
});

// Whether the owner in the next test starts its child as a Process, or as a Child in a folder
// with only the environment given, as the plug-in manager does.
class OwnedBy : public ::testing::TestWithParam<bool> {};

TEST_P(OwnedBy, ADeathSignalEndsTheChildWithItsOwner) {
  const bool inItsFolder = GetParam();
  if (const std::string folder = Getenv(kOwnerEnv); !folder.empty()) {
    // As the owner: starts the child and waits to be killed.
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", "cd \"$0\" && echo $$ > pid.new && mv pid.new pid && exec sleep 1000",
        inItsFolder ? "." : folder};
    // A Process kills its child when it goes, so it stays until this program is killed.
    Result<std::unique_ptr<Process>> process = Fail("not started");
    Result<Child> child = Fail("not started");
    if (inItsFolder) {
      child = StartChild({.argv = argv,
                          .env = {"PATH=/usr/bin:/bin"},
                          .pipe_stdin = false,
                          .death_signal = SIGKILL,
                          .dir = folder,
                          .exact_env = true,
                          .null_stdin = true,
                          .stderr_to_stdout = true,
                          .default_signals = true});
    } else {
      process = Process::Start(
          {.argv = argv, .pipe_stdin = false, .pipe_stdout = false, .death_signal = SIGKILL});
    }
    if (process || child) ::pause();
    std::_Exit(1);
  }
  // The owner is this test run again, killed as a time limit kills a test.
  TempDir dir;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  EXPECT_TRUE(testutil::ChildEndsWithItsKilledOwner(
      std::string(test->test_suite_name()) + "." + test->name(),
      std::string(kOwnerEnv) + "=" + dir.path(), dir.File("pid")));
}

INSTANTIATE_TEST_SUITE_P(Process, OwnedBy, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("AChildInItsFolder") : std::string("AProcess");
});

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
