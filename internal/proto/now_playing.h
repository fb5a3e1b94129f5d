// The record behind the pad's own Now Playing view (cmd 1231, sent in a pcs frame).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::base::json {
class Value;
}

namespace vantorel::proto {

struct NowPlaying {
  int64_t cmd = 1231;
  std::string state;
  std::string title;
  std::string artist;
  std::string album;
  int64_t pos = 0;
  int64_t dur = 0;
  std::string source;
  std::string art;

  base::json::Value ToJSON() const;
};

NowPlaying NewNowPlaying(std::string_view state, std::string_view title, std::string_view artist,
                         std::string_view album, int64_t position, std::string_view source,
                         int64_t duration, bool has_cover);

// At most n characters; a longer text is cut and re-encoded with invalid bytes as U+FFFD.
std::string Truncate(std::string_view text, size_t n);

}  // namespace vantorel::proto
