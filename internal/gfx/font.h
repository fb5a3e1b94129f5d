// The embedded bitmap font: a grey atlas rendered at 112 pixels plus metrics, carried inside
// the program. Text at any size is made by area-averaging glyph boxes down from the atlas; the
// scaled masks are cached. Drawing is Canvas::Text (canvas.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gfx/image.h"

namespace vantorel::gfx {

// Masks above this size are not made (nothing is drawn): one request must not be able to
// allocate a glyph larger than any canvas.
inline constexpr double kMaxFontSize = 1024;
// The glyph-mask cache keeps the most recently used masks within both bounds.
inline constexpr size_t kMaskCacheEntries = 4096;
inline constexpr size_t kMaskCacheFloats = size_t(16) << 20;  // 64 MiB of coverage

struct glyph {
  double adv = 0;                  // advance at the base size
  int x = 0, y = 0, w = 0, h = 0;  // box in the atlas; w = h = 0 for no ink
  int bx = 0, by = 0;              // box corner from the pen on the baseline, base-size pixels
};

struct weightMeta {
  double ascent = 0;
  double descent = 0;
  std::unordered_map<char32_t, glyph> glyphs;
  // Keyed by kernKey(left, right).
  std::unordered_map<uint64_t, double> kern;
};

constexpr uint64_t kernKey(char32_t left, char32_t right) {
  return (uint64_t(left) << 32) | uint64_t(right);
}

struct fontMeta {
  double base = 112;
  std::map<std::string, weightMeta, std::less<>> weights;
};

struct fontData {
  fontMeta meta;
  GrayImage atlas;
};

// A glyph scaled to one size: coverage 0..1 row by row, placed at (bx, by) from the rounded
// pen position.
struct mask {
  int w = 0, h = 0;
  int bx = 0, by = 0;
  std::vector<float> a;
};

// Decodes the carried metrics and atlas on first use (safe from several threads at once);
// stops the program when the carried data is damaged.
const fontData& loadFont();

// The named weight's metrics; unknown names give "bold".
const weightMeta& weightOf(std::string_view weight);
// The character's glyph with the quote and "?" fallbacks; nullptr when even those are missing.
const glyph* lookup(const weightMeta& w, char32_t c);
// The coverage mask of a character at a pixel size rounded to the nearest quarter pixel, cached
// per weight name, character and quarter pixel of size.
std::shared_ptr<const mask> scaledMask(std::string_view weight, char32_t c, double size);

double Measure(std::string_view text, std::string_view weight, double size);
constexpr double CapHeight(double size) { return 0.7 * size; }
// One proportional step down to fit maxWidth, never below 6.
double FitSize(std::string_view text, std::string_view weight, double maxWidth, double size);

// Number of masks in the cache (for tests).
size_t maskCacheSize();

}  // namespace vantorel::gfx
