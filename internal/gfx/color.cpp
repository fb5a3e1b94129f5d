/*
 * Formats an RGB colour as upper-case "#RRGGBB": each channel is clamped to 0..1, scaled to 0..255
 * and written as two hex digits.
 */
#include "gfx/color.h"

#include "base/text.h"

namespace vantorel::gfx {

namespace {
void appendChannel(std::string& out, double v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int64_t n = base::SafeRound(clamp01(v) * 255, 0, 255);
  // High nibble first, so 0.04 gives 10.2, which rounds to 10 and is written "0A".
  out.push_back(kDigits[n >> 4]);
  out.push_back(kDigits[n & 15]);
}
}  // namespace

std::string RGB::HexString() const {
  std::string s = "#";
  appendChannel(s, R);
  appendChannel(s, G);
  appendChannel(s, B);
  return s;
}

}  // namespace vantorel::gfx
