// The flip-clock digit: one character on a dark split card, in a colour picked by a letter.
#pragma once

#include <string>
#include <string_view>

#include "gfx/canvas.h"
#include "gfx/spec.h"

namespace vantorel::gfx {

// The two-byte key a tile is drawn and named by: a letter of the spec's variants and a
// character of its charset (a blank for anything else).
std::string DigitKey(std::string_view text, const Spec& spec);

// Draws the tile for value.Str (colour letter, character) on a w × h canvas.
void drawDigit(Canvas& c, double w, double h, const Spec& spec, const Value& value);

}  // namespace vantorel::gfx
