/*
 * Picks the configured state a value selects and draws the state and badge kinds on a Canvas.
 * drawState turns the Value into text with stateText and picks a state with PickState. It then
 * draws a glowing disc with the state's icon and puts its label under the disc or beside it,
 * depending on aspect. drawBadge rounds the number to a count and dims the disc when the count is
 * below 1. Otherwise it adds a pill with the count at the upper right.
 */
#include "gfx/state_badge.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "base/unicode_case.h"
#include "base/text.h"

namespace vantorel::gfx {

namespace {

PickedState picked(int64_t i, const State& st) {
  return PickedState{i, st.Match, st.Label, st.Color, st.Icon};
}

}  // namespace

PickedState PickState(const Spec& spec, std::string_view value) {
  const std::string_view v = base::TrimSpace(value);
  int64_t fallback = -1;
  // Match is compared with "*" exactly, so " * " is an ordinary match. Each "*" overwrites
  // fallback, so the last one wins.
  for (size_t i = 0; i < spec.States.size(); ++i) {
    const State& st = spec.States[i];
    if (st.Match == "*") {
      fallback = int64_t(i);
      continue;
    }
    // Both sides are trimmed and compared ignoring case, so an empty or blank value picks the
    // first state whose Match is empty or blank.
    if (base::EqualFold(base::TrimSpace(st.Match), v)) return picked(int64_t(i), st);
  }
  if (fallback >= 0) return picked(fallback, spec.States[size_t(fallback)]);
  if (!spec.States.empty()) return picked(0, spec.States.front());
  return PickedState{-1, "", std::string(value), spec.Color, spec.Icon};
}

std::string stateText(const Value& v) {
  if (!v.Str.empty()) return v.Str;
  if (v.HasNum) return base::FormatFloatPlain(v.Num);
  return {};
}

void drawState(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const double p = pad(w, h);
  const std::string text = stateText(v);
  const PickedState st = PickState(s, text);
  // Colour falls back from the state's to the spec's to defaultText; the icon falls back from the
  // state's to the spec's to "dot".
  const RGB col = Hex(st.Color, Hex(s.Color, defaultText));
  std::string_view icon = "dot";
  if (!st.Icon.empty()) {
    icon = st.Icon;
  } else if (!s.Icon.empty()) {
    icon = s.Icon;
  }
  const std::string_view t = !st.Label.empty() ? std::string_view(st.Label) : text;

  const double iw = w - 2 * p, ih = h - 2 * p;
  // Stacked when narrower than 1.25 times the height. At 96x96, pad is 6.72, the inner box is
  // 82.56 and the disc is 0.58 x 82.56 = 47.9 across, leaving the band below it for text.
  const bool stacked = w < 1.25 * h;
  double d, cx, cy;
  if (stacked) {
    d = std::min(iw, 0.58 * ih);
    cx = w / 2;
    cy = p + d / 2;
  } else {
    d = std::min(ih, 0.34 * w);
    cx = p + d / 2;
    cy = h / 2;
  }
  const double bx0 = cx - d, by0 = cy - d, bx1 = cx + d, by1 = cy + d;
  Shape disc = SDCircle(cx, cy, d / 2);
  c.Glow(disc, Solid(col, 0.22), bx0, by0, bx1, by1, 0.12 * d);
  c.Shade(disc, Solid(Mix(cardTop, col, 0.2), 1), bx0, by0, bx1, by1);
  c.Shade(SDRing(cx, cy, 0.46 * d, 0.07 * d), Solid(col, 1), bx0, by0, bx1, by1);
  c.Icon(icon, cx, cy, d / 2, col, 1);

  if (stacked) {
    // Capitals in the free band under the disc, 30 % of its spare height above the margin.
    const double size = FitSize(t, "black", iw, std::max(10.0, 0.55 * (ih - d)));
    const double base = (h - p) - 0.3 * ((ih - d) - CapHeight(size));
    c.Text(t, 0, "black", w / 2, base, size, col, 1, 0);
    return;
  }
  // Text starts one pad past the disc's right edge at p + d and keeps one pad free at the right.
  const double x0 = d + 2 * p;
  const double room = w - x0 - p;
  if (!s.Label.empty()) {
    const double ls = FitSize(s.Label, "bold", room, std::max(10.0, 0.17 * h));
    const double vs = FitSize(t, "black", room, std::max(12.0, 0.3 * h));
    // The caption's cap height, a gap of 0.35 of the value size and the value's cap height form
    // one block, which is centred vertically.
    const double bh = CapHeight(ls) + 0.35 * vs + CapHeight(vs);
    const double top = h / 2 - bh / 2;
    c.Text(s.Label, -1, "bold", x0, top + CapHeight(ls), ls, s.mutedColor(), 1, 0);
    c.Text(t, -1, "black", x0, top + bh, vs, col, 1, 0);
  } else {
    const double vs = FitSize(t, "black", room, std::max(12.0, 0.36 * h));
    c.Text(t, -1, "black", x0, h / 2 + 0.35 * vs, vs, col, 1, 0);
  }
}

void drawBadge(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const double p = pad(w, h);
  const RGB col = Hex(s.Color, Hex("#5865F2", black));
  // Only compared with 1 and 99, so a clamp keeps any number exact enough.
  const int64_t n = v.HasNum ? base::SafeRound(v.Num, -1, 1000) : 0;

  // The caption is 15% of the height clamped to 10..24, or nothing without a label. It reserves a
  // band of 1.2 times that size, and the disc takes at most 92% of what is left.
  const double cs = s.Label.empty() ? 0 : std::max(10.0, std::min(0.15 * h, 24.0));
  const double band = 1.2 * cs;
  const double iw = w - 2 * p, ih = h - 2 * p - band;
  const double d = std::min(iw, 0.92 * ih);
  const double cx = w / 2, cy = p + ih / 2;
  const double bx0 = cx - d, by0 = cy - d, bx1 = cx + d, by1 = cy + d;
  const bool counted = n >= 1;
  // k sets how far the disc tint and the icon move from muted toward the colour: fully with a
  // count, 0.55 without.
  const double k = counted ? 1 : 0.55;

  Shape disc = SDCircle(cx, cy, d / 2);
  if (counted) c.Glow(disc, Solid(col, 0.25), bx0, by0, bx1, by1, 0.14 * d);
  c.Shade(disc, Solid(Mix(cardTop, col, 0.06 + 0.24 * k), 1), bx0, by0, bx1, by1);
  c.Icon(s.Icon.empty() ? "chat" : s.Icon, cx, cy, 0.52 * d, Mix(defaultMuted, col, k), 1);

  if (counted) {
    // The pill sits one pill height right of and above the centre. Its width is never below its
    // height, so a single digit gives a circle.
    const std::string text = n <= 99 ? std::to_string(n) : "99+";
    const double ph = 0.36 * d;
    const double fs = 0.68 * ph;
    const double pw = std::max(ph, 0.55 * ph + Measure(text, "black", fs));
    const double px = cx + ph, py = cy - ph;
    // A gap in the colour behind the graphic, cutting the pill out of the disc and glow.
    const RGB behind = s.Card ? cardTop : Hex(s.Bg, black);
    c.Shade(SDRoundRect(px - pw / 2 - 2.5, py - ph / 2 - 2.5, pw + 5, ph + 5, ph / 2 + 2.5),
            Solid(behind, 1), px - pw, py - ph, px + pw, py + ph);
    // Color2 fills the pill, defaulting to #EF4444, and the count is centred on it in white.
    c.Shade(SDRoundRect(px - pw / 2, py - ph / 2, pw, ph, ph / 2),
            Solid(Hex(s.Color2, Hex("#EF4444", black)), 1), px - pw, py - ph, px + pw, py + ph);
    c.Text(text, 0, "black", px, py + 0.35 * fs, fs, white, 1, 0);
  }

  if (!s.Label.empty()) {
    // The caption sits 0.2 of its size above the bottom margin, in the text colour with a count
    // and muted without.
    const RGB lc = counted ? s.textColor() : s.mutedColor();
    const double size = FitSize(s.Label, "bold", iw, cs);
    c.Text(s.Label, 0, "bold", w / 2, h - p - 0.2 * size, size, lc, 1, 0);
  }
}

}  // namespace vantorel::gfx
