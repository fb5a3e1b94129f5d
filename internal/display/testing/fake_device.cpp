/*
 * Implements a test pad in memory. Sends are recorded with the fake clock's time, the drive is a
 * map from path to contents, and connection state is a session counter plus the session that was
 * asked to close. Each method takes the one mutex, and the scripted failures set by FailSends,
 * FailSendsAfter, FailWrites and FailListing are consumed under it. Recorded sends and file writes
 * notify a condition variable, so WaitFor wakes as calls arrive.
 */
#include "display/testing/fake_device.h"

#include "device/manager.h"

namespace vantorel::display::testing {

namespace {
base::Error noDrive() { return base::Error("the pad's USB drive was not found"); }
}  // namespace

FakeDevice::FakeDevice(base::Clock& clock) : clock_(clock) {}

bool FakeDevice::Connected() {
  std::lock_guard lk(mu_);
  return connected_;
}

device::Info FakeDevice::Info() {
  std::lock_guard lk(mu_);
  device::Info i;
  i.Status = connected_ ? std::string(device::kConnected) : std::string(device::kSearching);
  i.Drive = drive_;
  i.NowPlaying = nowPlaying_;
  i.Via = "usb";
  return i;
}

// An n of zero means no failure. A positive n counts down by one per failure, and a negative n is
// never decremented, so it fails every time. FailSends(2, ...) fails two sends and then lets the
// rest through.
bool FakeDevice::failLocked(int& n, const std::string& text, base::Error& err) {
  if (n == 0) return false;
  if (n > 0) --n;
  err = base::Error(text);
  return true;
}

base::Status FakeDevice::sendLocked(std::string kind, std::vector<std::string> payloads) {
  // A disconnected pad refuses before the counters are consulted, so the refusal uses up neither
  // passes nor failures.
  if (!connected_) return base::Fail(device::NotConnected());
  base::Error err;
  // Passes granted by FailSendsAfter come first: FailSendsAfter(1, 2, ...) lets one send through,
  // fails two, then passes the rest. Failed sends are not recorded in calls_.
  if (passSends_ > 0) {
    --passSends_;
  } else if (failLocked(failSends_, failSendText_, err)) {
    return base::Fail(err);
  }
  calls_.push_back(Sent{std::move(kind), std::move(payloads), clock_.Mono()});
  cv_.notify_all();
  return base::Ok();
}

base::Status FakeDevice::SendCus(std::string_view payload) {
  std::lock_guard lk(mu_);
  return sendLocked("cus", {std::string(payload)});
}

base::Status FakeDevice::SendCusBatch(const std::vector<std::string>& payloads) {
  size_t total = 0;
  // Each payload counts five bytes on top of its length, so three payloads of 495 bytes total
  // exactly 1500 and pass, while 496 bytes each make 1503 and fail.
  for (const auto& p : payloads) total += p.size() + 5;
  // The size is refused before the lock is taken, so the refusal neither records a call nor
  // consumes a scripted failure.
  if (total > 1500) {
    return base::Fail("batch of " + std::to_string(total) +
                      " bytes is too big for the pad's buffer");
  }
  std::lock_guard lk(mu_);
  return sendLocked("batch", payloads);
}

base::Status FakeDevice::SendPcs(std::string_view payload) {
  std::lock_guard lk(mu_);
  return sendLocked("pcs", {std::string(payload)});
}

base::Result<bool> FakeDevice::WriteFile(std::string_view path, std::string_view data) {
  std::lock_guard lk(mu_);
  if (drive_.empty()) return base::Fail(noDrive());
  auto it = files_.find(std::string(path));
  // Writing contents identical to the stored file returns false before the failure counter is
  // checked, so it consumes no failure and does not count in writes_.
  if (it != files_.end() && it->second == data) return false;
  base::Error err;
  if (failLocked(failWrites_, failWriteText_, err)) return base::Fail(err);
  files_[std::string(path)] = std::string(data);
  ++writes_;
  cv_.notify_all();
  return true;
}

bool FakeDevice::Busy() {
  std::lock_guard lk(mu_);
  return busy_;
}

base::Status FakeDevice::DeleteFile(std::string_view path) {
  std::lock_guard lk(mu_);
  if (drive_.empty()) return base::Fail(noDrive());
  // A missing path fails with the NotFound kind, unlike the missing-drive error.
  if (files_.erase(std::string(path)) == 0) {
    return base::Fail("remove " + std::string(path) + ": no such file or directory",
                      base::ErrorKind::NotFound);
  }
  return base::Ok();
}

base::Result<std::map<std::string, uint64_t>> FakeDevice::DriveFiles(std::string_view folder) {
  std::lock_guard lk(mu_);
  if (drive_.empty()) return base::Fail(noDrive());
  if (!failListing_.empty()) return base::Fail(failListing_);
  std::string prefix(folder);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) prefix += '/';
  std::map<std::string, uint64_t> out;
  for (const auto& [path, data] : files_) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = path.substr(prefix.size());
    // Only direct children are listed, by name without the prefix and with their sizes:
    // scenes/a.png gives a.png, and scenes/x/b.png is skipped.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    out[name] = data.size();
  }
  return out;
}

base::Result<driveSpace::Space> FakeDevice::DriveSpace() {
  std::lock_guard lk(mu_);
  if (drive_.empty()) return base::Fail(noDrive());
  return space_;
}

device::LinkState FakeDevice::Link() {
  std::lock_guard lk(mu_);
  return {connected_, session_, asked_};
}

void FakeDevice::SetConnected(bool on) {
  std::lock_guard lk(mu_);
  // The session number advances only on a change from off to on, so repeated SetConnected(true)
  // calls keep the same session.
  if (on && !connected_) ++session_;
  connected_ = on;
}

void FakeDevice::CloseOnRequest() {
  std::lock_guard lk(mu_);
  // Marks the current session as the one asked to close, then drops the connection.
  asked_ = session_;
  connected_ = false;
}

void FakeDevice::Renew(bool asked) {
  std::lock_guard lk(mu_);
  // With asked set, the session being replaced is marked as asked to close; in either case a new
  // connected session starts.
  if (asked) asked_ = session_;
  ++session_;
  connected_ = true;
}

void FakeDevice::SetDrive(std::string root) {
  std::lock_guard lk(mu_);
  drive_ = std::move(root);
}

void FakeDevice::SetNowPlaying(bool on) {
  std::lock_guard lk(mu_);
  nowPlaying_ = on;
}

void FakeDevice::SetBusy(bool on) {
  std::lock_guard lk(mu_);
  busy_ = on;
}

void FakeDevice::SetSpace(uint64_t free, uint64_t total) {
  std::lock_guard lk(mu_);
  space_ = Space{free, total};
}

void FakeDevice::FailSends(int n, std::string text) {
  std::lock_guard lk(mu_);
  failSends_ = n;
  failSendText_ = std::move(text);
  // Plain FailSends clears any passes left over from FailSendsAfter.
  passSends_ = 0;
}

void FakeDevice::FailSendsAfter(int ok, int n, std::string text) {
  std::lock_guard lk(mu_);
  failSends_ = n;
  failSendText_ = std::move(text);
  passSends_ = ok;
}

void FakeDevice::FailWrites(int n, std::string text) {
  std::lock_guard lk(mu_);
  failWrites_ = n;
  failWriteText_ = std::move(text);
}

void FakeDevice::FailListing(std::string text) {
  std::lock_guard lk(mu_);
  failListing_ = std::move(text);
}

std::vector<Sent> FakeDevice::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<std::string> FakeDevice::Payloads() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    // pcs sends are left out, and batches are flattened in send order.
    if (c.kind == "pcs") continue;
    out.insert(out.end(), c.payloads.begin(), c.payloads.end());
  }
  return out;
}

size_t FakeDevice::Count() const {
  std::lock_guard lk(mu_);
  return calls_.size();
}

void FakeDevice::Clear() {
  std::lock_guard lk(mu_);
  // Only the recorded calls are cleared; files and the write count stay.
  calls_.clear();
}

std::map<std::string, std::string> FakeDevice::Files() const {
  std::lock_guard lk(mu_);
  return files_;
}

void FakeDevice::PutFile(const std::string& path, std::string data) {
  std::lock_guard lk(mu_);
  // PutFile skips the drive check, the scripted failures, the write count and the notification.
  files_[path] = std::move(data);
}

int64_t FakeDevice::Writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

bool FakeDevice::WaitFor(const std::function<bool(const std::vector<Sent>&)>& pred,
                         std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // The predicate sees calls_ under the lock and is checked before waiting and after each wake-up.
  // The result is false when limit passes without the predicate holding.
  return cv_.wait_for(lk, limit, [&] { return pred(calls_); });
}

}  // namespace vantorel::display::testing
