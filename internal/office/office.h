// The office status sign: a status for the door, optionally with a message and an end, that
// turns to "call" by itself while the microphone or webcam is in use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/ordered_file.h"
#include "base/task_group.h"
#include "base/text.h"
#include "data/store.h"
#include "office/inuse.h"

namespace vantorel::office {

using base::Duration;
using base::WallTime;

struct State {
  std::string ID = "available";
  std::string Message;
  WallTime Until = base::ZeroTime();
  WallTime Since = base::ZeroTime();
  bool AutoCall = true;

  base::json::Value ToJSON() const;
  static State FromJSON(const base::json::Value& v, State defaults);
  bool operator==(const State&) const = default;
};

struct Snap {
  State state;
  std::string effective;
  bool call = false;
  std::string callBy;
};

class Office {
 public:
  Office(data::Store& store, std::string path, base::Clock& clock = base::SystemClock());
  ~Office();

  void OnChange(std::function<void(const std::string& id)> fn);
  // Replaces the microphone and webcam probe (tests, or none with an empty function).
  void SetProbe(std::function<InUse()> probe);
  Snap Snapshot() const;
  // A change asked for is kept only when office.json took it: a failed save answers its error
  // and the sign stays as it was.
  base::Status Set(std::string_view id, std::string_view message, Duration length);
  base::Status SetAutoCall(bool on);
  base::Status Cycle();
  // A status whose end has passed turns back to available, kept even when the file cannot be
  // written.
  void Tick(WallTime now);
  data::Batch Values(WallTime now) const;

 private:
  std::string effectiveLocked() const;
  base::Status commit(WallTime now, const std::function<void(State&)>& change);
  void save();
  void publish(WallTime now);

  data::Store& store_;
  base::Clock& clock_;
  std::unique_ptr<base::OrderedFile> file_;
  mutable std::mutex mu_;
  State s_;
  bool call_ = false;
  std::string callBy_;
  std::string shown_;
  std::function<void(const std::string&)> onChange_;
  std::function<InUse()> probe_ = MicOrCameraInUse;
  base::TaskGroup tasks_{16};
};

// The text colour to write on a status colour.
std::string darkText(std::string_view color);
// "12 min", "1h 15m".
std::string leftText(Duration d);

}  // namespace vantorel::office
