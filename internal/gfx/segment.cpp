// The segment kind: one straight piece of a line graph spread over key tiles.
#include "gfx/segment.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

int clampLevel(int64_t v) { return int(std::clamp<int64_t>(v, 0, 9)); }

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// A whole side must be a decimal integer with an optional sign; anything else reads as 0.
// Numbers beyond the integer range saturate, which the level clamp makes 0 or 9 anyway.
int64_t readSide(std::string_view s) {
  s = trim(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range || v > uint64_t(std::numeric_limits<int64_t>::max())) {
    return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (ec != std::errc()) return 0;
  return neg ? -int64_t(v) : int64_t(v);
}

}  // namespace

std::string SegmentValue(int a, int b) {
  return std::to_string(clampLevel(a)) + "," + std::to_string(clampLevel(b));
}

std::pair<int, int> ParseSegment(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {clampLevel(readSide(text)), 0};
  return {clampLevel(readSide(text.substr(0, comma))),
          clampLevel(readSide(text.substr(comma + 1)))};
}

double SegmentY(int level, double h) { return (1 - level / 9.0) * (h - 11) + 7; }

void drawSegment(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const auto [a, b] = ParseSegment(v.Str);
  const RGB col = Hex(s.Color, Hex("#34D399", black));
  const RGB bg = Hex(s.Bg, black);
  // The last tile stops short to leave room for the end dot.
  const double x1 = s.End ? w - 6.5 : w;
  const double ya = SegmentY(a, h), yb = SegmentY(b, h);

  // Straight from (0, ya) to (x1, yb), flat beyond; negative below the line.
  Shape below = [=](double x, double y) { return ya + (yb - ya) * std::min(1.0, x / x1) - y; };
  c.Shade(below, VGrad(7, h, Mix(bg, col, 0.38), Mix(bg, col, 0.05), 1, 1), 0, 0, w, h);

  Shape line = SDSegment(0, ya, x1, yb, 1.6);
  c.Glow(line, Solid(col, 0.32), 0, std::min(ya, yb) - 2, w, std::max(ya, yb) + 2, 5);
  c.Shade(line, Solid(col, 1), 0, 0, w, h);

  if (s.End) {
    Shape dot = SDCircle(x1, yb, 4.5);
    c.Glow(dot, Solid(col, 0.5), x1 - 4.5, yb - 4.5, x1 + 4.5, yb + 4.5, 6);
    c.Shade(dot, Solid(Mix(col, white, 0.55), 1), x1 - 5.5, yb - 5.5, x1 + 5.5, yb + 5.5);
  }
}

}  // namespace vantorel::gfx
