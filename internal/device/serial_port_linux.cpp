// The serial port on Linux: termios in raw mode, an exclusive open (TIOCEXCL and flock), and an
// eventfd that wakes a blocked reader or writer when the port is closed. The exclusive mark is
// cleared before the close: a pseudo-terminal keeps it while its other side is open, and a kept
// mark refuses every later open by a user without CAP_SYS_ADMIN.
#include "device/serial_port_linux.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "device/closable_fd_linux.h"
#include "device/serial_port.h"

namespace vantorel::device {
namespace {

base::Error sysError(std::string_view op, const std::string& path, int err) {
  base::ErrorKind kind = base::ErrorKind::Other;
  if (err == ENOENT || err == ENODEV || err == ENXIO) kind = base::ErrorKind::NotFound;
  return base::Error(fmt::format("{} {}: {}", op, path, errnoText(err)), kind);
}

// The group that owns the device node, which is the group a user needs to join.
std::string deviceGroup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "dialout";
  struct group gr {};
  struct group* out = nullptr;
  char buf[1024];
  if (::getgrgid_r(st.st_gid, &gr, buf, sizeof buf, &out) != 0 || out == nullptr) {
    return "dialout";
  }
  std::string name = out->gr_name;
  return name.empty() || name == "root" ? "dialout" : name;
}

base::Error hungUp() { return base::Error("the port hung up", base::ErrorKind::EndOfFile); }

void clearExclusive(int fd) { (void)::ioctl(fd, TIOCNXCL); }

class LinuxPort final : public Port {
 public:
  // marked: this open set the exclusive mark, which its close then clears.
  LinuxPort(int fd, int wake_fd, std::string path, PortOptions opt, bool marked)
      : fd_(fd, wake_fd, marked ? clearExclusive : nullptr), path_(std::move(path)), opt_(opt) {}
  ~LinuxPort() override { (void)Close(); }

  IOResult Read(char* buf, size_t n) override {
    ClosableFd::Use use(fd_);
    if (!use.ok()) return {0, base::Fail(std::string(kErrClosed))};
    for (;;) {
      // A read waits for data without a time-out: Close wakes the poll.
      switch (fd_.Poll(POLLIN, -1)) {
        case ClosableFd::Wait::Error:
          return {0, base::Fail(readError(path_, errno))};
        case ClosableFd::Wait::Closed:
          return {0, base::Fail(std::string(kErrClosed))};
        case ClosableFd::Wait::Timeout:
          continue;  // not without a time-out; kept for the switch
        case ClosableFd::Wait::Ready:
          break;
      }
      ssize_t k = ::read(fd_.fd(), buf, n);
      if (k > 0) return {static_cast<size_t>(k), {}};
      if (k == 0) return {0, base::Fail(hungUp())};
      if (errno == EAGAIN || errno == EINTR) continue;
      return {0, base::Fail(readError(path_, errno))};
    }
  }

  IOResult Write(std::string_view bytes) override {
    if (bytes.empty()) return {0, {}};
    ClosableFd::Use use(fd_);
    if (!use.ok()) return {0, base::Fail(std::string(kErrClosed))};
    size_t total = 0;
    int zeros = 0;
    const auto noData = [&] {
      return IOResult{total, base::Fail(std::string(kErrNoData), base::ErrorKind::Timeout)};
    };
    // The port is non-blocking: write at once, and wait only when it takes nothing (most
    // frames fit the driver's buffer, so most writes are one call).
    while (total < bytes.size()) {
      ssize_t k = ::write(fd_.fd(), bytes.data() + total, bytes.size() - total);
      if (k > 0) {
        total += static_cast<size_t>(k);
        zeros = 0;
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno != EAGAIN) return {total, base::Fail(sysError("write", path_, errno))};
      if (k == 0 && ++zeros >= 4) return noData();
      switch (fd_.Poll(POLLOUT, static_cast<int>(opt_.write_timeout.count()))) {
        case ClosableFd::Wait::Error:
          return {total, base::Fail(sysError("write", path_, errno))};
        case ClosableFd::Wait::Closed:
          return noData();  // a stalled write that the port's close interrupts ends at once
        case ClosableFd::Wait::Timeout:
          if (++zeros >= 4) return noData();
          continue;
        case ClosableFd::Wait::Ready:
          continue;
      }
    }
    return {total, {}};
  }

  base::Status Close() override {
    if (int err = fd_.Close(); err != 0) return base::Fail(sysError("close", path_, err));
    return base::Ok();
  }

 private:
  ClosableFd fd_;
  const std::string path_;
  const PortOptions opt_;
};

}  // namespace

base::Error openError(const std::string& path, int err) {
  if (err == EBUSY || err == EWOULDBLOCK) {
    return base::Error(fmt::format("open {}: the port is in use by another program", path),
                       base::ErrorKind::Busy);
  }
  if (err == EACCES || err == EPERM) {
    std::string group = deviceGroup(path);
    return base::Error(fmt::format("open {}: permission denied; add your user to the \"{}\" group "
                                   "(sudo usermod -aG {} $USER) and log in again",
                                   path, group, group),
                       base::ErrorKind::Permission);
  }
  return sysError("open", path, err);
}

base::Error readError(const std::string& path, int err) {
  if (err == EIO) return hungUp();
  return sysError("read", path, err);
}

std::string portPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

base::Result<std::shared_ptr<Port>> OpenPortWith(const std::string& name, const PortOptions& opt) {
  const std::string path = portPath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(openError(path, errno));
  const auto fail = [&](base::Error e) {
    ::close(fd);
    return base::Fail(std::move(e));
  };
  // flock also covers root, whom TIOCEXCL does not stop.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(openError(path, errno));

  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(sysError("configure", path, errno));
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B460800);
  ::cfsetospeed(&t, B460800);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(sysError("configure", path, errno));

  // The pad must not see DTR or RTS; ports without modem lines (pseudo-terminals) refuse this.
  int bits = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &bits);
  (void)::tcflush(fd, TCIOFLUSH);

  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(sysError("open", path, errno));
  // The mark comes last, so no failed open leaves it behind. A mark that is there already is
  // another program's (only root gets this far past it): it stays as it was found.
  int found = 0;
  (void)::ioctl(fd, TIOCGEXCL, &found);  // a kernel without the query reads as unmarked
  const bool marked = found == 0 && ::ioctl(fd, TIOCEXCL) == 0;
  return std::shared_ptr<Port>(std::make_shared<LinuxPort>(fd, wake, path, opt, marked));
}

base::Result<std::shared_ptr<Port>> OpenPort(const std::string& name) {
  return OpenPortWith(name, PortOptions{});
}

bool isBusy(const base::Error& err) { return err.Is(base::ErrorKind::Busy); }

}  // namespace vantorel::device
