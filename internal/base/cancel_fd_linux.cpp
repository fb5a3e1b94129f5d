/*
 * Ties a context's cancellation to a descriptor that poll can watch. CancelFd makes an eventfd and
 * registers a stop callback that writes to it. WaitSignal polls a signalfd for the given signals
 * together with that descriptor. If either descriptor could not be made, it falls back to polling
 * every 200 ms and, with no signalfd, to a zero-wait sigtimedwait.
 */
#include "base/cancel_fd.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace vantorel::base {

// A std::stop_callback runs at once when the token is already stopped, so an already cancelled
// context makes the descriptor readable right away. The lambda captures the descriptor by value,
// not this.
CancelFd::CancelFd(const Context& ctx) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) return;
  const int fd = fd_;
  onCancel_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      ctx.Token(), std::function<void()>([fd] {
        const uint64_t one = 1;
        (void)::write(fd, &one, sizeof one);
      }));
}

CancelFd::~CancelFd() {
  onCancel_.reset();  // the callback writes to the descriptor: it goes first
  if (fd_ >= 0) ::close(fd_);
}

int WaitSignal(const Context& ctx, std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  const int sfd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  CancelFd cancel(ctx);
  int got = 0;
  while (!ctx.Cancelled() && got == 0) {
    pollfd p[2] = {{sfd, POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    // Without either descriptor, look again now and then.
    const bool bare = sfd < 0 || cancel.fd() < 0;
    // poll ignores entries with a negative descriptor, so a missing one simply drops out of the
    // wait.
    const int r = ::poll(p, 2, bare ? 200 : -1);
    if (r < 0 && errno != EINTR) break;
    if (sfd >= 0) {
      signalfd_siginfo info;
      // The signalfd is non-blocking, so a read with nothing pending returns short and the loop
      // goes on.
      if (::read(sfd, &info, sizeof info) == ssize_t(sizeof info)) got = int(info.ssi_signo);
    } else {
      timespec none{0, 0};
      if (const int s = ::sigtimedwait(&set, nullptr, &none); s > 0) got = s;
    }
  }
  if (sfd >= 0) ::close(sfd);
  return got;
}

}  // namespace vantorel::base
