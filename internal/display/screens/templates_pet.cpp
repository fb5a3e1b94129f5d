// The desk pet: the monkey hanging from its branch, its stats and what it says.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// A stat: its label, the filled bar in the colour the pet publishes, and the bar's track.
void stat(std::vector<Widget>& out, const std::string& label, int64_t row, const std::string& k) {
  // The label sits in column 3, which is 80 wide. The bar and its track below share column 4 on
  // the same row.
  out.push_back({.Name = label,
                 .Type = "text",
                 .Row = row,
                 .Col = 3,
                 .Text = label,
                 .Fg = "#7C8B9E",
                 .Bg = "#000000",
                 .Align = "LEFT",
                 .LongMode = "CLIP"});
  // This is the filled part: Fill names the stat key and Dir is right. Its colour comes from the
  // template k_color, so FOOD reads pet.food_color and falls back to the fixed default.
  out.push_back({.Name = label + " bar",
                 .Type = "bar",
                 .Row = row,
                 .Col = 4,
                 .Bg = "{{" + k + "_color|default:#4ADE80}}",
                 .Radius = 6,
                 .Fill = k,
                 .Dir = "right",
                 .Thick = 12});
  // The track binds the same key with Dir rest and a fixed dark colour. It uses the same cell,
  // radius and thickness as the filled bar and is pushed after it.
  out.push_back({.Name = label + " track",
                 .Type = "bar",
                 .Row = row,
                 .Col = 4,
                 .Bg = "#162033",
                 .Radius = 6,
                 .Fill = k,
                 .Dir = "rest",
                 .Thick = 12});
}

}  // namespace

// Columns are 10, 104 for the monkey, 14, 80 for the labels, the rest for the bars, and 16. Rows
// are branch 18, name 36, info 24, speech 62, three stats of 33 each, and the floor taking the
// rest.
Scene PetScreen() {
  Scene s{.ID = "pet",
          .Name = "Pet",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"10", "104", "14", "80", "*", "16"},
                   .Rows = {"18", "36", "24", "62", "33", "33", "33", "*"},
                   .Gap = 0,
                   .Pad = 0},
          .Refresh = 1,
          .Background = "#000000",
          .Accent = "#FFD43B",
          .Template = "pet@1"};
  auto& w = s.Widgets;
  // The vine hangs at 31/240 of the band's width: x 62, the middle of the monkey's column.
  w.push_back({.Name = "Branch",
               .Type = "graphic",
               .Row = 0,
               .Col = 0,
               .ColSpan = 6,
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "jungle", .Min = 31.0 / 240.0}});
  // Rows 1 to 5 in column 1 put the monkey beside the name, info, speech bubble and the first two
  // stats.
  w.push_back({.Name = "Monkey",
               .Type = "graphic",
               .Row = 1,
               .Col = 1,
               .RowSpan = 5,
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "monkey", .Bind = "pet.pose"},
               .Alt = "{{pet.name}} IS {{pet.mood_line}}"});
  // Name and mood share one line across columns 3 and 4, showing MANGO when no name is published.
  w.push_back({.Name = "Name",
               .Type = "text",
               .Row = 1,
               .Col = 3,
               .ColSpan = 2,
               .Text = "{{pet.name|default:MANGO}}   {{pet.mood_line|default:}}",
               .Fg = "#FFD43B",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP"});
  w.push_back({.Name = "Together",
               .Type = "text",
               .Row = 2,
               .Col = 3,
               .ColSpan = 2,
               .Text = "{{pet.info|default:}}",
               .Fg = "#7C8B9E",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Every = 30});
  // The speech bubble turns night blue while the pet sleeps.
  w.push_back({.Name = "Says",
               .Type = "text",
               .Row = 3,
               .Col = 3,
               .ColSpan = 2,
               .Text = "{{pet.say|default:Hi!}}",
               .Fg = "#1E293B",
               .Bg = "#F8FAFC",
               .Align = "LEFT",
               .LongMode = "WRAP",
               .Radius = 14,
               .Rules = {{.If = "pet.asleep", .Fg = "#C7D2FE", .Bg = "#1E1B4B"}},
               .Every = 3});
  // The stats take rows 4 to 6, 33 each. Each call adds three widgets: label, bar and track.
  stat(w, "FOOD", 4, "pet.food");
  stat(w, "HAPPY", 5, "pet.happy");
  stat(w, "ENERGY", 6, "pet.energy");
  // The floor spans all six columns in the last star row. The pet's name falls back to him.
  w.push_back({.Name = "Jungle floor",
               .Type = "text",
               .Row = 7,
               .Col = 0,
               .ColSpan = 6,
               .Text = "Press the knob to cuddle {{pet.name|default:him}}\n"
                       "Feed him and play in Studio or with a key",
               .Fg = "#86EFAC",
               .Bg = "#0B2414",
               .Align = "CENTER",
               .LongMode = "CLIP",
               .Every = 30});
  // Slow breathing in the accent colour, with no second colour and no binding.
  s.LEDs = LEDs{.On = true, .Effect = "breathe", .Color = "#FFD43B", .Speed = 0.3};
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
