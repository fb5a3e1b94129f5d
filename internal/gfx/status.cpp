/*
 * Holds the fixed table of office statuses and draws a status in two ways. One is a glowing disc
 * with a ring and a nearly background-coloured icon; the other is the status word fitted across
 * the graphic. Both look the row up from Value::Str through StatusByID, so an empty or unknown
 * string draws the first row.
 */
#include "gfx/status.h"

#include <algorithm>
#include <cmath>

#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "base/unicode_case.h"
#include "base/text.h"

namespace vantorel::gfx {

const std::vector<StatusDef>& statusDefs() {
  static const std::vector<StatusDef> defs = {
      {"available", "AVAILABLE", "Come on in", "#22C55E", "check"},
      {"busy", "BUSY", "Only if it's urgent", "#F59E0B", "hourglass"},
      {"dnd", "DO NOT DISTURB", "Please come back later", "#EF4444", "noentry"},
      {"meeting", "IN A MEETING", "Back when it's over", "#3B82F6", "people"},
      {"call", "ON A CALL", "Shh, I'm on a call", "#F43F5E", "headset"},
      {"focus", "FOCUSING", "Deep work: please don't interrupt", "#A855F7", "target"},
      {"lunch", "AT LUNCH", "Back soon", "#FB923C", "cup"},
      {"away", "AWAY", "Back later", "#64748B", "moon"},
  };
  return defs;
}

StatusDef StatusByID(std::string_view id) {
  const auto& defs = statusDefs();
  for (const StatusDef& d : defs) {
    // The id is not trimmed, so " dnd" matches no row.
    if (base::EqualFold(d.ID, id)) return d;
  }
  return defs.front();
}

void drawStatusIcon(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const StatusDef d = StatusByID(v.Str);
  const RGB col = Hex(d.Color, defaultText);
  const RGB k = Hex(s.Bg, black);
  const double cx = w / 2, cy = h / 2;
  const double r = 0.32 * std::min(w, h);

  Shape disc = SDCircle(cx, cy, r);
  c.Glow(disc, Solid(col, 0.45), cx - r, cy - r, cx + r, cy + r, 0.22 * r);
  // A ring about 2.2 wide at 1.22 times the radius; it is shaded over the whole canvas because it
  // reaches past the disc's box.
  c.Shade([&](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - 1.22 * r) - 1.1; },
          Solid(Mix(k, col, 0.55), 1), 0, 0, w, h);
  // Light at the top (30% toward white) and slightly toward the background at the bottom.
  c.Shade(disc, VGrad(cy - r, cy + r, Mix(col, white, 0.3), Mix(col, k, 0.12), 1, 1), cx - r,
          cy - r, cx + r, cy + r);
  // Nearly the background colour, so the symbol reads as cut out of the disc.
  c.Icon(d.Icon, cx, cy, 1.15 * r, Mix(k, col, 0.08), 1);
}

void drawStatusWord(Canvas& c, double w, double h, const Spec&, const Value& v) {
  const StatusDef d = StatusByID(v.Str);
  const RGB col = Hex(d.Color, defaultText);
  // The word is fitted to 98% of the width, then measured and placed left-aligned at (w - m) / 2
  // so it sits centred; the Spec is not read.
  const double size = FitSize(d.Word, "black", 0.98 * w, 0.92 * h / 0.72);
  const double m = Measure(d.Word, "black", size);
  c.Text(d.Word, -1, "black", (w - m) / 2, h / 2 + 0.35 * size, size, Mix(col, white, 0.18), 1, 0);
}

}  // namespace vantorel::gfx
