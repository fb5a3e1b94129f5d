/*
 * Loads the embedded font once and turns it into measured and drawn text. loadOnce parses the
 * carried metrics JSON and decodes the grey atlas, and aborts with a log line if either is missing
 * or damaged. weightOf and lookup resolve a weight name and a character with fallbacks. scaledMask
 * area-averages a glyph box from the atlas down to a size rounded to a quarter pixel and keeps the
 * result in a sharded least-recently-used cache, one lock per shard. Measure and Canvas::Text walk
 * glyphs through the same eachGlyph, so the measured width and the drawn advances follow the same
 * kerning and fallback rules.
 */
#include "gfx/font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "gfx/canvas.h"
#include "gfx/image_decode.h"

namespace vantorel::gfx {

namespace fontdata {
std::optional<std::string_view> EmbeddedFile(std::string_view name);
}  // namespace fontdata

namespace {

namespace json = base::json;

// Damaged carried data is treated as fatal: the message is logged, then the process aborts rather
// than drawing with a partial font.
[[noreturn]] void stop(const std::string& msg) {
  base::Log(msg);
  std::abort();
}

// One UTF-8 key of the metrics as exactly n characters.
bool decodeKey(std::string_view key, size_t n, char32_t* out) {
  // Succeeds only when exactly n valid runes consume the whole key. A key with fewer or more
  // characters, or an undecodable byte, is rejected.
  size_t i = 0;
  for (size_t k = 0; k < n; ++k) {
    if (i >= key.size()) return false;
    base::Rune r = base::DecodeRune(key, i);
    if (!r.valid) return false;
    out[k] = r.cp;
    i += r.len;
  }
  return i == key.size();
}

base::Status parseWeight(const json::Value& v, const std::string& path, weightMeta& out) {
  json::Fields f(v, path);
  // Fields records the first failure and later Gets carry on, so one ok() check after the chain
  // covers every field.
  f.Get("ascent", out.ascent).Get("descent", out.descent);
  if (!f.ok()) return f.Status();
  const json::Value* glyphs = f.Raw("glyphs");
  if (glyphs == nullptr || !glyphs->IsObject()) {
    return base::Fail(json::JoinPath(path, "glyphs") + ": expected an object");
  }
  for (const auto& m : glyphs->AsObject()) {
    std::string gp = json::JoinPath(json::JoinPath(path, "glyphs"), m.key);
    char32_t c;
    if (!decodeKey(m.key, 1, &c)) return base::Fail(gp + ": key is not one character");
    glyph g;
    json::Fields gf(m.value, gp);
    gf.Get("adv", g.adv).Get("x", g.x).Get("y", g.y).Get("w", g.w).Get("h", g.h);
    gf.Get("bx", g.bx).Get("by", g.by);
    if (!gf.ok()) return gf.Status();
    // Only the sign is checked here; whether each box fits inside the atlas is checked in
    // loadOnce, once the atlas size is known.
    if (g.x < 0 || g.y < 0 || g.w < 0 || g.h < 0) return base::Fail(gp + ": negative box");
    out.glyphs[c] = g;
  }
  // Kerning is optional: without the object, the weight simply has no pairs.
  if (const json::Value* kern = f.Raw("kern"); kern != nullptr) {
    if (!kern->IsObject()) return base::Fail(json::JoinPath(path, "kern") + ": expected an object");
    for (const auto& m : kern->AsObject()) {
      char32_t pair[2];
      std::string kp = json::JoinPath(json::JoinPath(path, "kern"), m.key);
      if (!decodeKey(m.key, 2, pair)) return base::Fail(kp + ": key is not two characters");
      if (!m.value.IsNumber()) return base::Fail(json::TypeError(kp, m.value, "a number"));
      out.kern[kernKey(pair[0], pair[1])] = m.value.AsDouble();
    }
  }
  return base::Ok();
}

base::Status parseMetrics(std::string_view text, fontMeta& out) {
  auto doc = json::Parse(text);
  if (!doc) return base::Fail(doc.error());
  json::Fields root(*doc);
  root.Get("base", out.base);
  if (!root.ok()) return root.Status();
  // Written as !(base > 0) so NaN fails as well; base divides every scale computed later.
  if (!(out.base > 0)) return base::Fail("base: must be positive");
  const json::Value* weights = root.Raw("weights");
  if (weights == nullptr || !weights->IsObject()) {
    return base::Fail("weights: expected an object");
  }
  for (const auto& m : weights->AsObject()) {
    weightMeta w;
    if (auto st = parseWeight(m.value, json::JoinPath("weights", m.key), w); !st) return st;
    out.weights[m.key] = std::move(w);
  }
  return base::Ok();
}

const fontData& loadOnce() {
  // A function-local static: built exactly once, other first callers wait for it.
  static const fontData kFont = [] {
    fontData d;
    auto metrics = fontdata::EmbeddedFile("metrics.json");
    if (!metrics) stop("gfx: bad font metrics: not carried in the program");
    if (auto st = parseMetrics(*metrics, d.meta); !st) {
      stop("gfx: bad font metrics: " + st.error().What());
    }
    auto atlasPNG = fontdata::EmbeddedFile("atlas.png");
    if (!atlasPNG) stop("gfx: bad font atlas: not carried in the program");
    auto atlas = DecodeGray(*atlasPNG);
    if (!atlas) stop("gfx: bad font atlas: " + atlas.error().What());
    d.atlas = std::move(*atlas);
    // scaledMask reads glyph boxes straight from the atlas.
    for (const auto& [name, w] : d.meta.weights) {
      for (const auto& [c, g] : w.glyphs) {
        // The sums are taken in 64 bits so a huge x plus w cannot overflow int and slip past the
        // bound.
        if (int64_t(g.x) + g.w > d.atlas.w || int64_t(g.y) + g.h > d.atlas.h) {
          stop("gfx: bad font atlas: glyph box of weight " + name + " lies outside the atlas");
        }
      }
    }
    return d;
  }();
  return kFont;
}

// --- glyph-mask cache: sharded, least recently used out ---

struct maskKey {
  // The weight is cached by the name asked for, not by the weight it resolves to, so unknown names
  // get entries of their own.
  std::string weight;
  char32_t c;
  // The size times four, rounded: 20.01 and 20.1 both give 80 and share a mask.
  int32_t quarter;
  bool operator==(const maskKey&) const = default;
};

struct maskKeyHash {
  size_t operator()(const maskKey& k) const {
    size_t h = std::hash<std::string>{}(k.weight);
    // The character goes into the high 32 bits and the quarter into the low 32 bits, then that
    // hash is mixed into the weight-name hash.
    h ^= std::hash<uint64_t>{}((uint64_t(k.c) << 32) | uint32_t(k.quarter)) + 0x9e3779b97f4a7c15 +
         (h << 6) + (h >> 2);
    return h;
  }
};

// Pictures are drawn on several threads; sharding keeps them from queueing on one lock.
class maskCache {
 public:
  static constexpr size_t kShards = 16;

  std::shared_ptr<const mask> Find(const maskKey& k, size_t hash) {
    shard& s = shards_[hash % kShards];
    std::lock_guard lock(s.mu);
    auto it = s.index.find(k);
    if (it == s.index.end()) return nullptr;
    // Moves the hit to the front of the list; splice relinks the node without invalidating the
    // iterator stored in the index, and eviction takes from the back.
    s.lru.splice(s.lru.begin(), s.lru, it->second);
    return it->second->second;
  }

  // Keeps the first of two racing inserts and returns the mask that stays.
  std::shared_ptr<const mask> Insert(maskKey k, size_t hash, std::shared_ptr<const mask> m) {
    shard& s = shards_[hash % kShards];
    std::lock_guard lock(s.mu);
    // If another thread inserted this key between its Find and this Insert, the earlier mask is
    // kept and returned, and the caller's copy is dropped, so all callers share one mask.
    if (auto it = s.index.find(k); it != s.index.end()) {
      s.lru.splice(s.lru.begin(), s.lru, it->second);
      return it->second->second;
    }
    // Floats count coverage values, four bytes each, which is how the global bound reaches 64 MiB.
    s.floats += m->a.size();
    s.lru.emplace_front(k, m);
    s.index.emplace(std::move(k), s.lru.begin());
    // Each shard holds at most 4096/16 = 256 entries and (16 << 20)/16 = 1,048,576 floats. The
    // size > 1 guard never evicts the entry just inserted, so even an oversized mask stays cached
    // on its own.
    while (s.lru.size() > 1 &&
           (s.lru.size() > kMaskCacheEntries / kShards || s.floats > kMaskCacheFloats / kShards)) {
      auto& last = s.lru.back();
      s.floats -= last.second->a.size();
      s.index.erase(last.first);
      s.lru.pop_back();
    }
    return m;
  }

  // Shards are locked one at a time, so under concurrent inserts the total is not a single
  // snapshot.
  size_t Size() {
    size_t n = 0;
    for (auto& s : shards_) {
      std::lock_guard lock(s.mu);
      n += s.lru.size();
    }
    return n;
  }

 private:
  using entry = std::pair<maskKey, std::shared_ptr<const mask>>;
  struct shard {
    std::mutex mu;
    std::list<entry> lru;
    std::unordered_map<maskKey, std::list<entry>::iterator, maskKeyHash> index;
    size_t floats = 0;
  };
  std::array<shard, kShards> shards_;
};

maskCache& cache() {
  static maskCache c;
  return c;
}

const std::shared_ptr<const mask>& emptyMask() {
  // One shared mask with w = h = 0 and no coverage; drawing loops over it do nothing.
  static const std::shared_ptr<const mask> m = std::make_shared<const mask>();
  return m;
}

// For each output pixel along one axis, the atlas pixels its footprint overlaps and by how much.
struct tap {
  int first = 0;
  std::vector<double> w;
};

// Footprint i spans (i + outStart)/s − bearing with side 1/s, in glyph-box pixels.
std::vector<tap> taps(int outStart, int outLen, double s, int bearing, int glyphLen) {
  std::vector<tap> out(static_cast<size_t>(outLen));
  const double side = 1 / s;
  for (int i = 0; i < outLen; ++i) {
    double u0 = (i + outStart) / s - bearing;
    double u1 = u0 + side;
    int p0 = std::max(0, int(std::floor(u0)));
    int p1 = std::min(glyphLen, int(std::ceil(u1)));
    tap& t = out[size_t(i)];
    t.first = p0;
    for (int p = p0; p < p1; ++p) {
      t.w.push_back(std::max(0.0, std::min(u1, double(p + 1)) - std::max(u0, double(p))));
    }
  }
  return out;
}

std::shared_ptr<const mask> makeMask(const GrayImage& atlas, const glyph& g, double s) {
  auto m = std::make_shared<mask>();
  // The output box is the scaled glyph box widened outward to whole pixels, so partly covered edge
  // pixels receive partial coverage.
  const int fx0 = int(std::floor(g.bx * s)), fx1 = int(std::ceil((g.bx + g.w) * s));
  const int fy0 = int(std::floor(g.by * s)), fy1 = int(std::ceil((g.by + g.h) * s));
  m->bx = fx0;
  m->by = fy0;
  m->w = fx1 - fx0;
  m->h = fy1 - fy0;
  m->a.assign(size_t(m->w) * size_t(m->h), 0.f);
  auto tx = taps(fx0, m->w, s, g.bx, g.w);
  auto ty = taps(fy0, m->h, s, g.by, g.h);
  // The box filter is separable: overlap area = overlap in x × overlap in y.
  std::vector<double> rows(size_t(g.h) * size_t(m->w), 0.0);
  for (int q = 0; q < g.h; ++q) {
    const uint8_t* src = atlas.pix.data() + size_t(g.y + q) * size_t(atlas.w) + size_t(g.x);
    double* dst = rows.data() + size_t(q) * size_t(m->w);
    for (int i = 0; i < m->w; ++i) {
      const tap& t = tx[size_t(i)];
      double sum = 0;
      for (size_t k = 0; k < t.w.size(); ++k) sum += src[t.first + int(k)] * t.w[k];
      dst[i] = sum;
    }
  }
  // Tap weights are lengths in glyph pixels and sum to 1/s per axis, so s² turns their product
  // into a fraction of one output pixel, and /255 turns grey bytes into 0..1. At s = 0.5, a fully
  // inked 2×2 block gives 4·255·0.25/255 = 1.
  const double norm = s * s / 255.0;
  for (int j = 0; j < m->h; ++j) {
    const tap& t = ty[size_t(j)];
    float* dst = m->a.data() + size_t(j) * size_t(m->w);
    for (size_t k = 0; k < t.w.size(); ++k) {
      const double* row = rows.data() + size_t(t.first + int(k)) * size_t(m->w);
      const double wk = t.w[k];
      for (int i = 0; i < m->w; ++i) dst[i] += float(row[i] * wk * norm);
    }
  }
  return m;
}

}  // namespace

const fontData& loadFont() { return loadOnce(); }

// Falls back to "bold", then to an empty weight with no glyphs, through which every character
// measures zero and draws nothing.
const weightMeta& weightOf(std::string_view weight) {
  const auto& ws = loadFont().meta.weights;
  if (auto it = ws.find(weight); it != ws.end()) return it->second;
  if (auto it = ws.find("bold"); it != ws.end()) return it->second;
  static const weightMeta kNone;
  return kNone;
}

const glyph* lookup(const weightMeta& w, char32_t c) {
  if (auto it = w.glyphs.find(c); it != w.glyphs.end()) return &it->second;
  char32_t fb = U'?';
  // The curly quotes fall back to the straight ones and anything else to '?', but callers keep the
  // real code point, so kerning still looks up the real pair.
  if (c == 0x2018 || c == 0x2019) fb = U'\'';
  if (c == 0x201C || c == 0x201D) fb = U'"';
  if (auto it = w.glyphs.find(fb); it != w.glyphs.end()) return &it->second;
  return nullptr;
}

std::shared_ptr<const mask> scaledMask(std::string_view weight, char32_t c, double size) {
  const fontData& font = loadFont();
  // Non-positive, NaN and oversized sizes return the empty mask without touching the cache.
  if (!(size > 0) || size > kMaxFontSize) return emptyMask();
  // 20.2 gives 80.8 → 81, a different mask from 20.0; 0.1 gives 0.4 → 0, which yields an empty
  // mask, and that empty mask is cached.
  const int32_t quarter = int32_t(base::SafeRound(4 * size, 0, INT32_MAX));
  maskKey key{std::string(weight), c, quarter};
  const size_t hash = maskKeyHash{}(key);
  if (auto m = cache().Find(key, hash)) return m;
  const glyph* g = lookup(weightOf(weight), c);
  // Made at the step's own size, not the caller's: every size in the step shares this mask, so
  // a picture must not depend on which of them was drawn first.
  std::shared_ptr<const mask> m = (g == nullptr || g->w == 0 || g->h == 0 || quarter == 0)
                                      ? emptyMask()
                                      : makeMask(font.atlas, *g, quarter / 4.0 / font.meta.base);
  // Returns whichever mask the cache kept, which can differ from m if another thread won the race.
  return cache().Insert(std::move(key), hash, std::move(m));
}

size_t maskCacheSize() { return cache().Size(); }

namespace {
// Walks the glyphs of a text in one weight: fn(glyph, character, kerning before it in design
// pixels). Characters without a glyph are skipped and do not break a kerning pair.
template <class F>
void eachGlyph(std::string_view text, const weightMeta& w, F&& fn) {
  // prev moves only past characters that found a glyph, and holds the real code point, so the pair
  // looked up is the characters as written, not their fallback glyphs.
  std::optional<char32_t> prev;
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text, i);
    const bool first = i == 0;
    i += r.len;
    const glyph* g = lookup(w, r.cp);
    if (g == nullptr) continue;
    double kern = 0;
    if (!first && prev) {
      if (auto it = w.kern.find(kernKey(*prev, r.cp)); it != w.kern.end()) kern = it->second;
    }
    prev = r.cp;
    fn(*g, r.cp, kern);
  }
}
}  // namespace

// Sums advances and kerns at size/base (20/112 at size 20); letter spacing is left to
// Canvas::Text.
double Measure(std::string_view text, std::string_view weight, double size) {
  const fontData& font = loadFont();
  const double s = size / font.meta.base;
  double width = 0;
  eachGlyph(text, weightOf(weight), [&](const glyph& g, char32_t, double kern) {
    width += g.adv * s;
    width += kern * s;
  });
  return width;
}

// A single proportional step, not a search: a text twice too wide at 40 comes back at 20, and the
// result never drops below 6. A zero width returns the size unchanged instead of dividing by zero.
double FitSize(std::string_view text, std::string_view weight, double maxWidth, double size) {
  if (text.empty()) return size;
  double m = Measure(text, weight, size);
  if (m <= maxWidth || m == 0) return size;
  return std::max(6.0, size * maxWidth / m);
}

double Canvas::Text(std::string_view text, int align, std::string_view weight, double x, double y,
                    double size, RGB c, double alpha, double spacing) {
  // An empty weight means "bold", and alpha 0 means fully opaque; the test draws alpha 0 and 1
  // identically.
  if (weight.empty()) weight = "bold";
  if (alpha == 0) alpha = 1;
  const fontData& font = loadFont();
  const weightMeta& w = weightOf(weight);
  const double s = size / font.meta.base;
  const double chars = double(base::RuneCount(text));
  // Spacing is added between each pair of runes counted over the raw text, so "Wave 42" with
  // spacing 3 adds 6·3 = 18. Align 0 centres on x, 1 right-aligns, and any other value leaves x as
  // the left edge.
  const double width = Measure(text, weight, size) + spacing * std::max(chars - 1, 0.0);
  if (align == 0) {
    x -= width / 2;
  } else if (align == 1) {
    x -= width;
  }
  // The width is returned even when the canvas is not valid, so a caller can measure through Text.
  if (!valid()) return width;
  // Rounding is clamped to ±2³¹, so absurd positions end up far off the canvas and are clipped by
  // the bounds checks below.
  const int64_t py = base::SafeRound(y, -(int64_t(1) << 31), int64_t(1) << 31);
  eachGlyph(text, w, [&](const glyph& g, char32_t cp, double kern) {
    x += kern * s;
    // The pen is rounded for each glyph separately while x keeps its fraction, so rounding errors
    // do not build up along the line.
    auto m = scaledMask(weight, cp, size);
    const int64_t px = base::SafeRound(x, -(int64_t(1) << 31), int64_t(1) << 31);
    for (int j = 0; j < m->h; ++j) {
      const int64_t cy = py + m->by + j;
      if (cy < 0 || cy >= H) continue;
      for (int k = 0; k < m->w; ++k) {
        const int64_t cx = px + m->bx + k;
        if (cx < 0 || cx >= W) continue;
        const double cov = m->a[size_t(j) * size_t(m->w) + size_t(k)];
        // Coverage at or below 0.002 is skipped.
        if (cov <= 0.002) continue;
        const double kk = std::min(1.0, cov) * alpha;
        if (!(kk > 0)) continue;
        // Pixels are three channels each, so the blend offset is the pixel index times 3.
        blend((size_t(cy) * size_t(W) + size_t(cx)) * 3, c, std::min(kk, 1.0));
      }
    }
    // Advance and spacing come after the glyph, so no spacing is added before the first glyph.
    x += g.adv * s + spacing;
  });
  return width;
}

}  // namespace vantorel::gfx
