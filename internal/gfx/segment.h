// Line pieces across keys: each key tile draws the line from one level (0 bottom .. 9 top) on
// its left edge to the next on its right, so neighbouring tiles join into one graph. The value
// text "a,b" carries the two levels.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vantorel::gfx {

// "a,b" with each level clamped to 0..9.
std::string SegmentValue(int a, int b);
// Reads "a,b" leniently: blanks allowed, a missing or unreadable side is 0, levels clamped.
std::pair<int, int> ParseSegment(std::string_view text);
// The y of a level in a tile of height h: 9 at y = 7, 0 at y = h - 4.
double SegmentY(int level, double h);

}  // namespace vantorel::gfx
