#include "gfx/quantize.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace vantorel::gfx {

namespace {

constexpr uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// One median-cut box: its colours with their counts, their summed count, and the cached
// spread of each channel.
struct cbox {
  std::vector<std::pair<uint32_t, int64_t>> cols;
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

bool validImage(const Image& img) {
  return img.w > 0 && img.h > 0 && img.pix.size() >= size_t(img.w) * size_t(img.h) * 4;
}

void putBE32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void putChunk(std::string& out, const char type[4], std::string_view data) {
  putBE32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(4 + data.size()));
  putBE32(out, uint32_t(crc));
}

}  // namespace

std::vector<uint32_t> weightedMedianCut(const Histogram& hist, int n) {
  cbox all;
  all.cols.assign(hist.begin(), hist.end());
  std::sort(all.cols.begin(), all.cols.end());
  for (const auto& [c, cnt] : all.cols) all.n += cnt;
  all.measure();
  std::vector<cbox> boxes;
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
    cbox& b = boxes[size_t(bi)];
    std::sort(b.cols.begin(), b.cols.end(), [bk](const auto& x, const auto& y) {
      uint32_t cx = channel(x.first, bk), cy = channel(y.first, bk);
      return cx != cy ? cx < cy : x.first < y.first;
    });
    const int64_t half = b.n / 2;
    size_t split = 1;
    int64_t run = 0;
    for (size_t i = 0; i < b.cols.size(); ++i) {
      run += b.cols[i].second;
      if (run >= half) {
        split = std::max<size_t>(std::min(i + 1, b.cols.size() - 1), 1);
        break;
      }
    }
    cbox rest;
    rest.cols.assign(b.cols.begin() + std::ptrdiff_t(split), b.cols.end());
    b.cols.resize(split);
    int64_t kept = 0;
    for (const auto& [c, cnt] : b.cols) kept += cnt;
    rest.n = b.n - kept;
    b.n = kept;
    b.measure();
    rest.measure();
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

uint8_t nearest(const std::vector<uint32_t>& palette, uint32_t c) {
  int best = 1 << 30;
  uint8_t idx = 0;
  const int r = int(channel(c, 0)), g = int(channel(c, 1)), b = int(channel(c, 2));
  for (size_t i = 0; i < palette.size() && i < 256; ++i) {
    int dr = r - int(channel(palette[i], 0));
    int dg = g - int(channel(palette[i], 1));
    int db = b - int(channel(palette[i], 2));
    int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (d < best) {
      best = d;
      idx = uint8_t(i);
      if (d == 0) break;
    }
  }
  return idx;
}

Image Quantize(const Image& img, int n, bool dither) {
  if (!validImage(img)) return Image();
  n = std::min(n, 256);  // palette indices are bytes
  const int w = img.w, h = img.h;
  Histogram hist;
  for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
    const uint8_t* s = img.pix.data() + p * 4;
    ++hist[pack(s[0] & 0xFCu, s[1] & 0xFCu, s[2] & 0xFCu)];
  }
  std::vector<uint32_t> pal;
  if (n < int(hist.size())) {
    pal = weightedMedianCut(hist, n);
  } else {
    for (const auto& [c, cnt] : hist) pal.push_back(c);
  }

  Image out(w, h);
  const size_t rowLen = size_t(w + 2) * 3;
  std::vector<int> cur(rowLen, 0), next(rowLen, 0);
  for (int y = 0; y < h; ++y) {
    const bool rtl = dither && (y % 2 == 1);
    for (int step = 0; step < w; ++step) {
      const int x = rtl ? w - 1 - step : step;
      const uint8_t* s = img.At(x, y);
      int v[3];
      for (int k = 0; k < 3; ++k) {
        v[k] = dither ? clamp255(int(s[k]) + cur[size_t(x + 1) * 3 + size_t(k)] / 16) : s[k];
      }
      const uint32_t p =
          pal.empty() ? 0 : pal[nearest(pal, pack(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2])))];
      uint8_t* d = out.At(x, y);
      for (int k = 0; k < 3; ++k) d[k] = uint8_t(channel(p, k));
      d[3] = 255;
      if (!dither) continue;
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
  Histogram hist;
  for (size_t p = 0; p < count; ++p) ++hist[colourAt(p)];
  std::vector<uint32_t> pal;
  if (n < int(hist.size())) {
    pal = weightedMedianCut(hist, n);
  } else {
    for (const auto& [c, cnt] : hist) pal.push_back(c);
    std::sort(pal.begin(), pal.end());
  }
  // Every distinct colour is matched once.
  std::unordered_map<uint32_t, uint8_t> index;
  index.reserve(hist.size());
  for (const auto& [c, cnt] : hist) index.emplace(c, nearest(pal, c));

  const int depth = pal.size() <= 2 ? 1 : pal.size() <= 4 ? 2 : pal.size() <= 16 ? 4 : 8;
  const size_t stride = (size_t(w) * size_t(depth) + 7) / 8;
  std::string raw((stride + 1) * size_t(h), '\0');
  uint32_t lastColour = colourAt(0);
  uint8_t lastIndex = index[lastColour];
  for (int y = 0; y < h; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(raw.data()) + size_t(y) * (stride + 1);
    row[0] = 0;  // filter: none, as palette images are usually written
    for (int x = 0; x < w; ++x) {
      uint32_t c = colourAt(size_t(y) * size_t(w) + size_t(x));
      if (c != lastColour) {
        lastColour = c;
        lastIndex = index[c];
      }
      const size_t bit = size_t(x) * size_t(depth);
      row[1 + bit / 8] |= uint8_t(lastIndex << (8 - depth - int(bit % 8)));
    }
  }

  uLongf zlen = compressBound(uLong(raw.size()));
  std::string z(zlen, '\0');
  int zerr =
      compress2(reinterpret_cast<Bytef*>(z.data()), &zlen,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), Z_BEST_COMPRESSION);
  if (zerr != Z_OK) return base::Fail("png: compression failed");
  z.resize(zlen);

  std::string ihdr;
  putBE32(ihdr, uint32_t(w));
  putBE32(ihdr, uint32_t(h));
  ihdr.push_back(char(depth));
  ihdr.push_back(3);     // palette
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace
  std::string plte;
  for (uint32_t c : pal) {
    for (int k = 0; k < 3; ++k) plte.push_back(char(channel(c, k)));
  }

  std::string out("\x89PNG\r\n\x1a\n", 8);
  putChunk(out, "IHDR", ihdr);
  putChunk(out, "PLTE", plte);
  putChunk(out, "IDAT", z);
  putChunk(out, "IEND", {});
  return out;
}

base::Result<std::string> EncodePNG(const Image& img) { return EncodePNGColors(img, pngColors); }

}  // namespace vantorel::gfx
