#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/cancel_fd.h"
#include "base/process.h"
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

// Turns its descriptor readable once the deadline has passed on the clock; a timer thread of
// its own, so a poll can wait on the pipes and the deadline at once.
class deadlineTimer {
 public:
  deadlineTimer(base::Clock& clock, std::chrono::milliseconds d)
      : fd_(passed_.Ctx()), thread_([this, &clock, at = clock.Mono() + d] {
          if (clock.Sleep(ended_.Ctx(), at - clock.Mono()) == base::WaitResult::Elapsed) {
            passed_.Cancel();
          }
        }) {}
  ~deadlineTimer() { ended_.Cancel(); }  // the thread, the last member, is joined after this
  deadlineTimer(const deadlineTimer&) = delete;
  deadlineTimer& operator=(const deadlineTimer&) = delete;

  bool passed() const { return passed_.Ctx().Cancelled(); }
  int fd() const { return fd_.fd(); }

 private:
  base::CancelSource passed_;
  base::CancelSource ended_;
  base::CancelFd fd_;
  std::jthread thread_;
};

// The command is "$1", run as sh -c runs it (with no arguments); the script's status is its.
constexpr const char* kGroupEndsWithTerm =
    "trap 'kill -s KILL 0' TERM; exec 3<&0; { eval \"shift; $1\"; } <&3 3<&- & "
    "exec 0</dev/null 3<&-; wait $!";

}  // namespace

std::string runChained(const std::string& command, const std::string& input,
                       std::chrono::milliseconds deadline, base::Clock& clock) {
  // In a process group of its own, as base starts every child, so the whole pipeline dies at
  // the deadline. The death signal reaches the shell alone, so the shell runs the command in the
  // background (its input kept) and waits for it: a wait gives way to the trap, which kills the
  // group, so the command and its children also end with this process.
  auto child = base::StartChild({.argv = {"/bin/sh", "-c", kGroupEndsWithTerm, "/bin/sh", command},
                                 .discard_stderr = true,
                                 .death_signal = SIGTERM,
                                 .default_signals = true});
  if (!child) return "";
  const pid_t pid = child->pid;
  const deadlineTimer timer(clock, deadline);
  int inFd = child->in_fd, outFd = child->out_fd;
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
  // Without the timer's descriptor, look at the deadline now and then.
  const int wait = timer.fd() >= 0 ? -1 : 10;
  while (outFd >= 0) {
    pollfd fds[3];
    nfds_t nfds = 0;
    fds[nfds++] = {outFd, POLLIN, 0};
    fds[nfds++] = {timer.fd(), POLLIN, 0};
    if (inFd >= 0) fds[nfds++] = {inFd, POLLOUT, 0};
    int n = ::poll(fds, nfds, wait);
    if (n < 0 && errno != EINTR) break;
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    // What was written before the deadline is read before the deadline is looked at.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t r = ::read(outFd, buf, sizeof buf);
      if (r > 0) {
        lw.write(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(outFd);
        outFd = -1;
      }
    }
    if (timer.passed()) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
  }
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  timespec none{0, 0};
  while (::sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  if (!killed) {
    // Output closed; the shell may still run. Give it the rest of the deadline.
    for (;;) {
      siginfo_t si{};
      const int r = ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT);
      if ((r == 0 && si.si_pid == pid) || (r < 0 && errno != EINTR)) break;
      if (timer.passed()) {
        killed = true;
        break;
      }
      pollfd deadlinePassed{timer.fd(), POLLIN, 0};
      ::poll(&deadlinePassed, 1, 10);
    }
  }
  // What the command left running ends with it. The shell is not collected yet, so the group's
  // id is still its own.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool success = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!success && out.empty()) return "";
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace vantorel::bridge
