#include "media/reader.h"

#include <algorithm>

#include "base/text.h"

namespace vantorel::media {

std::string choosePlayer(const std::vector<playerSeen>& players, const std::string& last) {
  if (players.empty()) return {};
  std::vector<playerSeen> sorted = players;
  // Sorting a copy by name makes "first" mean name order, whatever order the players came in.
  std::sort(sorted.begin(), sorted.end(),
            [](const playerSeen& a, const playerSeen& b) { return a.name < b.name; });
  const auto lastIt = std::find_if(sorted.begin(), sorted.end(),
                                   [&](const playerSeen& p) { return p.name == last; });
  // Priority: last chosen and playing, then any playing one, then last chosen, then first by name.
  if (lastIt != sorted.end() && lastIt->playing) return lastIt->name;
  for (const auto& p : sorted) {
    if (p.playing) return p.name;
  }
  if (lastIt != sorted.end()) return lastIt->name;
  return sorted.front().name;
}

base::MonoTime nextPictureRead(base::MonoTime now, base::MonoTime songStart) {
  // Example: a song that started at 100 s, read at 111 s, is next read at 112 s.
  if (now - songStart < std::chrono::seconds(12)) return now + std::chrono::seconds(1);
  return now + std::chrono::seconds(15);
}

std::string_view playerMethod(std::string_view cmd) {
  if (cmd == "play_pause") return "PlayPause";
  if (cmd == "play") return "Play";
  if (cmd == "pause") return "Pause";
  if (cmd == "next") return "Next";
  if (cmd == "previous") return "Previous";
  return {};
}

std::string filePathOfURL(std::string_view url) {
  constexpr std::string_view kPrefix = "file://";
  if (url.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view rest = url.substr(kPrefix.size());
  // "file://localhost/path" and "file:///path" both name a local path.
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return {};
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A '%' without two hex digits after it is copied literally.
    if (rest[i] == '%' && i + 2 < rest.size() && base::HexDigitValue(rest[i + 1]) >= 0 &&
        base::HexDigitValue(rest[i + 2]) >= 0) {
      const char c = char(base::HexDigitValue(rest[i + 1]) * 16 + base::HexDigitValue(rest[i + 2]));
      // A decoded NUL rejects the whole address rather than cutting the path short.
      if (c == '\0') return {};
      out += c;
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      break;
    } else {
      out += rest[i];
    }
  }
  return out;
}

}  // namespace vantorel::media
