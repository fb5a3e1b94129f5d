#include "gfx/quantize.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <string>

#include "gfx/png.h"

namespace vantorel::gfx {

namespace {

constexpr uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

using ColourCount = std::pair<uint32_t, int64_t>;

// Colour search over a palette of at most 256 entries. With the query's own weighted square
// dropped, the distance 2·dR² + 4·dG² + 3·dB² orders entries as
//   e = (2·Rp² + 4·Gp² + 3·Bp²) − (4·Rp·R + 8·Gp·G + 6·Bp·B),
// and every term is an integer below 2^24, so float arithmetic is exact and the loop vectorises.
// Folding the index into the low byte of the key makes the minimum key the first entry at the
// smallest distance, as a linear scan finds it.
class Matcher {
 public:
  explicit Matcher(const std::vector<uint32_t>& palette)
      : size_(std::min<size_t>(palette.size(), 256)) {
    for (size_t i = 0; i < kSlots; ++i) {
      if (i < size_) {
        const float r = float(channel(palette[i], 0)), g = float(channel(palette[i], 1)),
                    b = float(channel(palette[i], 2));
        k_[i] = 2 * r * r + 4 * g * g + 3 * b * b;
        r_[i] = 4 * r;
        g_[i] = 8 * g;
        b_[i] = 6 * b;
      } else {
        k_[i] = kNever;  // padding entries lose to every real one
        r_[i] = g_[i] = b_[i] = 0;
      }
    }
    slots_ = (size_ + kLanes - 1) / kLanes * kLanes;
  }

  uint8_t operator()(uint32_t c) const {
    if (size_ == 0) return 0;
    const float r = float(channel(c, 0)), g = float(channel(c, 1)), b = float(channel(c, 2));
    int32_t best = INT32_MAX;
    for (size_t i = 0; i < slots_; ++i) {
      const float e = k_[i] - (r_[i] * r + g_[i] * g + b_[i] * b);
      const int32_t key = int32_t(uint32_t(int32_t(e)) << 8 | uint32_t(i));
      best = key < best ? key : best;
    }
    return uint8_t(best & 0xFF);
  }

 private:
  static constexpr size_t kSlots = 256;
  static constexpr size_t kLanes = 8;
  // Above every real key (at most 585,225) and still clear of overflow once shifted by 8.
  static constexpr float kNever = float(1 << 22);
  size_t size_;
  size_t slots_ = 0;
  alignas(32) std::array<float, kSlots> k_;
  alignas(32) std::array<float, kSlots> r_;
  alignas(32) std::array<float, kSlots> g_;
  alignas(32) std::array<float, kSlots> b_;
};

// Exact colour → index memo in front of a Matcher, for pictures that repeat colours. A colour is
// only ever mapped to the one index the search gives it, so the memo never changes a result.
class CachedMatcher {
 public:
  explicit CachedMatcher(const std::vector<uint32_t>& palette) : match_(palette) {
    tags_.fill(kEmpty);
  }

  uint8_t operator()(uint32_t c) {
    const size_t slot = (c * 0x9E3779B1u) >> (32 - kBits);
    if (tags_[slot] != c) {
      tags_[slot] = c;
      idx_[slot] = match_(c);
    }
    return idx_[slot];
  }

 private:
  static constexpr int kBits = 13;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no packed colour has the top byte set
  Matcher match_;
  std::array<uint32_t, size_t(1) << kBits> tags_;
  std::array<uint8_t, size_t(1) << kBits> idx_{};
};

// Open-addressing table of 24-bit colours, numbering them in order of first appearance, with
// their counts. Reused between pictures on the same thread.
class ColourTable {
 public:
  void clear() {
    if (colours_.size() * 8 > slots_.size()) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
    } else {
      // Newest first, so every probe chain is still whole when its colour is looked up.
      for (auto it = colours_.rbegin(); it != colours_.rend(); ++it) slots_[find(*it)] = Slot{};
    }
    colours_.clear();
    counts_.clear();
  }

  // Adds n pixels of colour c; returns the colour's number.
  uint32_t add(uint32_t c, int64_t n) {
    if ((colours_.size() + 1) * 2 > slots_.size()) grow();
    Slot& s = slots_[find(c)];
    if (s.key == kEmpty) {
      s.key = c;
      s.id = uint32_t(colours_.size());
      colours_.push_back(c);
      counts_.push_back(0);
    }
    counts_[s.id] += n;
    return s.id;
  }

  const std::vector<uint32_t>& colours() const { return colours_; }
  size_t slots() const { return slots_.size(); }
  const std::vector<int64_t>& counts() const { return counts_; }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no packed colour has the top byte set
  struct Slot {
    uint32_t key = kEmpty;
    uint32_t id = 0;
  };

  size_t find(uint32_t c) const {
    const size_t mask = slots_.size() - 1;
    size_t s = size_t((c * 0x9E3779B1u) >> shift_);  // the product's top bits mix best
    while (slots_[s].key != c && slots_[s].key != kEmpty) s = (s + 1) & mask;
    return s;
  }

  void grow() {
    const size_t n = std::max<size_t>(slots_.size() * 2, 4096);
    slots_.assign(n, Slot{});
    shift_ = 32 - std::countr_zero(n);
    for (uint32_t id = 0; id < colours_.size(); ++id) {
      Slot& s = slots_[find(colours_[id])];
      s.key = colours_[id];
      s.id = id;
    }
  }

  std::vector<Slot> slots_;
  int shift_ = 32;
  std::vector<uint32_t> colours_;
  std::vector<int64_t> counts_;
};

// Sorts colours with their counts ascending by packed value: three stable byte passes.
void sortByColour(std::vector<ColourCount>& v, std::vector<ColourCount>& tmp) {
  if (v.size() < 256) {
    std::sort(v.begin(), v.end());
    return;
  }
  tmp.resize(v.size());
  for (int shift = 0; shift < 24; shift += 8) {
    std::array<size_t, 257> start{};
    for (const auto& e : v) ++start[((e.first >> shift) & 0xFF) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    for (const auto& e : v) tmp[start[(e.first >> shift) & 0xFF]++] = e;
    v.swap(tmp);
  }
}

// One median-cut box: its colours with their counts, ascending by packed value; their summed
// count; and the spread of each channel.
struct cbox {
  std::vector<ColourCount> cols;
  int64_t n = 0;
  std::array<uint32_t, 3> range{};

  void measure() {
    for (int k = 0; k < 3; ++k) {
      uint32_t lo = 255, hi = 0;
      for (const auto& [c, cnt] : cols) {
        lo = std::min(lo, channel(c, k));
        hi = std::max(hi, channel(c, k));
      }
      range[size_t(k)] = cols.empty() ? 0 : hi - lo;
    }
  }
};

// Splits b along channel k as sorting its colours by (that channel, packed value) and cutting at
// the weighted median would, without sorting: the boxes keep their colours in packed order.
cbox splitBox(cbox& b, int k) {
  std::array<int64_t, 256> weight{};
  std::array<size_t, 256> number{};
  for (const auto& [c, cnt] : b.cols) {
    weight[channel(c, k)] += cnt;
    ++number[channel(c, k)];
  }
  const int64_t half = b.n / 2;
  // Position (in channel order) of the first colour at which the running sum reaches half.
  size_t at = b.cols.size();
  int64_t run = 0;
  size_t before = 0;
  for (uint32_t v = 0; v < 256 && at == b.cols.size(); ++v) {
    if (number[v] == 0) continue;
    if (run + weight[v] < half) {
      run += weight[v];
      before += number[v];
      continue;
    }
    for (const auto& [c, cnt] : b.cols) {
      if (channel(c, k) != v) continue;
      run += cnt;
      if (run >= half) {
        at = before;
        break;
      }
      ++before;
    }
  }
  size_t split = 1;
  if (at < b.cols.size()) split = std::max<size_t>(std::min(at + 1, b.cols.size() - 1), 1);

  // The first `split` colours in channel order: all below value cut, and the first `take` of the
  // colours at cut in packed order.
  uint32_t cut = 0;
  size_t below = 0;
  while (below + number[cut] < split) below += number[cut++];
  size_t take = split - below;

  cbox rest;
  rest.cols.reserve(b.cols.size() - split);
  size_t kept = 0;
  int64_t keptWeight = 0;
  for (const auto& e : b.cols) {
    const uint32_t v = channel(e.first, k);
    const bool keep = v < cut || (v == cut && take > 0 && take--);
    if (keep) {
      b.cols[kept++] = e;
      keptWeight += e.second;
    } else {
      rest.cols.push_back(e);
    }
  }
  b.cols.resize(kept);
  rest.n = b.n - keptWeight;
  b.n = keptWeight;
  b.measure();
  rest.measure();
  return rest;
}

// The median cut over colours already ascending by packed value.
std::vector<uint32_t> medianCutSorted(std::vector<ColourCount> sorted, int n) {
  cbox all;
  all.cols = std::move(sorted);
  for (const auto& [c, cnt] : all.cols) all.n += cnt;
  all.measure();
  std::vector<cbox> boxes;
  boxes.reserve(size_t(std::max(n, 1)));
  boxes.push_back(std::move(all));

  while (int(boxes.size()) < n) {
    int64_t best = 0;
    int bi = -1, bk = -1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].cols.size() < 2) continue;
      for (int k = 0; k < 3; ++k) {
        int64_t score = (boxes[i].n / 64 + 1) * int64_t(boxes[i].range[size_t(k)]);
        if (score > best) {
          best = score;
          bi = int(i);
          bk = k;
        }
      }
    }
    if (bi < 0) break;
    cbox rest = splitBox(boxes[size_t(bi)], bk);
    boxes.push_back(std::move(rest));
  }

  std::vector<uint32_t> pal;
  pal.reserve(boxes.size());
  for (const auto& b : boxes) {
    if (b.n == 0) continue;
    int64_t sum[3] = {0, 0, 0};
    for (const auto& [c, cnt] : b.cols) {
      for (int k = 0; k < 3; ++k) sum[k] += int64_t(channel(c, k)) * cnt;
    }
    pal.push_back(pack(uint32_t(sum[0] / b.n), uint32_t(sum[1] / b.n), uint32_t(sum[2] / b.n)));
  }
  return pal;
}

bool validImage(const Image& img) {
  return img.w > 0 && img.h > 0 && img.pix.size() >= size_t(img.w) * size_t(img.h) * 4;
}

// Per-thread working memory of the encoder and the quantiser, kept between pictures.
struct Scratch {
  ColourTable table;
  std::vector<uint32_t> ids;   // colour number of every pixel
  std::vector<uint8_t> index;  // palette index by colour number
  std::vector<ColourCount> colours, tmp;
  std::string raw;
  // Quantize: counts by 6-bit colour, and the colours in order of first appearance.
  std::vector<uint32_t> reduced;
  std::vector<uint32_t> seen;

  // What one huge picture needed is given back rather than kept for the thread's life.
  void trim() {
    constexpr size_t kKeep = size_t(1) << 20;  // entries; the pad's pictures stay far below
    if (ids.capacity() > kKeep) ids = {};
    if (raw.capacity() > kKeep) raw = {};
    if (colours.capacity() > kKeep) colours = {};
    if (tmp.capacity() > kKeep) tmp = {};
    if (index.capacity() > kKeep) index = {};
    if (seen.capacity() > kKeep) seen = {};
    if (table.slots() > 2 * kKeep) table = ColourTable();
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The 6-bit colour's slot in the reduced count table; ascending slots are ascending colours.
constexpr uint32_t reducedSlot(uint32_t c) {
  return ((c >> 18) & 0x3F) << 12 | ((c >> 10) & 0x3F) << 6 | ((c >> 2) & 0x3F);
}
constexpr uint32_t reducedColour(uint32_t slot) {
  return ((slot >> 12) & 0x3F) << 18 | ((slot >> 6) & 0x3F) << 10 | (slot & 0x3F) << 2;
}

}  // namespace

std::vector<uint32_t> weightedMedianCut(const Histogram& hist, int n) {
  std::vector<ColourCount> cols(hist.begin(), hist.end());
  std::sort(cols.begin(), cols.end());
  return medianCutSorted(std::move(cols), n);
}

uint8_t nearest(const std::vector<uint32_t>& palette, uint32_t c) { return Matcher(palette)(c); }

Image Quantize(const Image& img, int n, bool dither) {
  if (!validImage(img)) return Image();
  n = std::min(n, 256);  // palette indices are bytes
  const int w = img.w, h = img.h;
  const size_t count = size_t(w) * size_t(h);
  Scratch& sc = scratch();
  sc.reduced.resize(size_t(1) << 18);  // zero when new; cleared again below after use
  sc.seen.clear();
  for (size_t p = 0; p < count; ++p) {
    const uint8_t* s = img.pix.data() + p * 4;
    const uint32_t slot = reducedSlot(pack(s[0], s[1], s[2]));
    if (sc.reduced[slot]++ == 0) sc.seen.push_back(slot);
  }
  std::vector<uint32_t> pal;
  if (n < int(sc.seen.size())) {
    auto& cols = sc.colours;
    cols.clear();
    cols.reserve(sc.seen.size());
    if (sc.seen.size() > 4096) {
      for (uint32_t slot = 0; slot < sc.reduced.size(); ++slot) {
        if (sc.reduced[slot]) cols.emplace_back(reducedColour(slot), sc.reduced[slot]);
      }
    } else {
      for (uint32_t slot : sc.seen) cols.emplace_back(reducedColour(slot), sc.reduced[slot]);
      std::sort(cols.begin(), cols.end());
    }
    pal = medianCutSorted(std::vector<ColourCount>(cols.begin(), cols.end()), n);
  } else {
    // Every colour, in the order a hash map filled in order of first appearance yields them:
    // that order decides ties between equally near colours, so it stays as it always was.
    Histogram hist;
    for (uint32_t slot : sc.seen) hist.emplace(reducedColour(slot), sc.reduced[slot]);
    for (const auto& [c, cnt] : hist) pal.push_back(c);
  }
  for (uint32_t slot : sc.seen) sc.reduced[slot] = 0;
  sc.trim();

  Image out(w, h);
  auto match = std::make_unique<CachedMatcher>(pal);
  if (!dither) {
    uint32_t last = 0xFFFFFFFF, colour = 0;
    for (size_t p = 0; p < count; ++p) {
      const uint8_t* s = img.pix.data() + p * 4;
      const uint32_t c = pack(s[0], s[1], s[2]);
      if (c != last) {
        last = c;
        colour = pal.empty() ? 0 : pal[(*match)(c)];
      }
      uint8_t* d = out.pix.data() + p * 4;
      d[0] = uint8_t(colour >> 16);
      d[1] = uint8_t(colour >> 8);
      d[2] = uint8_t(colour);
      d[3] = 255;
    }
    return out;
  }

  const size_t rowLen = size_t(w + 2) * 3;
  std::vector<int> cur(rowLen, 0), next(rowLen, 0);
  for (int y = 0; y < h; ++y) {
    const bool rtl = y % 2 == 1;
    for (int step = 0; step < w; ++step) {
      const int x = rtl ? w - 1 - step : step;
      const uint8_t* s = img.At(x, y);
      int v[3];
      for (int k = 0; k < 3; ++k) {
        v[k] = clamp255(int(s[k]) + cur[size_t(x + 1) * 3 + size_t(k)] / 16);
      }
      const uint32_t p =
          pal.empty() ? 0 : pal[(*match)(pack(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2])))];
      uint8_t* d = out.At(x, y);
      for (int k = 0; k < 3; ++k) d[k] = uint8_t(channel(p, k));
      d[3] = 255;
      const int ahead = rtl ? x - 1 : x + 1, behind = rtl ? x + 1 : x - 1;
      for (int k = 0; k < 3; ++k) {
        const int diff = v[k] - int(channel(p, k));
        cur[size_t(ahead + 1) * 3 + size_t(k)] += 7 * diff;
        next[size_t(behind + 1) * 3 + size_t(k)] += 3 * diff;
        next[size_t(x + 1) * 3 + size_t(k)] += 5 * diff;
        next[size_t(ahead + 1) * 3 + size_t(k)] += diff;
      }
    }
    std::fill(cur.begin(), cur.end(), 0);
    std::swap(cur, next);
  }
  return out;
}

base::Result<std::string> EncodePNGColors(const Image& img, int n) {
  if (img.w <= 0 || img.h <= 0) {
    return base::Fail("png: invalid image size " + std::to_string(img.w) + "x" +
                      std::to_string(img.h));
  }
  if (!validImage(img)) return base::Fail("png: pixel data shorter than the image size");
  n = std::clamp(n, 2, 256);
  const int w = img.w, h = img.h;
  auto colourAt = [&](size_t p) {
    const uint8_t* s = img.pix.data() + p * 4;
    return pack(s[0], s[1], s[2]);
  };
  const size_t count = size_t(w) * size_t(h);
  Scratch& sc = scratch();
  ColourTable& table = sc.table;
  table.clear();
  sc.ids.resize(count);
  // Pictures drawn on the canvas are mostly runs of one colour.
  for (size_t p = 0; p < count;) {
    const uint32_t c = colourAt(p);
    size_t q = p + 1;
    while (q < count && colourAt(q) == c) ++q;
    const uint32_t id = table.add(c, int64_t(q - p));
    std::fill(sc.ids.begin() + std::ptrdiff_t(p), sc.ids.begin() + std::ptrdiff_t(q), id);
    p = q;
  }
  auto& cols = sc.colours;
  cols.clear();
  cols.reserve(table.colours().size());
  for (size_t id = 0; id < table.colours().size(); ++id) {
    cols.emplace_back(table.colours()[id], table.counts()[id]);
  }
  sortByColour(cols, sc.tmp);
  std::vector<uint32_t> pal;
  if (n < int(cols.size())) {
    pal = medianCutSorted(std::vector<ColourCount>(cols.begin(), cols.end()), n);
  } else {
    for (const auto& [c, cnt] : cols) pal.push_back(c);
  }
  // Every distinct colour is matched once.
  sc.index.resize(table.colours().size());
  const Matcher match(pal);
  for (size_t id = 0; id < table.colours().size(); ++id) {
    sc.index[id] = match(table.colours()[id]);
  }

  const int depth = pal.size() <= 2 ? 1 : pal.size() <= 4 ? 2 : pal.size() <= 16 ? 4 : 8;
  const size_t stride = (size_t(w) * size_t(depth) + 7) / 8;
  std::string& raw = sc.raw;
  raw.assign((stride + 1) * size_t(h), '\0');
  for (int y = 0; y < h; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(raw.data()) + size_t(y) * (stride + 1);
    row[0] = 0;  // filter: none, as palette images are usually written
    const uint32_t* id = sc.ids.data() + size_t(y) * size_t(w);
    if (depth == 8) {
      for (int x = 0; x < w; ++x) row[1 + x] = sc.index[id[x]];
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const size_t bit = size_t(x) * size_t(depth);
      row[1 + bit / 8] |= uint8_t(sc.index[id[x]] << (8 - depth - int(bit % 8)));
    }
  }

  std::string plte;
  for (uint32_t c : pal) {
    for (int k = 0; k < 3; ++k) plte.push_back(char(channel(c, k)));
  }
  auto png = PackPNG({.w = w, .h = h, .depth = depth, .colourType = 3}, plte, raw, PNGLevel::Best);
  sc.trim();
  return png;
}

base::Result<std::string> EncodePNG(const Image& img) { return EncodePNGColors(img, pngColors); }

}  // namespace vantorel::gfx
