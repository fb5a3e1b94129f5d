// One Now Playing reading and the player interface the hub sends commands through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace vantorel::media {

// Picture bytes are shared read-only between the stored track and its copies.
using Bytes = std::shared_ptr<const std::string>;

struct Track {
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string Source;  // the player's id as reported
  std::string State;   // "Playing", "Paused" or "Stopped" once stored by the hub
  int64_t PositionMs = 0;
  int64_t DurationMs = 0;  // 0 or less when unknown
  Bytes Artwork;           // empty when none
  std::string ArtworkMime;
  std::string ArtHash;  // 16 lower-case hex digits naming the picture
  std::optional<base::MonoTime> At;
  bool ArtPending = false;
  std::string ArtFrom;  // "iTunes" or "Deezer" for an online cover

  // Source, title, artist and album joined with "|".
  std::string Key() const;
  // The position now: counts the monotonic time since At while playing, held to the length.
  int64_t Pos(const base::Clock& clock = base::SystemClock()) const;
  // ArtHash from Artwork: the first 8 bytes of its SHA-256, empty without a picture.
  void HashArt();
  bool HasArtwork() const { return Artwork && !Artwork->empty(); }
  std::string_view ArtworkBytes() const {
    return Artwork ? std::string_view(*Artwork) : std::string_view();
  }
  base::json::Value ToJSON() const;
  // Artwork compares by the picture it points at.
  bool operator==(const Track&) const = default;
};

class Controller {
 public:
  virtual ~Controller() = default;
  // "play_pause", "play", "pause", "next", "previous".
  virtual base::Status Command(const std::string& cmd) = 0;
};

// "Playing", "Paused" or "Stopped".
std::string NormalizeState(std::string_view text);
// The player's display name: "Spotify", "Edge", or the executable's name.
std::string FriendlySource(std::string_view id);
// "jpeg", "png", "gif", "bmp", "webp" or "unknown" from the first bytes.
std::string_view ArtKind(std::string_view bytes);

}  // namespace vantorel::media
