// Four theme colours from an album cover's dominant hue.
#pragma once

#include <string>
#include <string_view>

#include "gfx/image.h"

namespace vantorel::media {

struct Palette {
  std::string Accent;
  std::string Soft;
  std::string Edge;
  std::string Bg;
  bool operator==(const Palette&) const = default;
};

// The violet set for pictures without a clear hue.
Palette DefaultPalette();

// Never fails: undecodable, oversized, dark or grey pictures give the default palette.
Palette ArtPalette(std::string_view bytes);

struct DominantHue {
  bool found = false;
  double hue = 0;
  double sat = 0;
};
DominantHue dominantHue(const gfx::Image& img);

struct HSV {
  double h = 0;
  double s = 0;
  double v = 0;
};
HSV rgbToHSV(double r, double g, double b);
// "#RRGGBB".
std::string hsvHex(double h, double s, double v);

}  // namespace vantorel::media
