/*
 * Works out the pixel size of a widget's picture inside its cell, and the colour drawn behind it.
 * Settings::pictureSize handles cover graphics and bare sparks with the settings' own sides and
 * heights. Every other widget goes to PictureSize with the budget PictureSide squared. PictureSize
 * picks a rule by the graphic's kind: bare sparks and bare dials get fixed heights, square kinds
 * get the largest side whose square fits, and other kinds go through fitArea using the kind's own
 * areas.
 */
#include "display/picture_size.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "gfx/kinds.h"

namespace vantorel::display {

namespace {

// Budgets below a full 88 × 88 picture count as small.
constexpr int64_t kFullBudget = 88 * 88;

// Returns the largest r with r × r ≤ b, so 1000 gives 31. The floating root is only a first guess.
// Both loops compare by division, so r × r is never formed and cannot overflow.
int64_t wholeSqrt(int64_t b) {
  if (b <= 0) return 0;
  int64_t r = base::SafeInt(std::sqrt(double(b)));
  while (r > 0 && r > b / r) --r;
  while ((r + 1) <= b / (r + 1)) ++r;
  return r;
}

// Both sides scaled so that the area is at most the budget; small pictures stay legible at 8.
PicSize fitArea(int64_t W, int64_t H, int64_t B) {
  const double area = double(W) * double(H);
  if (B < 1 || area <= double(B)) return {W, H};
  // Both sides are scaled by the same root, so the aspect ratio holds: 240 × 100 under 7744 scales
  // by about 0.568 to 136 × 56.
  const double k = std::sqrt(double(B) / area);
  return {std::max<int64_t>(8, base::SafeInt(double(W) * k)),
          std::max<int64_t>(8, base::SafeInt(double(H) * k))};
}

}  // namespace

int64_t Settings::CoverSide() const {
  // The small-picture mode wins over SmallCovers and CoverSize. A CoverSize of 0, as in a record
  // built in code, or one above 200 falls back to 200.
  if (Pictures == "small") return 64;
  if (SmallCovers) return 88;
  if (CoverSize >= 1 && CoverSize <= 200) return CoverSize;
  return 200;
}

int64_t Settings::GraphMaxHeight() const {
  if (Pictures == "small") return 24;
  if (SmallGraphs) return 32;
  return 40;
}

PicSize Settings::pictureSize(const Rect& cell, const Widget& w) const {
  // Cover kinds get a square capped by the cover side and by both cell sides, so a 120 × 90 cell
  // gives 90 × 90.
  if (const gfx::Kind* k = w.Graphic ? gfx::FindKind(w.Graphic->Kind) : nullptr; k && k->cover) {
    const int64_t side = std::min({CoverSide(), cell.W, cell.H});
    return {side, side};
  }
  if (w.Graphic && w.Graphic->Kind == "spark" && w.Graphic->Bare) {
    return {cell.W, std::min(cell.H, GraphMaxHeight())};
  }
  return PictureSize(cell.W, cell.H, PictureSide() * PictureSide(), w);
}

PicSize PictureSize(int64_t W, int64_t H, int64_t B, const Widget& w) {
  if (!w.Graphic) return fitArea(W, H, B);
  const gfx::Spec& g = *w.Graphic;
  const std::string& k = g.Kind;
  // A budget under 88 × 88, such as 4096, makes bare sparks and bare dials take their height from
  // its whole root instead of the fixed 40 and 96.
  const bool small = B >= 1 && B < kFullBudget;
  if (k == "spark" && g.Bare) return {W, std::min(H, small ? wholeSqrt(B) : 40)};
  if (k == "dial" && !g.Card) {
    // A bare dial is wider than tall: its arc leaves room at the sides.
    const int64_t h = std::min(H, small ? wholeSqrt(B) : 96);
    return {std::min(W, h * 5 / 4), h};
  }
  const gfx::Kind* kind = gfx::FindKind(k);
  if (kind == nullptr) return fitArea(W, H, B);
  if (kind->square) {
    int64_t side = std::min(W, H);
    // A square larger than the budget drops to the budget's whole root, so a 120-pixel side under
    // 7744 becomes 88.
    if (B > 0 && double(side) * double(side) > double(B)) side = wholeSqrt(B);
    return {side, side};
  }
  // Only a full budget uses the kind's own full area or side. Below it, leastArea raises a small
  // budget to the kind's floor.
  if (B >= kFullBudget) {
    if (kind->fullArea > 0) return fitArea(W, H, kind->fullArea);
    if (kind->fullSide > 0) {
      const int64_t side = std::min({W, H, kind->fullSide});
      return {side, side};
    }
  }
  if (kind->leastArea > 0) return fitArea(W, H, std::max<int64_t>(B, kind->leastArea));
  return fitArea(W, H, B);
}

std::string pictureBg(const Scene& scene, const Widget& w) {
  // A widget colour holding a {{ template is passed over, because it needs live values before it
  // is known.
  if (!w.Bg.empty() && w.Bg.find("{{") == std::string::npos) return w.Bg;
  if (w.Graphic && !w.Graphic->Bg.empty()) return w.Graphic->Bg;
  if (!scene.Background.empty()) return scene.Background;
  return "#000000";
}

}  // namespace vantorel::display
