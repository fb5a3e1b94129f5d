// The AI desk: what the coding agents do now, the 5-hour and weekly usage limits, and the time
// spent with each assistant today.
#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// A usage limit: its text line, the filled bar in the colour the agents publish, and its track.
// Without a bar colour the filled share takes the track's own colour.
void limitGauge(std::vector<Widget>& out, const std::string& name, int64_t col,
                const std::string& k, const std::string& label) {
  // Adds three widgets for one limit: a text line in row 2 and, in row 3, a filled bar and its
  // track in the same four-column cell. Every key derives from `k`; for "ai.limit5" they are
  // ai.limit5_text, ai.limit5_color, ai.limit5_bar and ai.limit5_frac. The text falls back to the
  // label in grey, and it is re-rendered every 5.
  out.push_back({.Name = name,
                 .Type = "text",
                 .Row = 2,
                 .Col = col,
                 .ColSpan = 4,
                 .Text = "{{" + k + "_text|default:" + label + "}}",
                 .Fg = "{{" + k + "_color|default:#475569}}",
                 .Bg = "#000000",
                 .Align = "LEFT",
                 .LongMode = "CLIP",
                 .Every = 5});
  // The bar and its track bind the same `_frac` key and cell. "right" draws the filled share and
  // "rest" the remainder, so together they fill the cell.
  out.push_back({.Name = name + " bar",
                 .Type = "bar",
                 .Row = 3,
                 .Col = col,
                 .ColSpan = 4,
                 .Bg = "{{" + k + "_bar|default:" + "#162033" + "}}",
                 .Radius = 4,
                 .Fill = k + "_frac",
                 .Dir = "right"});
  // The track keeps one fixed colour; only the filled share follows the published `_bar` colour.
  out.push_back({.Name = name + " track",
                 .Type = "bar",
                 .Row = 3,
                 .Col = col,
                 .ColSpan = 4,
                 .Bg = "#162033",
                 .Radius = 4,
                 .Fill = k + "_frac",
                 .Dir = "rest"});
}

// Groups one card's text, background and border colours with its rules, so `agentCard` takes them
// as one value and moves each into the widget.
struct CardStyle {
  std::string fg, bg, border;
  std::vector<Rule> rules;
};

// One assistant's card: its label, today's time and its status.
Widget agentCard(std::string name, int64_t col, const std::string& a, const std::string& label,
                 CardStyle st) {
  // Each card takes two of the eight columns in row 5. The key `a` is spliced into two bindings;
  // "code" gives ai.time.code and ai.code.status. The label is literal text on the first line.
  // Time defaults to "0m" and status to "closed".
  return Widget{
      .Name = std::move(name),
      .Type = "text",
      .Row = 5,
      .Col = col,
      .ColSpan = 2,
      .Text = label + "\n{{ai.time." + a + "|default:0m}}\n{{ai." + a + ".status|default:closed}}",
      .Fg = std::move(st.fg),
      .Bg = std::move(st.bg),
      .Align = "CENTER",
      .LongMode = "CLIP",
      .Border = 1,
      .BorderC = std::move(st.border),
      .Radius = 10,
      .Rules = std::move(st.rules),
      .Every = 3};
}

}  // namespace

// Eight equal columns let each limit gauge take four (starting at columns 0 and 4) and each of the
// four bottom cards take two. Rows 22, 64, 50, 10, 22 and *: the row 10 high holds the two limit
// bars, and the last row takes what remains.
Scene AIDesk() {
  Scene s{.ID = "ai-desk",
          .Name = "AI Desk",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "*", "*", "*", "*", "*", "*", "*"},
                   .Rows = {"22", "64", "50", "10", "22", "*"},
                   .Gap = 8,
                   .Pad = 8},
          .Refresh = 1,
          .Background = "#000000",
          .Accent = "#F59E66",
          .Template = "ai-desk@4"};
  auto& w = s.Widgets;
  w.push_back({.Name = "Heading",
               .Type = "text",
               .Row = 0,
               .Col = 0,
               .ColSpan = 8,
               .Text = "{{ai.heading|default:AI DESK}}",
               .Fg = "{{ai.state_color|default:#64748B}}",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Every = 2});
  // The state graphic fills columns 0–2 next to the activity text in columns 3–7. Its Alt text
  // shows the state word, or "OFF" when none is set.
  w.push_back({.Name = "State",
               .Type = "graphic",
               .Row = 1,
               .Col = 0,
               .ColSpan = 3,
               .Fg = "{{ai.state_color|default:#64748B}}",
               .Bg = "#000000",
               .Graphic = gfx::Spec{.Kind = "aistate", .Bind = "ai.state"},
               .Alt = "{{ai.state_word|default:OFF}}"});
  // The rules match `ai.state` against the exact phrases "Needs you" and "Done", turning amber and
  // green respectively.
  w.push_back({.Name = "Now",
               .Type = "text",
               .Row = 1,
               .Col = 3,
               .ColSpan = 5,
               .Text = "{{ai.activity|default:No AI open right now}}",
               .Fg = "#E2E8F0",
               .Bg = "#0B1220",
               .Align = "LEFT",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = "#1E293B",
               .Radius = 10,
               .Rules = {{.If = "ai.state == Needs you", .Fg = "#FDE68A", .Bg = "#2A1F05"},
                         {.If = "ai.state == Done", .Fg = "#A7F3D0", .Bg = "#05221A"}},
               .Every = 2});
  limitGauge(w, "5-hour limit", 0, "ai.limit5", "5-HOUR LIMIT");
  limitGauge(w, "Weekly limit", 4, "ai.limit7", "WEEKLY LIMIT");
  w.push_back({.Name = "Today",
               .Type = "text",
               .Row = 4,
               .Col = 0,
               .ColSpan = 8,
               .Text = "TIME IN AI TODAY",
               .Fg = "#64748B",
               .Bg = "#000000",
               .Align = "LEFT",
               .LongMode = "CLIP"});
  // The first rule tints a card while its assistant is in front; a reply that is ready sets its
  // own colours over that.
  w.push_back(
      agentCard("Claude", 0, "claude", "CLAUDE",
                {"#F2A585",
                 "#160D09",
                 "#4A2A1C",
                 {{.If = "ai.front == claude", .Bg = "#2B160C"},
                  {.If = "ai.claude.status == reply ready", .Fg = "#6EE7B7", .Bg = "#05221A"}}}));
  w.push_back(
      agentCard("ChatGPT", 2, "chatgpt", "CHATGPT",
                {"#6EE7B7",
                 "#06150F",
                 "#145A40",
                 {{.If = "ai.front == chatgpt", .Bg = "#0B2A1C"},
                  {.If = "ai.chatgpt.status == reply ready", .Fg = "#A7F3D0", .Bg = "#0E3A28"}}}));
  // Claude Code has no rule for being in front. Instead it has three status rules: working tints
  // the background, needs you turns it amber, and connect only greys the text.
  w.push_back(agentCard("Claude Code", 4, "code", "CODE",
                        {"#C4B5FD",
                         "#0F0C20",
                         "#3B3270",
                         {{.If = "ai.code.status == working", .Bg = "#1E1640"},
                          {.If = "ai.code.status == needs you", .Fg = "#FDE68A", .Bg = "#2A1F05"},
                          {.If = "ai.code.status == connect", .Fg = "#94A3B8"}}}));
  // The total card takes columns 6–7, completing row 5 after the three assistant cards at columns
  // 0, 2 and 4.
  w.push_back({.Name = "All AI",
               .Type = "text",
               .Row = 5,
               .Col = 6,
               .ColSpan = 2,
               .Text = "ALL AI\n{{ai.time.total|default:0m}}\n{{ai.since|default:nothing yet}}",
               .Fg = "#E2E8F0",
               .Bg = "#0B1220",
               .Align = "CENTER",
               .LongMode = "CLIP",
               .Border = 1,
               .BorderC = "#1E293B",
               .Radius = 10,
               .Every = 3});
  // Normalised before returning, as the header promises for every builder.
  s.Normalize();
  return s;
}

}  // namespace vantorel::display
