// The network screen: a two-minute rate graph across eight tiles, with the rates below.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {

// Rows 1, 3 and 5 hold the heading, the graph and the rates. Rows 0 and 6 get no widget, and rows
// 2 and 4 are spacers of 6 and 8. Eight equal columns let each graph tile take exactly one column.
Scene NetworkScreen() {
  Scene s{.ID = "network",
          .Name = "Network",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "*", "*", "*", "*", "*", "*", "*"},
                   .Rows = {"*", "24", "6", std::to_string(64), "8", "92", "*"},
                   .Gap = 0,
                   .Pad = 6},
          .Refresh = 2,
          .Background = "#000000",
          .Accent = "#34D399",
          .Template = "network@10"};
  // This is a reference, so every push_back below lands in s.Widgets itself before Normalize runs.
  auto& w = s.Widgets;
  // Heading takes columns 0 to 4 and Ping takes 5 to 7, so the row's two texts share all eight
  // columns without overlap.
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 1,
               .Col = 0,
               .ColSpan = 5,
               .Text = "{download}  NETWORK  ::  LAST 2 MIN",
               .Fg = "#34D399",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP"});
  w.push_back({.Name = "Ping",
               .Type = "text",
               .Row = 1,
               .Col = 5,
               .ColSpan = 3,
               .Text = "PING {{net.ping|round|default:--}} ms",
               .Fg = "#94A3B8",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP"});
  // Neighbouring tiles join into one line, oldest on the left; the last one ends in a dot.
  for (int i = 0; i < 8; ++i) {
    w.push_back({.Name = "Line " + std::to_string(i + 1),
                 .Type = "graphic",
                 .Row = 3,
                 .Col = i,
                 .Bg = "#000000",
                 .Graphic = gfx::Spec{.Kind = "segment",
                                      .Bind = "net.seg." + std::to_string(i),
                                      .Color = "#34D399",
                                      .End = i == 7}});
  }
  // Download takes columns 0 to 3 and Upload takes 4 to 7. Each shows four lines: the label, the
  // current rate, the peak and the average, each falling back to --.
  w.push_back({.Name = "Download",
               .Type = "text",
               .Row = 5,
               .Col = 0,
               .ColSpan = 4,
               .Text = "{download}  DOWNLOAD\n{{net.down|rate|default:--}}\n"
                       "peak  {{net.peak_down|rate|default:--}}\n"
                       "avg  {{net.avg_down|rate|default:--}}",
               .Fg = "#34D399",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Every = 2});
  w.push_back({.Name = "Upload",
               .Type = "text",
               .Row = 5,
               .Col = 4,
               .ColSpan = 4,
               .Text = "UPLOAD  {upload}\n{{net.up|rate|default:--}}\n"
                       "peak  {{net.peak_up|rate|default:--}}\n"
                       "avg  {{net.avg_up|rate|default:--}}",
               .Fg = "#818CF8",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP",
               .Every = 2});
  // The wave runs between the accent colour and a second colour at speed 0.8.
  s.LEDs =
      LEDs{.On = true, .Effect = "wave", .Color = "#34D399", .Color2 = "#22D3EE", .Speed = 0.8};
  // Normalize is called last, after every widget and the LEDs are set.
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
