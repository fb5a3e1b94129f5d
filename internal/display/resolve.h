// Widgets resolved against the live values: rules applied, bindings filled in, colours in one
// form, texts fitted to the pad's font, picture names and the boxes of bars and line pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/scene.h"

namespace vantorel::data {
class Resolver;
}

namespace vantorel::display {

// One widget after its rules and live values (memory only).
struct Resolved {
  std::string Text;     // a single blank for bars and line pieces
  std::string Fg;       // "#RRGGBB" or empty
  std::string Bg;       // "#RRGGBB" or empty
  std::string BorderC;  // empty unless the widget has a border
  std::string Image;    // picture file on the pad's drive; empty while none is ready
  bool Live = false;
  Rect Sub;  // bars and line pieces: the box to fill, relative to the widget's rectangle

  bool operator==(const Resolved&) const = default;
};

// The engine's picture function: (widget position, rectangle, widget) → (file name, live).
using PictureFunc = std::function<std::pair<std::string, bool>(int, const Rect&, const Widget&)>;

// One Resolved per widget of a normalised scene. Without a picture function, picture widgets
// get no Image.
std::vector<Resolved> Resolve(const Scene& scene, const data::Resolver& values,
                              const PictureFunc& picture = nullptr);

// ASCII for the pad's font: known characters transliterated, everything else left out.
std::string padText(std::string_view text);
// "#RRGGBB" in upper case, or empty for anything that is not a colour.
std::string normColor(std::string_view text);
// The text with its bindings filled in when it holds "{{", else unchanged.
std::string liveColor(const std::string& text, const data::Resolver& values);
// The filled length of a bar n pixels long at value v: steps of 3, never empty.
int64_t barPixels(int64_t n, double v);
// The box of one line-graph piece inside a W x H widget; value(k) is point k's value.
Rect lineBox(std::string_view kind, int64_t i, int64_t n, int64_t thick, int64_t step,
             const std::function<double(int64_t)>& value, int64_t W, int64_t H);

}  // namespace vantorel::display
