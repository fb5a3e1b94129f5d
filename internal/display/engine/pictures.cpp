// Pictures on the pad's drive: a scene's pictures are drawn through the cache and copied to
// customised/ on a task of their own before the scene shows; while it shows, the picture
// callback picks which copied file each picture widget shows now.
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/heap.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "device/drive.h"
#include "display/engine/engine.h"
#include "display/fixed_frames.h"
#include "display/graphic_frames.h"
#include "display/picture_cache.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

using namespace std::chrono_literals;

// Every path on the pad is built by onPad under this folder, and both the drive listing and the
// cleaning read only this folder.
constexpr std::string_view kFolder = "customised";
// The wait between the first progress screen and cleaning the drive, so that screen is up before
// any deletes.
constexpr auto kCleanAfter = 700ms;
// Progress frames are resent at most once per this gap while copying.
constexpr auto kProgressEvery = 1s;
// cleanDrive sleeps this long after each deletion it makes.
constexpr auto kDeleteGap = 40ms;
// cleanDrive deletes at most this many files per call.
constexpr int kDeleteMax = 40;
// More drive-named files than this in the folder makes every unwanted one deletable, whatever its
// kind.
constexpr size_t kCrowded = 700;
// Headroom of 768 KiB: the drive counts as tight when its free space is below the room the missing
// pictures need plus this.
constexpr uint64_t kSpare = 786432;

bool isPictureWidget(const Widget& w) { return w.Type == "image" || w.Type == "graphic"; }

std::string onPad(const std::string& name) { return std::string(kFolder) + "/" + name; }

// Used by prepKey, so a change of a cell's position or size gives a new key.
json::Value rectJSON(const Rect& r) {
  return json::Record({{"X", r.X}, {"Y", r.Y}, {"W", r.W}, {"H", r.H}});
}

// UINT64_MAX marks an empty path or a failed stat; it never equals a listed size, so such a file
// counts as missing, and cleanDrive leaves it out of the room it reserves.
uint64_t fileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return UINT64_MAX;
  return uint64_t(st.st_size);
}

}  // namespace

// One picture widget of the scene being prepared.
struct prepJob {
  // The widget's index in the scene; it keys statics and sets in the result and is the index
  // picturer is later called with.
  int64_t i = 0;
  Widget w;
  gfx::Spec spec;
  Rect rc;
  // The graphic's value is read when the job is built, on the engine's side, rather than in the
  // task.
  gfx::Value v;
  std::string bg;
};

// What startPrep gathers for prepare, which runs on a task; gen ties it to the preparation that
// started it.
struct Engine::prepInput {
  uint64_t gen = 0;
  std::vector<prepJob> jobs;
  display::Settings settings;
  std::set<std::string> extra;
  // A copy of the names known on the drive, used only when the drive listing cannot be read.
  std::set<std::string> onDrive;
  driveSpace* ds = nullptr;
  std::string sceneName;
  bool canvas = false;
  // Above zero only when the scene has an album-art graphic and a cover of this width should be
  // made.
  int64_t coverSide = 0;
  std::string coverBg;
};

struct Engine::prepResult {
  // Widget index to the one picture it shows; sets marks widgets whose whole frame set was drawn,
  // so picturer picks the frame when the widget is shown.
  std::map<int64_t, std::string> statics;
  std::map<int64_t, bool> sets;
  int64_t copied = 0;
  std::string coverName;
  std::string coverHash;
  int64_t coverSide = 0;
  // Names known to be on the drive: listed with the cache file's size, or copied by this
  // preparation.
  std::set<std::string> present;
  std::optional<base::Error> err;
  std::string sceneName;
};

// Hashes only the look of the scene: each picture widget's index, type, image, background, fit,
// spec and cell, plus scene ID, format, picture budget and cover side; values are left out, so new
// readings never start a new preparation.
std::string Engine::prepKey(const Scene& drawn) const {
  const display::Settings s = Settings();
  const std::vector<Rect> rects = drawn.CellRects();
  json::Array ws;
  for (size_t i = 0; i < drawn.Widgets.size(); ++i) {
    const Widget& w = drawn.Widgets[i];
    if (!isPictureWidget(w)) continue;
    json::RecordBuilder b;
    b.Add("I", int64_t(i))
        .Add("T", w.Type)
        .Add("Img", w.Image)
        .Add("Bg", pictureBg(drawn, w))
        .Add("Fit", w.Fit)
        .Add("G", w.Graphic ? gfx::SpecToJSON(*w.Graphic) : json::Value())
        .Add("R", rectJSON(i < rects.size() ? rects[i] : Rect{}));
    ws.push_back(b.Done());
  }
  const json::Value rec = json::RecordBuilder()
                              .Add("ID", drawn.ID)
                              .Add("F", "png")
                              .Add("L", s.PictureSide() * s.PictureSide())
                              .Add("C", s.CoverSide())
                              .Add("W", json::Value(std::move(ws)))
                              .Done();
  const device::Digest d = device::Sha256(json::Encode(rec));
  // The SHA-256 of the encoded record, shortened by HexDigest to a 20-character key.
  return base::HexDigest(d, 10);
}

// Bumping the generation makes any running task see itself as stale, and takePrep ignores its
// result because prep_ is gone or has another gen.
void Engine::dropPrep() {
  prep_.reset();
  ++prepGen_;
}

void Engine::picturesPadReset() {
  // With no names remembered, the next preparation relies on the drive listing alone.
  onDrive_.clear();
  dropPrep();
}

// Called with a preparation present; one that did not fail resets the retry backoff. The copy
// count is returned once and then zeroed.
int64_t Engine::prepShown() {
  if (prep_->failedAt == base::MonoTime{}) {
    prepBackoff_ = {};
    prepSlowLogged_ = false;
  }
  return std::exchange(prep_->wrote, 0);
}

bool Engine::prepRetry(base::MonoTime n) {
  // A preparation that failed is tried again while the drive is there, at growing gaps.
  if (!prep_ || prep_->failedAt == base::MonoTime{}) return false;
  // Gaps run kPrepRetry, twice that, four times that and so on, capped at kPrepRetryMax.
  const base::Duration gap =
      prepBackoff_ == base::Duration{} ? base::Duration(kPrepRetry) : prepBackoff_;
  // A retry waits strictly longer than the gap and needs the drive to be present.
  if (n - prep_->failedAt <= gap || dev_->Info().Drive.empty()) return false;
  if (gap > kPrepRetry && !prepSlowLogged_) {
    prepSlowLogged_ = true;
    // Logged once, on the first retry after the gap has grown.
    log("display: the pictures still cannot be prepared; trying less often");
  }
  prepBackoff_ = std::min<base::Duration>(gap * 2, kPrepRetryMax);
  // Dropping the preparation lets the next step start a fresh one.
  dropPrep();
  return true;
}

bool Engine::driveBack() {
  // Only after takePrep saw the no-drive error and the drive is back: the scene is prepared again
  // so pictures replace the text.
  if (!driveMissing_ || dev_->Info().Drive.empty()) return false;
  driveMissing_ = false;
  dropPrep();
  log("display: the pad's drive is there now: showing pictures again");
  return true;
}

bool Engine::prepStale(uint64_t gen) const {
  // Read from the task's thread: stale once the generation has moved on or the engine is stopping.
  return prepGen_.load() != gen || stop_.Ctx().Cancelled();
}

void Engine::startPrep(const Scene& drawn) {
  const std::string key = prepKey(drawn);
  // A running preparation with the same key is kept; anything else starts over with a new
  // generation, making the older task stale.
  if (prep_ && prep_->key == key && prep_->running) return;
  prepState p;
  p.key = key;
  p.running = true;
  p.gen = ++prepGen_;
  prep_ = p;

  prepInput in;
  in.gen = p.gen;
  in.settings = Settings();
  const std::vector<Rect> rects = drawn.CellRects();
  const auto hist = history();
  // Without a picture cache there are no jobs, no extras and, as the cover needs an art job, no
  // cover.
  if (pics_ != nullptr) {
    // Widgets without a cell rect are skipped.
    for (size_t i = 0; i < drawn.Widgets.size() && i < rects.size(); ++i) {
      const Widget& w = drawn.Widgets[i];
      if (!isPictureWidget(w)) continue;
      if (w.Type == "graphic" && !w.Graphic) continue;
      prepJob j;
      j.i = int64_t(i);
      j.w = w;
      j.rc = rects[i];
      j.bg = pictureBg(drawn, w);
      if (w.Graphic) {
        j.spec = *w.Graphic;
        // A spec without its own background takes the widget's, as picturer does too, so both name
        // the same frames.
        if (j.spec.Bg.empty()) j.spec.Bg = j.bg;
        j.v = graphicValue(values(), hist, *w.Graphic);
      }
      in.jobs.push_back(std::move(j));
    }
    in.extra = extra_;
  }
  in.onDrive = onDrive_;
  in.ds = asDriveSpace(dev_);
  in.sceneName = drawn.Name;
  in.canvas = drawn.DrawsAsCanvas();
  // Only the first art graphic is looked at; its picture width is the cover side.
  for (const auto& j : in.jobs) {
    if (j.w.Type != "graphic" || j.spec.Kind != "art") continue;
    if (hub_ != nullptr && !in.settings.NoAlbumArt) {
      in.coverSide = in.settings.pictureSize(j.rc, j.w).W;
      in.coverBg = j.bg;
    }
    break;
  }

  // Nothing to draw or copy: the result is there at once.
  if (in.jobs.empty() && in.extra.empty() && in.coverSide <= 0) {
    // Handed over directly, on this thread, with an empty result.
    takePrep(p.gen, prepResult{.sceneName = in.sceneName});
    return;
  }
  const bool started = tasks_.Go([this, in = std::move(in)] {
    // The pictures' buffers stay in the arenas for the next scene until the changes stop.
    const base::HeapBurst burst;
    prepare(in);
  });
  // When Go refuses, the Busy error marks the preparation failed, so prepRetry tries it again
  // later.
  if (!started) {
    prepResult r;
    r.err = base::Error("could not start preparing the pictures", base::ErrorKind::Busy);
    r.sceneName = drawn.Name;
    takePrep(p.gen, std::move(r));
  }
}

// Runs on the task: makes the cover, draws each job, lists the drive, and finds what is missing;
// then either reports no drive or shows progress, cleans, copies, updates status and settles. The
// result is posted back to the engine thread.
void Engine::prepare(const prepInput& in) {
  prepResult r;
  r.sceneName = in.sceneName;
  std::set<std::string> wanted;

  if (in.coverSide > 0 && hub_ != nullptr) {
    const auto [t, chosen] = hub_->Current();
    // A cover is made only for a chosen track whose art is hashed, has bytes and is not still
    // pending.
    if (chosen && !t.ArtPending && !t.ArtHash.empty() && t.HasArtwork()) {
      if (auto name = pics_->CoverPicture(t.ArtworkBytes(), t.ArtHash, in.coverSide, in.coverBg)) {
        r.coverName = *name;
        r.coverHash = t.ArtHash;
        r.coverSide = in.coverSide;
      }
    }
  }

  const int64_t budget = in.settings.PictureSide() * in.settings.PictureSide();
  for (const prepJob& j : in.jobs) {
    // Staleness is checked before each picture is drawn.
    if (prepStale(in.gen)) return;
    if (j.w.Type == "graphic") {
      const PicSize size = in.settings.pictureSize(j.rc, j.w);
      const PictureFrame f = frameFor(j.spec, j.v);
      // When frameFor reports Live, or eagerValues gives nothing, one snapshot is drawn at the
      // current value; otherwise every frame from Prerender is wanted, as for a gauge with Steps 4
      // giving 6 frames.
      if (f.Live || eagerValues(j.spec).empty()) {
        if (auto name = pics_->Snapshot(size.W, size.H, j.spec, j.v)) {
          r.statics[j.i] = *name;
          wanted.insert(*name);
        }
      } else {
        for (auto& name : pics_->Prerender(size.W, size.H, j.spec)) wanted.insert(name);
        r.sets[j.i] = true;
      }
    } else if (!j.w.Image.empty()) {
      auto name = pics_->UserPicture(lib_, j.w.Image, j.rc.W, j.rc.H, j.w.Fit, budget, j.bg);
      if (name) {
        r.statics[j.i] = *name;
        wanted.insert(*name);
      } else {
        log("display: picture " + j.w.Image + ": " + name.error().What());
      }
    }
  }
  if (pics_ != nullptr) {
    for (const auto& name : in.extra) {
      // Extras the cache has no path for are not wanted; takePrep leaves them in extra_.
      if (!pics_->Path(name).empty()) wanted.insert(name);
    }
    if (!r.coverName.empty()) wanted.insert(r.coverName);
    pics_->Flush();
  }

  std::optional<std::map<std::string, uint64_t>> listing;
  if (in.ds != nullptr && !wanted.empty()) {
    // The listing is read once; it stays empty without a drive-space interface, with nothing
    // wanted, or when listing fails.
    if (auto got = in.ds->DriveFiles(kFolder)) listing = std::move(*got);
  }
  std::vector<std::string> missing;
  for (const auto& name : wanted) {
    bool present;
    if (listing) {
      auto it = listing->find(name);
      // A listed file only counts as present with the cache file's exact size; a listed 5-byte
      // file whose cached picture is larger is copied again.
      present = it != listing->end() && it->second == fileSize(pics_->Path(name));
    } else {
      // After a reconnect onDrive_ is cleared, so every wanted name counts as missing here.
      present = in.onDrive.count(name) > 0;
    }
    if (present) {
      r.present.insert(name);
    } else {
      missing.push_back(name);
    }
  }

  if (!missing.empty() && dev_->Info().Drive.empty()) {
    // The kErrNoDrive text is what takePrep matches to mark the drive missing.
    r.err = base::Error(std::string(device::kErrNoDrive), base::ErrorKind::NotFound);
  } else if (!missing.empty()) {
    const int64_t n = int64_t(missing.size());
    const std::string title = "Preparing " + in.sceneName;
    std::string shown;  // the status text this preparation set last
    // A preparation that is no longer current stops, and takes back the text it set.
    auto stale = [&] {
      if (!prepStale(in.gen)) return false;
      if (!shown.empty()) {
        updateStatus([&](display::Status& s) {
          if (s.Preparing == shown) s.Preparing.clear();
        });
      }
      return true;
    };
    // A preparation that is no longer current paints nothing: its screen would land over the
    // set-up of the one that replaced it (the pad's next session, another scene).
    auto progress = [&](int64_t k) {
      if (prepStale(in.gen) || !dev_->Connected()) return;
      for (const auto& f : ProgressFrames(title, k, n, in.canvas)) (void)sendCus(f);
    };
    if (stale()) return;
    // The first screen shows 0 of n.
    progress(0);
    base::MonoTime noted = now();
    clock_.Sleep(stop_.Ctx(), kCleanAfter);
    if (stale()) return;
    // Cleaning comes before copying so the deletions make room for the copies.
    cleanDrive(in.ds, wanted, in.gen);

    int64_t copied = 0;
    // Copies stop at the first failure; the files already copied stay in present.
    for (const auto& name : missing) {
      if (stale()) return;
      auto bytes = pics_->Bytes(name);
      base::Status wrote = base::Ok();
      if (!bytes) {
        wrote = base::Fail(bytes.error());
      } else if (auto w = dev_->WriteFile(onPad(name), *bytes); !w) {
        wrote = base::Fail(w.error());
      }
      if (!wrote) {
        r.err = base::Error::Wrap("could not copy " + name + " to the pad", wrote.error());
        break;
      }
      ++copied;
      r.present.insert(name);
      if (now() - noted >= kProgressEvery) {
        progress(copied);
        noted = now();
      }
      // Status text at copies 1, 9, 17 and so on, plus the last: with 20 copies, at 1, 9, 17 and
      // 20.
      if (copied % 8 == 1 || copied == n) {
        shown =
            "Copying graphics to the pad: " + std::to_string(copied) + " of " + std::to_string(n);
        updateStatus([&](display::Status& s) { s.Preparing = shown; });
      }
    }
    log("display: copied " + std::to_string(copied) + " of " + std::to_string(n) +
        " pictures for " + base::Quote(in.sceneName) + " to the pad");
    // The finishing screen is sent only when every copy succeeded.
    if (!r.err) progress(n);
    const int64_t at = unixNow();
    updateStatus([&](display::Status& s) {
      s.Preparing.clear();
      s.FilesWritten += copied;
      if (copied > 0) s.LastWriteAt = at;
    });
    r.copied = copied;
    // The settle wait follows only when something was written.
    if (copied > 0) clock_.Sleep(stop_.Ctx(), in.settings.settle());
  }
  // A stopping engine gets no result posted.
  if (stop_.Ctx().Cancelled()) return;
  const uint64_t gen = in.gen;
  // takePrep runs on the engine thread via post, where prep_ and onDrive_ are changed.
  post([this, gen, r = std::move(r)]() mutable { takePrep(gen, std::move(r)); });
}

void Engine::takePrep(uint64_t gen, prepResult r) {
  // Results of a dropped or replaced preparation are discarded.
  if (!prep_ || prep_->gen != gen) return;
  prep_->running = false;
  prep_->ready = true;
  prep_->statics = std::move(r.statics);
  prep_->sets = std::move(r.sets);
  prep_->wrote = r.copied;
  // The cover is adopted only once it is on the drive and cover_ is not busy.
  if (!r.coverName.empty() && r.present.count(r.coverName) > 0 && !cover_.busy) {
    cover_.hash = r.coverHash;
    cover_.name = r.coverName;
    cover_.side = r.coverSide;
  }
  for (const auto& name : r.present) {
    onDrive_.insert(name);
    // An extra picture that reached the drive no longer rides along with later preparations.
    extra_.erase(name);
  }
  if (r.copied > 0) lastWrite_ = now();
  if (r.err) {
    prep_->failedAt = now();
    fail(*r.err);
    if (r.err->Text() == device::kErrNoDrive) {
      driveMissing_ = true;
      log("display: NO PAD DRIVE: " + base::QuoteCut(r.sceneName) +
          " shows as text until Studio finds the pad's USB drive");
    }
  }
  // Clearing applied_ and retryAt_ lets the next step show the scene with the new pictures.
  applied_ = false;
  retryAt_ = {};
}

void Engine::cleanDrive(driveSpace* ds, const std::set<std::string>& wanted, uint64_t gen) {
  if (ds == nullptr || pics_ == nullptr) return;
  auto listing = ds->DriveFiles(kFolder);
  if (!listing) return;
  uint64_t room = 0;
  for (const auto& name : wanted) {
    if (listing->count(name) > 0) continue;
    const uint64_t size = fileSize(pics_->Path(name));
    if (size == UINT64_MAX) continue;
    // Room is counted in whole 4096-byte blocks: a 5000-byte file reserves 8192.
    room += (size + 4095) / 4096 * 4096;
  }
  auto space = ds->DriveSpace();
  // With no space reading the drive is never tight, and the log shows 0 KB free.
  const uint64_t freeBefore = space ? space->free : 0;
  const bool tight = space && space->free < room + kSpare;
  const std::string ext = pics_->Format() == "png" ? ".png" : ".bin";
  size_t driveNames = 0;
  for (const auto& [name, size] : *listing) driveNames += IsDriveName(name) ? 1 : 0;
  const bool crowded = driveNames > kCrowded;

  int deleted = 0;
  for (const auto& [name, size] : *listing) {
    if (!IsDriveName(name) || wanted.count(name) > 0) continue;
    // Files starting with 'l' or of the other format always go; unwanted files of the current
    // format go only when the drive is tight or crowded. With room, 100 unused .png files all
    // stay; on a tight drive 40 of them go.
    const bool go = name[0] == 'l' || !name.ends_with(ext) || tight || crowded;
    if (!go) continue;
    // Checked before each deletion, so cleaning stops at the cap or once the preparation is stale.
    if (deleted >= kDeleteMax || prepStale(gen)) break;
    // A failed deletion is neither counted nor followed by a sleep.
    if (!ds->DeleteFile(onPad(name))) continue;
    clock_.Sleep(stop_.Ctx(), kDeleteGap);
    ++deleted;
  }
  if (deleted > 0) {
    log("display: removed " + std::to_string(deleted) + " unused pictures from the pad (" +
        std::to_string(freeBefore / 1024) + " KB free before)");
  }
}

// Each name maps to bytes to write or to nullopt, which means read them from the cache. Writing
// stops at the first failure; the pair says whether any write counted and how the whole call went.
std::pair<bool, base::Status> Engine::ensureOnDrive(
    const std::map<std::string, std::optional<std::string>>& pictures) {
  int64_t counted = 0;
  base::Status result = base::Ok();
  for (const auto& [name, given] : pictures) {
    // Known on the drive and given no bytes: skipped.
    if (!given && onDrive_.count(name) > 0) continue;
    std::string bytes;
    if (given) {
      bytes = *given;
    } else {
      if (pics_ == nullptr) {
        result = base::Fail("bad picture name " + base::Quote(name));
        break;
      }
      auto got = pics_->Bytes(name);
      if (!got) {
        result = base::Fail(got.error());
        break;
      }
      bytes = std::move(*got);
    }
    auto wrote = dev_->WriteFile(onPad(name), bytes);
    if (!wrote) {
      result =
          base::Fail(base::Error::Wrap("could not copy " + name + " to the pad", wrote.error()));
      break;
    }
    onDrive_.insert(name);
    // Only writes that WriteFile reports as true are counted; rewriting the same bytes is not.
    if (*wrote) ++counted;
  }
  // Files that did reach the drive count even when a later one failed.
  if (counted > 0) {
    lastWrite_ = now();
    const int64_t at = unixNow();
    updateStatus([&](display::Status& s) {
      s.FilesWritten += counted;
      s.LastWriteAt = at;
    });
    // The settle wait is skipped when a write failed.
    if (result) clock_.Sleep(stop_.Ctx(), Settings().settle());
  }
  return {counted > 0, result};
}

// The returned function copies the preparation state and settings when made, but reads onDrive_,
// graph_, last_ and the cover when called. The second element of its pair is false in every
// return.
PictureFunc Engine::picturer(const Scene& drawn) {
  if (!prep_) return [](int, const Rect&, const Widget&) { return std::pair<std::string, bool>{}; };
  const prepState p = *prep_;
  const display::Settings set = Settings();
  const bool canvas = drawn.DrawsAsCanvas();
  return [this, p, set, canvas, bgScene = drawn](int i, const Rect& rc,
                                                 const Widget& w) -> std::pair<std::string, bool> {
    const int64_t at = i;
    // An art graphic shows the cover when there is one.
    if (w.Graphic && w.Graphic->Kind == "art") {
      std::string c = coverShown();
      if (!c.empty()) return {c, false};
    }
    // A live graph picture wins, but only once it is on the drive.
    if (auto g = graph_.names.find(at); g != graph_.names.end() && onDrive_.count(g->second)) {
      return {g->second, false};
    }
    if (auto s = p.statics.find(at); s != p.statics.end()) {
      // A static picture not yet on the drive gives an empty name.
      return {onDrive_.count(s->second) > 0 ? s->second : std::string(), false};
    }
    auto set_ = p.sets.find(at);
    if (set_ != p.sets.end() && set_->second && w.Graphic) {
      gfx::Spec spec = *w.Graphic;
      if (spec.Bg.empty()) spec.Bg = pictureBg(bgScene, w);
      if (pics_ != nullptr) {
        const PicSize size = set.pictureSize(rc, w);
        // The frame is chosen from the widget's current animated value; it is used only if the
        // cache has it and it is on the drive.
        const gfx::Value v = animatedValue(at, spec, canvas);
        const auto f = pics_->GraphicFrame(size.W, size.H, spec, v, false);
        if (f.found && onDrive_.count(f.name) > 0) return {f.name, false};
      }
      // A frame not on the drive: keep what the widget showed.
      if (size_t(at) < last_.size()) return {last_[size_t(at)].Image, false};
      return {};
    }
    // Widgets the preparation did not handle get no picture.
    return {};
  };
}

}  // namespace vantorel::display
