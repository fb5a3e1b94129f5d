/*
 * Builds the record for the pad's Now Playing view: NewNowPlaying caps title, artist and album at
 * 64 characters through Truncate, maps an empty state to Unknown and a position or duration under
 * 1 to 0, keeps the source whole, and names the cover file only when there is one; ToJSON writes
 * the fields in a fixed order starting with cmd.
 */
#include "proto/now_playing.h"

#include "base/json.h"
#include "base/text.h"

namespace vantorel::proto {

std::string Truncate(std::string_view text, size_t n) {
  // A text already short enough comes back byte for byte, invalid bytes included.
  if (base::RuneCount(text) <= n) return std::string(text);
  std::string out;
  size_t i = 0;
  // Each invalid byte counts as one character and is written back as U+FFFD.
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    base::Rune r = base::DecodeRune(text, i);
    base::AppendRune(out, r.cp);
    i += r.len;
  }
  return out;
}

NowPlaying NewNowPlaying(std::string_view state, std::string_view title, std::string_view artist,
                         std::string_view album, int64_t position, std::string_view source,
                         int64_t duration, bool has_cover) {
  NowPlaying np;
  np.state = state.empty() ? "Unknown" : std::string(state);
  np.title = Truncate(title, 64);
  np.artist = Truncate(artist, 64);
  np.album = Truncate(album, 64);
  np.pos = position < 1 ? 0 : position;
  np.dur = duration < 1 ? 0 : duration;
  np.source = std::string(source);
  np.art = has_cover ? "cover.bin" : "";
  return np;
}

base::json::Value NowPlaying::ToJSON() const {
  return base::json::Record({{"cmd", cmd},
                             {"state", state},
                             {"title", title},
                             {"artist", artist},
                             {"album", album},
                             {"pos", pos},
                             {"dur", dur},
                             {"source", source},
                             {"art", art}});
}

}  // namespace vantorel::proto
