// The screensavers' director: when one starts and ends, which one shows, what comes back
// afterwards, and the live values of the animated ones (the rain's columns, the moon).
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "data/store.h"

namespace vantorel::saver {

using base::Duration;
using base::WallTime;

// Also the order "cycle" turns through.
const std::vector<std::string>& SaverScenes();

struct Config {
  bool On = false;
  Duration After{0};
  std::string Pick = "cycle";
  Duration Turn{0};
};

// What the pad shows, as the application's display engine sees it. Current is called with the
// saver's lock held, so it must not call back into the saver.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual bool Busy() = 0;
  virtual std::pair<std::string, std::string> Current() = 0;
  virtual base::Status Restore(const std::string& kind, const std::string& scene) = 0;
  virtual base::Status ShowScene(const std::string& scene) = 0;
};

// The digital rain: 24 streams of falling characters shown as eight columns of three.
class Code {
 public:
  explicit Code(uint64_t seed);
  std::array<std::string, 8> Step();

 private:
  struct Stream {
    double head = 0;
    double speed = 0;
    int length = 0;
    std::string chars;  // 14 characters, one per row
  };
  void reset(Stream& s, bool first);
  int intn(int n);  // 0..n-1
  double unit();    // [0, 1)

  std::mt19937_64 rng_;
  std::array<Stream, 24> streams_;
};

class Saver {
 public:
  // idleKnown tells whether idle answers from a real source of the user's input; without it, the
  // idle function's presence says so.
  Saver(data::Store& store, Screen& screen, std::function<Config()> settings,
        std::function<Duration()> idle, base::Clock& clock = base::SystemClock(),
        std::function<bool()> idleKnown = {});

  std::string Active() const;
  // Whether the user's input ends a screensaver here; where it cannot, only Stop does.
  bool IdleKnown() const;
  base::Status Start(std::string_view name);
  base::Status Stop();
  void Tick(WallTime now);

 private:
  base::Status begin(const std::string& name, WallTime now);
  std::string pick(const std::string& name) const;
  Duration idleNow() const;

  data::Store& store_;
  Screen& screen_;
  std::function<Config()> settings_;
  std::function<Duration()> idle_;
  base::Clock& clock_;
  std::function<bool()> idleKnown_;

  mutable std::mutex mu_;
  std::string active_;
  std::string prevKind_, prevScene_;
  WallTime turned_{};
  int turn_ = 0;
  bool manual_ = false;
  bool armed_ = false;
  Code rain_;
  int moon_ = 0;
  bool moonMoved_ = false;
  WallTime moonAt_{};
};

}  // namespace vantorel::saver
