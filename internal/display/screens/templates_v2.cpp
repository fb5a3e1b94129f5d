// The starter set of the first run. Four designs of its own carry bare tags ("pulse", "ai-desk",
// "inbox", "deep-system") so later migrations can tell them from the current designs.
#include "display/screens/templates_v2.h"

#include "display/screens/templates.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// A plain line of text on the scene background.
Widget tw(std::string name, int64_t row, int64_t col, int64_t col_span, std::string text,
          std::string fg, std::string align) {
  // Leaves Bg, RowSpan and the border unset, so the line sits on the scene background with a span
  // that Normalize fills.
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = row,
                .Col = col,
                .ColSpan = col_span,
                .Text = std::move(text),
                .Fg = std::move(fg),
                .Align = std::move(align),
                .LongMode = "DOT"};
}

// Unlike tw, sets RowSpan to 1 itself and leaves Bg unset, leaving the look to the graphic spec.
Widget gw(std::string name, int64_t row, int64_t col, int64_t col_span, gfx::Spec graphic) {
  return Widget{.Name = std::move(name),
                .Type = "graphic",
                .Row = row,
                .Col = col,
                .RowSpan = 1,
                .ColSpan = col_span,
                .Graphic = std::move(graphic)};
}

// A bordered text tile that wraps its lines.
Widget tileText(std::string name, int64_t row, int64_t col, int64_t col_span, std::string text,
                std::string fg, std::string border_color) {
  // Every tile shares the dark fill #0D1322; only the text colour and the border colour vary per
  // call.
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = row,
                .Col = col,
                .ColSpan = col_span,
                .Text = std::move(text),
                .Fg = std::move(fg),
                .Bg = "#0D1322",
                .Align = "LEFT",
                .LongMode = "WRAP",
                .Border = 1,
                .BorderC = std::move(border_color),
                .Radius = 10};
}

// One app's unread badge in the inbox's middle row.
Widget appBadge(const std::string& app, std::string label, std::string icon, std::string colour,
                int64_t col) {
  // The label is copied into the widget name on its own line before being moved into the spec,
  // because reading and moving one variable in arguments of the same call would depend on
  // unspecified evaluation order. appBadge("email", "Mail", ...) makes widget Mail bound to
  // apps.email.unread.
  std::string name = label;
  // Every badge sits in row 1 and spans one column, so cols 0 to 3 fill the inbox's four columns.
  return gw(std::move(name), 1, col, 1,
            gfx::Spec{.Kind = "badge",
                      .Bind = "apps." + app + ".unread",
                      .Label = std::move(label),
                      .Color = std::move(colour),
                      .Card = true,
                      .Icon = std::move(icon)});
}

Scene starterHead(std::string id, std::string name, std::vector<std::string> cols,
                  std::vector<std::string> rows, int64_t gap, int64_t pad, std::string accent,
                  std::string tag) {
  // Sets only the head: Refresh, EverySecond and LEDs stay zero or unset here, and the caller adds
  // the widgets.
  return Scene{.ID = std::move(id),
               .Name = std::move(name),
               .Layout = "grid",
               .Fullscreen = true,
               .Grid = {.Cols = std::move(cols), .Rows = std::move(rows), .Gap = gap, .Pad = pad},
               .Background = "#000000",
               .Accent = std::move(accent),
               .Template = std::move(tag)};
}

}  // namespace

// The four designs of the starter set's own, not yet normalised (TemplatesV2 and the catalogue
// normalise them).
Scene starterPulse() {
  // The tag equals the bare id with no @version, which is how the golden test picks out these four
  // designs.
  Scene s =
      starterHead("pulse", "Pulse", {"*", "*", "*"}, {"30", "150", "*"}, 8, 8, "#22D3EE", "pulse");
  auto& w = s.Widgets;
  w.push_back(tw("Computer", 0, 0, 2, "{settings}  {{sys.host}}", "#94A3B8", "LEFT"));
  w.push_back(tw("Clock", 0, 2, 1, "{{time.hhmm}}", "#F8FAFC", "RIGHT"));
  // Warn and Crit differ per gauge: CPU at 75 and 92, GPU at 85 and 97, memory at 85 and 95; the
  // disk bar sets only Crit.
  w.push_back(gw("CPU gauge", 1, 0, 1,
                 {.Kind = "gauge",
                  .Bind = "cpu.load",
                  .Label = "CPU",
                  .Unit = "%",
                  .Color = "#22D3EE",
                  .Color2 = "#38BDF8",
                  .Card = true,
                  .Warn = 75,
                  .Crit = 92}));
  w.push_back(gw("GPU gauge", 1, 1, 1,
                 {.Kind = "gauge",
                  .Bind = "gpu.load",
                  .Label = "GPU",
                  .Unit = "%",
                  .Color = "#F472B6",
                  .Color2 = "#C084FC",
                  .Card = true,
                  .Warn = 85,
                  .Crit = 97}));
  w.push_back(gw("Memory ring", 1, 2, 1,
                 {.Kind = "ring",
                  .Bind = "mem.percent",
                  .Label = "RAM",
                  .Unit = "%",
                  .Color = "#A78BFA",
                  .Color2 = "#818CF8",
                  .Card = true,
                  .Warn = 85,
                  .Crit = 95}));
  // The graph spans columns 0 and 1 of the last row, leaving column 2 to the disk bar.
  w.push_back(gw("CPU graph", 2, 0, 2,
                 {.Kind = "spark",
                  .Bind = "cpu.load",
                  .Label = "CPU · last 2 min",
                  .Unit = "%",
                  .Max = 100,
                  .Color = "#22D3EE",
                  .Card = true,
                  .Window = 120}));
  w.push_back(gw("Disk bar", 2, 2, 1,
                 {.Kind = "bar",
                  .Bind = "disk.percent",
                  .Label = "Disk",
                  .Unit = "%",
                  .Color = "#FBBF24",
                  .Color2 = "#F59E0B",
                  .Card = true,
                  .Crit = 92}));
  // Color and Color2 repeat the CPU and GPU gauge colours, and the meter effect is bound to
  // cpu.load.
  s.LEDs = LEDs{
      .On = true, .Effect = "meter", .Color = "#22D3EE", .Color2 = "#F472B6", .Bind = "cpu.load"};
  return s;
}

Scene starterAIDesk() {
  // Rows from the top: a 104-pixel state card across both columns, the agent and time line, the
  // current step, the Latest tile taking the rest, and the app line.
  Scene s = starterHead("ai-desk", "AI Desk", {"*", "*"}, {"104", "32", "36", "*", "28"}, 6, 8,
                        "#F59E66", "ai-desk");
  auto& w = s.Widgets;
  // "*" is the fallback; "Offline" reads as "No agent".
  w.push_back(gw("AI state", 0, 0, 2,
                 {.Kind = "state",
                  .Bind = "ai.state",
                  .Label = "AI STATUS",
                  .Card = true,
                  .States = {{"Needs you", "Needs you", "#FBBF24", "alert"},
                             {"Working", "Working", "#F59E66", "bolt"},
                             {"Thinking", "Thinking", "#A78BFA", "spark"},
                             {"Done", "Done", "#34D399", "check"},
                             {"Idle", "Idle", "#94A3B8", "moon"},
                             {"Offline", "No agent", "#64748B", "moon"},
                             {"*", "Idle", "#94A3B8", "moon"}}}));
  w.push_back(
      tw("Agent", 1, 0, 1, "{{ai.agent|default:No agent}}  {{ai.spinner}}", "#FDBA74", "LEFT"));
  // An unset elapsed time gives the empty text, and the tool count falls back to 0.
  w.push_back(tw("Time", 1, 1, 1, "{{ai.elapsed_text|default:}}   Tools {{ai.tools|default:0}}",
                 "#94A3B8", "RIGHT"));
  w.push_back({.Name = "Current step",
               .Type = "text",
               .Row = 2,
               .Col = 0,
               .ColSpan = 2,
               .Text = "{right} {{ai.tool|default:Ready}}",
               .Fg = "#E2E8F0",
               .Bg = "#111827",
               .Align = "LEFT",
               .LongMode = "SCROLL_CIRCULAR",
               .Radius = 8});
  Widget latest = tileText("Latest", 3, 0, 2,
                           "{{ai.detail|default:Waiting for Claude Code. Turn on the Claude Code "
                           "hooks on the Integrations page.}}",
                           "#B6C2D6", "#1F2937");
  // Needs you and Done recolour the tile, and other states keep its grey text on the tile fill;
  // both conditions test the same key against different values, so they cannot both hold.
  latest.Rules = {{.If = "ai.state == Needs you", .Fg = "#FDE68A", .Bg = "#3B2A06"},
                  {.If = "ai.state == Done", .Fg = "#A7F3D0", .Bg = "#062B1F"}};
  w.push_back(std::move(latest));
  // The map filter turns on and off into open and closed, and the rule lights the line in the
  // app's colour while ai.claude.running holds.
  Widget claude = tw("Claude app", 4, 0, 1,
                     "Claude app  {{ai.claude.running|map:on=open,off=closed|default:closed}}",
                     "#64748B", "LEFT");
  claude.Rules = {{.If = "ai.claude.running", .Fg = "#F59E66"}};
  w.push_back(std::move(claude));
  Widget chatgpt = tw("ChatGPT app", 4, 1, 1,
                      "ChatGPT  {{ai.chatgpt.running|map:on=open,off=closed|default:closed}}",
                      "#64748B", "RIGHT");
  chatgpt.Rules = {{.If = "ai.chatgpt.running", .Fg = "#34D399"}};
  w.push_back(std::move(chatgpt));
  return s;
}

Scene starterInbox() {
  // The four equal columns match the four badges of row 1; the heading takes three of them and the
  // clock the last.
  Scene s = starterHead("inbox", "Inbox", {"*", "*", "*", "*"}, {"30", "116", "*"}, 8, 8, "#5865F2",
                        "inbox");
  auto& w = s.Widgets;
  w.push_back(tw("Heading", 0, 0, 3, "{bell}  Messages  ·  {{messages.unread|default:0}} unread",
                 "#C7D2FE", "LEFT"));
  w.push_back(tw("Clock", 0, 3, 1, "{{time.hhmm}}", "#F8FAFC", "RIGHT"));
  w.push_back(appBadge("discord", "Discord", "chat", "#5865F2", 0));
  w.push_back(appBadge("telegram", "Telegram", "send", "#2AABEE", 1));
  w.push_back(appBadge("whatsapp", "WhatsApp", "phone", "#25D366", 2));
  w.push_back(appBadge("email", "Mail", "mail", "#F59E0B", 3));
  // NotificationsName() is spliced into the default text when the scene is built, so whatever it
  // returns becomes part of the template.
  w.push_back(tileText("Feed", 2, 0, 4,
                       "{{messages.feed|default:No messages yet. Studio reads " +
                           std::string(NotificationsName()) +
                           " from Discord, Telegram, WhatsApp and Outlook.}}",
                       "#CBD5E1", "#1E293B"));
  return s;
}

Scene starterDeepSystem() {
  // Two equal columns: CPU facts and uptime on top, two bar cards in the middle, and the
  // top-process tiles filling the rest.
  Scene s = starterHead("deep-system", "Deep System", {"*", "*"}, {"30", "76", "*"}, 8, 8,
                        "#F472B6", "deep-system");
  auto& w = s.Widgets;
  w.push_back(tw("Cores", 0, 0, 1,
                 "{{cpu.cores|default:--}} cores  ·  {{cpu.freq|round|default:--}} MHz", "#FBCFE8",
                 "LEFT"));
  w.push_back(tw("Uptime", 0, 1, 1, "Up {{sys.uptime|duration}}", "#94A3B8", "RIGHT"));
  w.push_back(gw("Busiest core", 1, 0, 1,
                 {.Kind = "bar",
                  .Bind = "cpu.core_max",
                  .Label = "Busiest core",
                  .Unit = "%",
                  .Color = "#F472B6",
                  .Color2 = "#FB7185",
                  .Card = true}));
  w.push_back(gw("Memory", 1, 1, 1,
                 {.Kind = "bar",
                  .Bind = "mem.percent",
                  .Label = "Memory",
                  .Unit = "%",
                  .Color = "#A78BFA",
                  .Color2 = "#C4B5FD",
                  .Card = true,
                  .Warn = 85,
                  .Crit = 95}));
  // The CPU tile shows a waiting text until proc.top arrives, while the memory tile stays blank.
  w.push_back(
      tileText("Top by CPU", 2, 0, 1, "{{proc.top|default:Collecting…}}", "#E2E8F0", "#831843"));
  w.push_back(
      tileText("Top by memory", 2, 1, 1, "{{proc.top_mem|default:}}", "#E2E8F0", "#4C1D95"));
  s.LEDs = LEDs{.On = true, .Effect = "comet", .Color = "#F472B6", .Speed = 0.7};
  return s;
}

// The order is fixed: the tests read the starter AI desk at index 2, the inbox at 3 and the deep
// system at 5, so inserting a scene shifts them.
std::vector<Scene> TemplatesV2() {
  std::vector<Scene> out;
  out.push_back(starterPulse());
  out.push_back(BigClock());
  out.push_back(starterAIDesk());
  out.push_back(starterInbox());
  out.push_back(NetworkScreen());
  out.push_back(starterDeepSystem());
  // The starter designs come unnormalised from their builders and are normalised here; BigClock
  // and NetworkScreen already are, and the builder test checks that a second Normalize leaves them
  // unchanged.
  for (auto& s : out) s.Normalize();
  return out;
}

}  // namespace vantorel::display
