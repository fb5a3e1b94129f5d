// The desk pet: a monkey that gets hungry, tired and lonely, catches up on the time the program
// was closed, dances to music, sleeps at night and while the user is away, and says short lines.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/ordered_file.h"
#include "base/text.h"
#include "data/store.h"

namespace vantorel::pet {

using base::Duration;
using base::WallTime;

struct State {
  std::string Name = "Mango";
  WallTime Born = base::ZeroTime();
  double Hunger = 25;
  double Happy = 75;
  double Energy = 80;
  int64_t Fed = 0;
  int64_t Cuddles = 0;
  int64_t Dances = 0;
  WallTime LastFed = base::ZeroTime();
  WallTime LastPet = base::ZeroTime();
  WallTime Updated = base::ZeroTime();

  base::json::Value ToJSON() const;
  static State FromJSON(const base::json::Value& v, State defaults);
  // "Asleep", "Starving", "Hungry", "Lonely", "Sleepy", "Happy" or "Content".
  std::string Mood(bool asleep) const;
  bool operator==(const State&) const = default;
};

// What the application tells the pet about the user; either may be empty.
struct Inputs {
  std::function<Duration()> Idle;
  std::function<bool()> Music;
};

struct Snap {
  State state;
  std::string pose;
  bool asleep = false;
};

class Pet {
 public:
  // seed drives the random poses and lines (the start time in nanoseconds by default).
  Pet(data::Store& store, std::string path, Inputs inputs, base::Clock& clock = base::SystemClock(),
      std::optional<uint64_t> seed = std::nullopt);

  Snap Snapshot() const;
  // What the pet says. A change asked for is kept only when pet.json took it: a failed save
  // answers its error and the pet stays as it was.
  base::Result<std::string> Feed();
  base::Result<std::string> Cuddle();
  base::Result<std::string> Play();
  base::Status Rename(std::string_view name);
  base::Status Reset();
  // The needs move with time and are saved every minute, kept even when the file cannot be
  // written.
  void Tick(WallTime now);
  data::Batch Values(WallTime now);

 private:
  // What one action did to the state: the answer, and the act shown (none when empty; stop ends
  // the one shown).
  struct outcome {
    std::string answer;
    std::string act;
    Duration length{0};
    bool stop = false;
  };
  base::Result<std::string> commit(const std::function<outcome(State&, WallTime)>& change);
  void catchUp(WallTime now);
  void doLocked(const std::string& act, Duration length, WallTime now);
  std::pair<std::string, Duration> choosePoseLocked(WallTime now, bool music);
  std::string sayLocked(WallTime now, bool music);
  void save(WallTime now);
  void publish(WallTime now);
  Duration idle() const;
  bool music() const;

  data::Store& store_;
  Inputs inputs_;
  base::Clock& clock_;
  std::unique_ptr<base::OrderedFile> file_;

  mutable std::mutex mu_;
  State s_;
  std::string act_;
  WallTime actUntil_{};
  bool asleep_ = false;
  bool away_ = false;
  std::string pose_ = "idle";
  std::optional<WallTime> posed_;
  std::string quip_;
  std::optional<WallTime> quipped_;
  std::optional<WallTime> saved_;
  std::mt19937_64 rng_;
};

// The bar colour of a need: red below 25, amber below 50, else green.
std::string needColor(double v);
bool night(WallTime t);

}  // namespace vantorel::pet
