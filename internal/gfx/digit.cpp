/*
 * Builds and draws flip-clock digit tiles. DigitKey reduces any text to a two-byte key: a colour
 * letter from the spec's variants and a character from its charset. Unknown letters become the
 * first variant, and unknown characters become a blank. drawDigit paints the tile for such a
 * value. A colon is two glowing dots with no card. Any other character gets an optional dark
 * rounded card with sheen and rim, the centred glyph in the "black" weight, and a split line with
 * two hinges. frames::digit keys tiles through DigitKey, so drawDigit receives values in that
 * two-byte form.
 */
#include "gfx/digit.h"

#include <algorithm>
#include <cmath>

#include "gfx/font.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

std::string DigitKey(std::string_view text, const Spec& spec) {
  char letter = 'w', ch = ' ';
  // Texts shorter than two bytes keep the defaults, so "" and a lone "5" both give "w " with the
  // plain spec; bytes after the second are ignored, so "a12" gives "w1" when 'a' is not a variant.
  if (text.size() >= 2) {
    letter = text[0];
    ch = text[1];
  }
  const std::string variants = spec.DigitVariants();
  // The fallback is the first variant, not a fixed 'w': with Variants "wr", "x7" gives "w7" only
  // because 'w' leads that list.
  if (variants.find(letter) == std::string::npos) letter = variants[0];
  // An unknown character becomes the blank, the same tile digitSet always prepares alongside the
  // charset.
  if (spec.DigitCharset().find(ch) == std::string::npos) ch = ' ';
  return std::string{letter, ch};
}

void drawDigit(Canvas& c, double w, double h, const Spec& spec, const Value& value) {
  const std::string& v = value.Str;
  char letter = 'w', ch = ' ';
  // A one-byte value is read as the character in the default letter, unlike DigitKey which blanks
  // it; the test checks that "5" draws like "w5".
  if (v.size() == 1) {
    ch = v[0];
  } else if (v.size() >= 2) {
    letter = v[0];
    ch = v[1];
  }
  // Letters digitColor does not know draw in defaultText; only 'w' takes the spec's text-colour
  // override.
  RGB colour = Hex(digitColor(letter).value_or(""), defaultText);
  if (letter == 'w' && !spec.TextC.empty()) colour = Hex(spec.TextC, defaultText);
  const RGB bg = Hex(spec.Bg, black);

  // The colon returns before any card is drawn, so Bare has no effect on it. Its radius is the
  // smaller of 26% of the width and 7% of the height; a 40×64 tile gives min(10.4, 4.48) = 4.48.
  if (ch == ':') {
    const double r = std::min(0.26 * w, 0.07 * h);
    const double cx = 0.5 * w;
    for (double cy : {0.36 * h, 0.64 * h}) {
      c.Glow(SDCircle(cx, cy, r), Solid(colour, 0.35), cx - r, cy - r, cx + r, cy + r, 0.9 * r);
      c.Shade(SDRoundRect(cx - r, cy - r, 2 * r, 2 * r, 0.45 * r),
              VGrad(cy - r, cy + r, Mix(colour, white, 0.25), colour, 1, 1), 0, 0, w, h);
    }
    return;
  }

  const double mid = 0.5 * h;
  if (!spec.Bare) {
    Shape card = SDRoundRect(0.5, 0.5, w - 1, h - 1, 0.13 * std::min(w, h));
    RGB top = Hex("#1E2636", black), bottom = Hex("#0C111B", black);
    if (letter == 'r') {
      top = Mix(top, colour, 0.22);
      bottom = Mix(bottom, colour, 0.12);
    }
    c.Shade(card, VGrad(0, h, top, bottom, 1, 1), 0, 0, w, h);
    // The sheen is the card intersected with the band above 3.5% of the height: the max of the two
    // distances is negative only inside both.
    const double sheenEnd = 0.035 * h;
    c.Shade([&](double x, double y) { return std::max(card(x, y), y - sheenEnd); },
            Solid(white, 0.07), 0, 0, w, mid);
    // abs(d + 0.6) − 0.6 is negative only where the card distance lies between −1.2 and 0, which
    // gives a 1.2-pixel rim just inside the card edge.
    c.Shade([&](double x, double y) { return std::abs(card(x, y) + 0.6) - 0.6; },
            Solid(Mix(colour, top, 0.75), 0.6), 0, 0, w, h);
  }

  if (ch != ' ') {
    // The size is fitted to "8" whatever the character, so every tile of one size shows glyphs of
    // one size. It starts at 86% of the height and shrinks only if "8" is wider than 78% of the
    // width.
    const double size = FitSize("8", "black", 0.78 * w, 0.86 * h);
    const std::string text(1, ch);
    const double width = Measure(text, "black", size);
    if (letter == 'r' || letter == 'a') {
      c.Glow(SDRoundRect(0.2 * w, 0.22 * h, 0.6 * w, 0.56 * h, 0.1 * w), Solid(colour, 0.18),
             0.15 * w, 0.18 * h, 0.85 * w, 0.82 * h, 0.12 * w);
    }
    // Placing the baseline half a cap height below the middle centres capitals vertically.
    c.Text(text, -1, "black", (w - width) / 2, mid + CapHeight(size) / 2, size, colour, 1, 0);
  }

  if (!spec.Bare) {
    // The split line is drawn after the glyph so it cuts through it. It is a 1.8-pixel band (|y −
    // mid| < 0.9) in the background colour.
    c.Shade([mid](double, double y) { return std::abs(y - mid) - 0.9; }, Solid(bg, 1), 0, mid - 1.2,
            w, mid + 1.2);
    const RGB hinge = Hex("#475569", black);
    // The hinges sit 3.5% of the width in from each side, each a 3.2×6 rounded bar on the split.
    for (double x : {0.035 * w, 0.965 * w}) {
      c.Shade(SDRoundRect(x - 1.6, mid - 3, 3.2, 6, 1.2), Solid(hinge, 1), x - 3, mid - 4, x + 3,
              mid + 4);
    }
  }
}

}  // namespace vantorel::gfx
