// Plug-in processes on Linux: started by base into a process group of their own, output on one
// pipe, a pidfd to notice the exit even while a grandchild keeps the pipe open.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/process.h"
#include "device/closable_fd_linux.h"
#include "plugins/manager.h"

extern char** environ;

namespace vantorel::plugins {

base::Result<Spawned> spawnProcess(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& dir, const std::vector<std::string>& env) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // Killed once the program ends, however it ends: a plug-in that never writes would not
  // notice its output pipe is gone and would run on.
  auto child = base::StartChild({.argv = std::move(argv),
                                 .env = env,
                                 .pipe_stdin = false,
                                 .death_signal = SIGKILL,
                                 .dir = dir,
                                 .exact_env = true,
                                 .null_stdin = true,
                                 .stderr_to_stdout = true,
                                 .default_signals = true});
  if (!child) {
    // In the words plug-ins always had: the system's text in lower case.
    const auto* f = child.error().Detail<base::StartFailure>();
    if (f == nullptr) return base::Fail(child.error().What());
    return base::Fail((f->pipe ? std::string("pipe") : "start " + path) + ": " +
                      device::errnoText(f->code));
  }
  Spawned sp;
  sp.pid = child->pid;
  sp.out_fd = child->out_fd;
  sp.pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
  return sp;
}

int waitProcess(int64_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(pid), &status, 0) >= 0) break;
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

base::Status signalGroup(int64_t pid, bool kill) {
  if (::kill(-static_cast<pid_t>(pid), kill ? SIGKILL : SIGTERM) != 0) {
    if (errno == ESRCH) return base::Fail("process already finished");
    return base::Fail("stop: " + device::errnoText(errno));
  }
  return base::Ok();
}

base::Result<std::string> lookPath(const std::string& command) {
  if (command.find('/') != std::string::npos) {
    if (::access(command.c_str(), X_OK) == 0) return command;
    return base::Fail("not found", base::ErrorKind::NotFound);
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + command;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return base::Fail("not found", base::ErrorKind::NotFound);
}

base::Result<Spawned> startElevated(const std::string&, const std::vector<std::string>&,
                                    const std::string&) {
  return base::Fail("starting as administrator is not available on this system",
                    base::ErrorKind::Permission);
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

long readOutput(int fd, int pid_fd, char* buf, size_t n) {
  bool exited = false;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
    // Once the process is gone only what is already in the pipe is read.
    const int r = ::poll(p, (pid_fd >= 0 && !exited) ? 2 : 1, exited ? 0 : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (p[0].revents != 0) {
      const ssize_t k = ::read(fd, buf, n);
      if (k < 0 && errno == EINTR) continue;
      return k > 0 ? static_cast<long>(k) : 0;
    }
    if (exited) return -1;
    if (pid_fd >= 0 && (p[1].revents & POLLIN) != 0) exited = true;
  }
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace vantorel::plugins
