// The music playing on the PC: the record behind the pad's own Now Playing screen with its cover
// in player/cover.bin, and the album cover that canvas-drawn scenes show in their "art" widget.
#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "display/engine/engine.h"
#include "display/images.h"
#include "display/picture_cache.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "proto/now_playing.h"

namespace vantorel::display {

namespace {

using namespace std::chrono_literals;

// Records of an unchanged track go out only once more than 5 s have passed since the last one;
// with one tick a second that makes them 6 s apart.
constexpr auto kRecordEvery = 5s;
// Pause between writing the cover file and sending the record that names it.
constexpr auto kAfterCover = 50ms;
// After the closing record in scene mode, the scene is applied again this long after, through
// reapplyAt_.
constexpr auto kReapplyAfter = 1500ms;
// After a canvas cover lands on the drive, coverResend pushes the art widget's picture once more
// this long after.
constexpr auto kCoverResend = 4s;
// When a new canvas cover is copied, only the newest 23 earlier entries of cover_.written stay,
// plus the shown one; with the new file appended there are at most 24 entries besides that.
constexpr size_t kCoversKept = 23;
constexpr std::string_view kCoverBin = "player/cover.bin";
// Folder on the pad's drive that canvas covers are written to and deleted from.
constexpr std::string_view kFolder = "customised/";

// HTML escaping is off, so a title such as "Rock & Roll <Live>" reaches the pad as written.
std::string encode(const proto::NowPlaying& np) {
  base::json::EncodeOptions o;
  o.escape_html = false;
  return base::json::Encode(np.ToJSON(), o);
}

// Position and duration are turned from milliseconds into whole seconds by integer division, so 42
// 500 ms becomes 42 and 200 900 ms becomes 200.
proto::NowPlaying record(const media::Track& t, bool cover, const base::Clock& clock) {
  return proto::NewNowPlaying(t.State, t.Title, t.Artist, t.Album, t.Pos(clock) / 1000,
                              media::FriendlySource(t.Source), t.DurationMs / 1000, cover);
}

// The pad's cover file for the artwork; none for bytes that do not decode.
std::optional<std::string> coverBin(std::string_view art) {
  // Both bounds come from kMaxPictureSide, so the pixel bound is that side squared and anything
  // wider or taller fails to decode.
  gfx::DecodeLimits limits;
  limits.max_side = kMaxPictureSide;
  limits.max_pixels = size_t(kMaxPictureSide) * size_t(kMaxPictureSide);
  auto pic = gfx::DecodeImage(art, limits);
  // Bytes that do not decode, or that cannot be turned into the pad's format, give no file and no
  // log line.
  if (!pic) return std::nullopt;
  auto bin = gfx::CoverBin(*pic);
  if (!bin) return std::nullopt;
  return std::move(*bin);
}

// The first graphic widget of kind "art", or -1.
int firstArt(const Scene& s) {
  // Widgets are scanned in order, so with several art graphics the first one wins.
  for (size_t i = 0; i < s.Widgets.size(); ++i) {
    const Widget& w = s.Widgets[i];
    if (w.Type == "graphic" && w.Graphic && w.Graphic->Kind == "art") return int(i);
  }
  return -1;
}

// The cover side for the art widget's cell: the settings' side, never more than the cell.
int64_t artSide(const Scene& s, int art, const display::Settings& set) {
  // Cells are looked up by the widget's index; an index outside them falls back to the settings'
  // side alone.
  const std::vector<Rect> cells = s.CellRects();
  if (art < 0 || size_t(art) >= cells.size()) return set.CoverSide();
  const Rect& c = cells[size_t(art)];
  // For example, a 200 × 240 cell with a settings side of 300 gives 200, and with 150 gives 150.
  return std::min({c.W, c.H, set.CoverSide()});
}

}  // namespace

// Decides each tick whether the pad should get Now Playing records, paces them, writes the cover
// file when the artwork changes, and sends one closing record when they stop.
void Engine::nowPlayingTick() {
  // A pad that is away gets nothing; npActive_ is cleared but the status is left as it was.
  if (!dev_->Connected()) {
    npActive_ = false;
    return;
  }
  const display::Settings set = Settings();
  const bool inNP = mode_.Kind == "nowplaying";
  const bool autoOn = set.NowPlaying == "auto";
  // Any setting other than "auto" or "off" acts as a mode-only setting; outside the nowplaying
  // mode the pad must also report that it has the screen.
  bool want = set.NowPlaying != "off" && (inNP || autoOn) && (dev_->Info().NowPlaying || inNP);
  media::Track t;
  bool has = false;
  if (hub_ != nullptr) std::tie(t, has) = hub_->Current();
  // In auto, outside the nowplaying mode, only a track in the "Playing" state keeps the records
  // going.
  if (want && autoOn && !inNP) want = has && t.State == "Playing";
  // A message or plug-in screen holds records back unless the user picked the nowplaying mode.
  const bool send = want && has && (inNP || (mode_.Kind != "notify" && mode_.Kind != "external"));

  if (send) {
    const std::string key = t.Key();
    const base::MonoTime n = now();
    // A record is due on a new track, a new state, a reset send time, more than kRecordEvery since
    // the last send, or artwork other than the last one written.
    const bool due = key != npKey_ || t.State != npState_ || npSent_ == base::MonoTime{} ||
                     n - npSent_ > kRecordEvery || t.ArtHash != npArt_;
    if (!due) return;
    // npArt_ is cleared first, so a failed or undecodable cover leaves the record without its
    // cover; the hash still differs on the next tick, so the write is tried again.
    if (t.ArtHash != npArt_) {
      npArt_.clear();
      if (t.HasArtwork()) {
        if (auto bin = coverBin(t.ArtworkBytes())) {
          if (auto w = dev_->WriteFile(kCoverBin, *bin); !w) {
            log("display: cover: " + w.error().What());
          } else {
            npArt_ = t.ArtHash;
            // The wait sleeps on the engine's clock and its stop context.
            clock_.Sleep(stop_.Ctx(), kAfterCover);
          }
        }
      }
    }
    // The cover flag holds only when the file on the pad was written for this very artwork.
    const bool cover = !npArt_.empty() && npArt_ == t.ArtHash;
    // On a failed send nothing is remembered, so the next tick is due again and retries.
    if (!dev_->SendPcs(encode(record(t, cover, clock_)))) return;
    npKey_ = key;
    npState_ = t.State;
    // Taken after the send, so it also counts the cover wait.
    npSent_ = now();
    if (!npActive_) {
      npActive_ = true;
      updateStatus([](display::Status& s) { s.NowPlaying = true; });
    }
    return;
  }
  // Nothing was being sent before, so there is nothing to close.
  if (!npActive_) return;

  proto::NowPlaying closing;
  // A track that is still there (paused, or under a message) closes with its own record; with no
  // track a bare "Stopped" record goes out.
  if (has) {
    closing = record(t, !npArt_.empty() && npArt_ == t.ArtHash, clock_);
  } else {
    closing.state = "Stopped";
  }
  (void)dev_->SendPcs(encode(closing));
  npActive_ = false;
  // The pad was told to stop: records that resume go out at once, not up to 5 s later.
  npSent_ = {};
  // Only scene mode schedules the scene to be applied again.
  if (mode_.Kind == "scene") reapplyAt_ = now() + kReapplyAfter;
  updateStatus([](display::Status& s) { s.NowPlaying = false; });
}

// Zeroing the send time makes the next tick's record due at once.
void Engine::nowPlayingResend() { npSent_ = {}; }

// After a pad reset the track, cover file and canvas cover are all forgotten, so each is sent or
// copied again.
void Engine::nowPlayingPadReset() {
  nowPlayingResend();
  npKey_.clear();
  npArt_.clear();
  cover_ = coverState{};
}

// Returns true only when a background copy of a canvas cover was started.
bool Engine::coverTick() {
  // Asked at every step: most scenes have no cover, and the text-only form never adds one.
  if (!scene_ || hub_ == nullptr || pics_ == nullptr || firstArt(*scene_) < 0) return false;
  const auto view = drawnView();
  const Scene& drawn = *view;
  const int art = firstArt(drawn);
  const display::Settings set = Settings();
  // The same checks run again on the drawn view, which is what the art widget actually sits in.
  if (art < 0 || hub_ == nullptr || pics_ == nullptr || set.NoAlbumArt || !drawn.DrawsAsCanvas()) {
    return false;
  }
  // Nothing is copied until the scene's preparation is ready.
  if (!prep_ || !prep_->ready) return false;
  const auto [t, has] = hub_->Current();
  // Artwork still being looked up, absent, or whose hash already failed is skipped; a failed hash
  // is never tried again until the artwork changes.
  if (!has || t.ArtPending || t.ArtHash.empty() || !t.HasArtwork() || t.ArtHash == cover_.failed) {
    return false;
  }
  const int64_t side = artSide(drawn, art, set);
  // The cover for this artwork at this side is already in hand.
  if (cover_.hash == t.ArtHash && cover_.side == side) return false;

  auto file = pics_->CoverPicture(t.ArtworkBytes(), t.ArtHash, side,
                                  pictureBg(drawn, drawn.Widgets[size_t(art)]));
  // The failing hash is logged once and remembered, so the next ticks return at the check above.
  if (!file) {
    log("display: album cover: " + file.error().What());
    cover_.failed = t.ArtHash;
    return false;
  }
  // The file is already on the drive: it is used as it is, without a copy, and false is returned.
  if (onDrive_.count(*file) > 0) {
    cover_.hash = t.ArtHash;
    cover_.name = *file;
    cover_.side = side;
    dirty_ = true;
    return false;
  }
  // Missing bytes mark the artwork failed without a log line.
  auto bytes = pics_->Bytes(*file);
  if (!bytes) {
    cover_.failed = t.ArtHash;
    return false;
  }

  // Only the newest covers stay on the drive, and always the one on screen. The file being
  // copied leaves the list: it goes back at its end once copied, and is never deleted after it.
  std::vector<std::string> old;
  std::vector<std::string> keep;
  const size_t count = cover_.written.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = cover_.written[i];
    if (name == *file) continue;
    // With 30 entries, indices 0 to 6 go to old and 7 to 29 are kept; the shown cover is kept
    // whatever its index.
    if (i + kCoversKept < count && name != cover_.shown) {
      old.push_back(name);
    } else {
      keep.push_back(name);
    }
  }
  cover_.written = std::move(keep);
  cover_.busy = true;
  cover_.hash = t.ArtHash;
  cover_.side = side;
  // The name stays empty while copying, so coverShown keeps the old cover on screen.
  cover_.name.clear();
  // The task number ties the result of this copy to the state it was started from.
  cover_.task = ++coverTasks_;

  struct copied {
    uint64_t task = 0;
    std::string file;
    size_t size = 0;
    std::optional<base::Error> err;
    std::vector<std::string> deleted;
  };
  const uint64_t task = cover_.task;
  const std::string hash = t.ArtHash;
  const std::string title = t.Title;
  const std::string from = t.ArtFrom.empty() ? "the player" : t.ArtFrom;
  // With no drive-space interface, old covers still leave cover_.written but are not deleted, and
  // stay in onDrive_.
  driveSpace* ds = asDriveSpace(dev_);
  const base::Duration settle = set.settle();
  // Everything the copy needs is captured by value, so the task does not read cover_ while it
  // runs.
  const bool started = tasks_.Go([this, task, file = *file, bytes = std::move(*bytes),
                                  old = std::move(old), ds, settle, hash, title, from, side] {
    copied r;
    r.task = task;
    r.file = file;
    r.size = bytes.size();
    if (auto w = dev_->WriteFile(std::string(kFolder) + file, bytes); !w) {
      r.err = w.error();
    } else if (ds != nullptr) {
      for (const auto& name : old) {
        if (ds->DeleteFile(std::string(kFolder) + name)) r.deleted.push_back(name);
      }
    }
    // Waits the settings' settle time before handing the result back.
    clock_.Sleep(stop_.Ctx(), settle);
    post([this, r = std::move(r), hash, title, from, side] {
      // A reconnection cleared the cover state meanwhile: the result is not current.
      if (!cover_.busy || cover_.task != r.task) return;
      cover_.busy = false;
      // A failed copy marks the hash failed and clears cover_.hash, so coverShown lets the old
      // cover give way.
      if (r.err) {
        log("display: could not copy the album cover to the pad: " + r.err->What());
        cover_.failed = hash;
        cover_.hash.clear();
        return;
      }
      // onDrive_ loses only the files actually deleted, then gains the new one.
      for (const auto& name : r.deleted) onDrive_.erase(name);
      onDrive_.insert(r.file);
      cover_.name = r.file;
      cover_.written.push_back(r.file);
      // Schedules the one extra push of this cover.
      cover_.resend = now() + kCoverResend;
      lastWrite_ = now();
      dirty_ = true;
      const int64_t at = unixNow();
      updateStatus([&](display::Status& s) {
        s.FilesWritten += 1;
        s.LastWriteAt = at;
      });
      log(fmt::format("display: album cover for {} (from {}) copied to the pad ({} bytes, {} x {})",
                      base::QuoteCut(title), from, r.size, side, side));
    });
  });
  // The task was not started: busy and hash are undone so a later tick can try again.
  if (!started) {
    cover_.busy = false;
    cover_.hash.clear();
    return false;
  }
  return true;
}

// Once the resend time has passed it is cleared; if the art widget's last sent picture is the
// cover, it is forgotten so the next push sends it again.
void Engine::coverResend() {
  if (cover_.resend == base::MonoTime{} || now() < cover_.resend) return;
  cover_.resend = {};
  const int art = firstArt(*drawnView());
  if (art < 0 || size_t(art) >= last_.size() || cover_.name.empty()) return;
  Resolved& sent = last_[size_t(art)];
  if (sent.Image != cover_.name) return;
  sent.Image.clear();
  dirty_ = true;
}

// Picks the cover name the art widget should show, or empty for the widget's own picture.
std::string Engine::coverShown() {
  const display::Settings set = Settings();
  // With no hub, album art off or pictures off, nothing shows and the remembered cover is dropped.
  if (hub_ == nullptr || set.NoAlbumArt || set.Pictures == "off") {
    cover_.shown.clear();
    return {};
  }
  auto onPad = [this](const std::string& name) {
    return !name.empty() && onDrive_.count(name) > 0;
  };
  const auto [t, has] = hub_->Current();
  // While artwork is being looked up, the previous cover stays if it is still on the drive.
  if (has && t.ArtPending) {
    if (!onPad(cover_.shown)) cover_.shown.clear();
    return cover_.shown;
  }
  if (!has || t.ArtHash.empty()) {
    cover_.shown.clear();
    return {};
  }
  const auto view = drawnView();
  const Scene& drawn = *view;
  const int64_t side = artSide(drawn, firstArt(drawn), set);
  // The finished copy matches this artwork and side and is on the drive.
  if (!cover_.name.empty() && cover_.hash == t.ArtHash && cover_.side == side &&
      onPad(cover_.name)) {
    cover_.shown = cover_.name;
  } else if (onPad(cover_.shown) && ((cover_.busy && cover_.hash == t.ArtHash) ||
                                     (cover_.hash != t.ArtHash && cover_.failed != t.ArtHash))) {
    // The old cover stays until the new one is on the drive.
  } else {
    // Otherwise, for example after the side changed or the artwork failed, the widget falls back
    // to its own picture.
    cover_.shown.clear();
  }
  return cover_.shown;
}

}  // namespace vantorel::display
