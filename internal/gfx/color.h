// Colours of the drawing code: floating-point RGB, nominally 0..1 per channel.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace vantorel::gfx {

struct RGB {
  double R = 0;
  double G = 0;
  double B = 0;

  // "#RRGGBB", upper case, channels clamped to 0..1 and rounded half away from zero.
  std::string HexString() const;
  constexpr RGB Scale(double k) const { return RGB{R * k, G * k, B * k}; }
  constexpr bool operator==(const RGB&) const = default;
};

constexpr RGB C(double r, double g, double b) { return RGB{r, g, b}; }

// 0 below 0, 1 above 1; NaN counts as 0 so a degenerate gradient cannot poison a pixel.
constexpr double clamp01(double x) {
  if (!(x > 0)) return 0;
  if (x > 1) return 1;
  return x;
}

constexpr RGB Mix(RGB a, RGB b, double t) {
  return RGB{a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

namespace detail {
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace detail

// "#RRGGBB", "RRGGBB", "#RGB" or "RGB" with blanks around; anything else gives the fallback.
// constexpr so the package colours are plain constants.
constexpr RGB Hex(std::string_view s, RGB fallback) {
  while (!s.empty() && detail::isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && detail::isSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  char six[6] = {};
  if (s.size() == 3) {
    for (int i = 0; i < 3; ++i) six[2 * i] = six[2 * i + 1] = s[i];
  } else if (s.size() == 6) {
    for (int i = 0; i < 6; ++i) six[i] = s[i];
  } else {
    return fallback;
  }
  int v[6] = {};
  for (int i = 0; i < 6; ++i) {
    v[i] = base::HexDigitValue(six[i]);
    if (v[i] < 0) return fallback;
  }
  return RGB{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0};
}

}  // namespace vantorel::gfx
