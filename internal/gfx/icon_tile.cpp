// The "icon" and "title" kinds: pictures made from the spec alone.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// The page count comes from scene JSON; past this the row is wider than any canvas anyway, and
// the bound keeps the index arithmetic exact.
constexpr int64_t kMaxPageDots = int64_t(1) << 40;

}  // namespace

void drawIconTile(Canvas& c, double w, double h, const Spec& s) {
  const double p = pad(w, h);
  const RGB col = Hex(s.Color, Hex("#38BDF8", black));
  const double d = std::min(w, h) - 2 * p;
  const double r = d / 2, cx = w / 2, cy = h / 2;
  const double bx0 = cx - d, by0 = cy - d, bx1 = cx + d, by1 = cy + d;
  Shape disc = SDCircle(cx, cy, r);
  c.Glow(disc, Solid(col, 0.28), bx0, by0, bx1, by1, 0.12 * d);
  c.Shade(disc, VGrad(cy - r, cy + r, Mix(col, white, 0.15), Mix(col, black, 0.25), 1, 1), bx0, by0,
          bx1, by1);
  c.Icon(s.Icon.empty() ? "bell" : s.Icon, cx, cy, 0.52 * d, white, 1);
}

void drawTitle(Canvas& c, double w, double h, const Spec& s) {
  const RGB col = Hex(s.Color, Hex("#22D3EE", black));

  const double size = FitSize(s.Label, "black", 0.92 * w, 0.42 * h);
  const double y = h / 2 + 0.2 * CapHeight(size);
  c.Text(s.Label, 0, "black", w / 2, y, size, defaultText, 1, 0);

  // A zero-length underline would still leave a half-covered sliver on odd widths.
  const double l = std::min(0.3 * w, 0.5 * Measure(s.Label, "black", size));
  if (l > 0) {
    const double yu = y + 0.18 * size;
    const double ux0 = w / 2 - l / 2, ux1 = w / 2 + l / 2;
    c.Shade(SDRoundRect(ux0, yu, l, 4, 2), HGrad(ux0, ux1, col, Mix(col, white, 0.35)), ux0 - 4,
            yu - 4, ux1 + 4, yu + 8);
  }

  if (!s.Unit.empty()) {
    const double us = FitSize(s.Unit, "bold", 0.9 * w, 0.13 * h);
    c.Text(s.Unit, 0, "bold", w / 2, CapHeight(us) + 2, us, defaultMuted, 1, 0.08 * us);
  }

  const int64_t n = base::SafeInt(s.Max, 0, kMaxPageDots);
  if (n < 2) return;
  const double r = std::max(3.0, 0.028 * h);
  const int64_t current = base::SafeInt(s.Min, -1, kMaxPageDots);
  const double y0 = h - 2.2 * r;
  // Dot i sits at w/2 + (2i − (n − 1))·1.7r; only the ones that can reach the picture are drawn,
  // so a huge page count costs no more than the picture's width.
  const double reach = (w / 2 + 4 * r) / (1.7 * r);
  const double mid = double(n - 1);
  const int64_t lo = std::max<int64_t>(0, base::SafeInt(std::ceil((mid - reach) / 2)));
  const int64_t hi = std::min<int64_t>(n - 1, base::SafeInt(std::floor((mid + reach) / 2)));
  for (int64_t i = lo; i <= hi; ++i) {
    const double x = w / 2 - mid * 1.7 * r + double(i) * 3.4 * r;
    if (i == current) {
      c.Shade(SDRoundRect(x - 2 * r, y0 - r, 4 * r, 2 * r, r), Solid(col, 1), x - 3 * r, y0 - 2 * r,
              x + 3 * r, y0 + 2 * r);
    } else {
      c.Shade(SDCircle(x, y0, r), Solid(defaultMuted, 0.45), x - 2 * r, y0 - 2 * r, x + 2 * r,
              y0 + 2 * r);
    }
  }
}

}  // namespace vantorel::gfx
