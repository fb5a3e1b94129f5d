/*
 * Lets one thread close a descriptor that other threads are polling or using. Use counts the
 * threads inside under m_. Poll and PollAny wait on the descriptor together with the wake eventfd.
 * Close sets closed_, writes to the eventfd so every poll returns, and waits for the count to
 * reach zero. Only then does it close both descriptors.
 */
#include "device/closable_fd_linux.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vantorel::device {

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // The second-letter test leaves a text that opens with two capitals as it is, so only a single
  // leading capital is lowered.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

ClosableFd::Use::Use(ClosableFd& f) : f_(f) {
  std::lock_guard lk(f_.m_);
  // closed_ is read under m_, the lock Close holds while setting it, so a Use is either counted
  // before Close waits on active_ or sees the close and stays out.
  ok_ = !f_.closed_.load();
  if (ok_) ++f_.active_;
}

ClosableFd::Use::~Use() {
  if (!ok_) return;
  {
    std::lock_guard lk(f_.m_);
    --f_.active_;
  }
  // Close waits on cv_ for active_ to reach zero, so each leaving user wakes it.
  f_.cv_.notify_all();
}

ClosableFd::Wait ClosableFd::Poll(short events, int timeout_ms, short* revents) {
  for (;;) {
    pollfd p[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(p, 2, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Error;
    }
    // The close is checked before the timeout, so a close that races a timeout reports Closed.
    if (closed_.load() || (p[1].revents & POLLIN) != 0) return Wait::Closed;
    if (r == 0) return Wait::Timeout;
    // POLLNVAL means the descriptor is not open.
    if ((p[0].revents & POLLNVAL) != 0) return Wait::Closed;
    if (revents != nullptr) *revents = p[0].revents;
    return Wait::Ready;
  }
}

ClosableFd::Wait ClosableFd::PollAny(const std::vector<ClosableFd*>& fds, short events,
                                     size_t* ready) {
  std::vector<pollfd> p;
  for (;;) {
    p.clear();
    for (auto* f : fds) p.push_back({f->fd_, events, 0});
    for (auto* f : fds) p.push_back({f->wake_fd_, POLLIN, 0});
    if (::poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::Error;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // Closure is checked on every descriptor before any readiness, so a close wins over pending
      // data.
      if (fds[i]->closed_.load() || (p[fds.size() + i].revents & POLLIN) != 0 ||
          (p[i].revents & POLLNVAL) != 0) {
        return Wait::Closed;
      }
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // When several are ready, the lowest index is reported.
      if (p[i].revents != 0) {
        *ready = i;
        return Wait::Ready;
      }
    }
  }
}

int ClosableFd::Close() {
  {
    std::unique_lock lk(m_);
    // A second caller blocks until done_, so it returns only after the first caller's close has
    // finished.
    if (closed_.exchange(true)) {
      cv_.wait(lk, [&] { return done_; });
      return 0;
    }
  }
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return active_ == 0; });
  }
  if (before_close_ != nullptr) before_close_(fd_);
  int r = ::close(fd_);
  // errno is taken before the eventfd's close can change it.
  int err = r != 0 ? errno : 0;
  ::close(wake_fd_);
  {
    std::lock_guard lk(m_);
    done_ = true;
  }
  cv_.notify_all();
  return err;
}

}  // namespace vantorel::device
