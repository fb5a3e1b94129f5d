#include "gfx/png.h"

#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vantorel::gfx {

namespace {

// Against zlib on the same rows (bench/png_bench.cpp): 6, libdeflate's default, gives zlib 6's
// sizes within 1 % in half its time or less; 9 gives zlib 9's sizes within a few per cent in a
// quarter to a half of its time. Levels 10 to 12 are smaller still but no faster than zlib 9, and
// every picture the pad shows waits for its encoding.
int deflateLevel(PNGLevel level) { return level == PNGLevel::Best ? 9 : 6; }

// A chunk's length field holds at most 2^31 − 1.
constexpr size_t kMaxChunk = 0x7FFFFFFF;

void put32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// Length, type, data and the CRC of type and data.
void chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

// The PNG filter's prediction from the left, upper and upper-left bytes.
int predict(uint8_t type, int a, int b, int c) {
  if (type == 1) return a;
  if (type == 2) return b;
  if (type == 3) return (a + b) / 2;
  if (type == 4) return paeth(a, b, c);
  return 0;
}

// Each row with the filter whose output has the smallest sum of absolute values.
std::string filteredRows(const Image& img, int bpp) {
  const size_t stride = size_t(img.w) * size_t(bpp);
  std::vector<uint8_t> prev(stride, 0), cur(stride), cand(stride), best(stride);
  std::string rows;
  rows.reserve((stride + 1) * size_t(img.h));
  for (int y = 0; y < img.h; ++y) {
    const uint8_t* src = img.At(0, y);
    for (int x = 0; x < img.w; ++x) {
      for (int c = 0; c < bpp; ++c) cur[size_t(x) * bpp + c] = src[x * 4 + c];
    }
    uint64_t bestSum = UINT64_MAX;
    uint8_t bestType = 0;
    for (uint8_t type = 0; type <= 4; ++type) {
      uint64_t sum = 0;
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= size_t(bpp) ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= size_t(bpp) ? prev[i - bpp] : 0;
        cand[i] = uint8_t(cur[i] - predict(type, a, b, c));
        sum += uint64_t(std::abs(int(int8_t(cand[i]))));
      }
      if (sum < bestSum) {
        bestSum = sum;
        bestType = type;
        best.swap(cand);
      }
    }
    rows.push_back(char(bestType));
    rows.append(reinterpret_cast<const char*>(best.data()), stride);
    prev.swap(cur);
  }
  return rows;
}

base::Result<std::string> fullColour(const Image& img, bool alpha, PNGLevel level) {
  const int bpp = alpha ? 4 : 3;
  return PackPNG({.w = img.w, .h = img.h, .depth = 8, .colourType = alpha ? 6 : 2}, {},
                 filteredRows(img, bpp), level);
}

bool consistent(const Image& img) {
  return !img.Empty() && img.pix.size() == size_t(img.w) * size_t(img.h) * 4;
}

}  // namespace

base::Result<std::string> PackPNG(const PNGLayout& layout, std::string_view palette,
                                  std::string_view rows, PNGLevel level) {
  std::unique_ptr<libdeflate_compressor, FreeCompressor> z(
      libdeflate_alloc_compressor(deflateLevel(level)));
  if (!z) return base::Fail("png: compression failed");
  const size_t bound = libdeflate_zlib_compress_bound(z.get(), rows.size());
  if (bound > kMaxChunk) return base::Fail("png: picture too large");

  // Compressed apart, so the file that callers keep (the live table, the cache) is built at its
  // exact size.
  std::string idat(bound, '\0');
  const size_t n = libdeflate_zlib_compress(z.get(), rows.data(), rows.size(), idat.data(), bound);
  if (n == 0) return base::Fail("png: compression failed");

  std::string ihdr;
  put32(ihdr, uint32_t(layout.w));
  put32(ihdr, uint32_t(layout.h));
  ihdr.push_back(char(layout.depth));
  ihdr.push_back(char(layout.colourType));
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.reserve(8 + 25 + (palette.empty() ? 0 : 12 + palette.size()) + 12 + n + 12);
  chunk(out, "IHDR", ihdr);
  if (!palette.empty()) chunk(out, "PLTE", palette);
  chunk(out, "IDAT", std::string_view(idat.data(), n));
  chunk(out, "IEND", {});
  return out;
}

base::Result<std::string> EncodePNGFull(const Image& img, PNGLevel level) {
  if (!consistent(img)) return base::Fail("png: picture has no pixels");
  bool opaque = true;
  for (size_t i = 3; i < img.pix.size() && opaque; i += 4) opaque = img.pix[i] == 255;
  return fullColour(img, !opaque, level);
}

base::Result<std::string> EncodePNGRGBA(const Image& img) {
  if (!consistent(img)) {
    return base::Fail("png: empty or inconsistent picture", base::ErrorKind::Invalid);
  }
  return fullColour(img, true, PNGLevel::Default);
}

}  // namespace vantorel::gfx
