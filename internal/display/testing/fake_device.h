// A pad for engine tests: a connected flag, the status record, every frame with the time it was
// sent, the quiet-time flag, an in-memory drive, and failures on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "display/engine/device.h"

namespace vantorel::display::testing {

// One call that reached the pad.
struct Sent {
  std::string kind;  // "cus", "batch" or "pcs"
  std::vector<std::string> payloads;
  base::MonoTime at;
};

class FakeDevice : public Device, public busyDevice, public driveSpace, public linkDevice {
 public:
  // Times come from the clock; the pad starts connected, with a drive at "/pad/".
  explicit FakeDevice(base::Clock& clock = base::SystemClock());

  // --- Device ---
  bool Connected() override;
  device::Info Info() override;
  base::Status SendCus(std::string_view payload) override;
  base::Status SendCusBatch(const std::vector<std::string>& payloads) override;
  base::Status SendPcs(std::string_view payload) override;
  base::Result<bool> WriteFile(std::string_view path, std::string_view data) override;
  // --- busyDevice ---
  bool Busy() override;
  // --- linkDevice ---
  device::LinkState Link() override;
  // --- driveSpace ---
  base::Status DeleteFile(std::string_view path) override;
  base::Result<std::map<std::string, uint64_t>> DriveFiles(std::string_view folder) override;
  base::Result<Space> DriveSpace() override;

  // --- the test's side ---
  // A return after the pad was away starts a new session of the link.
  void SetConnected(bool on);
  // The program closes the port on request (Reconnect, Pause); back with SetConnected(true).
  void CloseOnRequest();
  // A session ends and the next one is up before the engine's next step; asked: on request.
  void Renew(bool asked);
  // An empty root means the drive is not found.
  void SetDrive(std::string root);
  void SetNowPlaying(bool on);
  void SetBusy(bool on);
  void SetSpace(uint64_t free, uint64_t total);

  // The next n sends (cus, batch and pcs alike) fail with text; n < 0 fails all until reset.
  void FailSends(int n, std::string text = "write failed");
  // The next ok sends go through, then n fail as with FailSends.
  void FailSendsAfter(int ok, int n, std::string text = "write failed");
  void FailWrites(int n, std::string text = "write failed");
  void FailListing(std::string text);  // empty: listing works again

  std::vector<Sent> Calls() const;
  // Every screen command in order, batches flattened.
  std::vector<std::string> Payloads() const;
  size_t Count() const;
  void Clear();
  // The drive's files by path ("customised/ab12cd34.png").
  std::map<std::string, std::string> Files() const;
  void PutFile(const std::string& path, std::string data);
  int64_t Writes() const;  // files actually written

  // Waits (real time, at most limit) until pred holds for the calls so far.
  bool WaitFor(const std::function<bool(const std::vector<Sent>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  base::Status sendLocked(std::string kind, std::vector<std::string> payloads);
  bool failLocked(int& n, const std::string& text, base::Error& err);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = true;
  uint64_t session_ = 1;
  uint64_t asked_ = 0;
  std::string drive_ = "/pad/";
  bool nowPlaying_ = false;
  bool busy_ = false;
  Space space_{1 << 30, 2ull << 30};
  int failSends_ = 0;
  int passSends_ = 0;
  std::string failSendText_;
  int failWrites_ = 0;
  std::string failWriteText_;
  std::string failListing_;
  std::vector<Sent> calls_;
  std::map<std::string, std::string> files_;
  int64_t writes_ = 0;
};

}  // namespace vantorel::display::testing
