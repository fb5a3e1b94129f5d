#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "base/process.h"

namespace vantorel::base {

extern "C" char** environ;

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// A write to a child that has gone away must give EPIPE, not end this process.
void ignoreSigpipe() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> byName;
  std::vector<std::string> order;
  auto put = [&](const std::string& kv) {
    const auto eq = kv.find('=');
    const std::string name = kv.substr(0, eq);
    if (byName.find(name) == byName.end()) order.push_back(name);
    byName[name] = kv;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) put(*e);
  for (const auto& kv : extra) put(kv);
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& n : order) out.push_back(byName[n]);
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Where a program named without a "/" may be, in PATH's order, as posix_spawnp looks.
std::vector<std::string> candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string_view dir = path.substr(start, end - start);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
    if (end == path.size()) return out;
    start = end + 1;
  }
}

// What a child started with a death signal does between clone and exec, all made beforehand:
// it shares this process's memory until its exec, so it only makes async-signal-safe calls and
// writes nothing of ours but err (and the waiting forker thread's errno).
struct childPlan {
  char* const* paths;  // where to look for the program, null-ended
  char* const* argv;
  char* const* envp;
  const char* dir;  // chdir here before exec when not null
  int in = -1;      // onto 0 when not -1
  int out = -1;     // onto 1 when not -1
  bool null_stdin = false;
  bool discard_stderr = false;
  bool stderr_to_stdout = false;
  bool default_signals = false;
  int death_signal = 0;
  pid_t parent = 0;
  int* err = nullptr;  // the errno of a failed start, read once the child has gone
};

// The child's code is left out of the address sanitizer's checks, as the C library's own spawn
// is: it runs on a stack the sanitizer does not know, and never returns to unmark what it marked.
[[noreturn, gnu::no_sanitize_address]] void childFailed(const childPlan& c, int e) {
  *c.err = e;
  ::_exit(127);
}

// Puts fd on target, clearing close-on-exec when it is there already.
[[gnu::no_sanitize_address]] void onto(const childPlan& c, int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else if (::dup2(fd, target) < 0) {
    childFailed(c, errno);
  }
}

[[gnu::no_sanitize_address]] int devNull(const childPlan& c, int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) childFailed(c, errno);
  return fd;
}

[[noreturn, gnu::no_sanitize_address]] void runChild(const childPlan& c) {
  ::prctl(PR_SET_PDEATHSIG, c.death_signal);
  // A parent that ended before the line above never sends the signal.
  if (::getppid() != c.parent) ::_exit(127);
  ::setpgid(0, 0);
  if (c.in >= 0) {
    onto(c, c.in, 0);
  } else if (c.null_stdin) {
    onto(c, devNull(c, O_RDONLY), 0);
  }
  if (c.out >= 0) onto(c, c.out, 1);
  if (c.discard_stderr) {
    onto(c, devNull(c, O_WRONLY), 2);
  } else if (c.stderr_to_stdout) {
    onto(c, 1, 2);
  }
  // The child gets its standard three only, whatever else this process holds open.
  CloseFrom(3);
  if (c.dir != nullptr && ::chdir(c.dir) != 0) childFailed(c, errno);
  // Handlers do not survive exec anyway; they are dropped before signals are let in.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction cur {};
    if (::sigaction(sig, nullptr, &cur) != 0) continue;
    if (c.default_signals || sig == SIGPIPE ||
        (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)) {
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As execvp: a denied candidate is reported over the ones that do not exist.
  int err = ENOENT;
  bool denied = false;
  for (char* const* p = c.paths; *p != nullptr; ++p) {
    ::execve(*p, c.argv, c.envp);
    if (errno == EACCES) {
      denied = true;
      err = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      err = errno;
      break;
    } else if (!denied) {
      err = errno;
    }
  }
  childFailed(c, err);
}

[[gnu::no_sanitize_address]] int cloneEntry(void* plan) {
  runChild(*static_cast<const childPlan*>(plan));
}

// The stack a child runs on until its exec, with a guard page below it. One child at a time
// uses it: the forker waits for each child's exec or exit.
class childStack {
 public:
  childStack() {
    void* p = ::mmap(nullptr, kSize + kGuard, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    ::mprotect(p, kGuard, PROT_NONE);
    base_ = static_cast<char*>(p);
  }
  ~childStack() {
    if (base_ != nullptr) ::munmap(base_, kSize + kGuard);
  }
  childStack(const childStack&) = delete;
  childStack& operator=(const childStack&) = delete;

  // The top, where a stack that grows down starts; null when it could not be made.
  void* Top() const { return base_ == nullptr ? nullptr : base_ + kGuard + kSize; }

 private:
  // runChild and the calls it makes need a few KiB; a signal never lands here (all are blocked
  // until just before exec, and by then the handlers are the defaults).
  static constexpr size_t kSize = 64 << 10;
  static constexpr size_t kGuard = 4096;
  char* base_ = nullptr;
};

// Children with a death signal are started here, on a thread that lives as long as this process:
// the signal follows the thread that started the child, not the process, so a child started by
// a task's thread would die with that task. The child shares this process's memory until its
// exec (clone with CLONE_VM | CLONE_VFORK, as posix_spawn does) instead of copying it: this
// thread waits meanwhile, and keeps every signal blocked, so nothing else runs on the child's
// stack and the child starts with none let in until its handlers are reset. Joined at exit.
class forker {
 public:
  static forker& Get() {
    static forker f;
    return f;
  }

  // 0 with the child's process id in pid, or the errno of a failed start.
  int Start(const childPlan& plan, pid_t& pid) {
    job j{&plan};
    {
      std::lock_guard lk(m_);
      jobs_.push_back(&j);
    }
    cv_.notify_all();
    std::unique_lock lk(m_);
    cv_.wait(lk, [&j] { return j.done; });
    pid = j.pid;
    return j.pid < 0 ? j.err : 0;
  }

 private:
  struct job {
    const childPlan* plan;
    pid_t pid = -1;
    int err = 0;
    bool done = false;
  };

  forker() : thread_([this](std::stop_token st) { loop(st); }) {}

  void loop(std::stop_token st) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lk(m_);
    while (cv_.wait(lk, st, [this] { return !jobs_.empty(); })) {
      job* j = jobs_.front();
      jobs_.pop_front();
      lk.unlock();
      pid_t pid = -1;
      int err = ENOMEM;
      if (void* top = stack_.Top(); top != nullptr) {
        // Back once the child has called exec or ended.
        pid = ::clone(cloneEntry, top, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<childPlan*>(j->plan));
        err = errno;
      }
      lk.lock();
      j->pid = pid;
      j->err = err;
      j->done = true;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<job*> jobs_;
  childStack stack_;
  std::jthread thread_;  // last: joined before the rest goes
};

// Starts the child on the forker's thread; the errno of a failed start, as posix_spawnp's.
int startWithDeathSignal(const ProcessSpec& spec, char* const* argv, char* const* envp, int in,
                         int out, pid_t& pid) {
  const std::vector<std::string> found = candidates(spec.argv[0]);
  std::vector<char*> paths;
  for (const auto& p : found) paths.push_back(const_cast<char*>(p.c_str()));
  paths.push_back(nullptr);
  int err = 0;
  const childPlan plan{.paths = paths.data(),
                       .argv = argv,
                       .envp = envp,
                       .dir = spec.dir.empty() ? nullptr : spec.dir.c_str(),
                       .in = in,
                       .out = out,
                       .null_stdin = spec.null_stdin,
                       .discard_stderr = spec.discard_stderr,
                       .stderr_to_stdout = spec.stderr_to_stdout,
                       .default_signals = spec.default_signals,
                       .death_signal = spec.death_signal,
                       .parent = ::getpid(),
                       .err = &err};
  pid_t started = -1;
  if (const int startErr = forker::Get().Start(plan, started); startErr != 0) return startErr;
  // The child has called exec, or has ended and left why in err.
  if (err != 0) {
    while (::waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err;
  }
  pid = started;
  return 0;
}

}  // namespace

Result<Child> StartChild(const ProcessSpec& spec) {
  if (spec.argv.empty()) return Fail("no program to start", ErrorKind::Invalid);
  const auto failed = [](bool pipe, std::string what, int code) {
    Error e(what + ": " + errnoText(code), code == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
    e.SetDetail(std::make_shared<StartFailure>(code, pipe));
    return Fail(std::move(e));
  };
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  auto closeAll = [&] {
    closeFd(in[0]);
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(out[1]);
  };
  if (spec.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) {
    return failed(true, "pipe", errno);
  }
  if (spec.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    closeAll();
    return failed(true, "pipe", e);
  }

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> envs = spec.exact_env ? spec.env : mergedEnv(spec.env);
  std::vector<char*> envp;
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  if (spec.death_signal != 0) {
    rc = startWithDeathSignal(spec, argv.data(), envp.data(), in[0], out[1], pid);
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copies; the originals close at exec.
    if (spec.pipe_stdin) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    } else if (spec.null_stdin) {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (spec.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (spec.discard_stderr) {
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else if (spec.stderr_to_stdout) {
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.dir.c_str());
    // Only the standard three go along, whatever else this process holds open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t dflt;
    if (spec.default_signals) {
      sigfillset(&dflt);
    } else {
      sigemptyset(&dflt);
      sigaddset(&dflt, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  if (rc != 0) {
    closeAll();
    return failed(false, "start " + spec.argv[0], rc);
  }
  closeFd(in[0]);
  closeFd(out[1]);
  return Child{.pid = pid, .in_fd = in[1], .out_fd = out[0]};
}

Result<std::unique_ptr<Process>> Process::Start(const ProcessSpec& spec) {
  ignoreSigpipe();
  auto child = StartChild(spec);
  if (!child) return Fail(child.error());
  std::unique_ptr<Process> p(new Process());
  p->pid_ = child->pid;
  p->in_fd_ = child->in_fd;
  p->out_fd_ = child->out_fd;
  return p;
}

Process::~Process() {
  if (!reaped_) {
    Kill();
    Wait();
  }
  closeFd(in_fd_);
  closeFd(out_fd_);
}

Status Process::Write(std::string_view bytes) {
  if (in_fd_ < 0) return Fail("write: standard input is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write: " + errnoText(errno));
    }
    bytes.remove_prefix(size_t(n));
  }
  return Ok();
}

void Process::CloseStdin() { closeFd(in_fd_); }

void Process::CloseStdout() { closeFd(out_fd_); }

Result<size_t> Process::Read(char* buf, size_t n) {
  if (out_fd_ < 0) return Fail("read: standard output is not a pipe");
  for (;;) {
    const ssize_t r = ::read(out_fd_, buf, n);
    if (r >= 0) return size_t(r);
    if (errno == EINTR) continue;
    return Fail("read: " + errnoText(errno));
  }
}

void Process::Kill() {
  std::lock_guard lk(m_);
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
}

int Process::Wait() {
  std::lock_guard wl(wait_m_);
  {
    std::lock_guard lk(m_);
    if (reaped_) return code_;
  }
  // Wait without reaping first, so Kill never targets a process id the system could reuse.
  siginfo_t si{};
  while (::waitid(P_PID, id_t(pid_), &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lk(m_);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
      code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      code_ = 128 + WTERMSIG(status);
    }
  }
  return code_;
}

// Kernels before 5.9 lack close_range: then each one below the limit is closed.
[[gnu::no_sanitize_address]] void CloseFrom(int from) {
  if (::close_range(unsigned(from), ~0U, 0) == 0) return;
  rlimit rl{};
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                         ? rl.rlim_cur
                         : rlim_t(1) << 20;
  for (rlim_t fd = rlim_t(from); fd < end; ++fd) ::close(int(fd));
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace vantorel::base
