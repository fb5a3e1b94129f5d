#include "base/process.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::base {
namespace {

std::string readAll(Process& p) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = p.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Process, TalksOverPipesAndReportsTheExitCode) {
  auto p = Process::Start(
      {.argv = {"/bin/sh", "-c", "read x; echo \"got $x $EXTRA\"; exit 3"}, .env = {"EXTRA=yes"}});
  ASSERT_TRUE(p) << p.error().What();
  ASSERT_TRUE((*p)->Write("hello\n"));
  EXPECT_EQ(readAll(**p), "got hello yes\n");
  EXPECT_EQ((*p)->Wait(), 3);
  // The child is gone: a write fails instead of killing this process with SIGPIPE.
  EXPECT_FALSE((*p)->Write("more\n"));
}

TEST(Process, KillReachesTheWholeGroup) {
  // The shell's own child keeps the pipe open; only a group kill ends the stream.
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 1000 & wait"};
  spec.pipe_stdin = false;
  auto p = Process::Start(spec);
  ASSERT_TRUE(p);
  (*p)->Kill();
  EXPECT_EQ(readAll(**p), "");
  EXPECT_EQ((*p)->Wait(), 128 + 9);
  (*p)->Kill();  // after reaping: nothing happens
}

TEST(Process, StartErrors) {
  ProcessSpec spec;
  spec.argv = {"/nonexistent/program"};
  auto missing = Process::Start(spec);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().What(), "start /nonexistent/program: No such file or directory");
  EXPECT_FALSE(Process::Start({}));
}

}  // namespace
}  // namespace vantorel::base
