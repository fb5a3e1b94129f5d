// The description of one scene graphic (the scene JSON object "graphic") and the live value it
// shows. Kept free of drawing code so scene handling can use it without the canvas.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gfx/color.h"

namespace vantorel::base::json {
class Value;
class Fields;
}  // namespace vantorel::base::json

namespace vantorel::gfx {

// One card of the state kind; "*" matches anything.
struct State {
  std::string Match;
  std::string Label;
  std::string Color;
  std::string Icon;

  bool operator==(const State&) const = default;
};

struct Spec {
  std::string Kind;
  std::string Bind;
  std::string Bind2;
  std::string Label;
  std::string Unit;
  double Min = 0;
  double Max = 0;
  int64_t Decimals = 0;
  std::string Format;
  std::string Color;
  std::string Color2;
  std::string TextC;
  std::string MutedC;
  std::string Bg;
  bool Card = false;
  double Warn = 0;
  double Crit = 0;
  std::string Icon;
  std::vector<State> States;
  int64_t Window = 0;
  int64_t Steps = 0;
  double FontSize = 0;
  std::string Align;
  bool Bare = false;
  int64_t Refresh = 0;
  int64_t Tiles = 0;
  int64_t Tile = 0;
  bool End = false;
  std::string Variants;
  std::string Chars;

  // The routines the graphic kinds share (defined with the rendering entry).
  // Fills the defaults: colour, the 0..100 range for an empty range, the spark window.
  void Defaults();
  // Value text and unit text.
  std::pair<std::string, std::string> FormatValue(double x, bool has_num) const;
  // Main and second colour, with the warning and critical pairs.
  std::pair<RGB, RGB> colors(double x, bool has_num) const;
  // The dim colour behind arcs and bars.
  RGB trackColor(RGB c) const;
  RGB textColor() const;
  RGB mutedColor() const;
  // The value's place in the range, 0..1.
  double frac(double x, bool has_num) const;

  // "w" when Variants is empty.
  std::string DigitVariants() const;
  // "0123456789" when Chars is empty.
  std::string DigitCharset() const;

  bool operator==(const Spec&) const = default;
};

// The live data one graphic shows (memory only).
struct Value {
  double Num = 0;
  bool HasNum = false;
  std::string Str;
  std::vector<double> History;
  std::vector<double> History2;
};

// JSON forms: keys in declaration order; kind, min and max always written, every other member
// left out when empty or zero.
base::json::Value SpecToJSON(const Spec& s);
base::json::Value StateToJSON(const State& s);
// Reads a graphic object; errors name the path ("widgets[2].graphic.max: ...").
base::Status SpecFromJSON(const base::json::Value& v, const std::string& path, Spec& out);

}  // namespace vantorel::gfx
