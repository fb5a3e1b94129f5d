#include "gfx/lvgl_image.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace vantorel::gfx {
namespace {

constexpr uint32_t kIndexed8 = 0x0A;
constexpr int kMaxSide = 2047;  // 11 bits each in the header word

inline int channel(Rgba c, int ch) { return int((c >> (8 * ch)) & 0xFF); }

inline Rgba pack(const uint8_t* p) {
  return Rgba(p[0]) | Rgba(p[1]) << 8 | Rgba(p[2]) << 16 | Rgba(p[3]) << 24;
}

struct Box {
  std::vector<Rgba> px;

  // The first channel (R, G, B, A) with the widest spread, and that spread.
  std::pair<int, int> channelRange() const {
    int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
    for (Rgba c : px) {
      for (int ch = 0; ch < 4; ++ch) {
        const int v = channel(c, ch);
        lo[ch] = std::min(lo[ch], v);
        hi[ch] = std::max(hi[ch], v);
      }
    }
    int best = 0, range = -1;
    for (int ch = 0; ch < 4; ++ch) {
      if (hi[ch] - lo[ch] > range) best = ch, range = hi[ch] - lo[ch];
    }
    return {best, std::max(range, 0)};
  }
};

void putLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<Rgba> medianCut(const std::vector<Rgba>& pixels, int n) {
  if (pixels.empty()) return {Rgba(0xFF000000)};
  std::vector<Box> boxes;
  boxes.push_back(Box{pixels});
  // Ranges only change for the two halves of a split, so they are kept per box.
  std::vector<std::pair<int, int>> ranges{boxes[0].channelRange()};
  while (int(boxes.size()) < n) {
    int pick = -1, pick_range = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].px.size() < 2) continue;
      if (ranges[i].second > pick_range) pick = int(i), pick_range = ranges[i].second;
    }
    if (pick < 0) break;
    const int ch = ranges[size_t(pick)].first;
    auto& px = boxes[size_t(pick)].px;
    std::stable_sort(px.begin(), px.end(),
                     [ch](Rgba a, Rgba b) { return channel(a, ch) < channel(b, ch); });
    const size_t half = px.size() / 2;
    Box rest{std::vector<Rgba>(px.begin() + std::ptrdiff_t(half), px.end())};
    px.resize(half);
    ranges[size_t(pick)] = boxes[size_t(pick)].channelRange();
    ranges.push_back(rest.channelRange());
    boxes.push_back(std::move(rest));
  }
  std::vector<Rgba> pal;
  pal.reserve(boxes.size());
  for (const Box& b : boxes) {
    uint64_t sum[4] = {0, 0, 0, 0};
    for (Rgba c : b.px) {
      for (int ch = 0; ch < 4; ++ch) sum[ch] += uint64_t(channel(c, ch));
    }
    Rgba out = 0;
    for (int ch = 0; ch < 4; ++ch) out |= Rgba(sum[ch] / b.px.size()) << (8 * ch);
    pal.push_back(out);
  }
  return pal;
}

std::vector<uint8_t> mapToPalette(const std::vector<Rgba>& pixels,
                                  const std::vector<Rgba>& palette) {
  std::vector<uint8_t> out(pixels.size(), 0);
  std::unordered_map<Rgba, uint8_t> cache;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgba c = pixels[i];
    if (auto it = cache.find(c); it != cache.end()) {
      out[i] = it->second;
      continue;
    }
    int64_t best = int64_t(1) << 62;
    size_t best_i = 0;
    for (size_t k = 0; k < palette.size(); ++k) {
      int64_t d = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const int64_t diff = channel(c, ch) - channel(palette[k], ch);
        d += diff * diff;
      }
      if (d < best) {
        best = d;
        best_i = k;
        if (d == 0) break;
      }
    }
    out[i] = uint8_t(best_i);
    cache.emplace(c, uint8_t(best_i));
  }
  return out;
}

Image Resize(const Image& pic, CropRect src, int w, int h) {
  Image out(std::max(w, 0), std::max(h, 0));
  if (src.w <= 0 || src.h <= 0 || w <= 0 || h <= 0) return out;
  // 64-bit throughout: the block of an extreme shrink can hold billions of pixels.
  auto span = [](int64_t origin, int64_t len, int64_t i, int64_t n) {
    int64_t a = origin + i * len / n;
    int64_t b = origin + (i + 1) * len / n;
    if (b <= a) b = a + 1;
    return std::pair<int64_t, int64_t>{a, b};
  };
  for (int y = 0; y < h; ++y) {
    const auto [y0, y1] = span(src.y, src.h, y, h);
    for (int x = 0; x < w; ++x) {
      const auto [x0, x1] = span(src.x, src.w, x, w);
      uint64_t r = 0, g = 0, b = 0, a = 0;
      const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      // Pixels outside the picture count as transparent: they add to the count only.
      const int64_t cy0 = std::max<int64_t>(y0, 0), cy1 = std::min<int64_t>(y1, pic.h);
      const int64_t cx0 = std::max<int64_t>(x0, 0), cx1 = std::min<int64_t>(x1, pic.w);
      for (int64_t sy = cy0; sy < cy1; ++sy) {
        for (int64_t sx = cx0; sx < cx1; ++sx) {
          const uint8_t* p = pic.At(int(sx), int(sy));
          r += uint64_t(p[0]) * p[3];
          g += uint64_t(p[1]) * p[3];
          b += uint64_t(p[2]) * p[3];
          a += p[3];
        }
      }
      uint8_t* o = out.At(x, y);
      if (a > 0) {
        o[0] = uint8_t(r / a);
        o[1] = uint8_t(g / a);
        o[2] = uint8_t(b / a);
      }
      o[3] = uint8_t(a / count);
    }
  }
  return out;
}

Image SquareCrop(const Image& pic, int size) {
  const int side = std::min(std::max(pic.w, 0), std::max(pic.h, 0));
  return Resize(pic, CropRect{(pic.w - side) / 2, (pic.h - side) / 2, side, side}, size, size);
}

base::Result<std::string> LvglIndexed8(const Image& pic) {
  if (pic.w < 1 || pic.w > kMaxSide || pic.h < 1 || pic.h > kMaxSide ||
      pic.pix.size() != size_t(pic.w) * size_t(pic.h) * 4) {
    return base::Fail("image has invalid dimensions", base::ErrorKind::Invalid);
  }
  std::vector<Rgba> px(size_t(pic.w) * size_t(pic.h));
  for (size_t i = 0; i < px.size(); ++i) px[i] = pack(&pic.pix[i * 4]);
  const std::vector<Rgba> pal = medianCut(px, 256);
  const std::vector<uint8_t> idx = mapToPalette(px, pal);

  std::string out;
  out.reserve(kLvglHeaderSize + idx.size());
  putLE32(out, kIndexed8 | uint32_t(pic.w) << 10 | uint32_t(pic.h) << 21);
  for (size_t k = 0; k < 256; ++k) {
    const Rgba c = k < pal.size() ? pal[k] : 0;
    out.push_back(char(channel(c, 2)));
    out.push_back(char(channel(c, 1)));
    out.push_back(char(channel(c, 0)));
    out.push_back(char(channel(c, 3)));
  }
  out.append(reinterpret_cast<const char*>(idx.data()), idx.size());
  return out;
}

base::Result<std::string> CoverBin(const Image& pic) {
  return LvglIndexed8(SquareCrop(pic, kCoverSize));
}

}  // namespace vantorel::gfx
