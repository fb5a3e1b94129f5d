// The office status sign: a frame in the status colour around its icon, word, message and end
// time.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {

// Builds the full-screen office status sign on a grid of four columns and eight rows. The top row
// is a band in the status colour, split into a left label and a right clock. Ten-pixel outer
// columns and a ten-pixel bottom row carry a frame in the same colour. The two star rows take the
// height left around the icon, word, message and end time. The texts, the frame and the key LEDs
// share the colour templates S and D, so one status.color value recolours all of them, and the
// scene is normalised before it is returned.
Scene StatusScreen() {
  // S stands for status.color with a green fallback, and D for the dark ink drawn on it; as
  // template strings they are resolved per widget, so with no values the band comes out #0B0F14 on
  // #22C55E.
  const std::string S = "{{status.color|default:#22C55E}}";
  const std::string D = "{{status.dark|default:#0B0F14}}";

  Scene s{.ID = "office-status",
          .Name = "Office Status",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"10", "*", "*", "10"},
                   .Rows = {"40", "*", "88", "34", "30", "24", "*", "10"},
                   .Gap = 0,
                   .Pad = 0},
          .Refresh = 1,
          .EverySecond = false,
          .Background = "#000000",
          .Accent = "#22C55E",
          .Template = "office-status@1"};
  auto& w = s.Widgets;
  // The leading spaces hold the label in from the screen edge; the clock next to it does the same
  // on the right with trailing spaces.
  w.push_back({.Name = "Band",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 2,
               .Text = "   STATUS",
               .Fg = D,
               .Bg = S,
               .Align = "LEFT",
               .LongMode = "CLIP"});
  w.push_back({.Name = "Time",
               .Type = "text",
               .Row = 0,
               .Col = 2,
               .ColSpan = 2,
               .Text = "{{time.hhmm}}   ",
               .Fg = D,
               .Bg = S,
               .Align = "RIGHT",
               .LongMode = "CLIP"});
  // The frame: one blank in the status colour on each side and along the bottom.
  w.push_back({.Name = "Left edge",
               .Type = "text",
               .Row = 1,
               .Col = 0,
               .RowSpan = 7,
               .ColSpan = 1,
               .Text = " ",
               .Fg = S,
               .Bg = S});
  w.push_back({.Name = "Right edge",
               .Type = "text",
               .Row = 1,
               .Col = 3,
               .RowSpan = 7,
               .ColSpan = 1,
               .Text = " ",
               .Fg = S,
               .Bg = S});
  w.push_back({.Name = "Bottom edge",
               .Type = "text",
               .Row = 7,
               .Col = 1,
               .RowSpan = 1,
               .ColSpan = 2,
               .Text = " ",
               .Fg = S,
               .Bg = S});
  // Icon and Word both draw from status.id, and the icon's Alt carries the status word as text.
  w.push_back({.Name = "Icon",
               .Type = "graphic",
               .Row = 2,
               .Col = 1,
               .ColSpan = 2,
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "statusicon", .Bind = "status.id"},
               .Alt = "{{status.word}}"});
  w.push_back({.Name = "Word",
               .Type = "graphic",
               .Row = 3,
               .Col = 1,
               .ColSpan = 2,
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "statusword", .Bind = "status.id"}});
  // An unset status.line gives the empty text, so the row stays blank rather than showing a
  // placeholder.
  w.push_back({.Name = "Message",
               .Type = "text",
               .Row = 4,
               .Col = 1,
               .ColSpan = 2,
               .Text = "{{status.line|default:}}",
               .Fg = "#F1F5F9",
               .Bg = "#000000",
               .Align = "CENTER",
               .LongMode = "CLIP"});
  w.push_back({.Name = "Until",
               .Type = "text",
               .Row = 5,
               .Col = 1,
               .ColSpan = 2,
               .Text = "{{status.until|default:}}",
               .Fg = "#94A3B8",
               .Bg = "#000000",
               .Align = "CENTER",
               .LongMode = "CLIP",
               .Every = 30});
  // The keys breathe in the status colour too.
  s.LEDs = LEDs{.On = true, .Effect = "breathe", .Color = S, .Speed = 0.4};
  // Normalize fills the spans left unset here, such as the band's RowSpan, so the result passes a
  // second Normalize unchanged.
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
