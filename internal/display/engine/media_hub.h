// The media hub as the engine's Now Playing hub.
#pragma once

#include <utility>

#include "display/engine/engine.h"
#include "media/hub.h"

namespace vantorel::display {

class MediaHub : public NowPlayingHub {
 public:
  explicit MediaHub(media::Hub& hub) : hub_(hub) {}
  std::pair<media::Track, bool> Current() override;

 private:
  media::Hub& hub_;
};

}  // namespace vantorel::display
