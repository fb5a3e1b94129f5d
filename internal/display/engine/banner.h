// A pop-up card laid over a scene on the pad: where the box goes, its colours and its panels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "display/card.h"
#include "display/scene.h"

namespace vantorel::display {

// The box of a canvas banner before it grows around the widgets it would cut.
inline constexpr int64_t kBannerX = 6;
inline constexpr int64_t kBannerTopY = 6;
inline constexpr int64_t kBannerBottomY = 214;
inline constexpr int64_t kBannerW = 468;
inline constexpr int64_t kBannerH = 100;
inline constexpr int64_t kBannerMaxH = 150;
// A grid text narrower than this is no room for a banner.
inline constexpr int64_t kBannerCellW = 288;

// The colours of a canvas banner, "#RRGGBB" each.
struct bannerColors {
  std::string tint;   // background of the panels
  std::string light;  // the app line
  std::string body;   // the body text
};

// "#RRGGBB" of channels 0..1, each the integer part of x * 255 + 0.5 kept within 0..255.
std::string hexRGB(double r, double g, double b);
// The banner colours of a card colour; an unreadable one counts as the default accent.
bannerColors cardColors(std::string_view color);

// The box grown over the widgets it cuts on both axes, as long as it stays within 150 pixels
// tall; x and width never change.
Rect fitBanner(Rect box, const std::vector<Rect>& rects);
// Where the box starts at the bottom: as far above the canvas's lower edge as the top box is
// below its upper one, so on a strip too it stays on the screen.
int64_t bannerBottomY(const Scene& scene);
// True when fewer pictures sit under the top box than under the bottom one; ties go down.
bool bannerTop(const Scene& scene, const std::vector<Rect>& rects);
// The text widget whose grid cell is at least 288 pixels wide and reaches lowest (then the
// wider, then the first); -1 when none.
int64_t bannerWidget(const Scene& scene);
// How long a banner shows: not positive or NaN means 7 s, at most a day.
base::Duration bannerSeconds(double seconds);
// The text a grid banner puts in place of its widget's own.
std::string bannerText(const Card& c);

struct bannerPanels {
  std::vector<std::string> frames;  // the app line, the title and the body
  Rect rect;
};
// The three panels of a canvas banner in rect.
base::Result<bannerPanels> bannerFrames(bool fullscreen, const Rect& rect, const Card& c);

}  // namespace vantorel::display
