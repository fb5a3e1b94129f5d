// Graphic widgets as pictures: the value a graphic shows, the key of its look, and the cache's
// entry points that draw its frames.
#include <fmt/core.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/json.h"
#include "base/text.h"
#include "data/value.h"
#include "device/drive.h"
#include "display/graphic_frames.h"
#include "display/picture_cache.h"
#include "gfx/kinds.h"
#include "gfx/quantize.h"

namespace vantorel::display {

namespace {

// Zero or negative sizes become 1, and larger ones stop at 2047.
int side(int64_t v) { return int(std::clamp<int64_t>(v, 1, 2047)); }

// These are the only colour letters a digit accepts; graphicValue turns any other letter into 'w'.
bool digitLetter(char c) {
  return c == 'w' || c == 'r' || c == 'a' || c == 'g' || c == 'b' || c == 'd';
}

// Recent spec keys: the same few graphics ask on every push.
struct specKeyMemo {
  struct entry {
    gfx::Spec spec;
    int64_t w, h;
    std::string key;
  };
  std::mutex mu;
  std::deque<entry> entries;
  static constexpr size_t kMax = 256;
};

// A function-local static is built once, even when several threads call at the same time.
specKeyMemo& memo() {
  static specKeyMemo m;
  return m;
}

gfx::Image draw(int64_t w, int64_t h, const gfx::Spec& spec, const gfx::Value& v) {
  return gfx::Render(side(w), side(h), spec, v);
}

}  // namespace

// Str always holds the bound value's string form. A number is added unless the kind is "state" and
// the value is a string, so "42" stays text for a state. A missing key leaves the value empty.
gfx::Value graphicValue(const data::Resolver& values, const HistoryFunc& history,
                        const gfx::Spec& spec) {
  gfx::Value v;
  if (!spec.Bind.empty()) {
    if (auto got = values.Lookup(spec.Bind)) {
      v.Str = data::toString(*got);
      const bool textState = spec.Kind == "state" && got->IsString();
      if (!textState) {
        if (auto n = data::toFloat(*got)) {
          v.Num = *n;
          v.HasNum = true;
        }
      }
    }
  }
  if (spec.Kind == "digit") {
    std::string t = spec.Bind.empty() ? spec.Chars : v.Str;
    // Short numeric text without ':' or '.' is padded to two digits: 7 becomes "07", so tile 0
    // shows '0' and tile 1 shows '7'. Negative numbers get no zero.
    if (v.HasNum && t.find(':') == std::string::npos && t.find('.') == std::string::npos &&
        t.size() < 2) {
      const int64_t n = base::SafeInt(v.Num);
      t = (n >= 0 && n < 10 ? "0" : "") + std::to_string(n);
    }
    // A negative tile, or one past the end of the text, shows a blank: "12:05" at tile 5 gives '
    // '.
    const char c = spec.Tile >= 0 && size_t(spec.Tile) < t.size() ? t[size_t(spec.Tile)] : ' ';
    char letter = 'w';
    if (!spec.Bind2.empty()) {
      if (auto got = values.Lookup(spec.Bind2)) {
        const std::string s = data::toString(*got);
        // Only the first character counts: "red" gives 'r', and "xyz" gives 'x', which the next
        // check rejects.
        if (!s.empty()) letter = s[0];
      }
    }
    if (!digitLetter(letter)) letter = 'w';
    // A digit's value carries text only, never a number.
    gfx::Value out;
    out.Str = std::string{letter, c};
    return out;
  }
  if (spec.Kind == "spark" && history) {
    // Without a window, 60 samples are asked for. Without a history function, the spark keeps no
    // history.
    const int64_t window = spec.Window > 0 ? spec.Window : 60;
    v.History = history(spec.Bind, window);
    if (!spec.Bind2.empty()) v.History2 = history(spec.Bind2, window);
  }
  return v;
}

std::string specKey(int64_t w, int64_t h, const gfx::Spec& spec) {
  specKeyMemo& m = memo();
  {
    std::lock_guard lk(m.mu);
    for (const auto& e : m.entries) {
      if (e.w == w && e.h == h && e.spec == spec) return e.key;
    }
  }
  gfx::Spec c = spec;
  // Only the copy is cleared, so the memo still compares the spec as the caller gave it.
  if (c.Kind == "digit") {
    // Every tile of a clock shares one frame set.
    c.Bind.clear();
    c.Bind2.clear();
    c.Tile = 0;
  }
  // The size is part of the hashed text, so one spec at two sizes gets two keys.
  const std::string text = base::json::Encode(gfx::SpecToJSON(c)) + "|" + std::to_string(w) + "x" +
                           std::to_string(h) + "|v2";
  const device::Digest d = device::Sha256(text);
  // The first 10 bytes of the digest, written in hex, give a 20-character key.
  std::string key = base::HexDigest(d, 10);
  std::lock_guard lk(m.mu);
  m.entries.push_front({spec, w, h, key});
  if (m.entries.size() > specKeyMemo::kMax) m.entries.pop_back();
  return key;
}

// The cache key joins the spec key, the frame key and the current format, so pictures in another
// format never match. With render false, this only looks the frame up. A failed encode or store
// returns an empty frame, which counts as not found.
PictureCache::Frame PictureCache::GraphicFrame(int64_t w, int64_t h, const gfx::Spec& spec,
                                               const gfx::Value& v, bool render) {
  const PictureFrame f = frameFor(spec, v);
  // A live frame skips the lookup and asks the caller to draw from the value.
  if (f.Live) return {{}, true, false};
  const std::string key = specKey(w, h, spec) + "|" + f.Key + "|" + Format();
  if (auto [name, ok] = lookup(key); ok) return {name, false, true};
  if (!render) return {};
  auto enc = encode(draw(w, h, spec, f.Value));
  if (!enc) return {};
  auto name = store(key, enc->first, enc->second);
  if (!name) return {};
  return {*name, false, true};
}

// Frames that fail to draw are skipped, so names match eagerValues positions only when every frame
// succeeds.
std::vector<std::string> PictureCache::Prerender(int64_t w, int64_t h, const gfx::Spec& spec) {
  std::vector<std::string> out;
  for (const auto& v : eagerValues(spec)) {
    Frame f = GraphicFrame(w, h, spec, v, true);
    if (f.found) out.push_back(std::move(f.name));
  }
  return out;
}

namespace {

// Everything a drawing reads of a value, exactly.
std::string valueKey(const gfx::Value& v) {
  std::string k = v.HasNum ? fmt::format("{}", v.Num) : std::string("-");
  k += '|';
  k += std::to_string(v.Str.size()) + ':' + v.Str;
  for (const auto* h : {&v.History, &v.History2}) {
    k += '|';
    for (double x : *h) k += fmt::format("{},", x);
  }
  return k;
}

}  // namespace

// The key uses the whole frame value rather than the frame key, so each live value gets its own
// picture. nameFor names the file without storing it, so the index is untouched. A remembered
// entry whose file has gone is drawn again.
base::Result<std::string> PictureCache::Snapshot(int64_t w, int64_t h, const gfx::Spec& spec,
                                                 const gfx::Value& v) {
  const PictureFrame f = frameFor(spec, v);
  const std::string key = specKey(w, h, spec) + "|" + valueKey(f.Value) + "|" + Format();
  {
    std::lock_guard lk(mu_);
    if (auto it = snaps_.find(key); it != snaps_.end() && !Path(it->second).empty()) {
      return it->second;
    }
  }
  auto enc = encode(draw(w, h, spec, f.Value));
  if (!enc) return base::Fail(enc.error());
  auto name = nameFor(enc->first, enc->second);
  if (!name) return name;
  std::lock_guard lk(mu_);
  // A key drawn again after its file vanished keeps its first place in snapOrder_. Eviction
  // therefore follows first insertion, dropping the oldest beyond kSnapshotsKept.
  if (snaps_.insert_or_assign(key, *name).second) snapOrder_.push_back(key);
  while (snapOrder_.size() > kSnapshotsKept) {
    snaps_.erase(snapOrder_.front());
    snapOrder_.pop_front();
  }
  return name;
}

base::Result<std::string> PictureCache::RenderLive(std::string_view name, int64_t w, int64_t h,
                                                   const gfx::Spec& spec, const gfx::Value& v) {
  // The name is checked before any drawing, so a bad name costs no work.
  if (!IsDriveName(name)) return base::Fail("bad picture name " + base::Quote(name));
  auto png = RenderPreview(w, h, spec, v);
  if (!png) return png;
  putLive(std::string(name), *png);
  return png;
}

base::Result<std::string> RenderPreview(int64_t w, int64_t h, const gfx::Spec& spec,
                                        const gfx::Value& v) {
  const PictureFrame f = frameFor(spec, v);
  // A preview is always a 48-colour PNG, whatever format the cache is set to.
  return gfx::EncodePNGColors(draw(w, h, spec, f.Value), 48);
}

}  // namespace vantorel::display
