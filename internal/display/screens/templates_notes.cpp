// The sticky-notes board: one big note on the left, two small ones on the right.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// A note's title and body, bound to the keys the notes board publishes for note n.
void notePair(std::vector<Widget>& out, int n, int64_t row, int64_t col, int64_t body_span) {
  const std::string num = std::to_string(n);
  const std::string p = "notes.s" + num + ".";
  out.push_back({.Name = "Note " + num + " title",
                 .Type = "text",
                 .Row = row,
                 .Col = col,
                 .Text = "{{" + p + "title|default: }}",
                 .Fg = "{{" + p + "hfg|default:#4A3A00}}",
                 .Bg = "{{" + p + "hbg|default:#FFD43B}}",
                 .Align = "LEFT",
                 .LongMode = "CLIP",
                 .Every = 2});
  out.push_back({.Name = "Note " + num,
                 .Type = "text",
                 .Row = row + 1,
                 .Col = col,
                 .RowSpan = body_span,
                 .Text = "{{" + p + "body|default: }}",
                 .Fg = "{{" + p + "fg|default:#2E2600}}",
                 .Bg = "{{" + p + "bg|default:#FFF4B0}}",
                 .Align = "LEFT",
                 .LongMode = "CLIP",
                 .Every = 2});
}

}  // namespace

Scene StickyNotes() {
  Scene s{.ID = "sticky-notes",
          .Name = "Sticky Notes",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"3*", "8", "2*"},
                   .Rows = {"24", "6", "28", "*", "8", "28", "*"},
                   .Gap = 0,
                   .Pad = 8},
          .Refresh = 1,
          .Background = "#000000",
          .Accent = "#FFD43B",
          .Template = "sticky-notes@1"};
  auto& w = s.Widgets;
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .Text = "STICKY NOTES",
               .Fg = "#FFD43B",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP"});
  w.push_back({.Name = "Count",
               .Type = "text",
               .Row = 0,
               .Col = 2,
               .Text = "{{notes.status|default:}}",
               .Fg = "#64748B",
               .Bg = "#000000",
               .Align = "RIGHT",
               .LongMode = "CLIP",
               .Every = 2});
  notePair(w, 1, 2, 0, 4);
  notePair(w, 2, 2, 2, 1);
  notePair(w, 3, 5, 2, 1);
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
