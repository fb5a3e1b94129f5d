// The day's listening diary: time, songs, top artist and the last songs, kept in listening.json.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "media/track.h"

namespace vantorel::media {

struct recentTrack {
  std::string title;
  std::string artist;
  int64_t at = 0;  // Unix seconds at which the next song replaced it
};

class listening {
 public:
  using Values = std::map<std::string, base::json::Value, std::less<>>;

  explicit listening(base::Clock& clock = base::SystemClock()) : clock_(clock) {}

  // The day's artists kept, whatever players invent: when full, a new one takes the place of the
  // one with the fewest seconds, so the most heard stay and a new one can still climb.
  static constexpr size_t kMaxArtists = 500;

  void load(const std::string& path);
  void tick(bool chosen, base::WallTime now, const Track& track);
  void save(bool force);
  Values values() const;

  // The file's text (for tests and the forced save).
  std::string encode() const;

 private:
  std::string encodeLocked() const;
  void addArtistLocked(const std::string& name, double seconds);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::mutex write_mu_;  // the forced save never writes the temporary file beside another save
  std::string path_;
  std::string Day_;
  double Seconds_ = 0;
  int64_t Songs_ = 0;
  std::map<std::string, double> Artists_;
  std::vector<recentTrack> Recent_;
  std::string cur_;
  std::string curTitle_;
  std::string curArtist_;
  double curPlayed_ = 0;
  bool counted_ = false;
  std::optional<base::WallTime> last_;
  bool dirty_ = false;
  std::optional<base::MonoTime> saved_;
};

// "59 min", "1 h 02 min".
std::string listenTime(double seconds);
// At most n characters; a longer text keeps n − 2, loses trailing spaces and "-", gains "..".
std::string clipRunes(std::string_view text, size_t n);
// YYYY-MM-DD in local time.
std::string localDay(base::WallTime t);

}  // namespace vantorel::media
