// Frames built on the spot rather than from a designed scene: the key lights, a one-line
// message screen and the progress screen shown while pictures are copied to the pad.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel::display {

struct Widget;

// Sets the key lights, key 1 first; a colour that does not normalise is sent as null. grid says
// whether the pad shows a grid-layout command right now.
std::string LEDFrame(const std::vector<std::string>& colors, bool grid);

// The stop command: the pad leaves the program's screen for its own.
std::string StopFrame();

// One centred, wrapped text; fails when even the screen without its text is too long.
base::Result<std::string> MessageFrame(std::string_view text, std::string_view fg,
                                       std::string_view bg, bool fullscreen);

// A text widget in a grid cell, for screens built here and the pad lab's.
Widget label(int64_t row, int64_t col, int64_t colSpan, std::string text, std::string fg,
             std::string bg, std::string align = "");

// The picture-copy progress screen as one grid setup; empty only when nothing could be built.
std::string ProgressFrame(std::string_view title, int64_t done, int64_t total);
// The progress screen as the one grid frame, or with canvas as five panels. Empty frames are
// left out.
std::vector<std::string> ProgressFrames(std::string_view title, int64_t done, int64_t total,
                                        bool canvas);

}  // namespace vantorel::display
