// Pipes as Unix domain stream sockets. The folder is private to the user and every client's
// credentials are checked, which is what the default security of a named pipe gives on Windows.
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device/app_conn.h"
#include "device/closable_fd_linux.h"
#include "device/serial_port.h"
#include "plugins/pipe.h"

namespace vantorel::plugins {
namespace {

// Formats a failure as "op: text", where text is what device::errnoText gives for err; for
// example, op "bind /tmp/x" becomes "bind /tmp/x: " followed by that text.
base::Error sysError(std::string_view op, int err) {
  return base::Error(fmt::format("{}: {}", op, device::errnoText(err)));
}

// Only an absolute XDG_RUNTIME_DIR is used; an unset, empty or relative value falls back to a /tmp
// folder named by the effective uid, so uid 1000 gives /tmp/vantorel-1000. Nothing is created or
// checked here.
std::string runtimeBase() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/vantorel";
  return fmt::format("/tmp/vantorel-{}", ::geteuid());
}

// addr is zeroed before the copy, and a path as long as sun_path is refused, so the stored path
// always keeps its terminating zero. An empty path is refused too.
bool fillAddr(sockaddr_un& addr, const std::string& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// pid_ and probe_ are fixed at construction; Close and the destructor both close the port.
class sockConn final : public Conn {
 public:
  // probe, when not -1, is a second descriptor of the socket, ours, to ask what waits unread.
  sockConn(std::shared_ptr<device::Port> port, int64_t pid, int probe = -1)
      : port_(std::move(port)), pid_(pid), probe_(probe) {}
  // Only the destructor releases the probe descriptor; Close merely shuts it down.
  ~sockConn() override {
    (void)port_->Close();
    if (probe_ >= 0) ::close(probe_);
  }

  base::Status Close() override {
    // The probe keeps the socket open: the peer is told it ended all the same.
    if (probe_ >= 0) ::shutdown(probe_, SHUT_RDWR);
    return port_->Close();
  }
  int64_t PID() const override { return pid_; }
  // A failed ioctl, a non-positive count or a missing probe all read as 0, so connections from
  // Dial, which get no probe, always report 0.
  size_t Unread() const override {
    int n = 0;
    return probe_ >= 0 && ::ioctl(probe_, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    // A zero-length read returns at once without touching the port, so it never blocks.
    if (n == 0) return size_t{0};
    auto r = port_->Read(buf, n);
    if (r.status) return r.n;
    // A closed or reset connection is the end of the stream, as for a broken pipe.
    const auto& e = r.status.error();
    if (e.Is(base::ErrorKind::EndOfFile) || e.Text() == device::kErrClosed) return size_t{0};
    return base::Fail(e);
  }

  base::Result<size_t> Write(std::string_view bytes) override {
    // Port failures pass through unchanged: unlike Read, a closed connection is an error here.
    auto r = port_->Write(bytes);
    if (!r.status) return base::Fail(r.status.error());
    return r.n;
  }

 private:
  std::shared_ptr<device::Port> port_;
  const int64_t pid_;
  const int probe_;
};

// Wraps the listening socket and an eventfd in a ClosableFd. The inode and device recorded at
// construction identify the socket file this listener bound at path_.
class sockListener final : public Listener {
 public:
  // When lstat fails, ino_ and dev_ stay 0.
  sockListener(int fd, int wake, std::string path) : fd_(fd, wake), path_(std::move(path)) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
      ino_ = st.st_ino;
      dev_ = st.st_dev;
    }
  }
  ~sockListener() override { (void)Close(); }

  base::Result<std::shared_ptr<Conn>> Accept() override {
    // Accepting on one listener is AcceptAny over a one-element list; the index is dropped.
    auto c = AcceptAny({this});
    if (!c) return base::Fail(c.error());
    return std::move(c->second);
  }

  // A client that is waiting now, or none; the caller uses the descriptor.
  base::Result<std::shared_ptr<Conn>> tryAccept() {
    // The listening socket is non-blocking, so accept4 never waits. EINTR and ECONNABORTED retry,
    // EAGAIN returns an empty pointer meaning no client, and any other errno is a failure.
    for (;;) {
      if (fd_.closed()) return base::Fail(std::string(kErrListenerClosed));
      int c = ::accept4(fd_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(sysError("accept", errno));
        return std::shared_ptr<Conn>();
      }
      // Another user's process is closed before it can send anything.
      if (!device::checkPeer(c, ::geteuid())) {
        ::close(c);
        // A refused peer does not end the call: the loop goes on to the next client already
        // waiting.
        continue;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // The pid is 0 when SO_PEERCRED fails, as Conn::PID allows.
      int64_t pid = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
      // Duplicates c to a descriptor of at least 3. If this fails, probe is -1 and the connection
      // just reports 0 unread.
      const int probe = ::fcntl(c, F_DUPFD_CLOEXEC, 3);
      auto port = device::NewFdConn(c);
      if (!port) {
        if (probe >= 0) ::close(probe);
        // Only the probe is closed here; c went to NewFdConn.
        return base::Fail(port.error());
      }
      return std::shared_ptr<Conn>(std::make_shared<sockConn>(*port, pid, probe));
    }
  }

  device::ClosableFd& fd() { return fd_; }

  // The mutex makes concurrent Close calls unlink and close once. A later call finds fd_ closed
  // and returns Ok.
  base::Status Close() override {
    std::lock_guard lk(m_);
    if (fd_.closed()) return base::Ok();
    // Leave no socket file behind, but only our own: a later server may have replaced it.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_ && st.st_dev == dev_) {
      ::unlink(path_.c_str());
    }
    // fd_.Close returns an errno value; any nonzero value becomes the failure.
    if (int err = fd_.Close(); err != 0) return base::Fail(sysError("close", err));
    return base::Ok();
  }

 private:
  device::ClosableFd fd_;
  const std::string path_;
  std::mutex m_;
  ino_t ino_ = 0;
  dev_t dev_ = 0;
};

// Whether a server answers on the socket path.
bool answers(const std::string& path) {
  sockaddr_un addr{};
  if (!fillAddr(addr, path)) return false;
  // A fresh blocking socket: connect succeeds only while some process listens on path. A path that
  // is too long, missing or refused all count as not answering.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

base::Result<std::string> PipeDir() {
  const std::string dir = runtimeBase();
  // EEXIST is accepted, so an existing entry must pass the checks below. lstat does not follow a
  // symlink, which therefore fails the folder test. For mode 0755, 0755 & 077 is 055, which is
  // refused with "(mode 755)".
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(sysError(fmt::format("create {}", dir), errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return base::Fail(sysError(fmt::format("stat {}", dir), errno));
  if (!S_ISDIR(st.st_mode)) {
    return base::Fail(fmt::format("{} is not a folder", dir), base::ErrorKind::Permission);
  }
  if (st.st_uid != ::geteuid()) {
    return base::Fail(fmt::format("{} belongs to another user", dir), base::ErrorKind::Permission);
  }
  if ((st.st_mode & 077) != 0) {
    return base::Fail(fmt::format("{} is open to other users (mode {:o})", dir, st.st_mode & 0777),
                      base::ErrorKind::Permission);
  }
  return dir;
}

// Neither the name nor the folder is checked; Listen builds the same path from PipeDir.
std::string PipePath(std::string_view name) { return runtimeBase() + "/" + std::string(name); }

base::Result<std::unique_ptr<Listener>> Listen(std::string_view name) {
  auto dir = PipeDir();
  if (!dir) return base::Fail(dir.error());
  const std::string path = *dir + "/" + std::string(name);
  sockaddr_un addr{};
  if (!fillAddr(addr, path)) {
    return base::Fail(fmt::format("socket path {} is too long", path), base::ErrorKind::Invalid);
  }
  // A running server is refused before any socket is made, so its file is left untouched.
  if (answers(path)) return base::Fail(std::string(kErrPipeInUse), base::ErrorKind::Busy);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(sysError("socket", errno));
  for (int attempt = 0;; ++attempt) {
    // Only the first EADDRINUSE on a socket file that no longer answers unlinks and retries. A
    // second failure, or a non-socket file, reports kErrPipeInUse.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    struct stat st {};
    // A leftover socket of a program that ended: replace it once.
    if (err == EADDRINUSE && attempt == 0 && ::lstat(path.c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode) && !answers(path)) {
      ::unlink(path.c_str());
      continue;
    }
    ::close(fd);
    if (err == EADDRINUSE) return base::Fail(std::string(kErrPipeInUse), base::ErrorKind::Busy);
    return base::Fail(sysError(fmt::format("bind {}", path), err));
  }
  // After a successful bind, each later failure also unlinks the socket file this call created.
  if (::listen(fd, 64) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(sysError("listen", err));
  }
  // The eventfd becomes the wake descriptor the ClosableFd uses to end waits on Close.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(sysError("eventfd", err));
  }
  return std::unique_ptr<Listener>(std::make_unique<sockListener>(fd, wake, path));
}

base::Result<std::pair<size_t, std::shared_ptr<Conn>>> AcceptAny(
    const std::vector<Listener*>& listeners) {
  // Each ClosableFd::Use holds its listener's descriptor for the whole wait. The call fails at
  // once if any listener is already closed or not made by Listen.
  std::vector<sockListener*> ls;
  std::vector<std::unique_ptr<device::ClosableFd::Use>> uses;
  std::vector<device::ClosableFd*> fds;
  for (Listener* l : listeners) {
    auto* s = dynamic_cast<sockListener*>(l);
    if (s == nullptr) return base::Fail("accept: not a socket listener");
    uses.push_back(std::make_unique<device::ClosableFd::Use>(s->fd()));
    if (!uses.back()->ok()) return base::Fail(std::string(kErrListenerClosed));
    ls.push_back(s);
    fds.push_back(&s->fd());
  }
  // An empty list fails instead of polling nothing.
  if (ls.empty()) return base::Fail(std::string(kErrListenerClosed));
  for (;;) {
    for (size_t i = 0; i < ls.size(); ++i) {
      // Listeners are tried in order, so when several have clients waiting, the lowest index wins.
      auto c = ls[i]->tryAccept();
      if (!c) return base::Fail(c.error());
      if (*c) return std::pair{i, *c};
    }
    size_t ready = 0;
    // ready is not used: any other wake result loops back and tries every listener again.
    auto w = device::ClosableFd::PollAny(fds, POLLIN, &ready);
    if (w == device::ClosableFd::Wait::Closed) return base::Fail(std::string(kErrListenerClosed));
    if (w == device::ClosableFd::Wait::Error) return base::Fail(sysError("accept", errno));
  }
}

base::Result<std::shared_ptr<Conn>> Dial(std::string_view name) {
  auto port = device::DialUnix(PipePath(name));
  if (!port) return base::Fail(port.error());
  // A dialled connection has pid 0 and no probe, so Unread is always 0.
  return std::shared_ptr<Conn>(std::make_shared<sockConn>(*port, 0));
}

}  // namespace vantorel::plugins
