// The timer and stopwatch: four flip-clock digits and a colon, a progress bar and a message
// strip.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {

// Builds the timer scene: the middle five of seven columns hold four digit cards and a colon card,
// with a heading and state line above them and a two-part progress bar, an info line and a
// bordered strip below. EverySecond is set here, which the status sign leaves false.
Scene TimerScreen() {
  // The two star columns take the width left on either side of the fixed 62-62-18-62-62 block,
  // which keeps the digits centred.
  Scene s{.ID = "timer",
          .Name = "Timer",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "62", "62", "18", "62", "62", "*"},
                   .Rows = {"24", "*", "96", "6", "24", "*", "40"},
                   .Gap = 8,
                   .Pad = 8},
          .Refresh = 1,
          .EverySecond = true,
          .Background = "#000000",
          .Accent = "#38BDF8",
          .Template = "timer@1"};
  auto& w = s.Widgets;
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 5,
               .Text = "{{timer.head|default:TIMER}}",
               .Fg = "#38BDF8",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Rules = {{.If = "timer.state == Done", .Fg = "#FF4D4D"}}});
  // Only one timer.state value can match at a time, so the order of these three rules does not
  // matter; with no state the text falls back to READY in grey.
  w.push_back({.Name = "State",
               .Type = "text",
               .Row = 0,
               .Col = 5,
               .ColSpan = 2,
               .Text = "{{timer.state|upper|default:READY}}",
               .Fg = "#64748B",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP",
               .Rules = {{.If = "timer.state == Running", .Fg = "#4ADE80"},
                         {.If = "timer.state == Paused", .Fg = "#FBBF24"},
                         {.If = "timer.state == Done", .Fg = "#FF4D4D"}}});
  // Each card shows one character of the display text ("12:34" has the colon at index 2).
  w.push_back(digitWidget("Tens", 2, 1, "timer.display", "timer.variant", 0, "war"));
  w.push_back(digitWidget("Ones", 2, 2, "timer.display", "timer.variant", 1, "war"));
  // The colon card reads character 2 of timer.display like the digits, but takes its second
  // binding from timer.colon and the bdr variants; Chars and Bare are set on its Graphic after the
  // maker returns.
  Widget colon = digitWidget("Colon", 2, 3, "timer.display", "timer.colon", 2, "bdr");
  colon.Graphic->Chars = ":";
  colon.Graphic->Bare = true;
  w.push_back(std::move(colon));
  w.push_back(digitWidget("Tens 2", 2, 4, "timer.display", "timer.variant", 3, "war"));
  w.push_back(digitWidget("Ones 2", 2, 5, "timer.display", "timer.variant", 4, "war"));
  // Two bars in one cell: the share done from the left and the rest behind it.
  w.push_back({.Name = "Progress",
               .Type = "bar",
               .Row = 3,
               .Col = 1,
               .ColSpan = 5,
               .Bg = "{{timer.bar|default:#38BDF8}}",
               .Radius = 3,
               .Fill = "timer.progress",
               .Dir = "right"});
  // Both bars read timer.progress in row 3, columns 1 to 5, and only Dir differs; the track keeps
  // a fixed colour while the filled part follows timer.bar.
  w.push_back({.Name = "Progress track",
               .Type = "bar",
               .Row = 3,
               .Col = 1,
               .ColSpan = 5,
               .Bg = "#0F1D2E",
               .Radius = 3,
               .Fill = "timer.progress",
               .Dir = "rest"});
  // Info defaults to the empty text, so the line stays blank until timer.info is bound.
  w.push_back({.Name = "Info",
               .Type = "text",
               .Row = 4,
               .Col = 0,
               .ColSpan = 7,
               .Text = "{{timer.info|default:}}",
               .Fg = "#94A3B8",
               .Bg = "#000000",
               .Align = "CENTER",
               .LongMode = "CLIP"});
  // Later rules win: a flash paints over the Done colours.
  w.push_back({.Name = "Strip",
               .Type = "text",
               .Row = 6,
               .Col = 0,
               .ColSpan = 7,
               .Text = "{{timer.alert|default:Start a timer in Studio}}",
               .Fg = "#94A3B8",
               .Bg = "#0B1220",
               .Align = "CENTER",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = "#1E293B",
               .Radius = 10,
               .Rules = {{.If = "timer.state == Done", .Fg = "#FFE4E4", .Bg = "#5C0B0B"},
                         {.If = "timer.flash", .Fg = "#FFFFFF", .Bg = "#E11D2E"},
                         {.If = "timer.state == Running", .Fg = "#7DD3FC"}}});
  // The key LEDs breathe in the fixed accent colour whatever the timer state.
  s.LEDs = LEDs{.On = true, .Effect = "breathe", .Color = "#38BDF8", .Speed = 0.5};
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
