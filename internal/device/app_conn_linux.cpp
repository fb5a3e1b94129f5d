// The companion app's connection on Linux: a non-blocking stream descriptor polled together with
// an eventfd, so a close from another task ends a blocked read or write at once.
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "device/app_conn.h"
#include "device/closable_fd_linux.h"

namespace vantorel::device {
namespace {

// Maps errno to an error kind. A missing socket or no listener becomes NotFound, and a reset or
// broken pipe becomes EndOfFile, so a vanished peer reads like a closed stream. The text is "op:
// message", for example "connect /dir/missing.sock: no such file or directory".
base::Error sysError(std::string_view op, int err) {
  base::ErrorKind kind = base::ErrorKind::Other;
  if (err == ENOENT || err == ECONNREFUSED) kind = base::ErrorKind::NotFound;
  if (err == ECONNRESET || err == EPIPE) kind = base::ErrorKind::EndOfFile;
  return base::Error(fmt::format("{}: {}", op, errnoText(err)), kind);
}

base::Error closedError() { return base::Error(std::string(kErrClosed)); }

// fd_ pairs the stream descriptor with the wake eventfd, so Close from any thread ends a blocked
// poll. socket_ selects send with MSG_NOSIGNAL instead of write.
class FdConn final : public Port {
 public:
  FdConn(int fd, int wake_fd, bool socket) : fd_(fd, wake_fd), socket_(socket) {}
  ~FdConn() override { (void)Close(); }

  IOResult Read(char* buf, size_t n) override {
    // An empty read returns at once without touching the descriptor, even after Close.
    if (n == 0) return {0, {}};
    // The guard spans the whole call. When it is not ok, the connection is already closed.
    ClosableFd::Use use(fd_);
    if (!use.ok()) return {0, base::Fail(closedError())};
    for (;;) {
      // Checked on every pass, so a Close that lands between a poll wake-up and the next read
      // still ends the call.
      if (fd_.closed()) return {0, base::Fail(closedError())};
      ssize_t k = ::read(fd_.fd(), buf, n);
      if (k > 0) return {static_cast<size_t>(k), {}};
      if (k == 0) return {0, base::Fail("EOF", base::ErrorKind::EndOfFile)};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, base::Fail(sysError("read", errno))};
      // Waits with no timeout until the descriptor is readable or the wake descriptor signals a
      // close.
      if (auto w = fd_.Poll(POLLIN, -1); w == ClosableFd::Wait::Closed) {
        return {0, base::Fail(closedError())};
      } else if (w == ClosableFd::Wait::Error) {
        return {0, base::Fail(sysError("read", errno))};
      }
    }
  }

  // Loops over partial writes. On failure it returns the byte count already written along with the
  // error, so a caller can tell how much reached the peer.
  IOResult Write(std::string_view bytes) override {
    if (bytes.empty()) return {0, {}};
    ClosableFd::Use use(fd_);
    if (!use.ok()) return {0, base::Fail(closedError())};
    size_t total = 0;
    while (total < bytes.size()) {
      if (fd_.closed()) return {total, base::Fail(closedError())};
      const char* p = bytes.data() + total;
      const size_t left = bytes.size() - total;
      // A peer that went away must give an error, not SIGPIPE.
      ssize_t k = socket_ ? ::send(fd_.fd(), p, left, MSG_NOSIGNAL) : ::write(fd_.fd(), p, left);
      if (k > 0) {
        total += static_cast<size_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto w = fd_.Poll(POLLOUT, -1); w == ClosableFd::Wait::Closed) {
          return {total, base::Fail(closedError())};
        } else if (w == ClosableFd::Wait::Error) {
          return {total, base::Fail(sysError("write", errno))};
        }
        continue;
      }
      // A write that returns 0 is treated as EIO, so the loop cannot spin forever.
      return {total, base::Fail(sysError("write", k < 0 ? errno : EIO))};
    }
    return {total, {}};
  }

  base::Status Close() override {
    // Close may be called more than once. The destructor calls it again after an explicit Close.
    if (int err = fd_.Close(); err != 0) return base::Fail(sysError("close", err));
    return base::Ok();
  }

 private:
  ClosableFd fd_;
  const bool socket_;
};

}  // namespace

// Owns fd from here: every failure path closes it. O_NONBLOCK is required, since the read and
// write loops depend on EAGAIN to fall back to Poll.
base::Result<std::shared_ptr<Port>> NewFdConn(int fd) {
  const auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    return base::Fail(sysError(op, err));
  };
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail("connection", errno);
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail("eventfd", errno);
  int type = 0;
  socklen_t len = sizeof type;
  // SO_TYPE succeeds only on a socket. A pipe or other stream gets socket false and is written
  // with write.
  const bool socket = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
  return std::shared_ptr<Port>(std::make_shared<FdConn>(fd, wake, socket));
}

// SO_PEERCRED reports the credentials of the process that connected, and only its uid is compared.
base::Status checkPeer(int fd, uint32_t want) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return base::Fail(sysError("peer credentials", errno));
  }
  if (cred.uid != want) {
    return base::Fail(
        fmt::format("the process behind the socket runs as user {}, not as {}", cred.uid, want),
        base::ErrorKind::Permission);
  }
  return base::Ok();
}

base::Result<std::shared_ptr<Port>> DialUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL in the zeroed sun_path, so a path exactly
  // sizeof sun_path long is rejected. A 200-character path fails here before any socket is made.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return base::Fail(fmt::format("socket path {} is empty or too long", path),
                      base::ErrorKind::Invalid);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(sysError("socket", errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved before close can overwrite it.
    const int err = errno;
    ::close(fd);
    return base::Fail(sysError(fmt::format("connect {}", path), err));
  }
  // Compared with the effective uid. On a mismatch the connection is closed before anything is
  // sent.
  if (auto st = checkPeer(fd, ::geteuid()); !st) {
    ::close(fd);
    return base::Fail(base::Error::Wrap(fmt::format("connect {}", path), st.error()));
  }
  return NewFdConn(fd);
}

int64_t processID() { return static_cast<int64_t>(::getpid()); }

}  // namespace vantorel::device
