// The weather: now, the next four hours, and cards for sun, UV index, wind and rain.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// The bottom row's cards share one look; only the text and the colour change.
Widget weatherCard(std::string name, int64_t col, std::string text, const std::string& colour) {
  // Every card sits in row 4 and spans two of the eight columns. The colour string is used for
  // both the text and the border, so a placeholder colour such as the UV card's goes to both.
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = 4,
                .Col = col,
                .ColSpan = 2,
                .Text = std::move(text),
                .Fg = colour,
                .Bg = "#0B1324",
                .Align = "LEFT",
                .LongMode = "CLIP",
                .Border = 1,
                .BorderC = colour,
                .Radius = 10};
}

}  // namespace

// The grid has eight equal columns and five rows: a 20-high heading, a 96-high row for the icon,
// temperature and conditions, 40 for the hourly icons, 52 for the hourly text, and the cards
// taking the rest. The Template tag must match the "weather@2" catalogue entry.
Scene WeatherScreen() {
  Scene s{.ID = "weather",
          .Name = "Weather",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "*", "*", "*", "*", "*", "*", "*"},
                   .Rows = {"20", "96", "40", "52", "*"},
                   .Gap = 5,
                   .Pad = 6},
          .Refresh = 2,
          .EverySecond = false,
          .Background = "#030712",
          .Accent = "#7DD3FC",
          .Template = "weather@2"};
  auto& w = s.Widgets;
  // The heading spans all eight columns and uses Every 30.
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 8,
               .Text = "{{weather.city|upper|default:WEATHER}}   ::   "
                       "{{date.short|upper|default:}}   ::   {{time.hhmm|default:}}",
               .Fg = "#7DD3FC",
               .Bg = "#030712",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Every = 30});
  w.push_back({.Name = "Now",
               .Type = "graphic",
               .Row = 1,
               .Col = 0,
               .ColSpan = 2,
               .Bg = "#030712",
               .Graphic = gfx::Spec{.Kind = "weather", .Bind = "weather.icon"}});
  // The number graphic spans -10 to 48 with limits of 30 and 38. Alt gives the rounded temperature
  // with " C", or "--" when there is none.
  w.push_back({.Name = "Temperature",
               .Type = "graphic",
               .Row = 1,
               .Col = 2,
               .ColSpan = 2,
               .Bg = "#030712",
               .Graphic = gfx::Spec{.Kind = "number",
                                    .Bind = "weather.temp",
                                    .Unit = "°",
                                    .Min = -10,
                                    .Max = 48,
                                    .Color = "#F8FAFC",
                                    .Warn = 30,
                                    .Crit = 38},
               .Alt = "{{weather.temp|round|suffix: C|default:--}}"});
  w.push_back({.Name = "Conditions",
               .Type = "text",
               .Row = 1,
               .Col = 4,
               .ColSpan = 4,
               .Text = "{{weather.desc|upper|default:NO WEATHER YET}}\n"
                       "feels {{weather.feels|round|default:--}}   "
                       "H {{weather.high|round|default:--}}  L {{weather.low|round|default:--}}\n"
                       "cloud {{weather.cloud|pct|default:--}}   "
                       "{{weather.pressure|round|suffix: hPa|default:}}\n"
                       "vis {{weather.visibility|default:--}}   "
                       "dew {{weather.dew|round|default:--}}",
               .Fg = "#E2E8F0",
               .Bg = "#0B1324",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = "#1E293B",
               .Radius = 10});
  // The table is static, so its name strings outlive the loop that copies them into the widgets.
  static constexpr struct {
    const char* name;
    const char* bind;
  } icons[] = {{"Hour 1 icon", "weather.h1.icon"},
               {"Hour 2 icon", "weather.h2.icon"},
               {"Hour 3 icon", "weather.h3.icon"},
               {"Hour 4 icon", "weather.h4.icon"}};
  // Column 2*i gives columns 0, 2, 4 and 6, so the four two-column icons fill the row.
  for (int64_t i = 0; i < 4; ++i) {
    w.push_back({.Name = icons[i].name,
                 .Type = "graphic",
                 .Row = 2,
                 .Col = 2 * i,
                 .ColSpan = 2,
                 .Bg = "#030712",
                 .Graphic = gfx::Spec{.Kind = "weather", .Bind = icons[i].bind}});
  }
  // Column 2*(n-1) matches the icon loop, so hour n's text sits under hour n's icon. For n = 2, p
  // is "weather.h2." and the first placeholder becomes "{{weather.h2.time|default:--}}".
  for (int64_t n = 1; n <= 4; ++n) {
    const std::string p = "weather.h" + std::to_string(n) + ".";
    w.push_back({.Name = "Hour " + std::to_string(n),
                 .Type = "text",
                 .Row = 3,
                 .Col = 2 * (n - 1),
                 .ColSpan = 2,
                 .Text = "{{" + p + "time|default:--}}\n{{" + p +
                         "temp|round|suffix: C|default:--}}   {{" + p + "rain|pct|default:--}}",
                 .Fg = "#E2E8F0",
                 .Bg = "#0B1324",
                 .Align = "CENTER",
                 .LongMode = "CLIP",
                 .Radius = 8});
  }
  // The four cards take columns 0, 2, 4 and 6, like the hourly rows above them.
  w.push_back(weatherCard("Sun", 0,
                          "SUN\nup  {{weather.sunrise_short|default:--}}\n"
                          "down  {{weather.sunset|default:--}}",
                          "#FBBF24"));
  // The UV card takes the colour of the current index.
  w.push_back(weatherCard("UV", 2,
                          "UV  {{weather.uv|round|default:--}}\n{{weather.uv_level|default:}}\n"
                          "peak {{weather.uv_max|round|default:--}}",
                          "{{weather.uv_color|default:#34D399}}"));
  // The wind unit falls back to "km/h" when none is given.
  w.push_back(weatherCard("Wind", 4,
                          "WIND  {{weather.wind_speed|round|default:--}}\n"
                          "{{weather.wind_unit|default:km/h}}  {{weather.wind_from|default:--}}\n"
                          "gusts {{weather.gust|round|default:--}}",
                          "#22D3EE"));
  w.push_back(weatherCard("Rain", 6,
                          "RAIN  {{weather.rain|pct|default:--}}\n"
                          "{{weather.precip_sum|default:--}} {{weather.precip_unit|default:mm}}\n"
                          "humid {{weather.humidity|pct|default:--}}",
                          "#60A5FA"));
  // The LEDs breathe in one colour at speed 0.6, with no bind or zones.
  s.LEDs = LEDs{.On = true, .Effect = "breathe", .Color = "#38BDF8", .Speed = 0.6};
  // Normalize runs last, after every widget and the LEDs are set.
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
