// NetWatch: a green-on-black table of the applications using the network; the knob selects and
// scrolls (the network watch source keeps that state and fills the columns).
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// Takes the widget by value and returns the copy with a border of 1 in a dark green. The status
// strip, the four columns and the feed get it; the title, the clock and the headings do not.
Widget boxed(Widget w) {
  w.Border = 1;
  w.BorderC = "#14532D";
  return w;
}

}  // namespace

// Columns are 140, 154 and 112 wide, and the fourth takes the rest. The rows hold the title (22),
// status (42), headings (20), the table body (star row) and the feed (66).
Scene NetWatch() {
  Scene s{.ID = "netwatch",
          .Name = "NetWatch",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"140", "154", "112", "*"},
                   .Rows = {"22", "42", "20", "*", "66"},
                   .Gap = 2,
                   .Pad = 4},
          .Refresh = 2,
          .Background = "#000000",
          .Accent = "#22C55E",
          .Template = "netwatch@2"};
  auto& w = s.Widgets;
  // Title spans columns 0 to 2, leaving column 3 to the clock.
  w.push_back({.Name = "Title",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 3,
               .Text = "{{net.spin|default:>}} NETWATCH  ::  {{net.view|default:APPS}}",
               .Fg = "#39FF7A",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "DOT"});
  w.push_back({.Name = "Clock",
               .Type = "text",
               .Row = 0,
               .Col = 3,
               .ColSpan = 1,
               .Text = "{{time.hhmm}}",
               .Fg = "#15803D",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP"});
  // Status crosses all four columns and holds two lines: the links and addresses first, then the
  // rates, socket counts and ping.
  w.push_back(boxed({.Name = "Status",
                     .Type = "text",
                     .Row = 1,
                     .Col = 0,
                     .ColSpan = 4,
                     .Text = "WAN {{net.wan|default:...}} {{net.wan_loc|default:}}   "
                             "VPN {{net.vpn|default:OFF}}   LAN {{net.ip|default:--}}\n"
                             "RX {{net.down|rate|default:--}}  TX {{net.up|rate|default:--}}  "
                             "TCP {{net.tcp|default:0}}  UDP {{net.udp|default:0}}  "
                             "LSN {{net.listen|default:0}}  {{net.ping|round|default:--}}ms",
                     .Fg = "#A7F3D0",
                     .Bg = "#03140A",
                     .Align = "LEFT",
                     .LongMode = "CLIP"}));
  // keys and colours are parallel arrays read with the same index i, one entry per grid column.
  // Both loops use the same key, so Heading colN binds net.colN_title and Column colN binds
  // net.colN.
  const char* keys[] = {"col1", "col2", "col3", "col4"};
  const char* colours[] = {"#39FF7A", "#22D3EE", "#FBBF24", "#86EFAC"};
  for (int i = 0; i < 4; ++i) {
    // k is made a std::string so that "{{net." + k concatenates; two plain char pointers cannot be
    // added.
    const std::string k = keys[i];
    // Headings invert the palette to black on the accent green. Only the fourth column is centred,
    // matching its body below.
    w.push_back({.Name = "Heading " + k,
                 .Type = "text",
                 .Row = 2,
                 .Col = i,
                 .ColSpan = 1,
                 .Text = "{{net." + k + "_title|default:}}",
                 .Fg = "#000000",
                 .Bg = "#22C55E",
                 .Align = i == 3 ? "CENTER" : "LEFT",
                 .LongMode = "CLIP"});
  }
  // A second loop puts all four headings before all four bodies in Widgets. Each body sits in the
  // star row under its heading and takes its text colour from colours[i].
  for (int i = 0; i < 4; ++i) {
    const std::string k = keys[i];
    w.push_back(boxed({.Name = "Column " + k,
                       .Type = "text",
                       .Row = 3,
                       .Col = i,
                       .ColSpan = 1,
                       .Text = "{{net." + k + "|default:}}",
                       .Fg = colours[i],
                       .Bg = "#000000",
                       .Align = i == 3 ? "CENTER" : "LEFT",
                       .LongMode = "CLIP"}));
  }
  // Feed spans the full width in the bottom row of 66.
  w.push_back(boxed({.Name = "Feed",
                     .Type = "text",
                     .Row = 4,
                     .Col = 0,
                     .ColSpan = 4,
                     .Text = "{{net.feed|default:}}",
                     .Fg = "#22C55E",
                     .Bg = "#000000",
                     .Align = "LEFT",
                     .LongMode = "CLIP"}));
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
