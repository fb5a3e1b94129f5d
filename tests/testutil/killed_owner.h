// Whether a child ends with its owner killed as a time limit or a crash kills it: the owner is
// this test program run again for one test, the child one it starts and that tells its id.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/process.h"
#include "testutil/eventually.h"

namespace vantorel::testutil {

// Runs this program again with --gtest_filter=filter and env ("NAME=value", which tells the
// test there to act as the owner), waits for the child's id in pid_file (written whole, by a
// rename), kills the owner with SIGKILL and expects the child gone within 5 s. A child that
// stays is killed afterwards.
inline ::testing::AssertionResult ChildEndsWithItsKilledOwner(const std::string& filter,
                                                              const std::string& env,
                                                              const std::string& pid_file) {
  auto owner = base::Process::Start({.argv = {"/proc/self/exe", "--gtest_filter=" + filter},
                                     .env = {env},
                                     .pipe_stdin = false,
                                     .death_signal = SIGKILL});
  if (!owner) return ::testing::AssertionFailure() << owner.error().What();
  // Bounds a start on a busy machine; times nothing.
  if (!Eventually([&] { return base::PathExists(pid_file); }, std::chrono::seconds(60))) {
    return ::testing::AssertionFailure() << "the owner never started its child";
  }
  const pid_t child = std::atoi(base::ReadFile(pid_file).value_or("").c_str());
  // Names this one process, even once its id is taken again.
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pid_fd < 0) return ::testing::AssertionFailure() << "the child ended by itself";
  // The child has a process group of its own: the owner's group kill does not reach it.
  (*owner)->Kill();
  const int code = (*owner)->Wait();
  pollfd ended{pid_fd, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 5000) == 1;
  if (!gone) (void)::syscall(SYS_pidfd_send_signal, pid_fd, SIGKILL, nullptr, 0);
  ::close(pid_fd);
  if (code != 128 + SIGKILL) {
    return ::testing::AssertionFailure() << "the owner ended with " << code << " before the kill";
  }
  if (!gone) return ::testing::AssertionFailure() << "the child outlived its owner by 5 s";
  return ::testing::AssertionSuccess();
}

}  // namespace vantorel::testutil
