// Now Playing: the album cover, the track, its progress, recently played tracks and today's
// listening. The colour texts follow the cover's colours once the media hub publishes them.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {

Scene NowPlaying() {
  // A, S, B and E are template strings, not colours. Each reads a colour the media hub publishes
  // and falls back to the fixed value after default:. They feed Fg, Bg and BorderC below, so those
  // widgets follow the cover.
  const std::string A = "{{media.color|default:#A78BFA}}";
  const std::string S = "{{media.color_soft|default:#DDD6FE}}";
  const std::string B = "{{media.color_bg|default:#140E2A}}";
  const std::string E = "{{media.color_edge|default:#6D28D9}}";

  // Column 0 is 200 wide for the cover, and the two star columns split the rest. Six rows of 29
  // carry the track details beside the cover, and the last star row holds the two boxes
  // underneath.
  Scene s{.ID = "now-playing",
          .Name = "Now Playing",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {std::to_string(200), "*", "*"},
                   .Rows = {"29", "29", "29", "29", "29", "29", "*"},
                   .Gap = 6,
                   .Pad = 6},
          .Refresh = 2,
          .Background = "#000000",
          .Accent = "#A78BFA",
          .Template = "now-playing@2"};
  auto& w = s.Widgets;
  // Player and Clock share row 0 with the top of the cover, in columns 1 and 2.
  w.push_back({.Name = "Player",
               .Type = "text",
               .Row = 0,
               .Col = 1,
               .ColSpan = 1,
               .Text = "{{media.source|upper|default:NOW PLAYING}}",
               .Fg = A,
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "DOT"});
  // The short day name comes before the time and falls back to empty text.
  w.push_back({.Name = "Clock",
               .Type = "text",
               .Row = 0,
               .Col = 2,
               .ColSpan = 1,
               .Text = "{{date.day_short|default:}}  {{time.hhmm}}",
               .Fg = "#F8FAFC",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP"});
  // The cover fills column 0 over rows 0 to 5, the six rows of 29. Its graphic binds media.title,
  // and its Color is the fixed accent rather than A.
  w.push_back({.Name = "Album art",
               .Type = "graphic",
               .Row = 0,
               .Col = 0,
               .RowSpan = 6,
               .Fg = A,
               .Bg = B,
               .Align = "CENTER",
               .Border = 1,
               .BorderC = E,
               .Radius = 12,
               .Graphic = gfx::Spec{.Kind = "art", .Bind = "media.title", .Color = "#A78BFA"},
               .Alt = "\nNOW\nPLAYING"});
  // Rows 1 to 5 each hold one line across columns 1 and 2: title, artist, album, state and
  // progress.
  w.push_back({.Name = "Title",
               .Type = "text",
               .Row = 1,
               .Col = 1,
               .ColSpan = 2,
               .Text = "{{media.title|default:Nothing playing}}",
               .Fg = "#F8FAFC",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "SCROLL_CIRCULAR"});
  w.push_back({.Name = "Artist",
               .Type = "text",
               .Row = 2,
               .Col = 1,
               .ColSpan = 2,
               .Text = "{{media.artist|default:Play music in Spotify or any app}}",
               .Fg = A,
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "DOT"});
  w.push_back({.Name = "Album",
               .Type = "text",
               .Row = 3,
               .Col = 1,
               .ColSpan = 2,
               .Text = "{{media.album|default:}}",
               .Fg = "#94A3B8",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "DOT"});
  // Both rules change only Fg. The default S applies while neither condition holds.
  w.push_back({.Name = "State",
               .Type = "text",
               .Row = 4,
               .Col = 1,
               .ColSpan = 2,
               .Text = "{{media.state_text}}  ::  {{media.hint}}",
               .Fg = S,
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Rules = {{.If = "media.state == Paused", .Fg = "#FBBF24"},
                         {.If = "media.title == ''", .Fg = "#94A3B8"}}});
  // Position, a text bar 30 characters wide ("I" played, "-" to come) and the duration.
  w.push_back(
      {.Name = "Progress",
       .Type = "text",
       .Row = 5,
       .Col = 1,
       .ColSpan = 2,
       .Text = "{{media.pos|mmss|default:0:00}}   {{media.progress|bar:" + std::to_string(30) +
               ":I:-|default:}}" + "   {{media.dur|mmss|default:0:00}}",
       .Fg = A,
       .Bg = "#000000",
       .Align = "LEFT",
       .LongMode = "CLIP",
       .Rules = {{.If = "media.playing == 0", .Fg = "#94A3B8"}}});
  // Recently played spans columns 0 and 1 and Today takes column 2, both in the last star row.
  // Both use the cover-following B and E with a radius of 10.
  w.push_back({.Name = "Recently played",
               .Type = "text",
               .Row = 6,
               .Col = 0,
               .ColSpan = 2,
               .Text = "RECENTLY PLAYED\n{{media.recent|lines:3}}",
               .Fg = S,
               .Bg = B,
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = E,
               .Radius = 10,
               .Every = 10});
  w.push_back({.Name = "Today",
               .Type = "text",
               .Row = 6,
               .Col = 2,
               .ColSpan = 1,
               .Text = "TODAY\n{{media.today_time}}\n{{media.today_count}}\n"
                       "Top: {{media.top_artist|default:-}}",
               .Fg = S,
               .Bg = B,
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = E,
               .Radius = 10,
               .Every = 10});
  // The LED meter binds media.progress, the same value the text bar draws, but uses two fixed
  // colours rather than the cover's.
  s.LEDs = LEDs{.On = true,
                .Effect = "meter",
                .Color = "#A78BFA",
                .Color2 = "#F472B6",
                .Bind = "media.progress"};
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
