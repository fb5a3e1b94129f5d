#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "bridge/bridge.h"

namespace vantorel::bridge {

namespace {

// Passes on at most n bytes and swallows the rest, so the writer never sees a short write.
struct limitWriter {
  std::string& w;
  size_t n;
  void write(const char* p, size_t k) {
    size_t take = std::min(k, n);
    w.append(p, take);
    n -= take;
  }
};

}  // namespace

std::string runChained(const std::string& command, const std::string& input,
                       std::chrono::milliseconds deadlineIn) {
  using Mono = std::chrono::steady_clock;
  const auto deadline = Mono::now() + deadlineIn;
  int inPipe[2], outPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return "";
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    return "";
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
    return "";
  }
  if (pid == 0) {
    // Its own process group, so the whole pipeline dies at the deadline.
    ::setpgid(0, 0);
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    char sh[] = "/bin/sh";
    char dashc[] = "-c";
    char* argv[] = {sh, dashc, const_cast<char*>(command.c_str()), nullptr};
    ::execv(sh, argv);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  int inFd = inPipe[1], outFd = outPipe[0];
  ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  ::fcntl(outFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  // A command that never reads its input must not take this process down with SIGPIPE: the
  // signal is held for this thread while writing, and a pending one is taken back afterwards.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  std::string out;
  limitWriter lw{out, kChainedMax};
  size_t written = 0;
  bool killed = false;
  char buf[65536];
  while (outFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Mono::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[2];
    int nfds = 0;
    fds[nfds++] = {outFd, POLLIN, 0};
    if (inFd >= 0) fds[nfds++] = {inFd, POLLOUT, 0};
    int n = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t r = ::read(outFd, buf, sizeof buf);
      if (r > 0) {
        lw.write(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(outFd);
        outFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  timespec none{0, 0};
  while (::sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  int status = 0;
  if (!killed) {
    // Output closed; the shell may still run. Give it the rest of the deadline.
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) break;
      if (Mono::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        killed = true;
        break;
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
  }
  if (killed) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  bool success = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!success && out.empty()) return "";
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace vantorel::bridge
