// The three screensavers. They move without a picture per step: star rows, water, bubbles and
// fish are long texts the pad scrolls round by itself, the rain columns are texts the saver
// replaces every second, and the planet is one graphic whose phase the saver changes.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {

// SplitMix64: the state advances by a fixed odd constant on each call, wrapping mod 2^64. Two
// xor-shift-multiply rounds and a final xor-shift then mix it. One seed always gives one sequence,
// which makes every saver text below repeatable.
uint64_t SaverRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Returns a value in [0, k) with every value equally likely. k == 0 returns 0 without drawing, and
// k == 1 yields 0 after one draw.
uint64_t SaverRandom::Below(uint64_t k) {
  if (k == 0) return 0;
  // Draws below 2^64 mod k would favour the small results; they are drawn again.
  const uint64_t threshold = (0 - k) % k;
  for (;;) {
    const uint64_t r = Next();
    if (r >= threshold) return r % k;
  }
}

// Each of the length places draws once against n. A 0, with chance 1 in n, draws again to pick a
// glyph; anything else leaves a blank. one_in below 1 counts as 1, which fills every place. A
// repeated entry, such as "." in {".", "*", "."}, is picked twice as often.
std::string scatter(uint64_t seed, int64_t length, int64_t one_in,
                    const std::vector<std::string>& glyphs) {
  SaverRandom rnd(seed);
  const uint64_t n = one_in < 1 ? 1 : uint64_t(one_in);
  std::string out;
  for (int64_t i = 0; i < length; ++i) {
    if (rnd.Below(n) != 0) {
      out += ' ';
    } else {
      out += glyphs[rnd.Below(glyphs.size())];
    }
  }
  // If no glyph came up, the first blank becomes the first glyph. With length 3 and {"<>", "o"}
  // that gives "<>  ", four bytes, since glyphs can be longer than one byte.
  const bool blank = out.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  if (blank && !out.empty() && !glyphs.empty()) out.replace(0, 1, glyphs.front());
  return out;
}

namespace {

std::string addSpaces(std::string text, int64_t n) {
  text.append(size_t(n < 0 ? 0 : n), ' ');
  return text;
}

// Shared header of the three savers: gap 0, refresh 1, the breathe LED effect and template
// saver@1. Only the grid, pad, colours, LED speed and EverySecond vary.
Scene saverHead(std::string id, std::string name, std::vector<std::string> cols,
                std::vector<std::string> rows, int64_t pad, bool every_second,
                std::string background, std::string accent, std::string light, double speed) {
  return Scene{
      .ID = std::move(id),
      .Name = std::move(name),
      .Layout = "grid",
      .Fullscreen = true,
      .Grid = {.Cols = std::move(cols), .Rows = std::move(rows), .Gap = 0, .Pad = pad},
      .LEDs = LEDs{.On = true, .Effect = "breathe", .Color = std::move(light), .Speed = speed},
      .Refresh = 1,
      .EverySecond = every_second,
      .Background = std::move(background),
      .Accent = std::move(accent),
      .Template = "saver@1"};
}

// Always 140 places, scrolled round, from column 0 across col_span columns.
Widget starRow(std::string name, int64_t row, int64_t col_span, std::string fg, uint64_t seed,
               int64_t one_in, const std::vector<std::string>& glyphs) {
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = row,
                .Col = 0,
                .ColSpan = col_span,
                .Text = scatter(seed, 140, one_in, glyphs),
                .Fg = std::move(fg),
                .Bg = "#000000",
                .Align = "LEFT",
                .LongMode = "SCROLL_CIRCULAR"};
}

Widget waterRow(std::string name, int64_t row, std::string fg, std::string bg,
                std::string long_mode, std::string text) {
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = row,
                .Col = 0,
                .Text = std::move(text),
                .Fg = std::move(fg),
                .Bg = std::move(bg),
                .Align = "LEFT",
                .LongMode = std::move(long_mode)};
}

}  // namespace

// Adds blanks and then one glyph, repeating until the text reaches 110 bytes, then adds 10 blanks.
// Each run of blanks is 6 + Below(gap) long, from 6 to 5 + gap. A gap below 1 counts as 1, which
// gives exactly 6.
std::string spacedLine(uint64_t seed, const std::vector<std::string>& glyphs, int64_t gap) {
  SaverRandom rnd(seed);
  const uint64_t g = gap < 1 ? 1 : uint64_t(gap);
  std::string out;
  while (out.size() < 110) {
    // Each pass adds at least six bytes, so the loop ends even when glyphs is empty.
    out = addSpaces(std::move(out), 6 + int64_t(rnd.Below(g)));
    if (!glyphs.empty()) out += glyphs[rnd.Below(glyphs.size())];
  }
  return addSpaces(std::move(out), 10);
}

// Columns are a star column, 150 for the planet, and 26. Rows 0 to 6 are star rows, and the star
// row 7 holds the time.
Scene SpaceSaver() {
  Scene s = saverHead("saver-space", "Screensaver: Deep Space", {"*", "150", "26"},
                      {"40", "38", "46", "48", "46", "38", "40", "*"}, 0, false, "#000000",
                      "#F59E66", "#1E3A8A", 0.15);
  auto& w = s.Widgets;
  // Seeds 11 to 17 give each row its own pattern. A smaller one_in means denser stars, from 5
  // (densest) to 10 (sparsest).
  w.push_back(starRow("Stars 1", 0, 3, "#94A3B8", 11, 9, {".", "*", "."}));
  w.push_back(starRow("Stars 2", 1, 3, "#475569", 12, 6, {"."}));
  w.push_back(starRow("Stars 3", 2, 1, "#E2E8F0", 13, 8, {"*", "+", "*", "."}));
  // Over rows 2 to 4 the planet holds the middle column; the star rows cover only the first.
  w.push_back({.Name = "Planet",
               .Type = "graphic",
               .Row = 2,
               .Col = 1,
               .RowSpan = 3,
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "planet", .Bind = "saver.moon"}});
  w.push_back(starRow("Stars 4", 3, 1, "#64748B", 14, 5, {"."}));
  w.push_back(starRow("Stars 5", 4, 1, "#FDE68A", 15, 10, {"*", "."}));
  w.push_back(starRow("Stars 6", 5, 3, "#CBD5E1", 16, 7, {"*", "+", "*", "."}));
  w.push_back(starRow("Stars 7", 6, 3, "#475569", 17, 6, {"."}));
  w.push_back({.Name = "Time",
               .Type = "text",
               .Row = 7,
               .Col = 0,
               .ColSpan = 3,
               .Text = "{{time.hhmm}}",
               .Fg = "#334155",
               .Bg = "#000000",
               .Align = "CENTER",
               .LongMode = "CLIP"});
  s.Normalize();
  return s;
}

// Eight equal columns in one row, pad 4, and EverySecond set, unlike the other two savers.
Scene RainSaver() {
  Scene s =
      saverHead("saver-rain", "Screensaver: Digital Rain", {"*", "*", "*", "*", "*", "*", "*", "*"},
                {"*"}, 4, true, "#000000", "#22C55E", "#15803D", 0.25);
  // Column n takes greens[(n - 1) % 4], so Code 1 and Code 5 share a colour.
  static constexpr const char* greens[] = {"#22C55E", "#15803D", "#4ADE80", "#166534"};
  // Each column shows the falling code the saver publishes for it every second.
  for (int64_t n = 1; n <= 8; ++n) {
    // Names count from 1 and keys count from 0, so Code 5 reads saver.rain.4. Each column falls
    // back to a single blank.
    s.Widgets.push_back({.Name = "Code " + std::to_string(n),
                         .Type = "text",
                         .Row = 0,
                         .Col = n - 1,
                         .Text = "{{saver.rain." + std::to_string(n - 1) + "|default: }}",
                         .Fg = greens[(n - 1) % 4],
                         .Bg = "#000000",
                         .Align = "CENTER",
                         .LongMode = "CLIP"});
  }
  s.Normalize();
  return s;
}

Scene AquariumSaver() {
  Scene s = saverHead("saver-aquarium", "Screensaver: Aquarium", {"*"},
                      {"34", "38", "40", "40", "40", "40", "36", "*"}, 0, false, "#06273D",
                      "#38BDF8", "#0369A1", 0.2);
  auto& w = s.Widgets;
  // The six moving rows scroll round; the seaweed and sand rows are clipped.
  const std::string scroll = "SCROLL_CIRCULAR";
  // Seeds 21 to 26, one per moving row, keep the rows different from each other and from the star
  // rows.
  w.push_back(
      waterRow("Surface", 0, "#7DD3FC", "#0E4A6E", scroll, scatter(21, 120, 2, {"~", "~", "-"})));
  w.push_back(waterRow("Bubbles", 1, "#BAE6FD", "#0B4163", scroll,
                       scatter(22, 120, 7, {"o", ".", "O", "o", "."})));
  w.push_back(waterRow("Little fish", 2, "#FB923C", "#093A59", scroll,
                       spacedLine(23, {"<><", "<><", "<>< <><"}, 22)));
  w.push_back(waterRow("Yellow fish", 3, "#FDE047", "#08334F", scroll,
                       spacedLine(24, {"<')))><", "<'))><"}, 30)));
  w.push_back(waterRow("Big fish", 4, "#F472B6", "#072D46", scroll,
                       spacedLine(25, {"<'((((((><", "<'(((><"}, 40)));
  w.push_back(waterRow("Fish and bubbles", 5, "#67E8F9", "#06273D", scroll,
                       spacedLine(26, {"<><", "o  .  o", "<'))><", "O . o"}, 26)));
  w.push_back(waterRow("Seaweed", 6, "#4ADE80", "#052133", "CLIP",
                       "  ( )    ) (     ( (  )      ) )    (  )   ( ( )     )  (    ( )  "));
  // Sand is built separately so its Align can switch to CENTER after waterRow sets LEFT, putting
  // the clock mid-floor.
  Widget sand = waterRow("Sand", 7, "#CBA35C", "#2E2416", "CLIP",
                         ". ,  :  .   , .    {{time.hhmm}}    . ,  :   .  , .");
  sand.Align = "CENTER";
  w.push_back(std::move(sand));
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
