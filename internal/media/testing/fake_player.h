// A media player on a test bus: owns an org.mpris.MediaPlayer2 name, answers the properties the
// reader asks for and records the commands it gets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace vantorel::media::testing {

struct PlayerState {
  std::string status = "Playing";
  std::string title;
  std::vector<std::string> artists;
  std::string album;
  int64_t lengthUs = 0;
  int64_t positionUs = 0;
  std::string artUrl;
  // Each read of the metadata gives artUrl with "?read=N" added: a new address every time.
  bool artUrlPerRead = false;
  std::string desktopEntry;

  // How the player answers: the answers of its state (a PlaybackStatus or the player's whole
  // property set) come these times late, in turn from the first answer on; empty: at once.
  std::vector<std::chrono::milliseconds> delays;
  // It answers its state but never its song: a Metadata read gets no answer, and the whole
  // property set comes without it.
  bool songless = false;
  // Commands are answered this late (the player goes on answering the rest meanwhile).
  std::chrono::milliseconds commandDelay{0};
};

class FakePlayer {
 public:
  // name: the part after "org.mpris.MediaPlayer2.".
  static base::Result<std::unique_ptr<FakePlayer>> Start(const std::string& address,
                                                         const std::string& name,
                                                         PlayerState state);
  // Leaves the bus (the name goes away).
  ~FakePlayer();

  void Set(PlayerState state);
  // Waits (real time, at most the limit) until a command arrived; the commands so far.
  std::vector<std::string> WaitForCommand(std::chrono::milliseconds limit);
  // The commands it got so far.
  size_t CommandCount();

  // Called by the bus handlers on the loop thread.
  PlayerState state();
  // The state for one read of the metadata.
  PlayerState metadataRead();
  // Counts one answer of the player's state: how late it is to come.
  std::chrono::milliseconds stateAnswer();
  void record(std::string method);
  // Sends reply (taking it over) once delay has passed; at once for none.
  int sendLater(sd_bus_message* reply, std::chrono::milliseconds delay);

 private:
  FakePlayer() = default;
  void loop(std::stop_token st);

  struct deferred {
    std::chrono::steady_clock::time_point due;
    sd_bus_message* reply;
  };

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slots_[3] = {nullptr, nullptr, nullptr};
  std::vector<deferred> deferred_;  // the loop thread's own
  std::mutex m_;
  std::condition_variable cv_;
  PlayerState state_;
  std::vector<std::string> commands_;
  int metadataReads_ = 0;
  size_t stateAnswers_ = 0;
  std::jthread thread_;
};

// Player names that never answer: one connection owns them and reads nothing.
class SilentNames {
 public:
  // Owns "org.mpris.MediaPlayer2." followed by prefix and a number, count times.
  static base::Result<std::unique_ptr<SilentNames>> Start(const std::string& address,
                                                          const std::string& prefix, int count);
  // Leaves the bus: calls still waiting for the names get their errors.
  ~SilentNames();

 private:
  SilentNames() = default;
  sd_bus* bus_ = nullptr;
};

}  // namespace vantorel::media::testing
