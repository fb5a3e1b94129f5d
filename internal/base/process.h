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
  // The child's working folder; empty for ours. A relative program path is taken from there.
  std::string dir;
  // env is the child's whole environment instead of additions to ours.
  bool exact_env = false;
  // Standard input from /dev/null, when it is not piped, instead of ours.
  bool null_stdin = false;
  // Standard error onto standard output (its pipe when piped) unless discarded.
  bool stderr_to_stdout = false;
  // Every signal starts with its default action, also those this process ignores; otherwise
  // ignored ones other than SIGPIPE stay ignored, as across an exec.
  bool default_signals = false;
};

// A started child as Process::Start makes it, for an owner that waits for it, signals it and
// closes the descriptors itself (the plug-in manager, which also watches it through a pidfd).
struct Child {
  pid_t pid = -1;
  int in_fd = -1;   // our end of its standard input when piped
  int out_fd = -1;  // our end of its standard output when piped
};
// What a failed start carries besides its text, for callers that word their own message.
struct StartFailure : ErrorDetail {
  StartFailure(int code, bool pipe) : code(code), pipe(pipe) {}
  int code;   // the system's error number
  bool pipe;  // a pipe could not be made, rather than the program started
};

// Fails as Process::Start does. Leaves SIGPIPE as it is: a write to in_fd once the child is gone
// raises it unless the caller blocks or ignores it.
Result<Child> StartChild(const ProcessSpec& spec);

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

// Closes every descriptor from `from` up, for a child between fork and exec that must take
// nothing else along; async-signal-safe.
void CloseFrom(int from);

// An environment variable of this process; empty when unset.
std::string Getenv(const char* name);

}  // namespace vantorel::base
