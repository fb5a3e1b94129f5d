/*
 * Hands the engine the media hub's current track and whether one is chosen.
 */
#include "display/engine/media_hub.h"

namespace vantorel::display {

std::pair<media::Track, bool> MediaHub::Current() {
  media::CurrentTrack cur = hub_.Current();
  return {std::move(cur.track), cur.chosen};
}

}  // namespace vantorel::display
