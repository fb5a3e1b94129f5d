// Child processes started by argument vector (never through a shell), with pipes on standard
// input and output, in a process group of their own so a kill reaches their children too.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel::base {

struct ProcessSpec {
  // argv[0] is the program; without a "/" it is looked up on PATH.
  std::vector<std::string> argv;
  // "NAME=value" entries set on top of this process's environment.
  std::vector<std::string> env;
  bool pipe_stdin = true;
  bool pipe_stdout = true;
  // Standard error goes to ours unless discarded.
  bool discard_stderr = false;
  // When not 0, the signal the child gets once this process ends, however it ends (SIGKILL for
  // one that must go, SIGTERM for one that cleans up after itself): a test's programs or a
  // program's helpers then never outlive their owner. The child alone, not its own children.
  int death_signal = 0;
};

class Process {
 public:
  // Fails when a pipe cannot be made or the program cannot be started.
  static Result<std::unique_ptr<Process>> Start(const ProcessSpec& spec);
  // Kills the group and reaps the child when that has not happened yet.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }

  // Writes all bytes to the child's standard input. Not safe against a concurrent CloseStdin:
  // callers serialise the two.
  Status Write(std::string_view bytes);
  void CloseStdin();
  // Closes our end of standard output: a child still writing gets EPIPE. Not while reading.
  void CloseStdout();
  // One read from the child's standard output: the byte count, 0 at the end of the stream.
  Result<size_t> Read(char* buf, size_t n);
  // SIGKILL to the child's process group; safe from any thread, a no-op once reaped.
  void Kill();
  // Waits for the child to end: its exit code, or 128 + the signal number.
  int Wait();

 private:
  Process() = default;

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::mutex m_;  // guards reaped_ against Kill
  bool reaped_ = false;
  int code_ = 0;
  std::mutex wait_m_;  // one waiter at a time
};

// An environment variable of this process; empty when unset.
std::string Getenv(const char* name);

}  // namespace vantorel::base
