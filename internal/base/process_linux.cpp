#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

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

}  // namespace

Result<std::unique_ptr<Process>> Process::Start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return Fail("no program to start", ErrorKind::Invalid);
  ignoreSigpipe();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  auto closeAll = [&] {
    closeFd(in[0]);
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(out[1]);
  };
  if (spec.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) {
    return Fail("pipe: " + errnoText(errno));
  }
  if (spec.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    closeAll();
    return Fail("pipe: " + errnoText(e));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on the copies; the originals close at exec.
  if (spec.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (spec.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (spec.discard_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dflt;
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> envs = mergedEnv(spec.env);
  std::vector<char*> envp;
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    closeAll();
    return Fail("start " + spec.argv[0] + ": " + errnoText(rc),
                rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
  }
  closeFd(in[0]);
  closeFd(out[1]);
  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->in_fd_ = in[1];
  p->out_fd_ = out[0];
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

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace vantorel::base
