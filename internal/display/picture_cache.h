// The picture cache: every picture drawn for the pad, kept in one folder under the name it gets
// on the pad's drive (from its content), with an index from what a picture shows to its name.
// Live slots are pictures kept in memory only, for previews.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "gfx/image.h"
#include "gfx/spec.h"

namespace vantorel::data {
class Resolver;
}

namespace vantorel::display {

class ImageLib;

// "<8 hex of SHA-256>.png" for ext "png", ".bin" for anything else.
std::string DriveName(std::string_view bytes, std::string_view ext);
// "l" + 5 hex of SHA-256(id) + 2 hex of (2·slot + second) mod 256 + ".png".
std::string LiveSlot(std::string_view id, int64_t slot, bool second);
// 12 bytes: 8 lower-case hex digits ("l" allowed first), then ".png" or ".bin".
bool IsDriveName(std::string_view name);

// Fits album art into side × side: near-square art fills and is cropped, other art is
// letterboxed; art smaller than the side is enlarged bilinearly first.
gfx::Image fitArt(const gfx::Image& pic, int side);
// Bilinear resampling in straight RGBA.
gfx::Image upscale(const gfx::Image& pic, int W, int H);
// Three channels 0..1 as an opaque 8-bit colour (R, G, B, A).
std::array<uint8_t, 4> colorOf(double r, double g, double b);

class PictureCache {
 public:
  // Live slots beyond this many are dropped, least recently used first.
  static constexpr size_t kLiveMax = 512;
  static constexpr size_t kSnapshotsKept = 256;
  static constexpr auto kSaveEvery = std::chrono::seconds(3);

  // Makes the folder and reads its index.json quietly. Starts in format "bin".
  explicit PictureCache(std::string dir, base::Clock& clock = base::SystemClock());
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // Exactly "png" selects PNG; anything else the pad's own "bin".
  void SetFormat(std::string_view format);
  std::string Format() const;

  // The full path of a cached picture, or empty.
  std::string Path(std::string_view name) const;
  // A picture's bytes: from the live table, else from the folder.
  base::Result<std::string> Bytes(std::string_view name);
  // Writes the index when it changed. Saves never overlap.
  void Flush();

  // A library picture drawn for a w × h cell on its background; the drive name.
  base::Result<std::string> UserPicture(ImageLib* lib, std::string_view name, int64_t w, int64_t h,
                                        std::string_view fit, int64_t budget,
                                        std::string_view background);
  // An album cover side × side on its background; the drive name.
  base::Result<std::string> CoverPicture(std::string_view art, std::string_view hash, int64_t side,
                                         std::string_view background);

  // --- graphic frames ---
  struct Frame {
    std::string name;
    bool live = false;
    bool found = false;
  };
  // The value's frame from the cache; drawn and stored when missing and render is set.
  Frame GraphicFrame(int64_t w, int64_t h, const gfx::Spec& spec, const gfx::Value& v, bool render);
  // The whole frame set, in frame-set order (a name repeats for identical pictures).
  std::vector<std::string> Prerender(int64_t w, int64_t h, const gfx::Spec& spec);
  // The value's frame written into the folder (not the index); the drive name.
  base::Result<std::string> Snapshot(int64_t w, int64_t h, const gfx::Spec& spec,
                                     const gfx::Value& v);
  // The value's frame as a 48-colour PNG in the live table under name.
  base::Result<std::string> RenderLive(std::string_view name, int64_t w, int64_t h,
                                       const gfx::Spec& spec, const gfx::Value& v);

  // --- internal, exposed for the engine and tests ---
  // The stored name for a key; drops an entry whose file is gone.
  std::pair<std::string, bool> lookup(std::string_view key);
  // Stores bytes under the key; the drive name.
  base::Result<std::string> store(std::string_view key, std::string_view bytes,
                                  std::string_view ext);
  // Frames, snapshots: per the format. The bytes and the extension.
  base::Result<std::pair<std::string, std::string>> encode(const gfx::Image& img) const;
  const std::string& dir() const { return dir_; }
  size_t liveCount() const;
  bool dirty() const;

 private:
  // Full-colour pictures: per the format.
  base::Result<std::pair<std::string, std::string>> encodePhoto(const gfx::Image& img) const;
  // Writes bytes under name when no file has it; false when another picture holds the name.
  base::Result<bool> place(const std::string& name, std::string_view bytes) const;
  // A free name for bytes: the digest's first 4 bytes, or later 4-byte windows on a clash.
  base::Result<std::string> nameFor(std::string_view bytes, std::string_view ext) const;
  void putLive(const std::string& name, std::string bytes);

  const std::string dir_;
  base::Clock& clock_;
  mutable std::mutex mu_;  // format_, index_, dirty_, saved_, live_, snaps_
  std::string format_ = "bin";
  std::map<std::string, std::string, std::less<>> index_;
  bool dirty_ = false;
  base::MonoTime saved_{};
  bool everSaved_ = false;
  // Live table with least-recently-used order.
  std::list<std::string> liveOrder_;
  std::unordered_map<std::string, std::pair<std::string, std::list<std::string>::iterator>> live_;
  // Snapshots drawn before: what a picture drawn from the same spec, size and value is named,
  // so showing a screen again draws and encodes nothing. Oldest first, bounded.
  std::deque<std::string> snapOrder_;
  std::unordered_map<std::string, std::string> snaps_;
  std::mutex saveMu_;  // one save at a time
};

// The value a graphic shows from the live values; history may be null.
using HistoryFunc = std::function<std::vector<double>(std::string_view key, int64_t n)>;
gfx::Value graphicValue(const data::Resolver& values, const HistoryFunc& history,
                        const gfx::Spec& spec);
// 20 hex digits naming a graphic's look at one size.
std::string specKey(int64_t w, int64_t h, const gfx::Spec& spec);
// A 48-colour PNG of the value's frame, stored nowhere.
base::Result<std::string> RenderPreview(int64_t w, int64_t h, const gfx::Spec& spec,
                                        const gfx::Value& v);

}  // namespace vantorel::display
