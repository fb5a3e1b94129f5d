/*
 * Derives four theme colours from a cover picture. ArtPalette decodes the bytes, and dominantHue
 * samples a 40x40 grid and picks the strongest hue. hsvHex turns that hue, at set saturations and
 * values, into hex strings. A picture that fails to decode or shows no clear hue gives the default
 * set.
 */
#include "media/palette.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "gfx/image_decode.h"

namespace vantorel::media {

Palette DefaultPalette() { return {"#A78BFA", "#DDD6FE", "#6D28D9", "#140E2A"}; }

Palette ArtPalette(std::string_view bytes) {
  auto img = gfx::DecodeImage(bytes);
  if (!img) return DefaultPalette();
  const DominantHue d = dominantHue(*img);
  if (!d.found) return DefaultPalette();
  // Saturation is clamped to 0.5–0.85. Accent and Soft are bright (value 0.97), with Soft at 28%
  // of the saturation. Edge has value 0.5, and Bg is dark (0.11) with saturation at most 0.7.
  const double s = std::max(0.5, std::min(0.85, d.sat));
  return {hsvHex(d.hue, s, 0.97), hsvHex(d.hue, s * 0.28, 0.97), hsvHex(d.hue, s, 0.5),
          hsvHex(d.hue, std::min(s, 0.7), 0.11)};
}

DominantHue dominantHue(const gfx::Image& img) {
  constexpr int kGrid = 40;
  constexpr int kBins = 18;
  const int W = img.w;
  const int H = img.h;
  // No pixels, or fewer bytes than W×H RGBA needs, gives found false.
  if (W <= 0 || H <= 0 || img.pix.size() < size_t(W) * size_t(H) * 4) return {};
  double weight[kBins] = {};
  double satSum[kBins] = {};
  double cosSum[kBins] = {};
  double sinSum[kBins] = {};
  double total = 0;
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      // Samples the centre of each cell. With W=400, j=0 gives x=(0+200)/40=5, and j=39 gives
      // (15600+200)/40=395.
      const int x = int((int64_t(j) * W + W / 2) / kGrid);
      const int y = int((int64_t(i) * H + H / 2) / kGrid);
      const uint8_t* p = img.At(x, y);
      // 16-bit channels premultiplied by alpha.
      const uint32_t a = p[3];
      // Multiplying by 257 widens 8 bits to 16, and a/255 premultiplies. With c=200 and a=255 the
      // result is 51400/65535 ≈ 0.784.
      auto ch = [a](uint8_t c) { return double(uint32_t(c) * 257u * a / 255u) / 65535.0; };
      const HSV hsv = rgbToHSV(ch(p[0]), ch(p[1]), ch(p[2]));
      // Dark and greyish samples are skipped. The weight v·s² favours saturated colours.
      if (hsv.v < 0.18 || hsv.s < 0.22) continue;
      const double w = hsv.v * hsv.s * hsv.s;
      // 18 bins of 20° each; the modulo folds a value of 18 back to bin 0.
      int bin = int(18 * hsv.h) % kBins;
      if (bin < 0) bin += kBins;
      weight[bin] += w;
      satSum[bin] += hsv.s * w;
      cosSum[bin] += std::cos(2 * M_PI * hsv.h) * w;
      sinSum[bin] += std::sin(2 * M_PI * hsv.h) * w;
      total += w;
    }
  }
  // Needs an average weight of 0.015 per sample, that is 24 over the 1600 samples.
  if (total < 0.015 * kGrid * kGrid) return {};
  int best = 0;
  double bestScore = -1;
  for (int b = 0; b < kBins; ++b) {
    // Neighbouring bins count half, so a hue split across a bin edge can still win.
    const double score =
        weight[b] + 0.5 * weight[(b + kBins - 1) % kBins] + 0.5 * weight[(b + 1) % kBins];
    if (score > bestScore) {
      bestScore = score;
      best = b;
    }
  }
  // Takes a weighted circular mean of the winning bin's hues, so hues near 0 and near 1 average
  // near 0 instead of 0.5.
  double hue = std::atan2(sinSum[best], cosSum[best]) / (2 * M_PI);
  if (hue < 0) hue += 1;
  return {true, hue, satSum[best] / weight[best]};
}

HSV rgbToHSV(double r, double g, double b) {
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  const double d = mx - mn;
  HSV out;
  out.v = mx;
  out.s = mx > 0 ? d / mx : 0;
  // For grey, hue stays 0 and the early return avoids dividing by d=0.
  if (d == 0) return out;
  double h;
  if (r == mx) {
    h = std::fmod((g - b) / d, 6.0);
  } else if (g == mx) {
    h = 2 + (b - r) / d;
  } else {
    h = 4 + (r - g) / d;
  }
  h /= 6;
  if (h < 0) h += 1;
  out.h = h;
  return out;
}

std::string hsvHex(double h, double s, double v) {
  h = std::fmod(h, 1.0);
  const double c = s * v;
  const double x = c * (1 - std::fabs(std::fmod(6 * h, 2.0) - 1));
  const double m = v - c;
  double r = 0, g = 0, b = 0;
  switch (int(6 * h)) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    default:
      r = c, b = x;
  }
  // Each channel is clamped to 0..1 before scaling: 0.5 gives round(127.5)=128, printed as "80".
  auto to8 = [m](double ch) { return int(std::round(255 * std::clamp(ch + m, 0.0, 1.0))); };
  return fmt::format("#{:02X}{:02X}{:02X}", to8(r), to8(g), to8(b));
}

}  // namespace vantorel::media
