// Deep system: one temperature sensor at a time with its heat bar, the sensor list, the current
// details page and four system counters.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// Counter n goes in column n − 1 of row 4, so counter(3, …) is "Counter 3" in column 2. The colour
// is used for both text and border, and the card re-renders every 3.
Widget counter(int n, std::string text, const std::string& colour) {
  return Widget{.Name = "Counter " + std::to_string(n),
                .Type = "text",
                .Row = 4,
                .Col = n - 1,
                .Text = std::move(text),
                .Fg = colour,
                .Bg = "#060A12",
                .Align = "CENTER",
                .LongMode = "CLIP",
                .Border = 1,
                .BorderC = colour,
                .Radius = 8,
                .Every = 3};
}

}  // namespace

// Four equal columns. Rows are 20 for the heading, 100 for the thermal card, 14 for the heat bar,
// * for the sensor list and 52 for the counters. The left half stacks the thermal card, heat bar
// and sensor list, while Details fills the right half of those three rows.
Scene DeepSystem() {
  Scene s{.ID = "deep-system",
          .Name = "Deep System",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "*", "*", "*"},
                   .Rows = {"20", "100", "14", "*", "52"},
                   .Gap = 4,
                   .Pad = 6},
          .Refresh = 1,
          .Background = "#000000",
          .Accent = "#22D3EE",
          .Template = "deep-system@2"};
  auto& w = s.Widgets;
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 3,
               .Text = "{settings}  DEEP SYSTEM   ::   {{sys.host|upper|default:PC}}",
               .Fg = "#22D3EE",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP"});
  // Re-rendered every 30; shows "--" while `sys.uptime` is unset.
  w.push_back({.Name = "Uptime",
               .Type = "text",
               .Row = 0,
               .Col = 3,
               .Text = "UP {{sys.uptime|uptime|default:--}}",
               .Fg = "#64748B",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP",
               .Every = 30});
  // The thermal card, its border and the heat bar take the colour of the sensor shown.
  w.push_back({.Name = "Thermal",
               .Type = "text",
               .Row = 1,
               .Col = 0,
               .ColSpan = 2,
               .Text = "THERMAL   {{therm.idx|default:-}}/{{therm.count|default:-}}   "
                       "{{therm.state}}\n{{therm.name|default:READING SENSORS}}\n"
                       "{{therm.value|default:--}} C\n{{therm.note}}",
               .Fg = "{{therm.color|default:#22D3EE}}",
               .Bg = "#060A12",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 2,
               .BorderC = "{{therm.color|default:#22D3EE}}",
               .Radius = 10});
  // Only the filled share is drawn: the heat bar has no track.
  w.push_back({.Name = "Heat bar",
               .Type = "bar",
               .Row = 2,
               .Col = 0,
               .ColSpan = 2,
               .Bg = "{{therm.color|default:#22D3EE}}",
               .Radius = 5,
               .Fill = "therm.frac",
               .Dir = "right"});
  w.push_back({.Name = "Sensors",
               .Type = "text",
               .Row = 3,
               .Col = 0,
               .ColSpan = 2,
               .Text = "{{therm.list|default:Reading sensors...}}",
               .Fg = "#94A3B8",
               .Bg = "#060A12",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = "#1E293B",
               .Radius = 10,
               .Every = 3});
  // Starting at row 1 with RowSpan 3, the panel covers rows 1 to 3 beside the thermal card, heat
  // bar and sensor list. Its border follows `deep.color`.
  w.push_back({.Name = "Details",
               .Type = "text",
               .Row = 1,
               .Col = 2,
               .RowSpan = 3,
               .ColSpan = 2,
               .Text = "{{deep.page|default:Reading the system...}}",
               .Fg = "#E2E8F0",
               .Bg = "#060A12",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 2,
               .BorderC = "{{deep.color|default:#22D3EE}}",
               .Radius = 10,
               .Every = 3});
  // The four calls fill columns 0–3 of row 4, each with its own colour. Every counter shows "--"
  // while its key is unset.
  w.push_back(counter(1, "SWITCHES\n{{cpu.ctx|si|suffix:/s|default:--}}", "#22D3EE"));
  w.push_back(counter(2, "INTERRUPTS\n{{cpu.irq_rate|si|suffix:/s|default:--}}", "#A78BFA"));
  w.push_back(counter(3, "HANDLES\n{{sys.handles|si|default:--}}", "#FBBF24"));
  w.push_back(counter(4, "DISK LAT\n{{disk.latency|round:1|suffix: ms|default:--}}", "#34D399"));
  // The key lights run the "meter" effect bound to `therm.pct`, with the accent cyan and a red
  // second colour.
  s.LEDs = LEDs{.On = true,
                .Effect = "meter",
                .Color = "#22D3EE",
                .Color2 = "#F87171",
                .Bind = "therm.pct",
                .Speed = 1};
  // Normalised before returning, as the header promises for every builder.
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
