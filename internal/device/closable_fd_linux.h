// A descriptor that readers and writers on several threads use while another thread may close
// it: a close wakes their polls through an eventfd and waits until they have left before the
// descriptor itself is closed, so no thread ever polls a closed (or reused) descriptor.
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel::device {

// strerror's text starting lower-case ("no such file or directory").
std::string errnoText(int err);

class ClosableFd {
 public:
  // Called with the descriptor once its users have left, right before it is closed.
  using BeforeClose = void (*)(int fd);

  // Takes both descriptors.
  ClosableFd(int fd, int wake_fd, BeforeClose before_close = nullptr)
      : fd_(fd), wake_fd_(wake_fd), before_close_(before_close) {}
  ~ClosableFd() { (void)Close(); }
  ClosableFd(const ClosableFd&) = delete;
  ClosableFd& operator=(const ClosableFd&) = delete;

  int fd() const { return fd_; }
  bool closed() const { return closed_.load(); }

  // Marks a thread as using the descriptor for its lifetime; ok() is false once closed.
  class Use {
   public:
    explicit Use(ClosableFd& f);
    ~Use();
    bool ok() const { return ok_; }

   private:
    ClosableFd& f_;
    bool ok_;
  };

  enum class Wait { Ready, Timeout, Closed, Error };
  // Polls for events, at most timeout_ms (-1: no limit); revents gets the descriptor's events.
  // Error leaves errno set.
  Wait Poll(short events, int timeout_ms, short* revents = nullptr);
  // Poll over several descriptors (each used by the caller) without a time limit: Ready with
  // the index of one that has events, Closed when any of them is closed, or Error.
  static Wait PollAny(const std::vector<ClosableFd*>& fds, short events, size_t* ready);

  // Wakes every poller, waits for the users to leave, calls before_close (once, from the call
  // that closes), closes both descriptors. Returns close's errno, 0 when it succeeded or another
  // call closed it. Every call returns only once the descriptor is closed, also one that finds
  // another thread's close under way: a caller that reopens the device next must not meet its
  // own lock.
  int Close();

 private:
  const int fd_;
  const int wake_fd_;
  const BeforeClose before_close_;
  std::atomic<bool> closed_{false};
  std::mutex m_;
  std::condition_variable cv_;
  int active_ = 0;
  bool done_ = false;  // the descriptors are closed
};

}  // namespace vantorel::device
