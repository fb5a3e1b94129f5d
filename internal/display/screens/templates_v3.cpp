// The current system monitor "Pulse", the list of current screens, the catalogue of every
// built-in screen and the start-up decision for stored copies.
#include <array>

#include "base/text.h"
#include "data/extra.h"
#include "display/screens/templates.h"
#include "display/screens/templates_v2.h"

// The builders name only the fields a screen sets; every other field stays zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantorel::display {
namespace {

// The colours of one column: number text (and the dial's border) or card text, background and
// border.
struct Family {
  const char* text;
  const char* bg;
  const char* border;
};
// An empty bg is never shown here, because kCPU, kGPU and kMemory are only used for dial borders
// and number text; the three families passed to card all have a background.
constexpr Family kCPU{"#67E8F9", "", "#0E7490"};
constexpr Family kGPU{"#F9A8D4", "", "#9D174D"};
constexpr Family kMemory{"#C4B5FD", "", "#6D28D9"};
constexpr Family kNetwork{"#6EE7B7", "#05180F", "#047857"};
constexpr Family kDisk{"#FCD34D", "#1A1405", "#92400E"};
constexpr Family kTopApps{"#93C5FD", "#0A1230", "#1D4ED8"};

// The look of one dial: label goes to the Spec label and starts the Alt text, icon and the two
// colours go to the Spec as given, and warn and crit become the Spec's limits.
struct DialLook {
  const char* label;
  const char* icon;
  const char* color;
  const char* color2;
  double warn, crit;
};

// Builds a bordered graphic widget in row 1 at the given column, bound to key, with the border
// colour taken from the family. Steps is fixed at 10. Alt is the label plus a bar placeholder for
// the same key, so "RAM" with "mem.percent" gives "RAM\n{{mem.percent|bar:14:I:-}}".
Widget dial(std::string name, int64_t col, const std::string& key, const DialLook& d,
            const Family& f) {
  return Widget{.Name = std::move(name),
                .Type = "graphic",
                .Row = 1,
                .Col = col,
                .Bg = "#000000",
                .Border = 1,
                .BorderC = f.border,
                .Radius = 12,
                .Graphic = gfx::Spec{.Kind = "dial",
                                     .Bind = key,
                                     .Label = d.label,
                                     .Color = d.color,
                                     .Color2 = d.color2,
                                     .Warn = d.warn,
                                     .Crit = d.crit,
                                     .Icon = d.icon,
                                     .Steps = 10},
                .Alt = std::string(d.label) + "\n{{" + key + "|bar:14:I:-}}"};
}

// Builds a borderless text widget on a black background; the row, column span, alignment and
// long-text mode all come from the caller.
Widget plainText(std::string name, int64_t row, int64_t col, int64_t col_span, std::string text,
                 std::string fg, std::string align, std::string long_mode) {
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = row,
                .Col = col,
                .ColSpan = col_span,
                .Text = std::move(text),
                .Fg = std::move(fg),
                .Bg = "#000000",
                .Align = std::move(align),
                .LongMode = std::move(long_mode)};
}

// Builds a bordered card in row 3, one column wide, coloured from the family, with every passed
// through as its Every value.
Widget card(std::string name, int64_t col, std::string text, const Family& f, int64_t every) {
  return Widget{.Name = std::move(name),
                .Type = "text",
                .Row = 3,
                .Col = col,
                .Text = std::move(text),
                .Fg = f.text,
                .Bg = f.bg,
                .Align = "LEFT",
                .LongMode = "CLIP",
                .Border = 1,
                .BorderC = f.border,
                .Radius = 10,
                .Every = every};
}

// Amber rules first and red ones last, so a value above both limits shows red.
Widget limitRules(Widget w, const std::string& key, const std::string& key2, double warn,
                  double crit, double warn2, double crit2) {
  // Limits are written with FormatFloatG, so 75 gives "cpu.load > 75".
  auto cond = [](const std::string& k, double limit) {
    return k + " > " + base::FormatFloatG(limit);
  };
  // Any rules the widget already has are dropped, so the result holds only these.
  w.Rules.clear();
  w.Rules.push_back({.If = cond(key, warn), .Fg = "#FBBF24"});
  // An empty key2 skips both second-key rules: Memory numbers passes "" and gets two rules instead
  // of four.
  if (!key2.empty()) w.Rules.push_back({.If = cond(key2, warn2), .Fg = "#FBBF24"});
  w.Rules.push_back({.If = cond(key, crit), .Fg = "#F87171"});
  if (!key2.empty()) w.Rules.push_back({.If = cond(key2, crit2), .Fg = "#F87171"});
  return w;
}

// Builds a header line and then one line per process rank 1 to 4, giving four line breaks in all.
// Only rank 1 falls back to "--"; a missing rank 2 to 4 leaves its line blank.
std::string topAppsText() {
  std::string t = "{list} TOP APPS";
  for (int p = 1; p <= 4; ++p) {
    const std::string n = std::to_string(p);
    t += "\n{{proc.top" + n + ".name|trunc:12|default:" + (p == 1 ? "--" : "") + "}}  {{proc.top" +
         n + ".cpu|round|suffix:%|default:}}";
  }
  return t;
}

}  // namespace

// Builds six zones, each over two consecutive keys: row i takes keys 2i+1 and 2i+2, so the first
// zone has keys 1 and 2 and the last has 11 and 12. Max is 100 for the percentage binds and far
// larger for the network and disk rates.
std::vector<LEDZone> PulseZones() {
  struct Row {
    const char* color;
    const char* bind;
    double max;
  };
  static constexpr Row rows[] = {
      {"#22D3EE", "cpu.load", 100},
      {"#F472B6", "gpu.load", 100},
      {"#A78BFA", "mem.percent", 100},
      {"#34D399", "net.down", 5000000},
      {"#FBBF24", "disk.read+disk.write", 50000000},
      {"#60A5FA", "proc.top1.cpu", 100},
  };
  std::vector<LEDZone> zones;
  // The cast matches the signed key numbers, because std::size returns an unsigned count.
  for (int64_t i = 0; i < int64_t(std::size(rows)); ++i) {
    zones.push_back(LEDZone{.Keys = {2 * i + 1, 2 * i + 2},
                            .Color = rows[i].color,
                            .Bind = rows[i].bind,
                            .Max = rows[i].max});
  }
  return zones;
}

// The grid has three equal columns and four rows: a 24-high header, the 92-high dials, the 64-high
// number panels, and the cards taking the rest. The Template tag must equal this design's
// catalogue tag, or TemplateRefresh will rewrite stored copies on every check.
Scene SystemMonitor() {
  Scene s{.ID = "system-monitor",
          .Name = "Pulse",
          .Layout = "grid",
          .Fullscreen = true,
          .Grid = {.Cols = {"*", "*", "*"}, .Rows = {"24", "92", "64", "*"}, .Gap = 6, .Pad = 6},
          .Refresh = 2,
          .EverySecond = false,
          .Background = "#000000",
          .Accent = "#22D3EE",
          .Template = "system-monitor@14"};
  // Widget order matters: the tests read Widgets[4] as the memory dial and Widgets[10] as the
  // top-apps card.
  auto& w = s.Widgets;
  w.push_back(plainText("Computer", 0, 0, 2,
                        "{settings}  {{sys.host|upper|default:THIS PC}}     up "
                        "{{sys.uptime|uptime}}",
                        "#94A3B8", "LEFT", "DOT"));
  w.push_back(plainText("Clock", 0, 2, 1, "{{date.day_short|default:}}    {{time.hhmm}}", "#F8FAFC",
                        "RIGHT", "CLIP"));
  // Each dial's warn and crit match the load limits of its numbers panel below, such as 75 and 92
  // for CPU.
  w.push_back(dial("CPU dial", 0, "cpu.load", {"CPU", "cpu", "#22D3EE", "#3B82F6", 75, 92}, kCPU));
  w.push_back(dial("GPU dial", 1, "gpu.load", {"GPU", "gpu", "#F472B6", "#A855F7", 85, 97}, kGPU));
  w.push_back(dial("Memory dial", 2, "mem.percent", {"RAM", "memory", "#A78BFA", "#6366F1", 85, 95},
                   kMemory));
  // CPU load turns amber above 75 and red above 92; CPU temperature turns amber above 80 and red
  // above 90.
  w.push_back(
      limitRules(plainText("CPU numbers", 2, 0, 1,
                           "{{cpu.load|pct|default:--}}    {{cpu.temp|round|suffix: C|default:}}\n"
                           "{{cpu.freq|div:1000|round:1|suffix: GHz|default:}}   "
                           "{{cpu.power|round|suffix: W|default:}}\n"
                           "{{board.temp|round|label:BOARD|suffix: C|default:}}",
                           kCPU.text, "CENTER", "CLIP"),
                 "cpu.load", "cpu.temp", 75, 92, 80, 90));
  w.push_back(
      limitRules(plainText("GPU numbers", 2, 1, 1,
                           "{{gpu.load|pct|default:--}}    {{gpu.temp|round|suffix: C|default:}}\n"
                           "VRAM {{gpu.mem_used|gb:1|default:--}} GB\n"
                           "{{gpu.power|round|suffix: W|default:}}   "
                           "{{gpu.fan|round|label:FAN|suffix:%|default:}}",
                           kGPU.text, "CENTER", "CLIP"),
                 "gpu.load", "gpu.temp", 85, 97, 80, 88));
  w.push_back(limitRules(
      plainText("Memory numbers", 2, 2, 1,
                "{{mem.percent|pct|default:--}}    {{mem.used_gb|round:1|default:--}} GB\n"
                "of {{mem.total_gb|round|default:--}} GB\n"
                "{{proc.count|round|suffix: processes|default:}}",
                kMemory.text, "CENTER", "CLIP"),
      "mem.percent", "", 85, 95, 0, 0));
  Widget net = card("Network", 0,
                    "NETWORK\n{download} {{net.down|rate|default:--}}\n"
                    "{upload} {{net.up|rate|default:--}}\nPING {{net.ping|round|default:--}} ms\n"
                    "{{net.online|map:on=ONLINE,off=OFFLINE|default:}}",
                    kNetwork, 4);
  // The card's text turns red only when net.online equals 0.
  net.Rules = {{.If = "net.online == 0", .Fg = "#F87171"}};
  w.push_back(std::move(net));
  // The drive label shown comes from SystemDriveLabel, but the free-space placeholder always reads
  // disk.C.free.
  Widget disk =
      card("Disk", 1,
           "DISK  {{disk.percent|pct|default:--}}   "
           "{{disk.temp|round|suffix: C|default:}}\n"
           "{{disk.percent|bar:18:I:-|default:}}\nR {{disk.read|rate|default:--}}\n"
           "W {{disk.write|rate|default:--}}\n" +
               std::string(data::SystemDriveLabel()) + " {{disk.C.free|bytes|default:--}} free",
           kDisk, 4);
  // Amber is listed before red, in the same order limitRules uses.
  disk.Rules = {{.If = "disk.percent > 90", .Fg = "#FBBF24"},
                {.If = "disk.percent > 97", .Fg = "#F87171"}};
  w.push_back(std::move(disk));
  w.push_back(card("Top apps", 2, topAppsText(), kTopApps, 10));
  // The whole strip runs the rainbow effect bound to CPU load, and the per-key zones come from
  // PulseZones.
  s.LEDs = LEDs{.On = true,
                .Effect = "rainbow",
                .Color = "#22D3EE",
                .Color2 = "#F472B6",
                .Bind = "cpu.load",
                .Zones = PulseZones()};
  // Normalize runs last, after every widget and the LEDs are in place.
  s.Normalize();
  return s;
}

// The order here is fixed: each catalogue entry's List value is a 1-based index into this list, so
// List 8 means out[7], the big clock.
std::vector<Scene> BuiltinScreens() {
  std::vector<Scene> out;
  out.push_back(SystemMonitor());
  out.push_back(NetWatch());
  out.push_back(NowPlaying());
  out.push_back(DeepSystem());
  out.push_back(WeatherScreen());
  out.push_back(AIDesk());
  out.push_back(StickyNotes());
  out.push_back(BigClock());
  out.push_back(TimerScreen());
  out.push_back(StatusScreen());
  out.push_back(PetScreen());
  return out;
}

namespace {

Scene normalised(Scene s) {
  s.Normalize();
  return s;
}
// The starter builders return scenes that are not yet normalised. These wrappers normalise them so
// that every catalogue Build returns a normalised scene.
Scene builtStarterPulse() { return normalised(starterPulse()); }
Scene builtStarterAIDesk() { return normalised(starterAIDesk()); }
Scene builtStarterInbox() { return normalised(starterInbox()); }
Scene builtStarterDeepSystem() { return normalised(starterDeepSystem()); }

// The columns are id, name, template tag, builder, then List and Start, which are 1-based
// positions in BuiltinScreens and TemplatesV2 (0 means absent). A tag with "@" marks a current
// design and a bare word marks a first-run design. The ids "ai-desk" and "deep-system" each appear
// twice, and TemplateRefresh tells the two entries apart by that "@". The three savers share
// "saver@1" and are told apart by id.
constexpr std::array<CatalogEntry, 19> kCatalog{{
    {"system-monitor", "Pulse", "system-monitor@14", SystemMonitor, 1, 0},
    {"netwatch", "NetWatch", "netwatch@2", NetWatch, 2, 0},
    {"now-playing", "Now Playing", "now-playing@2", NowPlaying, 3, 0},
    {"deep-system", "Deep System", "deep-system@2", DeepSystem, 4, 0},
    {"weather", "Weather", "weather@2", WeatherScreen, 5, 0},
    {"ai-desk", "AI Desk", "ai-desk@4", AIDesk, 6, 0},
    {"sticky-notes", "Sticky Notes", "sticky-notes@1", StickyNotes, 7, 0},
    {"big-clock", "Big Clock", "big-clock@2", BigClock, 8, 2},
    {"timer", "Timer", "timer@1", TimerScreen, 9, 0},
    {"office-status", "Office Status", "office-status@1", StatusScreen, 10, 0},
    {"pet", "Pet", "pet@1", PetScreen, 11, 0},
    {"network", "Network", "network@10", NetworkScreen, 0, 5},
    {"saver-space", "Screensaver: Deep Space", "saver@1", SpaceSaver, 0, 0},
    {"saver-rain", "Screensaver: Digital Rain", "saver@1", RainSaver, 0, 0},
    {"saver-aquarium", "Screensaver: Aquarium", "saver@1", AquariumSaver, 0, 0},
    {"pulse", "Pulse", "pulse", builtStarterPulse, 0, 1},
    {"ai-desk", "AI Desk", "ai-desk", builtStarterAIDesk, 0, 3},
    {"inbox", "Inbox", "inbox", builtStarterInbox, 0, 4},
    {"deep-system", "Deep System", "deep-system", builtStarterDeepSystem, 0, 6},
}};

// Designs whose stored copies are upgraded under their own id and name.
bool upgradesCopies(std::string_view word) {
  return word == "ai-desk" || word == "big-clock" || word == "network";
}

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const CatalogEntry> BuiltinCatalog() { return kCatalog; }

std::string_view ActionName(TemplateAction a) {
  switch (a) {
    case TemplateAction::Keep:
      return "keep";
    case TemplateAction::Rewrite:
      return "rewrite";
    case TemplateAction::Upgrade:
      return "upgrade";
  }
  // Reached only for a value outside the three named actions.
  return "keep";
}

// Returns the text before the first "@", or the whole tag if it has none: "ai-desk@4" gives
// "ai-desk" and "pulse" gives "pulse".
std::string_view designWord(std::string_view tag) { return tag.substr(0, tag.find('@')); }

// The checks run in order. A missing stored scene is rewritten; a first-run entry keeps anything
// stored; an equal tag keeps the stored scene; an upgradable word upgrades any stored scene of
// that word; otherwise only a scene under the entry's own id is rewritten. For example, entry
// "ai-desk@4" with a stored "desk-2" tagged "ai-desk@1" gives Upgrade, while "weather@2" with a
// stored "my-weather" tagged "weather@1" gives Keep. Tags are compared exactly, so letter case
// counts.
TemplateAction TemplateRefresh(const Scene* stored, const CatalogEntry& entry) {
  if (stored == nullptr) return TemplateAction::Rewrite;
  const bool current = entry.Template.find('@') != std::string_view::npos;
  // First-run designs are stored once; they never replace what is there.
  if (!current) return TemplateAction::Keep;
  // An exactly equal tag keeps the user's edits.
  if (stored->Template == entry.Template) return TemplateAction::Keep;
  const std::string_view word = designWord(entry.Template);
  // The bare word, or the word with "@" and another version: wherever it is stored.
  if (upgradesCopies(word) && designWord(stored->Template) == word) {
    return TemplateAction::Upgrade;
  }
  // The same id with any other tag, including an empty or bare-word tag, is replaced by the
  // current design.
  if (stored->ID == entry.ID) return TemplateAction::Rewrite;
  return TemplateAction::Keep;
}

// Builds the entry afresh and puts back only the stored id and name. Everything else, including
// widgets and Template, comes from the new build, so the result carries the entry's current tag.
Scene UpgradedScene(const Scene& stored, const CatalogEntry& entry) {
  Scene s = entry.Build();
  s.ID = stored.ID;
  s.Name = stored.Name;
  return s;
}

}  // namespace vantorel::display
