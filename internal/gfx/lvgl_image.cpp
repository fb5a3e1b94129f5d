/*
 * Converts RGBA pictures to LVGL indexed-colour binaries and back. LvglIndexed8 packs each pixel
 * into an Rgba, builds up to 256 colours with medianCut, maps pixels with mapToPalette, then
 * writes a header word, a 256-entry palette and one index byte per pixel. EncodeLVGL writes 4- or
 * 8-bit images, quantizing with weightedMedianCut only when the distinct colours outnumber the
 * palette. DecodeLVGL reads pixels only after ParseLVGLHeader has checked the format and the exact
 * file length. CoverBin chains SquareCrop, which centre-crops through Resize's alpha-weighted box
 * averaging, into LvglIndexed8.
 */
#include "gfx/lvgl_image.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "gfx/quantize.h"

namespace vantorel::gfx {
namespace {

constexpr uint32_t kIndexed8 = 0x0A;
constexpr int kMaxSide = 2047;  // 11 bits each in the header word

inline int rgbaChannel(Rgba c, int ch) { return int((c >> (8 * ch)) & 0xFF); }

inline Rgba pack(const uint8_t* p) {
  // Byte 0 goes to the low bits, so rgbaChannel(c, 0) returns p[0] and channel 3 is the alpha that
  // Resize reads from p[3].
  return Rgba(p[0]) | Rgba(p[1]) << 8 | Rgba(p[2]) << 16 | Rgba(p[3]) << 24;
}

struct Box {
  std::vector<Rgba> px;

  // The first channel (R, G, B, A) with the widest spread, and that spread.
  std::pair<int, int> channelRange() const {
    int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
    for (Rgba c : px) {
      for (int ch = 0; ch < 4; ++ch) {
        const int v = rgbaChannel(c, ch);
        lo[ch] = std::min(lo[ch], v);
        hi[ch] = std::max(hi[ch], v);
      }
    }
    // Starting at -1 makes the first channel win, even with zero spread. The strict > keeps the
    // earlier channel on ties, and an empty box comes out as channel 0 with spread 0.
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
  // Empty input yields one entry whose alpha is 255 and whose colour channels are zero.
  if (pixels.empty()) return {Rgba(0xFF000000)};
  std::vector<Box> boxes;
  boxes.push_back(Box{pixels});
  // Ranges only change for the two halves of a split, so they are kept per box.
  std::vector<std::pair<int, int>> ranges{boxes[0].channelRange()};
  while (int(boxes.size()) < n) {
    int pick = -1, pick_range = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      // Boxes of one pixel are never split. A box with zero spread is never picked either, because
      // pick_range starts at 0 and needs a strictly larger spread, so uniform input gives fewer
      // than n colours.
      if (boxes[i].px.size() < 2) continue;
      if (ranges[i].second > pick_range) pick = int(i), pick_range = ranges[i].second;
    }
    if (pick < 0) break;
    const int ch = ranges[size_t(pick)].first;
    auto& px = boxes[size_t(pick)].px;
    // After sorting on the widest channel, the lower half stays and the upper half moves to a new
    // box: 5 pixels split into 2 and 3. Both halves are non-empty, so the later averages never
    // divide by zero.
    std::stable_sort(px.begin(), px.end(),
                     [ch](Rgba a, Rgba b) { return rgbaChannel(a, ch) < rgbaChannel(b, ch); });
    const size_t half = px.size() / 2;
    Box rest{std::vector<Rgba>(px.begin() + std::ptrdiff_t(half), px.end())};
    px.resize(half);
    // Only the two halves changed, so only their spreads are recomputed.
    ranges[size_t(pick)] = boxes[size_t(pick)].channelRange();
    ranges.push_back(rest.channelRange());
    boxes.push_back(std::move(rest));
  }
  std::vector<Rgba> pal;
  pal.reserve(boxes.size());
  for (const Box& b : boxes) {
    uint64_t sum[4] = {0, 0, 0, 0};
    for (Rgba c : b.px) {
      for (int ch = 0; ch < 4; ++ch) sum[ch] += uint64_t(rgbaChannel(c, ch));
    }
    Rgba out = 0;
    // Each entry is the truncated per-channel mean of its box.
    for (int ch = 0; ch < 4; ++ch) out |= Rgba(sum[ch] / b.px.size()) << (8 * ch);
    pal.push_back(out);
  }
  return pal;
}

std::vector<uint8_t> mapToPalette(const std::vector<Rgba>& pixels,
                                  const std::vector<Rgba>& palette) {
  std::vector<uint8_t> out(pixels.size(), 0);
  // The cache lets repeated colours skip the palette scan.
  std::unordered_map<Rgba, uint8_t> cache;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgba c = pixels[i];
    if (auto it = cache.find(c); it != cache.end()) {
      out[i] = it->second;
      continue;
    }
    // 2^62 exceeds any reachable distance, which is at most 4 × 255².
    int64_t best = int64_t(1) << 62;
    size_t best_i = 0;
    for (size_t k = 0; k < palette.size(); ++k) {
      int64_t d = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const int64_t diff = rgbaChannel(c, ch) - rgbaChannel(palette[k], ch);
        d += diff * diff;
      }
      // The strict < keeps the lowest index on ties, and an exact match ends the scan early.
      if (d < best) {
        best = d;
        best_i = k;
        if (d == 0) break;
      }
    }
    // Callers must keep the palette within 256 entries for the index to fit a byte.
    out[i] = uint8_t(best_i);
    cache.emplace(c, uint8_t(best_i));
  }
  return out;
}

Image Resize(const Image& pic, CropRect src, int w, int h) {
  Image out(std::max(w, 0), std::max(h, 0));
  // An empty source or target returns the sized image with nothing written.
  if (src.w <= 0 || src.h <= 0 || w <= 0 || h <= 0) return out;
  // 64-bit throughout: the block of an extreme shrink can hold billions of pixels.
  auto span = [](int64_t origin, int64_t len, int64_t i, int64_t n) {
    // Output pixel i covers source [origin + i·len/n, origin + (i+1)·len/n), at least one pixel
    // wide. With len 10 and n 4, pixel 0 covers 0..2 and pixel 1 covers 2..5. When enlarging, each
    // source pixel repeats.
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
          // Colours are weighted by alpha, so transparent pixels add no tint once the sums are
          // divided by a.
          r += uint64_t(p[0]) * p[3];
          g += uint64_t(p[1]) * p[3];
          b += uint64_t(p[2]) * p[3];
          a += p[3];
        }
      }
      uint8_t* o = out.At(x, y);
      // A block with no alpha leaves the colour channels as constructed.
      if (a > 0) {
        o[0] = uint8_t(r / a);
        o[1] = uint8_t(g / a);
        o[2] = uint8_t(b / a);
      }
      // Alpha is averaged over the full block, so parts outside the picture fade the edge.
      o[3] = uint8_t(a / count);
    }
  }
  return out;
}

Image SquareCrop(const Image& pic, int size) {
  // The side is the shorter dimension, centred: 300×200 crops from x = 50.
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
  // The format sits in the low bits, the width from bit 10 and the height from bit 21, which is
  // why sides are limited to 11 bits.
  putLE32(out, kIndexed8 | uint32_t(pic.w) << 10 | uint32_t(pic.h) << 21);
  // There are always 256 entries, padded with zeros, each written in the order B, G, R, A.
  for (size_t k = 0; k < 256; ++k) {
    const Rgba c = k < pal.size() ? pal[k] : 0;
    out.push_back(char(rgbaChannel(c, 2)));
    out.push_back(char(rgbaChannel(c, 1)));
    out.push_back(char(rgbaChannel(c, 0)));
    out.push_back(char(rgbaChannel(c, 3)));
  }
  out.append(reinterpret_cast<const char*>(idx.data()), idx.size());
  return out;
}

base::Result<std::string> CoverBin(const Image& pic) {
  return LvglIndexed8(SquareCrop(pic, kCoverSize));
}

namespace {

// Colour format of each depth the reader knows.
int formatBpp(int format) {
  switch (format) {
    case 7:
      return 1;
    case 8:
      return 2;
    case 9:
      return 4;
    case 10:
      return 8;
    default:
      return 0;
  }
}

int64_t strideOf(int64_t width, int bpp) { return (width * bpp + 7) / 8; }

}  // namespace

base::Result<std::string> EncodeLVGL(const Image& img, int bpp) {
  if (bpp != 4 && bpp != 8) {
    return base::Fail("lvgl: " + std::to_string(bpp) + " bits per pixel is not supported",
                      base::ErrorKind::Invalid);
  }
  if (img.w < 1 || img.w > kMaxSide || img.h < 1 || img.h > kMaxSide ||
      img.pix.size() != size_t(img.w) * size_t(img.h) * 4) {
    return base::Fail("lvgl: image size must be 1..2047 pixels each way", base::ErrorKind::Invalid);
  }
  // The palette holds 16 entries at 4 bits and 256 at 8 bits.
  const size_t n = size_t(1) << bpp;
  const size_t count = size_t(img.w) * size_t(img.h);
  // Colours as 0xRRGGBB; sorted runs give the distinct colours, ascending, with their counts.
  std::vector<uint32_t> px(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &img.pix[i * 4];
    // Alpha is dropped here, and every palette entry is written opaque.
    px[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  std::vector<uint32_t> colours = px;
  std::sort(colours.begin(), colours.end());
  std::vector<int64_t> counts;
  size_t distinct = 0;
  for (size_t i = 0; i < colours.size(); ++i) {
    // Runs are compacted in place against the last kept colour, with counts kept parallel to
    // colours.
    if (i > 0 && colours[i] == colours[distinct - 1]) {
      ++counts.back();
      continue;
    }
    colours[distinct++] = colours[i];
    counts.push_back(1);
  }
  colours.resize(distinct);
  std::vector<uint32_t> pal;
  // With few enough colours, the exact colours become the palette, and the remaining entries are
  // written as zeros.
  if (distinct > n) {
    Histogram hist;
    hist.reserve(distinct);
    for (size_t i = 0; i < distinct; ++i) hist.emplace(colours[i], counts[i]);
    pal = weightedMedianCut(hist, int(n));
  } else {
    pal = colours;
  }

  const size_t stride = size_t(strideOf(img.w, bpp));
  const size_t offset = 4 + 4 * n;
  std::string out(offset + stride * size_t(img.h), '\0');
  // Format 9 for 4-bit and 10 for 8-bit; formatBpp maps these back to 4 and 8 when reading.
  const uint32_t word = uint32_t(img.h) << 21 | uint32_t(img.w) << 10 | uint32_t(bpp == 4 ? 9 : 10);
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((word >> (8 * i)) & 0xFF);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = i < pal.size() ? pal[i] : 0;
    char* e = &out[4 + 4 * i];
    // The low byte of 0xRRGGBB is blue, so each entry reads B, G, R, then alpha 255.
    e[0] = char(c & 0xFF);
    e[1] = char((c >> 8) & 0xFF);
    e[2] = char((c >> 16) & 0xFF);
    e[3] = char(0xFF);
  }

  // One nearest search per distinct colour.
  std::vector<uint8_t> index(distinct);
  for (size_t i = 0; i < distinct; ++i) index[i] = nearest(pal, colours[i]);
  for (int y = 0; y < img.h; ++y) {
    char* row = &out[offset + stride * size_t(y)];
    for (int x = 0; x < img.w; ++x) {
      const uint32_t c = px[size_t(y) * size_t(img.w) + size_t(x)];
      const uint8_t k =
          index[size_t(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin())];
      if (bpp == 8) {
        row[x] = char(k);
      } else if (x % 2 == 0) {
        row[x / 2] = char(k << 4);
      } else {
        row[x / 2] = char(uint8_t(row[x / 2]) | (k & 0x0F));
      }
    }
  }
  return out;
}

base::Result<LVGLHeader> ParseLVGLHeader(std::string_view file) {
  if (file.size() < 4) return base::Fail("lvgl: file too short", base::ErrorKind::Invalid);
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= uint32_t(uint8_t(file[size_t(i)])) << (8 * i);
  // Bits 5 to 7 must be zero.
  if ((word >> 5) & 0x7) {
    return base::Fail("lvgl: header bits that must be zero are set", base::ErrorKind::Invalid);
  }
  LVGLHeader h;
  h.format = int(word & 0x1F);
  h.bpp = formatBpp(h.format);
  if (h.bpp == 0) {
    return base::Fail(
        "lvgl: colour format " + std::to_string(h.format) + " is not an indexed format",
        base::ErrorKind::Invalid);
  }
  h.width = int((word >> 10) & 0x7FF);
  h.height = int((word >> 21) & 0x7FF);
  if (h.width == 0 || h.height == 0) {
    return base::Fail("lvgl: zero width or height", base::ErrorKind::Invalid);
  }
  // 11-bit sides: the product stays far below any overflow.
  const int64_t want = 4 + 4 * (int64_t(1) << h.bpp) + strideOf(h.width, h.bpp) * h.height;
  if (int64_t(file.size()) != want) {
    return base::Fail("lvgl: " + std::to_string(h.width) + "x" + std::to_string(h.height) + " " +
                          std::to_string(h.bpp) + "-bit image should be " + std::to_string(want) +
                          " bytes, file is " + std::to_string(file.size()),
                      base::ErrorKind::Invalid);
  }
  return h;
}

base::Result<Image> DecodeLVGL(std::string_view file) {
  auto head = ParseLVGLHeader(file);
  if (!head) return base::Fail(head.error());
  const int bpp = head->bpp;
  const size_t n = size_t(1) << bpp;
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const size_t offset = 4 + 4 * n;
  const size_t stride = size_t(strideOf(head->width, bpp));
  // The number of pixels per byte, for example 4 at 2 bits.
  const int per = 8 / bpp;
  const uint32_t mask = (1u << bpp) - 1;
  Image img(head->width, head->height);
  for (int y = 0; y < img.h; ++y) {
    const uint8_t* row = bytes + offset + stride * size_t(y);
    for (int x = 0; x < img.w; ++x) {
      // The most significant bits come first: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
      const uint32_t k = (row[x / per] >> (8 - bpp - bpp * (x % per))) & mask;
      // k is below 2^bpp, and the palette starts right after the 4-byte header.
      const uint8_t* e = bytes + 4 + 4 * k;
      uint8_t* p = img.At(x, y);
      // Entries are stored as B, G, R, A and are swapped back to R, G, B, A here.
      p[0] = e[2];
      p[1] = e[1];
      p[2] = e[0];
      p[3] = e[3];
    }
  }
  return img;
}

}  // namespace vantorel::gfx
