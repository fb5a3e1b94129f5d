/*
 * Keeps today's listening totals and a short list of recently finished songs in a JSON state file:
 * seconds heard, songs counted and seconds per artist. The hub calls tick with wall time and the
 * shown track on every publish, then save(false), then values for the store. load replaces the
 * totals wholesale. mu_ guards the totals, and write_mu_ keeps file writes in the order their
 * texts were made.
 */
#include "media/listening.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

#include "base/file.h"
#include "base/state_file.h"
#include "base/text.h"

namespace vantorel::media {

namespace json = base::json;

// Read back at start; a larger save is refused.
constexpr size_t kMaxFile = size_t(16) << 20;

// Uses the local calendar day, so the totals reset at local midnight, when tick sees a different
// string.
std::string localDay(base::WallTime t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void listening::load(const std::string& path) {
  std::lock_guard lk(mu_);
  path_ = path;
  const auto now = clock_.Now();
  auto doc = base::LoadStateJSON(path, kMaxFile, "listening", now);
  // A missing or unreadable file leaves the totals as they are, and path_ is already set, so later
  // saves go there.
  if (!doc) return;
  if (!doc->IsObject()) {
    base::KeepBadState(path, "listening", "not an object", now);
    return;
  }
  // Read into locals first: a wrongly typed field leaves the statistics empty.
  std::string day;
  double seconds = 0;
  int64_t songs = 0;
  std::map<std::string, double> artists;
  std::vector<recentTrack> recent;
  json::Fields f(*doc);
  f.Get("day", day).Get("seconds", seconds).Get("songs", songs);
  f.Object("artists", [&](json::Fields&) {});
  // The members are read from the raw value; the first that is not a number records an error and
  // stops the loop.
  if (const json::Value* a = f.Raw("artists"); f.ok() && a != nullptr && a->IsObject()) {
    for (const auto& m : a->AsObject()) {
      if (!m.value.IsNumber()) {
        f.SetError(json::TypeError("artists." + m.key, m.value, "a number"));
        break;
      }
      artists[m.key] = m.value.AsDouble();
    }
  }
  f.Array("recent", [&](const json::Value& v, const std::string& p) -> base::Status {
    recentTrack r;
    json::Fields rf(v, p);
    // Each recent entry needs a title, an artist and at; one bad entry fails the whole load.
    rf.Get("title", r.title).Get("artist", r.artist).Get("at", r.at);
    if (!rf.ok()) return rf.Status();
    recent.push_back(std::move(r));
    return base::Ok();
  });
  if (!f.ok()) {
    base::KeepBadState(path, "listening", f.Status().error().What(), now);
    return;
  }
  Day_ = std::move(day);
  Seconds_ = seconds;
  Songs_ = songs;
  // A file with more artists than are kept (an older one) keeps its most heard.
  if (artists.size() > kMaxArtists) {
    std::vector<std::pair<double, std::string>> bySeconds;
    for (auto& [name, secs] : artists) bySeconds.emplace_back(secs, name);
    // Keeps the kMaxArtists largest totals; among equal totals at the boundary, which ones stay is
    // not fixed.
    std::nth_element(bySeconds.begin(), bySeconds.begin() + kMaxArtists, bySeconds.end(),
                     std::greater<>());
    artists.clear();
    for (size_t i = 0; i < kMaxArtists; ++i)
      artists.emplace(std::move(bySeconds[i].second), bySeconds[i].first);
  }
  Artists_ = std::move(artists);
  Recent_ = std::move(recent);
}

void listening::tick(bool chosen, base::WallTime now, const Track& track) {
  std::lock_guard lk(mu_);
  const std::string day = localDay(now);
  // A new day clears the seconds, songs and artists but keeps the recent list.
  if (day != Day_) {
    Day_ = day;
    Seconds_ = 0;
    Songs_ = 0;
    Artists_.clear();
    dirty_ = true;
  }
  double dt = 0;
  if (last_) {
    dt = std::chrono::duration<double>(now - *last_).count();
    // Gaps over 5 s, or backwards, count as nothing, so a stall or clock jump adds no listening;
    // the first tick adds nothing either.
    if (dt < 0 || dt > 5) dt = 0;
  }
  last_ = now;

  std::string key;
  // With nothing chosen or a blank title the key is empty, which ends the current song like any
  // other change.
  if (chosen && !base::TrimSpace(track.Title).empty()) key = track.Key();
  if (key != cur_) {
    // A song joins the recent list only if it was counted: it goes to the front with the time it
    // ended, older entries with the same title and artist are dropped, and the list stays at 12.
    if (counted_) {
      std::vector<recentTrack> next;
      next.push_back({curTitle_, curArtist_, int64_t(base::UnixSeconds(now))});
      for (const auto& r : Recent_) {
        if (next.size() >= 12) break;
        if (r.title == curTitle_ && r.artist == curArtist_) continue;
        next.push_back(r);
      }
      Recent_ = std::move(next);
      dirty_ = true;
    }
    cur_ = key;
    curTitle_ = track.Title;
    curArtist_ = track.Artist;
    curPlayed_ = 0;
    counted_ = false;
  }
  // Only playing time counts; paused or stopped readings keep the song current without adding to
  // it.
  if (!key.empty() && track.State == "Playing" && dt != 0) {
    Seconds_ += dt;
    if (!track.Artist.empty()) addArtistLocked(track.Artist, dt);
    curPlayed_ += dt;
    double threshold = 30;
    // Half the length, up to 30 s: a 40 s song counts after 20 s, and one of unknown length after
    // 30 s.
    if (track.DurationMs > 0) threshold = std::min(30.0, double(track.DurationMs) / 2000.0);
    if (!counted_ && curPlayed_ >= threshold) {
      counted_ = true;
      ++Songs_;
    }
    dirty_ = true;
  }
}

void listening::addArtistLocked(const std::string& name, double seconds) {
  if (auto it = Artists_.find(name); it != Artists_.end()) {
    it->second += seconds;
    return;
  }
  // When the list is full, the artist with the fewest seconds makes room for the new one.
  if (Artists_.size() >= kMaxArtists) {
    Artists_.erase(
        std::min_element(Artists_.begin(), Artists_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  Artists_.emplace(name, seconds);
}

std::string listening::encodeLocked() const {
  json::Object artists;  // a map: written with sorted keys
  for (const auto& [name, secs] : Artists_) artists.Set(name, secs);
  json::Array recent;
  for (const auto& r : Recent_) {
    recent.push_back(json::Record({{"title", r.title}, {"artist", r.artist}, {"at", r.at}}));
  }
  const json::Value doc = json::Record({{"day", Day_},
                                        {"seconds", Seconds_},
                                        {"songs", Songs_},
                                        {"artists", json::Value(std::move(artists))},
                                        {"recent", json::Value(std::move(recent))}});
  json::EncodeOptions opts;
  // Characters such as < and & in titles are written as they are.
  opts.escape_html = false;
  opts.indent = "  ";
  return json::Encode(doc, opts);
}

std::string listening::encode() const {
  std::lock_guard lk(mu_);
  return encodeLocked();
}

void listening::save(bool force) {
  std::unique_lock wl(write_mu_, std::defer_lock);
  std::string text;
  std::string path;
  {
    std::lock_guard lk(mu_);
    if (path_.empty() || !dirty_) return;
    const auto mono = clock_.Mono();
    // Nothing is saved without a path or a change; non-forced saves come at most once a minute,
    // while forced ones wait only for a change.
    if (!force && saved_ && mono - *saved_ < std::chrono::seconds(60)) return;
    text = encodeLocked();
    path = path_;
    dirty_ = false;
    saved_ = mono;
    // Taken before mu_ is released, so texts reach the file in the order they were made.
    // Writers never take mu_, so this cannot deadlock.
    wl.lock();
  }
  (void)base::SaveState(path, text, kMaxFile, "the listening totals", 0644);
}

listening::Values listening::values() const {
  std::lock_guard lk(mu_);
  Values v;
  std::string recent;
  // Lists at most five songs, each clipped to 36 characters.
  for (size_t i = 0; i < Recent_.size() && i < 5; ++i) {
    std::string line = Recent_[i].title;
    if (!Recent_[i].artist.empty()) line += " - " + Recent_[i].artist;
    if (i > 0) recent += '\n';
    recent += clipRunes(line, 36);
  }
  v["media.recent"] = Recent_.empty() ? std::string("Songs you play show up here") : recent;
  v["media.today_secs"] = Seconds_;
  v["media.today_time"] = listenTime(Seconds_);
  v["media.today_songs"] = double(Songs_);
  v["media.today_count"] = Songs_ == 1 ? std::string("1 song") : fmt::format("{} songs", Songs_);
  std::string top;
  double best = 0;
  for (const auto& [name, secs] : Artists_) {
    // Strictly greater keeps the first of equal totals; with no seconds heard, the top artist is
    // empty.
    if (secs > best) {
      best = secs;
      top = name;
    }
  }
  v["media.top_artist"] = clipRunes(top, 18);
  return v;
}

std::string listenTime(double seconds) {
  // Counts whole minutes: 3725 s is 62 min, shown as "1 h 02 min", while anything under an hour
  // reads like "59 min".
  const int64_t m = base::SafeInt(seconds) / 60;
  if (m < 60) return fmt::format("{} min", m);
  return fmt::format("{} h {:02d} min", m / 60, m % 60);
}

std::string clipRunes(std::string_view text, size_t n) {
  if (base::RuneCount(text) <= n) return std::string(text);
  // Leaves two characters for "..": n = 36 keeps 34, then trailing spaces and hyphens are removed
  // so a cut " - " does not dangle; for n below 2 the result is "..".
  std::string out = base::FirstRunes(text, n >= 2 ? n - 2 : 0);
  while (!out.empty() && (out.back() == ' ' || out.back() == '-')) out.pop_back();
  return out + "..";
}

}  // namespace vantorel::media
