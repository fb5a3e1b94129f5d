// The six early example scenes. They are neither offered nor stored; the checker learns the keys
// they bind, "custom." keys included, which exist only once a script or plug-in sets them.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// One tile of the early system monitor: a bordered, centred text card.
Widget tile(int64_t row, int64_t col, std::string text, std::string colour) {
  // Builds the text card shared by the six lower tiles: fixed light text on a dark card, centred
  // and wrapped, with a border of width 1 and radius 10 in the given colour. The Name and Rules
  // stay empty here; `named` sets them.
  return Widget{.Type = "text",
                .Row = row,
                .Col = col,
                .Text = std::move(text),
                .Fg = "#E2E8F0",
                .Bg = "#0F172A",
                .Align = "CENTER",
                .LongMode = "WRAP",
                .Border = 1,
                .BorderC = std::move(colour),
                .Radius = 10};
}

// Overwrites Name and Rules on its own copy of the widget. Rules default to an empty list, so a
// call without them leaves the widget with no rules, as for the Network, Disk and Uptime tiles.
Widget named(std::string name, Widget w, std::vector<Rule> rules = {}) {
  w.Name = std::move(name);
  w.Rules = std::move(rules);
  return w;
}

// Builds the scene header the six early scenes share. The id is passed as both ID and Template, so
// each scene is tagged with its bare id and no "@" version, e.g. "system-monitor". The header
// builds no widgets and does not normalise.
Scene earlyHead(std::string id, std::string name, std::string layout, bool fullscreen,
                std::vector<std::string> cols, std::vector<std::string> rows, int64_t gap,
                int64_t pad, std::string accent) {
  // The copy is taken first because `.ID` moves out of `id`, which leaves nothing to read the tag
  // from afterwards.
  std::string tag = id;
  return Scene{.ID = std::move(id),
               .Name = std::move(name),
               .Layout = std::move(layout),
               .Fullscreen = fullscreen,
               .Grid = {.Cols = std::move(cols), .Rows = std::move(rows), .Gap = gap, .Pad = pad},
               .Accent = std::move(accent),
               .Template = std::move(tag)};
}

// A fullscreen 3x3 grid: a header row 34 high, then two equal star rows. The header holds the host
// name across two columns and the clock in the third. Rows 1 and 2 hold six tiles, one per cell.
Scene earlySystemMonitor() {
  Scene s = earlyHead("system-monitor", "System Monitor", "grid", true, {"*", "*", "*"},
                      {"34", "*", "*"}, 6, 6, "#22D3EE");
  auto& w = s.Widgets;
  // Spans columns 0 and 1 and truncates with DOT, so a long host name stops short of the clock in
  // column 2.
  w.push_back({.Name = "Computer",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 2,
               .Text = "{settings} {{sys.host}}",
               .Fg = "#94A3B8",
               .Align = "LEFT",
               .LongMode = "DOT"});
  w.push_back({.Name = "Clock",
               .Type = "text",
               .Row = 0,
               .Col = 2,
               .Text = "{{time.hhmm}}",
               .Fg = "#E2E8F0",
               .Align = "RIGHT"});
  // The rule darkens the background once `cpu.load` exceeds 85. The temperature line has an empty
  // default, so the tile shows only the label and load when no temperature is bound.
  w.push_back(named(
      "CPU", tile(1, 0, "CPU\n{{cpu.load|pct}}\n{{cpu.temp|round|suffix: C|default:}}", "#22D3EE"),
      {{.If = "cpu.load > 85", .Bg = "#7F1D1D"}}));
  // Memory reads as used over total, e.g. 6.4 / 16 GB: used is rounded to one decimal and total to
  // a whole number. The tile turns red above 90 percent.
  w.push_back(named("Memory",
                    tile(1, 1,
                         "RAM\n{{mem.percent|pct}}\n{{mem.used_gb|round:1}} / "
                         "{{mem.total_gb|round}} GB",
                         "#A78BFA"),
                    {{.If = "mem.percent > 90", .Bg = "#7F1D1D"}}));
  // Unlike the CPU and RAM tiles, this rule tests the temperature, above 83, not the load. A load
  // with no value shows "--".
  w.push_back(named("GPU",
                    tile(1, 2,
                         "GPU\n{{gpu.load|pct|default:--}}\n"
                         "{{gpu.temp|round|suffix: C|default:}}",
                         "#F472B6"),
                    {{.If = "gpu.temp > 83", .Bg = "#7F1D1D"}}));
  // The bottom row's three tiles are given no third argument, so they never change colour.
  w.push_back(
      named("Network",
            tile(2, 0, "NET\n{download} {{net.down|rate}}\n{upload} {{net.up|rate}}", "#34D399")));
  w.push_back(named("Disk", tile(2, 1,
                                 "DISK {{disk.percent|pct}}\nR {{disk.read|rate}}\n"
                                 "W {{disk.write|rate}}",
                                 "#FBBF24")));
  w.push_back(named("Uptime", tile(2, 2, "UPTIME\n{{sys.uptime|duration}}", "#94A3B8")));
  // The five tile colours in turn, key 1 first.
  s.LEDs = LEDs{.On = true,
                .Keys = {"#22D3EE", "#A78BFA", "#F472B6", "#34D399", "#FBBF24", "#22D3EE",
                         "#A78BFA", "#F472B6", "#34D399", "#FBBF24", "#22D3EE", "#A78BFA"}};
  // Returned unnormalised; `Templates` normalises all six after building them.
  return s;
}

// Two columns and rows "2*", 40, *, *: the time row gets twice the height of each remaining star
// row. The time spans both columns and is framed with a border of width 2 in the accent colour.
Scene earlyClockWeather() {
  Scene s = earlyHead("clock-weather", "Clock & Weather", "grid", true, {"*", "*"},
                      {"2*", "40", "*", "*"}, 6, 8, "#38BDF8");
  auto& w = s.Widgets;
  w.push_back({.Name = "Time",
               .Type = "text",
               .Row = 0,
               .ColSpan = 2,
               .Text = "{{time.hhmmss}}",
               .Fg = "#F8FAFC",
               .Bg = "#0F172A",
               .Align = "CENTER",
               .Border = 2,
               .BorderC = "#38BDF8",
               .Radius = 14});
  w.push_back({.Name = "Date",
               .Type = "text",
               .Row = 1,
               .ColSpan = 2,
               .Text = "{{date.long}}",
               .Fg = "#94A3B8",
               .Align = "CENTER"});
  // The city scrolls circularly, so a long name keeps moving instead of being cut. While
  // `weather.city` is unset, the default prompt is shown instead.
  w.push_back({.Name = "City",
               .Type = "text",
               .Row = 2,
               .Col = 0,
               .Text = "{{weather.city|default:Pick a city on Live Data}}",
               .Fg = "#E2E8F0",
               .Align = "LEFT",
               .LongMode = "SCROLL_CIRCULAR"});
  // Temperature and description sit on one line. Each has its own default, so one can show while
  // the other is blank.
  w.push_back({.Name = "Now",
               .Type = "text",
               .Row = 2,
               .Col = 1,
               .Text = "{{weather.temp|round|suffix: C|default:--}}  {{weather.desc|default:}}",
               .Fg = "#FDE68A",
               .Align = "RIGHT",
               .LongMode = "DOT"});
  w.push_back({.Name = "High / low",
               .Type = "text",
               .Row = 3,
               .Col = 0,
               .Text = "{up} {{weather.high|round|default:--}}   "
                       "{down} {{weather.low|round|default:--}}",
               .Fg = "#94A3B8",
               .Align = "LEFT"});
  w.push_back({.Name = "Rain",
               .Type = "text",
               .Row = 3,
               .Col = 1,
               .Text = "Rain {{weather.rain|pct|default:--}}",
               .Fg = "#94A3B8",
               .Align = "RIGHT"});
  return s;
}

// The only early scene in one column: rows 52 and 40 for title and artist, the rest for progress.
// Not fullscreen.
Scene earlyNowPlayingStrip() {
  Scene s = earlyHead("now-playing-strip", "Now Playing Strip", "grid", false, {"*"},
                      {"52", "40", "*"}, 6, 8, "#A78BFA");
  auto& w = s.Widgets;
  w.push_back({.Name = "Title",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .Text = "{audio} {{media.title|default:Nothing playing}}",
               .Fg = "#F8FAFC",
               .Bg = "#1E1B4B",
               .Align = "LEFT",
               .LongMode = "SCROLL_CIRCULAR",
               .Radius = 10});
  w.push_back({.Name = "Artist",
               .Type = "text",
               .Row = 1,
               .Col = 0,
               .Text = "{{media.artist|default:}}",
               .Fg = "#C4B5FD",
               .Align = "LEFT",
               .LongMode = "DOT"});
  // `map` turns the media state word into an icon placeholder, and any other or unset state falls
  // back to the stop icon. Position and duration show "0:00" when unset. The progress bar is left
  // empty by its blank default.
  w.push_back({.Name = "Progress",
               .Type = "text",
               .Row = 2,
               .Col = 0,
               .Text = "{{media.state|map:Playing={play},Paused={pause},Stopped={stop}|"
                       "default:{stop}}}  {{media.pos|mmss|default:0:00}}  "
                       "{{media.progress|bar:16:=:.|default:}}  {{media.dur|mmss|default:0:00}}",
               .Fg = "#94A3B8",
               .Align = "CENTER"});
  return s;
}

// Columns "*" and "90": the clock keeps a fixed 90-wide column, and the heading takes the
// remaining width.
Scene earlyNotificationBoard() {
  Scene s = earlyHead("notification-board", "Notification Board", "grid", false, {"*", "90"},
                      {"34", "*"}, 4, 8, "#FBBF24");
  auto& w = s.Widgets;
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .Text = "{bell} Messages",
               .Fg = "#FBBF24",
               .Align = "LEFT"});
  w.push_back({.Name = "Clock",
               .Type = "text",
               .Row = 0,
               .Col = 1,
               .Text = "{{time.hhmm}}",
               .Fg = "#94A3B8",
               .Align = "RIGHT"});
  // Spans both columns under the header row and wraps. Log is set only on this widget. The default
  // text stays until `custom.message` gets a value.
  w.push_back({.Name = "Log",
               .Type = "text",
               .Row = 1,
               .ColSpan = 2,
               .Text = "{{custom.message|default:Send a message from the API page or a plugin.}}",
               .Fg = "#E2E8F0",
               .Bg = "#0F172A",
               .Align = "LEFT",
               .LongMode = "WRAP",
               .Radius = 8,
               .Log = true});
  return s;
}

// Three equal columns over two equal rows: three badges on top and a title across the bottom.
Scene earlyStreamStatus() {
  Scene s = earlyHead("stream-status", "Stream Status", "grid", false, {"*", "*", "*"}, {"*", "*"},
                      6, 8, "#F87171");
  auto& w = s.Widgets;
  // Both the map and the rules accept 1 and true, so the badge turns LIVE and red whether the
  // value arrives as a number or as a boolean word. Any other value shows OFFLINE on grey.
  w.push_back({.Name = "Live badge",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .Text = "{{custom.stream.live|map:1=LIVE,0=OFFLINE,true=LIVE,false=OFFLINE|"
                       "default:OFFLINE}}",
               .Fg = "#FFFFFF",
               .Bg = "#374151",
               .Align = "CENTER",
               .Radius = 10,
               .Rules = {{.If = "custom.stream.live == 1", .Bg = "#DC2626"},
                         {.If = "custom.stream.live == true", .Bg = "#DC2626"}}});
  w.push_back({.Name = "Viewers",
               .Type = "text",
               .Row = 0,
               .Col = 1,
               .Text = "{eye_open} {{custom.stream.viewers|default:0}}",
               .Fg = "#E2E8F0",
               .Bg = "#0F172A",
               .Align = "CENTER",
               .Radius = 10});
  w.push_back({.Name = "Clock",
               .Type = "text",
               .Row = 0,
               .Col = 2,
               .Text = "{{time.hhmmss}}",
               .Fg = "#E2E8F0",
               .Bg = "#0F172A",
               .Align = "CENTER",
               .Radius = 10});
  // ColSpan 3 covers the whole bottom row, and the title scrolls circularly when too long.
  w.push_back({.Name = "Title",
               .Type = "text",
               .Row = 1,
               .ColSpan = 3,
               .Text = "{{custom.stream.title|default:Push custom.stream.* values from OBS or a "
                       "script}}",
               .Fg = "#94A3B8",
               .Align = "LEFT",
               .LongMode = "SCROLL_CIRCULAR"});
  return s;
}

// Canvas layout: the grid is empty with gap and pad 0, and widgets are placed by X/Y/W/H instead
// of row and column. The banner ends at 20 + 60 = 80, so the body at y 100 starts 20 below it.
Scene earlyHelloCanvas() {
  Scene s = earlyHead("hello-canvas", "Hello Canvas", "canvas", true, {}, {}, 0, 0, "#34D399");
  auto& w = s.Widgets;
  w.push_back({.Name = "Banner",
               .Type = "text",
               .X = 20,
               .Y = 20,
               .W = 440,
               .H = 60,
               .Text = "{ok} Vantorel Studio",
               .Fg = "#0B1220",
               .Bg = "#34D399",
               .Align = "CENTER",
               .Radius = 12});
  w.push_back({.Name = "Body",
               .Type = "text",
               .X = 20,
               .Y = 100,
               .W = 440,
               .H = 200,
               .Text = "Canvas mode places each panel at x/y/w/h.\nGreat for static screens.",
               .Fg = "#E2E8F0",
               .Bg = "#0F172A",
               .Align = "CENTER",
               .LongMode = "WRAP",
               .Border = 1,
               .BorderC = "#334155",
               .Radius = 12});
  return s;
}

}  // namespace

// Builds the six scenes in a fixed order on every call, so each call returns new, independent
// scenes.
std::vector<Scene> Templates() {
  std::vector<Scene> out;
  out.push_back(earlySystemMonitor());
  out.push_back(earlyClockWeather());
  out.push_back(earlyNowPlayingStrip());
  out.push_back(earlyNotificationBoard());
  out.push_back(earlyStreamStatus());
  out.push_back(earlyHelloCanvas());
  // Normalisation happens here, not in the early builders, so every scene returned meets the
  // header's promise of normalised results.
  for (auto& s : out) s.Normalize();
  return out;
}

}  // namespace vantorel::display
