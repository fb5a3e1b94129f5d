// Arbitrary bytes as a card on a banner: three panels, each one JSON object within the pad's
// frame limit, in a box that never grows past 150 pixels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "display/engine/banner.h"
#include "display/grid_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The texts are separated by NUL bytes: app, title, body, colour.
  std::vector<std::string> parts(4);
  size_t k = 0;
  for (char c : in) {
    if (c == '\0' && k < 3) {
      ++k;
      continue;
    }
    parts[k].push_back(c);
  }
  display::Card card;
  card.App = parts[0];
  card.Title = parts[1];
  card.Body = parts[2];
  card.Color = parts[3];

  // Widget boxes from the body's bytes, so the box grows in many ways.
  std::vector<display::Rect> rects;
  for (size_t i = 0; i + 4 <= parts[2].size() && rects.size() < 16; i += 4) {
    const auto* b = reinterpret_cast<const uint8_t*>(parts[2].data() + i);
    rects.push_back(display::Rect{b[0] * 2, b[1] + 64, b[2] * 2, b[3]});
  }
  const int64_t y = (flags & 1) != 0 ? display::kBannerTopY : display::kBannerBottomY;
  const display::Rect box = display::fitBanner(
      display::Rect{display::kBannerX, y, display::kBannerW, display::kBannerH}, rects);
  if (box.H < display::kBannerH || box.H > display::kBannerMaxH) __builtin_trap();
  if (box.X != display::kBannerX || box.W != display::kBannerW) __builtin_trap();

  auto got = display::bannerFrames((flags & 2) != 0, box, card);
  if (!got || got->frames.size() != 3) __builtin_trap();
  for (const auto& f : got->frames) {
    if (f.size() > display::kFrameLimit) __builtin_trap();
    if (!base::json::Parse(f)) __builtin_trap();
  }
  (void)display::bannerText(card);
  if (display::cardColors(card.Color).tint.size() != 7) __builtin_trap();
  return 0;
}
