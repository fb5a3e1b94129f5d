/*
 * Draws the "aistate" tile and defines the state words it knows. lookOf maps the value text,
 * ignoring case, to one of six looks, which give the big word and the caption. drawAIState then
 * paints a pill, a glowing orb with a glyph for the state, and the two texts, all sized from the
 * tile height. AIStateColor supplies the one colour every part is mixed from.
 */
#include "gfx/ai_state.h"

#include <algorithm>
#include <cmath>

#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "base/unicode_case.h"
#include "base/text.h"

namespace vantorel::gfx {

namespace {

struct Look {
  std::string_view word;
  std::string_view big;
  std::string_view caption;
};

// The first entry doubles as the fallback in lookOf, and the order here is the order AIStateWords
// reports.
constexpr Look kLooks[] = {
    {"Offline", "OFF", "NOTHING OPEN"},      {"Idle", "READY", "STANDING BY"},
    {"Thinking", "THINKING", "IN PROGRESS"}, {"Working", "WORKING", "IN PROGRESS"},
    {"Needs you", "NEEDS YOU", "YOUR TURN"}, {"Done", "DONE", "REPLY READY"},
};

// The longest caption: every state of one tile size shares its caption size.
constexpr std::string_view kWidestCaption = "NOTHING OPEN";

const Look& lookOf(std::string_view text) {
  for (const Look& l : kLooks) {
    // EqualFold must match exactly apart from case, so " Done" or "needs  you" fall back to
    // Offline.
    if (base::EqualFold(text, l.word)) return l;
  }
  return kLooks[0];
}

}  // namespace

const std::vector<std::string>& AIStateWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (const Look& l : kLooks) w.emplace_back(l.word);
    return w;
  }();
  return words;
}

RGB AIStateColor(std::string_view word) {
  // Unlike lookOf this only lower-cases. drawAIState passes the canonical word from kLooks, so the
  // tile's colour always matches its look.
  const std::string w = base::LowerText(word);
  if (w == "done") return Hex("#34D399", black);
  if (w == "idle") return Hex("#60A5FA", black);
  if (w == "working") return Hex("#F59E66", black);
  if (w == "thinking") return Hex("#A78BFA", black);
  if (w == "needs you") return Hex("#FBBF24", black);
  return Hex("#64748B", black);
}

void drawAIState(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const Look& look = lookOf(v.Str);
  const RGB col = AIStateColor(look.word);
  const RGB bg = Hex(s.Bg, black);

  // Pill with full semicircular ends, one pixel inside the picture.
  Shape pill = SDRoundRect(1, 1, w - 2, h - 2, h / 2 - 1);
  // The fill runs from 18% of the state colour at the top to 7% at the bottom, mixed into the tile
  // background.
  c.Shade(pill, VGrad(0, h, Mix(bg, col, 0.18), Mix(bg, col, 0.07), 1, 1), 0, 0, w, h);
  // |d + 0.75| - 0.75 is negative only where -1.5 < d < 0, so the outline is a 1.5-pixel band just
  // inside the pill's edge.
  c.Shade([&](double x, double y) { return std::abs(pill(x, y) + 0.75) - 0.75; }, Solid(col, 0.6),
          0, 0, w, h);

  // Orb.
  const double F = 0.48 * h, R = 0.24 * h, ox = 0.44 * h, oy = 0.5 * h;
  Shape orb = SDCircle(ox, oy, R);
  c.Glow(orb, Solid(col, 0.38), ox - R, oy - R, ox + R, oy + R, 0.22 * F);
  c.Shade(orb, VGrad(oy - R, oy + R, Mix(col, white, 0.35), col, 1, 1), ox - F, oy - F, ox + F,
          oy + F);

  // Glyph, nearly the background colour so it reads as cut out of the orb.
  const RGB g = Mix(bg, col, 0.1);
  const std::string_view word = look.word;
  auto shadeGlyph = [&](const Shape& sh) {
    c.Shade(sh, Solid(g, 1), ox - F, oy - F, ox + F, oy + F);
  };
  if (word == "Done") {
    c.Icon("check", ox, oy, 0.6 * F, g, 1);
  } else if (word == "Idle") {
    c.Icon("moon", ox, oy, 0.6 * F, g, 1);
  } else if (word == "Working") {
    c.Icon("spark", ox, oy, 0.62 * F, g, 1);
  } else if (word == "Thinking") {
    const double r = 0.075 * F;
    shadeGlyph(Union(
        {SDCircle(ox - 0.22 * F, oy, r), SDCircle(ox, oy, r), SDCircle(ox + 0.22 * F, oy, r)}));
  } else if (word == "Needs you") {
    shadeGlyph(Union({SDRoundRect(ox - 0.055 * F, oy - 0.28 * F, 0.11 * F, 0.36 * F, 0.055 * F),
                      SDCircle(ox, oy + 0.22 * F, 0.07 * F)}));
  } else {
    shadeGlyph(SDRing(ox, oy, 0.18 * F, 0.07 * F));
  }

  // Caption over the big word, one block centred vertically; the height sets every size.
  const double x = ox + R + 0.14 * h;
  const double room = w - x - 0.2 * h;
  const double sw = FitSize(look.big, "black", room, 0.34 * h);
  const double sc = std::min(0.17 * h, FitSize(kWidestCaption, "bold", room, 0.17 * h));
  // The block is the caption's cap height, a 0.1·h gap and the big word's cap height; top places
  // that block in the vertical middle, and each text is drawn at its baseline.
  const double top = (h - (CapHeight(sc) + 0.1 * h + CapHeight(sw))) / 2;
  c.Text(look.caption, -1, "bold", x, top + CapHeight(sc), sc, Mix(col, bg, 0.25), 1, 0);
  c.Text(look.big, -1, "black", x, top + CapHeight(sc) + 0.1 * h + CapHeight(sw), sw,
         Mix(col, white, 0.55), 1, 0);
}

}  // namespace vantorel::gfx
