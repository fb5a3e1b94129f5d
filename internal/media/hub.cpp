/*
 * Collects the latest reading from every reporting media source, picks one by priority, playing
 * state and age, and writes its details, the listening totals and its album colours into the live
 * value store as one batch under the "media" source. Update and Remove change the readings and
 * then publish. Tick forgets silent sources and refreshes positions. publish builds the current
 * track under mu_, then calls the listeners without it. Covers fetched online arrive later through
 * a task that republishes, and Close stops those tasks before the listeners go.
 */
#include "media/hub.h"

#include <cmath>

#include "base/log.h"
#include "base/text.h"
#include "base/ticker.h"

namespace vantorel::media {

using base::json::Value;

namespace {

struct KeyDesc {
  const char* key;
  const char* label;
  const char* unit;
};

// Each key gets its label and unit in the store at construction; media.provider, the chosen source
// id, is written on every publish but has no entry here, so it stays unlabelled.
constexpr KeyDesc kKeys[] = {
    {"media.title", "Song title", ""},
    {"media.artist", "Artist", ""},
    {"media.album", "Album", ""},
    {"media.state", "Playback state", ""},
    {"media.source", "Player app", ""},
    {"media.pos", "Position", "s"},
    {"media.dur", "Length", "s"},
    {"media.progress", "Progress", "%"},
    {"media.playing", "Is playing", ""},
    {"media.remaining", "Time left", "s"},
    {"media.state_text", "Playback state for the screen (> PLAYING, || PAUSED)", ""},
    {"media.hint", "What the bottom knob's press does (PUSH = PAUSE)", ""},
    {"media.color", "Album art colour (bright)", ""},
    {"media.color_soft", "Album art colour (pale)", ""},
    {"media.color_edge", "Album art colour (dark, for borders)", ""},
    {"media.color_bg", "Album art colour (very dark, for cards)", ""},
    {"media.recent", "Songs played before this one", ""},
    {"media.today_time", "Listening time today", ""},
    {"media.today_secs", "Listening time today", "s"},
    {"media.today_songs", "Songs played today", ""},
    {"media.today_count", "Songs played today (\"18 songs\")", ""},
    {"media.top_artist", "Artist heard most today", ""},
};

// pickLocked adds ten per priority level to this, so state can outweigh priority: a playing prio 0
// source scores 100, while a paused, titled prio 2 source scores 20 + 50 = 70.
int stateScore(const Track& t) {
  if (t.State == "Playing") return 100;
  if (!t.Title.empty()) return 50;
  return 0;
}

// A source silent longer than kConsidered is passed over when choosing but kept until kForgotten,
// when Tick erases it; from 15 to 20 s it is skipped yet still held.
constexpr auto kConsidered = std::chrono::seconds(15);
constexpr auto kForgotten = std::chrono::seconds(20);
// The palette cache is cleared whole once it holds more than this, so it peaks at 65 entries.
constexpr size_t kMaxPalettes = 64;

}  // namespace

// An empty folder gives the bare file name, and a trailing slash is not doubled.
std::string statsPath(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir + "listening.json";
  return dir + "/listening.json";
}

Hub::Hub(data::Store& store, base::Clock& clock) : store_(store), clock_(clock), stats_(clock) {
  for (const auto& k : kKeys) store_.Describe(k.key, k.label, k.unit);
}

std::unique_ptr<Hub> NewHub(data::Store& store, base::Clock& clock) {
  return std::make_unique<Hub>(store, clock);
}

Hub::~Hub() {
  Close();
  stats_.save(true);
}

void Hub::Close() {
  std::shared_ptr<OnlineArt> online;
  {
    std::lock_guard lk(mu_);
    // closed_ stops currentLocked from starting online lookups once shutdown begins; the lookup
    // pointer is copied out so Shutdown runs without mu_ held.
    closed_ = true;
    online = online_;
  }
  // The lookup's callback starts publishing tasks: it ends first.
  if (online) online->Shutdown();
  // Waiting on the tasks only after the lookup has stopped means no new publish task can be queued
  // behind the wait; the listeners close last because those tasks call them.
  tasks_.Wait();
  listeners_.Close();
}

void Hub::SetStatsDir(const std::string& dir) { stats_.load(statsPath(dir)); }

void Hub::SaveStats() { stats_.save(true); }

void Hub::UseOnlineArt(std::shared_ptr<OnlineArt> online, std::function<bool()> on) {
  std::lock_guard lk(mu_);
  online_ = std::move(online);
  onlineOn_ = std::move(on);
}

base::Subscription Hub::OnChange(Listener listener) { return listeners_.Add(std::move(listener)); }

void Hub::Update(const std::string& source, int prio, std::shared_ptr<Controller> ctrl,
                 Track track) {
  // Cuts fall on UTF-8 character boundaries, so a text over its byte bound may end a few bytes
  // short of it.
  for (std::string* text : {&track.Title, &track.Artist, &track.Album}) {
    base::CutUTF8InPlace(*text, kMaxTrackText);
  }
  base::CutUTF8InPlace(track.Source, kMaxTrackSource);
  base::CutUTF8InPlace(track.ArtworkMime, kMaxArtworkMime);
  // A lowercase "paused" becomes "Paused" and an unknown state becomes "Stopped", so the
  // comparisons below see only the canonical names.
  track.State = NormalizeState(track.State);
  const auto now = clock_.Mono();
  // A reading without its own time is stamped with the moment it arrived, which is where its
  // position is counted from.
  if (!track.At) track.At = now;
  std::string logLine;
  {
    std::lock_guard lk(mu_);
    sourceState& st = sources_[source];
    // A reading with no picture for the same song as this source's last one keeps the earlier
    // picture by sharing its bytes; a new song without one drops it, so each source holds at most
    // one picture.
    if (!track.HasArtwork() && track.Key() == st.track.Key()) {
      track.Artwork = st.track.Artwork;
      track.ArtworkMime = st.track.ArtworkMime;
      track.ArtHash = st.track.ArtHash;
    } else if (track.HasArtwork()) {
      track.HashArt();
      // Only a picture whose hash differs from this source's last one is logged; the size is
      // rounded up to whole KB, so 1025 bytes log as 2 KB.
      if (track.ArtHash != st.track.ArtHash) {
        logLine = fmt::format("media: cover art for {} from {}: {} KB {} ({})",
                              base::QuoteCut(track.Title), FriendlySource(track.Source),
                              (track.Artwork->size() + 1023) / 1024, ArtKind(*track.Artwork),
                              track.ArtHash);
      }
    }
    st.track = std::move(track);
    st.ctrl = std::move(ctrl);
    st.seen = now;
    st.prio = prio;
  }
  // Logging and publishing wait until mu_ is released, since publish takes mu_ again through
  // Current.
  if (!logLine.empty()) base::Log(logLine);
  publish();
}

void Hub::Remove(const std::string& source) {
  {
    std::lock_guard lk(mu_);
    sources_.erase(source);
  }
  publish();
}

std::string Hub::pickLocked() const {
  const auto now = clock_.Mono();
  const std::string* bestId = nullptr;
  int bestScore = 0;
  // The map is sorted by id, so the first of equal scores is the smallest id.
  for (const auto& [id, st] : sources_) {
    // A source silent exactly 15 s still counts; only more than that is skipped.
    if (now - st.seen > kConsidered) continue;
    const int score = st.prio * 10 + stateScore(st.track);
    // The first recent source is taken even at score 0, so a lone stopped source with no title is
    // still chosen; a later one replaces it only with a strictly higher score.
    if (bestId == nullptr || score > bestScore) {
      bestId = &id;
      bestScore = score;
    }
  }
  return bestId == nullptr ? std::string() : *bestId;
}

CurrentTrack Hub::currentLocked() {
  CurrentTrack cur;
  const std::string id = pickLocked();
  auto it = id.empty() ? sources_.end() : sources_.find(id);
  // With nothing chosen, the track is empty with state "Stopped" and chosen stays false, which
  // publishValues shows as "NOTHING PLAYING".
  if (it == sources_.end()) {
    cur.track.State = "Stopped";
    return cur;
  }
  cur.track = it->second.track;
  cur.source = id;
  cur.chosen = true;
  // Online covers are asked for only while the hub is open, a lookup is set, its switch returns
  // true and the track has a title; the switch is called on every pick, so turning it off takes
  // effect at the next publish.
  if (!closed_ && online_ && onlineOn_ && onlineOn_() && !cur.track.Title.empty()) {
    // Lock order: the hub's, then the lookup's. The callback publishes on a task of its own.
    auto ans = online_->cover([this] { tasks_.Go([this] { publish(); }); }, cur.track);
    // A found cover replaces the picture only in the returned copy; sources_ keeps the player's
    // own.
    if (ans.found) {
      cur.track.Artwork = ans.cover.art;
      cur.track.ArtworkMime = ans.cover.mime;
      cur.track.ArtHash = ans.cover.hash;
      cur.track.ArtFrom = ans.cover.from;
    } else if (ans.pending) {
      cur.track.ArtPending = true;
    }
  }
  return cur;
}

CurrentTrack Hub::Current() {
  std::lock_guard lk(mu_);
  return currentLocked();
}

base::Status Hub::Command(const std::string& cmd) {
  std::shared_ptr<Controller> ctrl;
  {
    std::lock_guard lk(mu_);
    const std::string id = pickLocked();
    // The controller pointer is copied under the lock and called after it is released. A chosen
    // source that gave no controller gets the same failure as no source at all.
    if (!id.empty()) ctrl = sources_[id].ctrl;
  }
  if (!ctrl) return base::Fail("no media player is reporting right now");
  return ctrl->Command(cmd);
}

void Hub::publish() {
  const CurrentTrack cur = Current();
  publishValues(cur);
  // The listeners run with no hub lock held, so they may call Current.
  listeners_.Call(cur.track, cur.chosen);
}

Palette Hub::palette(const Track& t) {
  if (t.ArtHash.empty() || !t.HasArtwork()) return DefaultPalette();
  {
    std::lock_guard lk(mu_);
    // The cache is read and written under mu_, but ArtPalette runs between them without it.
    if (auto it = palettes_.find(t.ArtHash); it != palettes_.end()) return it->second;
  }
  Palette p = ArtPalette(*t.Artwork);
  std::lock_guard lk(mu_);
  // Clearing comes before the insert: at 65 entries the next new hash empties the cache and leaves
  // just that one.
  if (palettes_.size() > kMaxPalettes) palettes_.clear();
  palettes_[t.ArtHash] = p;
  return p;
}

size_t Hub::paletteCacheSize() const {
  std::lock_guard lk(mu_);
  return palettes_.size();
}

void Hub::publishValues(const CurrentTrack& cur) {
  // The stats get wall time for their day; save(false) writes at most once a minute.
  stats_.tick(cur.chosen, clock_.Now(), cur.track);
  stats_.save(false);
  data::Batch b;
  // The stats values go in first, and the same batch then takes the track values, so one SetMany
  // writes them all.
  for (auto& [k, v] : stats_.values()) b[k] = std::move(v);

  const Track& t = cur.track;
  const Palette pal = cur.chosen ? palette(t) : DefaultPalette();
  std::string stateText = "STOPPED";
  std::string hint = "PUSH = PLAY";
  if (!cur.chosen) {
    stateText = "NOTHING PLAYING";
  } else if (t.State == "Paused") {
    stateText = "|| PAUSED";
  } else if (t.State == "Playing") {
    stateText = "> PLAYING";
    hint = "PUSH = PAUSE";
  }
  // Whole seconds first, then the arithmetic.
  const int64_t pos = cur.chosen ? t.Pos(clock_) / 1000 : 0;
  const int64_t dur = cur.chosen ? t.DurationMs / 1000 : 0;
  double progress = 0;
  // Example: 59 999 ms played of 180 000 ms gives pos 59 and dur 180, so progress is trunc(59 /
  // 180 × 100) = 32 and remaining 121.
  if (dur > 0) progress = std::trunc(double(pos) / double(dur) * 100);
  // Clamped so that a position past the length shows zero time left.
  int64_t remaining = dur - pos;
  if (remaining < 0) remaining = 0;

  b["media.title"] = t.Title;
  b["media.artist"] = t.Artist;
  b["media.album"] = t.Album;
  b["media.state"] = t.State;
  b["media.source"] = cur.chosen ? FriendlySource(t.Source) : std::string();
  b["media.pos"] = double(pos);
  b["media.dur"] = double(dur);
  b["media.progress"] = progress;
  b["media.playing"] = t.State == "Playing";
  b["media.remaining"] = double(remaining);
  b["media.state_text"] = stateText;
  b["media.hint"] = hint;
  b["media.color"] = pal.Accent;
  b["media.color_soft"] = pal.Soft;
  b["media.color_edge"] = pal.Edge;
  b["media.color_bg"] = pal.Bg;
  // Empty when nothing is chosen, since pickLocked then returns an empty id.
  b["media.provider"] = cur.source;
  store_.SetMany("media", b);
}

void Hub::Tick() {
  bool deleted = false;
  {
    std::lock_guard lk(mu_);
    const auto now = clock_.Mono();
    for (auto it = sources_.begin(); it != sources_.end();) {
      // Erasing only after kForgotten lets a source passed over at 16 s be chosen again, with its
      // reading intact, if it reports before 20 s.
      if (now - it->second.seen > kForgotten) {
        it = sources_.erase(it);
        deleted = true;
      } else {
        ++it;
      }
    }
  }
  // A deletion can change the chosen source, so the listeners hear it; otherwise only the values
  // are rewritten, which refreshes position and time left without calling the listeners.
  if (deleted) {
    publish();
  } else {
    publishValues(Current());
  }
}

}  // namespace vantorel::media
