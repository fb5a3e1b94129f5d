// The pad link: finds the pad's serial port, runs one session at a time, identifies the pad,
// reports its status record, hands key events and traffic to listeners, and paces every frame
// written to the pad.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/listeners.h"
#include "device/drive.h"
#include "device/serial_port.h"
#include "proto/frames.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::device {

// Values of Info::Status.
inline constexpr std::string_view kSearching = "searching";
inline constexpr std::string_view kConnecting = "connecting";
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kPaused = "paused";

inline constexpr std::string_view kErrNotConnected = "pad not connected";
inline constexpr std::string_view kErrNotViaApp = "not available through Vantorel Config";

// What the user reads while another program holds the pad's port, in the system's words: on
// Windows the maker's programs take it, on Linux any program with the serial port open.
struct BusyWords {
  std::string_view message;  // Info::Error
  std::string_view advice;   // ends the log line that says so
  std::string_view tip;      // the tray's few words, in brackets after "pad busy"
  std::string_view hint;     // the health check's advice while the pad is not connected
  std::string_view drive;    // why the pad's drive is not seen either
};
const BusyWords& PortBusyWords();

// The one not-connected error that callers return themselves and compare with.
base::Error NotConnected();
bool IsNotConnected(const base::Error& err);

// The pad's status record.
struct Info {
  std::string Status{kSearching};
  std::string Port;
  std::string Type;
  std::string TypeCode;
  std::string Model;
  int64_t Firmware = 0;
  std::string ID;
  std::string Drive;
  std::string Via;
  std::string Error;
  std::string Warning;
  int64_t Profiles = 0;
  int64_t Since = 0;  // Unix seconds of the last change of Status
  bool NowPlaying = false;
  bool CustomDisplay = false;
  int64_t Keys = 0;
  int64_t Knobs = 0;

  // The record with its keys in the order of the API; error, warning and profiles only when set.
  base::json::Value ToJSON() const;
  bool operator==(const Info&) const = default;
};

// The link as the display engine's step reads it, in one look.
struct LinkState {
  bool connected = false;
  uint64_t session = 0;  // the last session that reached the pad; a new one set the pad up anew
  // The last session closed on the program's own word (Reconnect, Pause): its end is not the
  // pad going away.
  uint64_t asked = 0;
};

struct Model {
  std::string Label;
  int64_t Keys = 0;
  int64_t Knobs = 0;
};

// Label, keys and knobs of a one-character type code.
Model ModelName(std::string_view type_code);
// Fills Model, Keys, Knobs, NowPlaying and CustomDisplay from TypeCode and Firmware.
void applyModel(Info& info, bool force_custom_display);

// Hooks of the route through the maker's companion app. The program supplies none, so every
// session is serial; with Via and Dial present, Run takes the route when Via answers "app", or
// "auto" while Running says the app runs.
struct AppLink {
  std::function<std::string()> Via;  // "app", "usb" or "auto"
  std::function<bool()> Running;
  // A fresh connection to the app (NewFdConn, DialUnix), or why there is none.
  std::function<base::Result<std::shared_ptr<device::Port>>()> Dial;
  std::string Version;  // this program's version, sent in the hello
};

struct Options {
  std::string Port;   // a fixed port (/dev/ttyACM0); empty means search
  std::string Drive;  // a fixed root of the pad's USB drive; empty means search
  bool ForceCustomDisplay = false;
  // Receives every finished log line ("device: ..."); base::Log when empty.
  std::function<void(std::string_view line)> Logf;

  // Everything below defaults to the real system; tests replace it.
  base::Clock* Clock = nullptr;
  std::function<std::vector<std::string>()> FindPorts;
  std::function<base::Result<std::shared_ptr<device::Port>>(const std::string& name)> OpenPort;
  // Finds the pad's drive by its device id; "" when none. Without it the mount table is searched.
  std::function<std::string(const std::string& id)> FindDrive;
};

class Manager {
 public:
  using InfoListener = std::function<void(const device::Info&)>;
  using KeyListener = std::function<void(int64_t key, int64_t state)>;
  using LineListener = std::function<void(const std::string& direction, const std::string& text)>;

  static constexpr size_t kReplyQueue = 16;
  static constexpr size_t kBatchMax = 1500;

  explicit Manager(Options opt);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Each listener sees only events after it was added, until its handle is dropped (which waits
  // for a call of it under way). Key listeners and received lines run on the serial reader
  // thread: a listener that blocks holds up the pad's replies, and with them the paced writes,
  // so slow work goes to a task of its own.
  base::Subscription OnInfo(InfoListener f);
  base::Subscription OnKey(KeyListener f);
  base::Subscription OnLine(LineListener f);

  device::Info Info() const;
  bool Connected() const;
  LinkState Link() const;

  // The supervising task: a pass, then 2 s or a wake-up, until ctx is cancelled.
  void Run(const base::Context& ctx);
  void Pause();
  void Resume();
  void Reconnect();
  void SetWarning(const std::string& text);

  // The companion-app route: "usb" unless hooks are set (see AppLink).
  void SetAppLink(AppLink hooks);
  std::string Via() const;

  // Paced writes.
  base::Status Send(std::string_view frame, const std::string& label);
  base::Status SendCus(std::string_view payload);
  base::Status SendCusBatch(const std::vector<std::string>& payloads);
  base::Status SendPcs(std::string_view payload);
  base::Status SendTvq(std::string_view command);
  base::Status SetProfile(int64_t n);
  // True while the quiet time of the last frame has not passed.
  bool Busy() const;

  // The pad's drive, under the root the link currently knows (Info().Drive).
  base::Result<bool> WriteFile(std::string_view path, std::string_view data);
  base::Result<std::map<std::string, uint64_t>> DriveFiles(std::string_view folder);
  base::Status DeleteFile(std::string_view path);
  base::Result<DiskSpace> DriveSpace();

  // For the drive code of this package: traffic lines and the drive look-up.
  void emitLine(std::string_view direction, std::string text);
  std::string findDrive(const std::string& id);
  const Options& options() const { return opt_; }

 private:
  friend struct ManagerPeer;  // tests

  // Shared by a session and its reader task.
  struct SessionState {
    base::Wake wake;  // the reader ended, or the session was asked to end
    std::atomic<bool> reader_done{false};
    std::optional<base::Error> reader_err;  // written before reader_done
  };

  void log(std::string line);
  void setInfo(const std::function<void(device::Info&)>& edit);
  std::string resting(std::string_view status) const;  // under mu_: "paused" wins
  std::vector<std::string> candidates();
  void tryOnce(const base::Context& ctx);
  void session(const std::string& name, std::shared_ptr<device::Port> port,
               const base::Context& ctx);
  base::Result<device::Info> identify(const base::Context& ctx);
  base::Result<std::string> query(const base::Context& ctx, const std::string& q, char code);
  std::optional<std::string> waitReply(const base::Context& ctx, char code, base::Duration timeout);
  void readLoop(std::shared_ptr<device::Port> port, std::shared_ptr<SessionState> st);
  void handleLine(std::string_view line);
  void logUnknown(const std::string& line);
  void driveCheck(const std::string& id);
  void reapReaders(bool all);

  // The companion-app route.
  AppLink appLink() const;
  bool appRunning() const;
  bool wantApp() const;
  bool viaApp() const;
  void tryApp(const base::Context& ctx);
  void appSession(std::shared_ptr<device::Port> conn, const AppLink& app, const base::Context& ctx);
  base::Error appReadLoop(device::Port& conn);
  void appFrame(device::Port& conn, const proto::QtlvFrame& f, uint64_t n);

  // The wire bytes of screen commands on the current route, and their quiet gap.
  struct Wire {
    std::string bytes;
    base::Duration gap{};
    bool app = false;
  };
  base::Result<Wire> wireCus(const std::vector<std::string_view>& payloads);
  // for_app: the frame is QTLV for the companion app; it never goes to the serial pad, nor a
  // serial frame to the app.
  base::Status writeWire(std::string_view frame, base::Duration gap, const std::string& label,
                         bool for_app = false);
  base::Status writeRaw(std::string_view frame, const std::string& label);
  bool noteWriteError(uint64_t session, std::string text);
  void endSession(uint64_t session);
  int64_t monoNs() const;

  Options opt_;
  base::Clock& clock_;

  mutable std::mutex mu_;
  device::Info info_;
  std::shared_ptr<device::Port> port_;
  uint64_t session_ = 0;  // id of the running session, 0 when none
  uint64_t session_seq_ = 0;
  uint64_t kick_for_ = 0;  // the session asked to close its port and end
  uint64_t reached_ = 0;   // the last session that reached the pad
  uint64_t asked_ = 0;     // the last session closed on request (Reconnect, Pause)
  std::shared_ptr<SessionState> cur_;
  std::string write_err_;  // the last failed write of the running session
  bool paused_ = false;
  AppLink app_;
  std::string last_app_err_;
  std::string link_;
  device::Info last_usb_;
  base::Context run_ctx_;
  base::MonoTime unknown_at_{};
  int unknown_n_ = 0;
  bool unknown_open_ = false;

  std::mutex write_mu_;
  std::atomic<int> write_waiting_{0};  // writers that took a port and wait for write_mu_
  std::atomic<int64_t> quiet_{0};      // monotonic ns before which no frame may start

  base::Wake wake_;
  base::Chan<proto::Reply> replies_{kReplyQueue};
  base::Wake reply_wake_;

  base::Listeners<const device::Info&> on_info_;
  base::Listeners<int64_t, int64_t> on_key_;
  base::Listeners<const std::string&, const std::string&> on_line_;

  // Readers of ended sessions that may still be finishing; touched by the Run task only.
  std::vector<std::pair<std::jthread, std::shared_ptr<SessionState>>> readers_;

  // Cut short the drive's retry waits once Run has ended.
  base::CancelSource drive_stop_;
  PadDrive drive_;
};

std::unique_ptr<Manager> New(Options opt);

}  // namespace vantorel::device
