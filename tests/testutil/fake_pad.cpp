/*
 * Plays a serial device on the master side of a pseudo-terminal whose slave path is published
 * through a symlink. open makes the pair and an eventfd, starts a new traffic generation and swaps
 * the link in by rename; start runs loop on a thread that polls the eventfd and the master, cuts
 * what it reads into frames, records them and answers tvq queries from answers_. mu_ guards
 * frames, answers, flags and traffic counters, and fd_mu_ guards the descriptors; the only
 * nesting, in SendRaw, takes fd_mu_ before mu_. HangUp removes the link, stops the thread and
 * closes every descriptor; Replug then repeats open and start.
 */
#include "testutil/fake_pad.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vantorel::testutil {
namespace fs = std::filesystem;

namespace {

base::MonoTime nowOn(const base::Clock* c) {
  return c != nullptr ? c->Mono() : std::chrono::steady_clock::now();
}

// Bytes queued for reading on fd; a closed descriptor or a failed ioctl counts as none, so Idle
// treats a closed pty as drained.
int pendingInput(int fd) {
  int n = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

}  // namespace

FakePad::FakePad(std::string link_dir, PadModel model, const base::Clock* clock, std::string name)
    : link_dir_(std::move(link_dir)), link_(link_dir_ + "/" + name), clock_(clock) {
  // An empty model field gives an empty line, which the loop below skips, so that query stays
  // unanswered: an empty model.id leaves "f" with no entry in answers_.
  const std::pair<const char*, std::string> replies[] = {
      {"e", model.type.empty() ? "" : "e=" + model.type},
      {"5", model.firmware.empty() ? "" : "v=" + model.firmware},
      {"f", model.id.empty() ? "" : "f=" + model.id},
      {"l", model.profiles.empty() ? "" : "n=" + model.profiles},
  };
  for (const auto& [q, line] : replies) {
    if (!line.empty()) answers_[q] = line;
  }
  // The shell's read returns once its input reaches end of file, as when this process ends, and it
  // then removes the link passed to it as $0.
  auto watcher = base::Process::Start(
      {.argv = {"/bin/sh", "-c", "read -r _; rm -f -- \"$0\"", link_}, .pipe_stdout = false});
  if (!watcher) throw std::runtime_error("link watcher: " + watcher.error().What());
  watcher_ = std::move(*watcher);
  open();
  start();
}

FakePad::~FakePad() {
  // The watcher is stopped before the link is touched, so it cannot remove the path after another
  // pad has taken it.
  watcher_.reset();
  HangUp();
}

void FakePad::open() {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) throw std::runtime_error("posix_openpt");
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) throw std::runtime_error("ptsname_r");
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) throw std::runtime_error("open pts");
  // Raw from the start, so nothing the pad sends is echoed back before the program opens it.
  termios t{};
  ::tcgetattr(s, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(s, TCSANOW, &t);
  int p = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard lk(fd_mu_);
    master_ = m;
    slave_ = s;
    poke_ = p;
  }
  {
    std::lock_guard lk(mu_);
    tty_ = name;
    in_.clear();
    // A new generation starts every traffic counter at zero, so reports still arriving from a port
    // of the old pty carry an old gen and are dropped.
    traffic_ = {.gen = traffic_.gen + 1};
  }
  // The rename replaces any existing link in one step, so Path() leads either to the old terminal
  // or to the new one, never to a half-made link.
  const std::string tmp = link_ + ".new";
  fs::remove(tmp);
  fs::create_symlink(name, tmp);
  fs::rename(tmp, link_);
}

std::string FakePad::TtyPath() const {
  std::lock_guard lk(mu_);
  return tty_;
}

void FakePad::start() {
  {
    std::lock_guard lk(mu_);
    up_ = true;
  }
  thread_ = std::jthread([this](std::stop_token st) { loop(st); });
}

void FakePad::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // The poke wakes poll at once instead of after its 20 ms timeout, so join returns quickly.
  poke();
  thread_.join();
  {
    std::lock_guard lk(mu_);
    up_ = false;
  }
  // Wakes WaitProgramBytesRead, whose condition includes !up_, so a waiter stops once the reader
  // is gone.
  cv_.notify_all();
}

void FakePad::poke() {
  std::lock_guard lk(fd_mu_);
  uint64_t one = 1;
  if (poke_ >= 0) (void)!::write(poke_, &one, sizeof one);
}

void FakePad::loop(std::stop_token st) {
  int m, p;
  {
    std::lock_guard lk(fd_mu_);
    m = master_;
    p = poke_;
  }
  char buf[8192];
  while (!st.stop_requested()) {
    bool reading;
    {
      std::lock_guard lk(mu_);
      // While reading is stopped the master is polled for no events, so bytes stay in the pty and
      // back up to the writer; the eventfd still wakes the loop when the flag changes.
      reading = !stop_reading_;
    }
    pollfd fds[2] = {{p, POLLIN, 0}, {m, static_cast<short>(reading ? POLLIN : 0), 0}};
    int r = ::poll(fds, 2, 20);
    if (r <= 0) continue;
    // Reading the eventfd resets its counter; left unread it would keep poll returning at once on
    // every pass.
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      (void)!::read(p, &v, sizeof v);
    }
    if (!reading || !(fds[1].revents & POLLIN)) continue;
    ssize_t k = ::read(m, buf, sizeof buf);
    if (k <= 0) continue;
    std::vector<PadFrame> got;
    {
      std::lock_guard lk(mu_);
      // busy_ covers the span from reading to answering, so Idle stays false while a frame is
      // parsed but not yet answered.
      busy_ = true;
      in_.append(buf, static_cast<size_t>(k));
      parse(got);
    }
    // Recorded before answering, so a frame is on the list once the program sees its reply.
    {
      std::lock_guard lk(mu_);
      frames_.insert(frames_.end(), got.begin(), got.end());
    }
    cv_.notify_all();
    for (const auto& f : got) {
      if (f.kind == "tvq") answer(f.payload);
    }
    {
      std::lock_guard lk(mu_);
      busy_ = false;
      // handled grows only after the replies are written, so handled == program_wrote means every
      // byte the program wrote has been read and answered.
      traffic_.handled += static_cast<uint64_t>(k);
    }
    cv_.notify_all();
  }
}

// Takes whole frames off the front of in_; bytes that begin no frame become one "junk" frame.
void FakePad::parse(std::vector<PadFrame>& out) {
  const auto at = nowOn(clock_);
  for (;;) {
    // Lengths come after the three-byte name: for "tvq\x01e" hdr is 4, len 1, payload "e" and size
    // 5; for cus and pcs bytes 3 and 4 are a big-endian length, so 0x01 0x02 means 258. A short
    // header or body returns and waits for more bytes in in_.
    if (in_.size() < 3) return;
    const std::string_view head(in_.data(), 3);
    size_t hdr = 0, len = 0;
    if (head == "tvq") {
      if (in_.size() < 4) return;
      hdr = 4;
      len = static_cast<uint8_t>(in_[3]);
    } else if (head == "cus" || head == "pcs") {
      if (in_.size() < 5) return;
      hdr = 5;
      len = size_t(static_cast<uint8_t>(in_[3])) << 8 | static_cast<uint8_t>(in_[4]);
    } else {
      // Junk runs to the next place a frame name starts after its first byte, or to the end:
      // "xxtvq\x01e" gives junk "xx", then a tvq frame on the next pass.
      size_t next = in_.size();
      for (const char* p : {"tvq", "cus", "pcs"}) next = std::min(next, in_.find(p, 1));
      out.push_back({"junk", in_.substr(0, next), next, at});
      in_.erase(0, next);
      continue;
    }
    if (in_.size() < hdr + len) return;
    out.push_back({std::string(head), in_.substr(hdr, len), hdr + len, at});
    in_.erase(0, hdr + len);
  }
}

void FakePad::answer(const std::string& command) {
  std::string line;
  {
    std::lock_guard lk(mu_);
    if (silent_) return;
    auto it = answers_.find(command);
    if (it == answers_.end()) return;
    line = it->second;
  }
  SendLine(line);
}

void FakePad::SetAnswer(const std::string& query, std::optional<std::string> line) {
  std::lock_guard lk(mu_);
  if (line) {
    answers_[query] = *line;
  } else {
    answers_.erase(query);
  }
}

void FakePad::SetSilent(bool silent) {
  std::lock_guard lk(mu_);
  silent_ = silent;
}

void FakePad::StopReading(bool stop) {
  {
    std::lock_guard lk(mu_);
    stop_reading_ = stop;
  }
  poke();
  cv_.notify_all();
}

bool FakePad::SendRaw(std::string_view bytes) {
  std::lock_guard lk(fd_mu_);
  if (master_ < 0) return false;
  {
    std::lock_guard lk2(mu_);
    // Counted in full before the first byte goes out, so the program can never have handled more
    // than sent; a failure takes off the unwritten rest, so 10 bytes with 4 written subtract 6.
    traffic_.sent += bytes.size();
  }
  // Bytes that never went out are taken off again.
  const auto unsent = [this](size_t n) {
    std::lock_guard lk2(mu_);
    traffic_.sent -= n;
    return false;
  };
  while (!bytes.empty()) {
    ssize_t k = ::write(master_, bytes.data(), bytes.size());
    // The master is nonblocking: EAGAIN waits up to one second for room, and a pty that stays full
    // counts as a failed send.
    if (k < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return unsent(bytes.size());
      continue;
    }
    if (k <= 0) return unsent(bytes.size());
    bytes.remove_prefix(static_cast<size_t>(k));
  }
  std::lock_guard lk2(mu_);
  // Idle needs three quiet milliseconds after this time.
  last_sent_ = std::chrono::steady_clock::now();
  return true;
}

bool FakePad::SendLine(std::string_view line) {
  std::string s(line);
  s += "\r\n";
  return SendRaw(s);
}

bool FakePad::SendKey(int64_t key, int64_t state) {
  return SendLine("tvq.k." + std::to_string(key) + "." + std::to_string(state));
}

void FakePad::HangUp() {
  // The link goes before the terminal closes: a freed number is soon another terminal's, and
  // the program retrying this path must find nothing there, never that one.
  std::error_code ec;
  fs::remove(link_, ec);
  stop();
  std::lock_guard lk(fd_mu_);
  // Each descriptor is set to -1 after closing, so a second HangUp closes nothing twice and
  // SendRaw then returns false.
  for (int* fd : {&master_, &slave_, &poke_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void FakePad::Replug() {
  HangUp();
  open();
  start();
}

std::vector<PadFrame> FakePad::Frames() const {
  std::lock_guard lk(mu_);
  return frames_;
}

std::vector<PadFrame> FakePad::FramesOf(std::string_view kind) const {
  std::vector<PadFrame> out;
  // Frames returns a copy taken under mu_, so moving out of it leaves frames_ untouched.
  for (auto& f : Frames()) {
    if (f.kind == kind) out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> FakePad::Commands() const {
  std::vector<std::string> out;
  for (auto& f : FramesOf("tvq")) out.push_back(f.payload);
  return out;
}

void FakePad::ClearFrames() {
  std::lock_guard lk(mu_);
  frames_.clear();
}

bool FakePad::WaitFor(const std::function<bool(const std::vector<PadFrame>&)>& pred,
                      std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // pred runs with mu_ held and is checked again on every notify, so it must not call pad methods
  // that take mu_.
  return cv_.wait_for(lk, limit, [&] { return pred(frames_); });
}

bool FakePad::WaitFrames(size_t n, std::chrono::milliseconds limit) {
  return WaitFor([n](const std::vector<PadFrame>& f) { return f.size() >= n; }, limit);
}

bool FakePad::Idle() const {
  int unread_by_program, unread_by_pad;
  {
    std::lock_guard lk(fd_mu_);
    unread_by_program = pendingInput(slave_);
    unread_by_pad = pendingInput(master_);
  }
  std::lock_guard lk(mu_);
  // last_sent_ starts at the clock's epoch, so a pad that never sent counts as quiet.
  const auto quiet_for = std::chrono::steady_clock::now() - last_sent_;
  return unread_by_program == 0 && unread_by_pad == 0 && !busy_ &&
         quiet_for > std::chrono::milliseconds(3);
}

uint64_t FakePad::Generation() const {
  std::lock_guard lk(mu_);
  return traffic_.gen;
}

void FakePad::WaitProgramBytesRead(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, limit,
               [&] { return traffic_.handled == traffic_.program_wrote || stop_reading_ || !up_; });
}

void FakePad::ProgramWriting(uint64_t gen, size_t n) {
  std::lock_guard lk(mu_);
  if (gen == traffic_.gen) traffic_.program_wrote += n;
}

void FakePad::ProgramWrote(uint64_t gen, size_t n, size_t taken) {
  std::lock_guard lk(mu_);
  // Takes back what the write did not take: n 10 and taken 4 remove 6; a taken above n removes
  // nothing.
  if (gen == traffic_.gen) traffic_.program_wrote -= n - std::min(n, taken);
}

void FakePad::ProgramHandled(uint64_t gen, size_t n) {
  std::lock_guard lk(mu_);
  if (gen == traffic_.gen) traffic_.program_handled += n;
}

bool FakePad::Settled() const {
  std::lock_guard lk(mu_);
  return traffic_.handled == traffic_.program_wrote && traffic_.program_handled == traffic_.sent;
}

void AddSysTty(const std::string& sys_root, const std::string& name, const std::string& vendor) {
  // With name ttyACM0 this makes devices/pci0000:00/usb1/1-ttyACM0/1-ttyACM0:1.0, the vendor in
  // 1-ttyACM0/idVendor, and class/tty/ttyACM0/device linking to the interface.
  const fs::path usb = fs::path(sys_root) / "devices" / "pci0000:00" / "usb1" / ("1-" + name);
  const fs::path iface = usb / ("1-" + name + ":1.0");
  fs::create_directories(iface);
  std::ofstream(usb / "idVendor") << vendor << "\n";
  const fs::path tty = fs::path(sys_root) / "class" / "tty" / name;
  fs::create_directories(tty);
  fs::create_symlink(iface, tty / "device");
}

}  // namespace vantorel::testutil
