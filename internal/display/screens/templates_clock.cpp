// The flip clock: four digit cards, a colon, a minute bar and a weather line.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {

// A black "digit" graphic with every part of its spec passed through. With bind "time.hh" and tile
// 0, the text "09" gives the card "0"; tile 1 gives "9".
Widget digitWidget(std::string name, int64_t row, int64_t col, std::string bind, std::string bind2,
                   int64_t tile, std::string variants) {
  return Widget{.Name = std::move(name),
                .Type = "graphic",
                .Row = row,
                .Col = col,
                .Bg = "#000000",
                .Graphic = gfx::Spec{.Kind = "digit",
                                     .Bind = std::move(bind),
                                     .Bind2 = std::move(bind2),
                                     .Tile = tile,
                                     .Variants = std::move(variants)}};
}

// Columns *, 68, 68, 20, 68, 68, *: the two outer star columns share the leftover width equally,
// centring four 68-wide digit cells around the 20-wide colon. Rows *, 24, 106, 6, 24, * centre the
// date, digits, minute bar and weather line vertically the same way.
Scene BigClock() {
  Scene s{.ID = "big-clock",
          .Name = "Big Clock",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "68", "68", "20", "68", "68", "*"},
                   .Rows = {"*", "24", "106", "6", "24", "*"},
                   .Gap = 6,
                   .Pad = 8},
          .Refresh = 1,
          .Background = "#000000",
          .Accent = "#38BDF8",
          .Template = "big-clock@2"};
  auto& w = s.Widgets;
  w.push_back({.Name = "Date",
               .Type = "text",
               .Row = 1,
               .Col = 0,
               .ColSpan = 7,
               .Text = "{{date.weekday|upper}}  {{date.day}} {{date.month|upper}}",
               .Fg = "#38BDF8",
               .Bg = "#000000",
               .Align = "CENTER",
               .LongMode = "CLIP"});
  // Both hour cards bind `time.hh` and differ only in tile, so "14" shows "1" in the first and "4"
  // in the second. Both pass an empty bind2.
  w.push_back(digitWidget("Hours tens", 2, 1, "time.hh", "", 0, "w"));
  w.push_back(digitWidget("Hours", 2, 2, "time.hh", "", 1, "w"));
  // The colon binds no key: it always shows its own character, without a card.
  w.push_back({.Name = "Colon",
               .Type = "graphic",
               .Row = 2,
               .Col = 3,
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "digit", .Bare = true, .Variants = "b", .Chars = ":"}});
  // Minutes repeat the pattern on `time.mm` in columns 4 and 5, to the right of the colon in
  // column 3.
  w.push_back(digitWidget("Minutes tens", 2, 4, "time.mm", "", 0, "w"));
  w.push_back(digitWidget("Minutes", 2, 5, "time.mm", "", 1, "w"));
  // One bar of the current minute: the filled share and, behind it, the rest of the cell.
  w.push_back({.Name = "Minute",
               .Type = "bar",
               .Row = 3,
               .Col = 1,
               .ColSpan = 5,
               .Bg = "#38BDF8",
               .Radius = 3,
               .Fill = "time.min_step",
               .Dir = "right"});
  // The track shares the bar's cell and `time.min_step` key, with Dir "rest". Only its dark colour
  // differs.
  w.push_back({.Name = "Minute track",
               .Type = "bar",
               .Row = 3,
               .Col = 1,
               .ColSpan = 5,
               .Bg = "#0F1D2E",
               .Radius = 3,
               .Fill = "time.min_step",
               .Dir = "rest"});
  // Re-rendered every 60. Each part has an empty default, so an unset weather value leaves its
  // place blank rather than showing a placeholder.
  w.push_back({.Name = "Weather",
               .Type = "text",
               .Row = 4,
               .Col = 0,
               .ColSpan = 7,
               .Text = "{{weather.temp|round|suffix: C|default:}}   {{weather.desc|default:}}   "
                       "{{weather.high|round|label:HIGH|default:}}   "
                       "{{weather.low|round|label:LOW|default:}}",
               .Fg = "#94A3B8",
               .Bg = "#000000",
               .Align = "CENTER",
               .LongMode = "CLIP",
               .Every = 60});
  // The key lights breathe in the accent colour. Unlike the early system monitor, no colour is set
  // per key.
  s.LEDs = LEDs{.On = true, .Effect = "breathe", .Color = "#38BDF8", .Speed = 0.6};
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
