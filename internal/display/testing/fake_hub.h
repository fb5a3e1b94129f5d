// A Now Playing hub for engine tests: the track the test sets, or none.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "display/engine/engine.h"

namespace vantorel::display::testing {

class FakeHub : public NowPlayingHub {
 public:
  std::pair<media::Track, bool> Current() override {
    std::lock_guard lk(mu_);
    if (!track_) return {media::Track{.State = "Stopped"}, false};
    return {*track_, true};
  }
  void Set(media::Track t) {
    std::lock_guard lk(mu_);
    track_ = std::move(t);
  }
  // No source reports.
  void Clear() {
    std::lock_guard lk(mu_);
    track_.reset();
  }

 private:
  std::mutex mu_;
  std::optional<media::Track> track_;
};

}  // namespace vantorel::display::testing
