/*
 * Checks the built-in scene builders, the early templates and the first-run starter set. Each
 * builder is listed once in kBuilders with the head, widget count and grid size it must produce.
 * The tests then check normal form, independence between calls, the exact scene file against a
 * golden copy, pixel cell rectangles, rule and default resolution through Resolve with a
 * MapResolver, and the makers several screens share. The lookup helpers record a failure without
 * stopping the test when a name is missing, and golden files are rewritten only in the update mode
 * testutil::UpdateGolden reports.
 */
#include "display/screens/templates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "base/file.h"
#include "data/testing/map_resolver.h"
#include "data/value.h"
#include "display/resolve.h"
#include "gfx/state_badge.h"
#include "testutil/golden.h"

namespace vantorel::display {
namespace {

using data::testing::MapResolver;

// One builder's expectations: widgets is the exact widget count, and cols and rows are the lengths
// of Grid.Cols and Grid.Rows; the status row, for instance, expects 9 widgets on 4 columns and 8
// rows.
struct Builder {
  const char* golden;  // file stem under testdata/
  Scene (*build)();
  const char* id;
  const char* name;
  const char* tag;
  size_t widgets;
  size_t cols, rows;
};

// The three screensavers share the tag saver@1, so only their id and golden stem tell them apart.
const Builder kBuilders[] = {
    {"big-clock", BigClock, "big-clock", "Big Clock", "big-clock@2", 9, 7, 6},
    {"sticky-notes", StickyNotes, "sticky-notes", "Sticky Notes", "sticky-notes@1", 8, 3, 7},
    {"pet", PetScreen, "pet", "Pet", "pet@1", 15, 6, 8},
    {"network", NetworkScreen, "network", "Network", "network@10", 12, 8, 7},
    {"netwatch", NetWatch, "netwatch", "NetWatch", "netwatch@2", 12, 4, 5},
    {"ai-desk", AIDesk, "ai-desk", "AI Desk", "ai-desk@4", 14, 8, 6},
    {"now-playing", NowPlaying, "now-playing", "Now Playing", "now-playing@2", 10, 3, 7},
    {"deep-system", DeepSystem, "deep-system", "Deep System", "deep-system@2", 10, 4, 5},
    {"system-monitor", SystemMonitor, "system-monitor", "Pulse", "system-monitor@14", 11, 3, 4},
    {"weather", WeatherScreen, "weather", "Weather", "weather@2", 16, 8, 5},
    {"office-status", StatusScreen, "office-status", "Office Status", "office-status@1", 9, 4, 8},
    {"timer", TimerScreen, "timer", "Timer", "timer@1", 11, 7, 7},
    {"saver-space", SpaceSaver, "saver-space", "Screensaver: Deep Space", "saver@1", 9, 3, 8},
    {"saver-rain", RainSaver, "saver-rain", "Screensaver: Digital Rain", "saver@1", 8, 8, 1},
    {"saver-aquarium", AquariumSaver, "saver-aquarium", "Screensaver: Aquarium", "saver@1", 8, 1,
     8},
};

// The widget limit Normalize applies to the scene as written.
size_t widgetLimit(const Scene& s) {
  // A canvas layout gets the highest limit whatever it holds; otherwise one image, graphic, line
  // or bar widget anywhere lifts the limit from 12 to 16, so the status screen with its two
  // graphics is checked against 16.
  if (s.Layout == "canvas") return 20;
  for (const auto& w : s.Widgets) {
    if (w.Type == "image" || w.Type == "graphic" || w.Type == "line" || w.Type == "bar") {
      return 16;
    }
  }
  return 12;
}

// Returns a reference into s, so s must outlive its use; a temporary scene works only within one
// full expression. On a missing name the failure is recorded and an empty static Widget is
// returned so the test goes on.
const Widget& widget(const Scene& s, std::string_view name) {
  for (const auto& w : s.Widgets) {
    if (w.Name == name) return w;
  }
  ADD_FAILURE() << s.ID << " has no widget " << name;
  static const Widget none;
  return none;
}

// CellRects gives one rectangle per widget in widget order, so the widget's index picks its
// rectangle; a missing name yields an empty Rect after the failure.
Rect rectOf(const Scene& s, std::string_view name) {
  auto rects = s.CellRects();
  for (size_t i = 0; i < s.Widgets.size(); ++i) {
    if (s.Widgets[i].Name == name) return rects[i];
  }
  ADD_FAILURE() << s.ID << " has no widget " << name;
  return {};
}

TEST(BuiltinBuilders, HeadsCountsAndNormalForm) {
  for (const auto& b : kBuilders) {
    SCOPED_TRACE(b.id);
    const Scene s = b.build();
    EXPECT_EQ(s.ID, b.id);
    EXPECT_EQ(s.Name, b.name);
    EXPECT_EQ(s.Template, b.tag);
    EXPECT_EQ(s.Layout, "grid");
    EXPECT_TRUE(s.Fullscreen);
    EXPECT_EQ(s.Widgets.size(), b.widgets);
    // No screen is cut by Normalize's widget limit (the weather screen sits exactly at 16).
    EXPECT_LE(s.Widgets.size(), widgetLimit(s));
    EXPECT_EQ(s.Grid.Cols.size(), b.cols);
    EXPECT_EQ(s.Grid.Rows.size(), b.rows);
    EXPECT_GT(s.Refresh, 0);

    // Normalising a copy and comparing catches any builder result that Normalize would still
    // change.
    Scene again = s;
    again.Normalize();
    EXPECT_EQ(again, s) << "a builder's result passes Normalize unchanged";

    for (const auto& w : s.Widgets) {
      SCOPED_TRACE(w.Name);
      EXPECT_FALSE(w.Name.empty());
      EXPECT_GE(w.RowSpan, 1);
      EXPECT_GE(w.ColSpan, 1);
      // Grid widgets carry the default canvas box that Normalize fills in, not their cell size;
      // cell sizes come from CellRects.
      EXPECT_EQ(Rect({w.X, w.Y, w.W, w.H}), Rect({0, 0, 160, 40}));
      EXPECT_EQ(w.Graphic.has_value(), w.Type == "graphic");
    }
  }
}

// Two builds must compare equal yet share nothing: editing one scene's first text, last widget's
// rules, grid columns and LED zones must leave both a fresh build and the other copy as they were.
TEST(BuiltinBuilders, CallsGiveEqualIndependentScenes) {
  for (const auto& b : kBuilders) {
    SCOPED_TRACE(b.id);
    Scene one = b.build();
    const Scene two = b.build();
    ASSERT_EQ(one, two);
    one.Widgets[0].Text += "!";
    one.Widgets.back().Rules.push_back({.If = "x", .Fg = "#FFFFFF", .Bg = "", .Text = ""});
    one.Grid.Cols.push_back("9");
    if (one.LEDs) one.LEDs->Zones.push_back({});
    EXPECT_EQ(two, b.build());
    EXPECT_NE(one, two);
  }
  // Templates() gets the same check; the edit assumes its first scene's third widget has at least
  // one rule.
  auto a = Templates();
  const auto b = Templates();
  ASSERT_EQ(a, b);
  a[0].Widgets[2].Rules[0].Bg = "#000000";
  EXPECT_EQ(b, Templates());
}

// The scene file form of every screen, reviewed once. Regenerate on purpose only:
// VANTOREL_UPDATE_GOLDEN=1, then read the diff.
std::string goldenPath(const std::string& stem) {
  // VANTOREL_SOURCE_DIR comes from the build as a macro, so goldens are read from and written to
  // the source tree.
  return std::string(VANTOREL_SOURCE_DIR) + "/internal/display/screens/testdata/" + stem + ".json";
}

void checkGolden(const std::string& stem, const Scene& s) {
  SCOPED_TRACE(stem);
  const std::string got = EncodeSceneFile(s);
  const std::string path = goldenPath(stem);
  // In update mode the file is written atomically with mode 0644 and the comparison is skipped, so
  // a regenerating run never fails on a stale golden.
  if (testutil::UpdateGolden()) {
    auto st = base::WriteFileAtomic(path, got, 0644);
    ASSERT_TRUE(st) << st.error().What();
    return;
  }
  auto want = base::ReadFile(path);
  ASSERT_TRUE(want) << "no golden " << path << "; run with VANTOREL_UPDATE_GOLDEN=1 to create it";
  EXPECT_EQ(got, *want);
  // The file reads back into the very scene.
  auto back = ParseScene(*want);
  ASSERT_TRUE(back) << back.error().What();
  EXPECT_EQ(*back, s);
}

TEST(BuiltinBuilders, GoldenSceneFiles) {
  for (const auto& b : kBuilders) checkGolden(b.golden, b.build());
  // Early templates get an early- prefix; without it the early system-monitor would overwrite the
  // builder's system-monitor golden.
  for (const auto& s : Templates()) checkGolden("early-" + s.ID, s);
  // The starter set's current designs are pinned above; its own four here.
  for (const auto& s : TemplatesV2()) {
    // Only bare tags are stored here: pulse, ai-desk, inbox and deep-system pass, while
    // big-clock@2 and network@10 are skipped because kBuilders already covers them.
    if (s.Template.find('@') == std::string::npos) checkGolden("starter-" + s.ID, s);
  }
}

TEST(BuiltinBuilders, CellRectangles) {
  struct Case {
    Scene (*build)();
    const char* widget;
    Rect want;
  } cases[] = {
      // Both star columns of the clock come out 68 like the digit columns.
      {BigClock, "Hours tens", {82, 101, 68, 106}},
      {BigClock, "Hours", {156, 101, 68, 106}},
      {BigClock, "Colon", {230, 101, 20, 106}},
      {BigClock, "Minutes tens", {256, 101, 68, 106}},
      {BigClock, "Minutes", {330, 101, 68, 106}},
      {BigClock, "Minute", {82, 213, 316, 6}},
      // Notes: columns 273, 8 and 183; the star rows 105 each.
      {StickyNotes, "Note 1", {8, 66, 273, 246}},
      {StickyNotes, "Note 2", {289, 66, 183, 105}},
      {StickyNotes, "Note 3", {289, 207, 183, 105}},
      {PetScreen, "Branch", {0, 0, 480, 18}},
      {PetScreen, "Monkey", {10, 18, 104, 188}},
      {PetScreen, "FOOD bar", {208, 140, 256, 33}},
      {PetScreen, "ENERGY track", {208, 206, 256, 33}},
      {PetScreen, "Jungle floor", {0, 239, 480, 81}},
      // Seven graph tiles of 58 pixels and the last of 62.
      {NetworkScreen, "Line 1", {6, 93, 58, 64}},
      {NetworkScreen, "Line 7", {354, 93, 58, 64}},
      {NetworkScreen, "Line 8", {412, 93, 62, 64}},
      {NetworkScreen, "Heading", {6, 63, 290, 24}},
      {NetWatch, "Column col1", {4, 94, 140, 154}},
      {NetWatch, "Column col4", {416, 94, 60, 154}},
      {NetWatch, "Feed", {4, 250, 472, 66}},
      {AIDesk, "Claude", {8, 216, 110, 96}},
      {AIDesk, "ChatGPT", {126, 216, 110, 96}},
      {AIDesk, "Claude Code", {244, 216, 110, 96}},
      {AIDesk, "State", {8, 38, 169, 64}},
      {AIDesk, "5-hour limit bar", {8, 168, 228, 10}},
      {NowPlaying, "Album art", {6, 6, 200, 204}},
      {NowPlaying, "Today", {346, 216, 128, 98}},
      {DeepSystem, "Details", {242, 30, 232, 228}},
      {DeepSystem, "Thermal", {6, 30, 232, 100}},
      {DeepSystem, "Heat bar", {6, 134, 232, 14}},
      {DeepSystem, "Counter 1", {6, 262, 114, 52}},
      {DeepSystem, "Counter 4", {360, 262, 114, 52}},
  };
  for (const auto& c : cases) {
    const Scene s = c.build();
    EXPECT_EQ(rectOf(s, c.widget), c.want) << s.ID << " " << c.widget;
  }
  // The canvas example keeps its pixel boxes.
  const Scene hello = Templates()[5];
  // Index 5 of Templates() is the canvas example; its pixel boxes pass through CellRects
  // unchanged, and its grid keeps a single star column.
  ASSERT_EQ(hello.ID, "hello-canvas");
  EXPECT_EQ(hello.CellRects(), (std::vector<Rect>{{20, 20, 440, 60}, {20, 100, 440, 200}}));
  EXPECT_EQ(hello.Grid.Cols, std::vector<std::string>{"*"});
}

TEST(BuiltinBuilders, RulesThroughResolve) {
  const Scene timer = TimerScreen();
  const Scene ai = AIDesk();
  // idx returns 0 after a failure, so a missing name still indexes a valid entry instead of
  // reading past the end.
  auto idx = [](const Scene& s, std::string_view name) {
    for (size_t i = 0; i < s.Widgets.size(); ++i) {
      if (s.Widgets[i].Name == name) return i;
    }
    ADD_FAILURE() << name;
    return size_t(0);
  };
  struct Case {
    const Scene* scene;
    const char* widget;
    std::map<std::string, data::Value, std::less<>> values;
    const char* fg;
    const char* bg;
  } cases[] = {
      // Timer strip: a flash paints over Done; a running timer only changes the text colour.
      {&timer, "Strip", {}, "#94A3B8", "#0B1220"},
      {&timer, "Strip", {{"timer.state", "Done"}}, "#FFE4E4", "#5C0B0B"},
      {&timer, "Strip", {{"timer.state", "Done"}, {"timer.flash", true}}, "#FFFFFF", "#E11D2E"},
      {&timer, "Strip", {{"timer.state", "Running"}}, "#7DD3FC", "#0B1220"},
      {&timer, "State", {{"timer.state", "Done"}}, "#FF4D4D", "#000000"},
      {&timer, "State", {{"timer.state", "Paused"}}, "#FBBF24", "#000000"},
      {&timer, "Heading", {{"timer.state", "Running"}}, "#38BDF8", "#000000"},
      {&timer, "Heading", {{"timer.state", "Done"}}, "#FF4D4D", "#000000"},
      // The first agent card: tinted while in front, its own colours once a reply is ready.
      {&ai, "Claude", {}, "#F2A585", "#160D09"},
      {&ai, "Claude", {{"ai.front", "claude"}}, "#F2A585", "#2B160C"},
      {&ai,
       "Claude",
       {{"ai.front", "claude"}, {"ai.claude.status", "reply ready"}},
       "#6EE7B7",
       "#05221A"},
      {&ai, "Claude", {{"ai.front", "chatgpt"}}, "#F2A585", "#160D09"},
      {&ai, "Claude Code", {{"ai.code.status", "needs you"}}, "#FDE68A", "#2A1F05"},
      {&ai, "Claude Code", {{"ai.code.status", "connect"}}, "#94A3B8", "#0F0C20"},
  };
  // Resolve returns one resolved widget per scene widget in the same order, so idx picks the
  // result. For the flashing Done strip, the Done rule sets #FFE4E4 on #5C0B0B, the flash rule
  // then sets #FFFFFF on #E11D2E, and the Running rule does not match, leaving white on red.
  for (const auto& c : cases) {
    MapResolver r;
    r.values = c.values;
    const auto res = Resolve(*c.scene, r);
    const auto& got = res[idx(*c.scene, c.widget)];
    EXPECT_EQ(got.Fg, c.fg) << c.scene->ID << " " << c.widget;
    EXPECT_EQ(got.Bg, c.bg) << c.scene->ID << " " << c.widget;
  }

  // The first-run AI desk's state card: "Offline" reads "No agent" in grey, anything unknown
  // "Idle".
  const Scene starter = TemplatesV2()[2];
  // Index 2 of TemplatesV2 is the starter AI desk. Sleeping has no entry of its own and lands on
  // the * fallback, and the test expects the lower-case needs you to take the Needs you entry's
  // alert icon.
  const gfx::Spec& card = *widget(starter, "AI state").Graphic;
  auto offline = gfx::PickState(card, "Offline");
  EXPECT_EQ(offline.Label, "No agent");
  EXPECT_EQ(offline.Color, "#64748B");
  EXPECT_EQ(gfx::PickState(card, "Sleeping").Label, "Idle");
  EXPECT_EQ(gfx::PickState(card, "needs you").Icon, "alert");
}

TEST(BuiltinBuilders, DefaultsWithoutValues) {
  // An empty resolver makes every binding fall back to its default, so these rows check the texts
  // and colours a screen shows before any data arrives.
  const MapResolver none;
  struct Case {
    Scene (*build)();
    const char* widget;
    const char* text;  // the whole resolved text, or a part of it when partial
    bool partial;
    const char* fg;
    const char* bg;
  } cases[] = {
      {NetWatch, "Title", "> NETWATCH  ::  APPS", false, "#39FF7A", "#000000"},
      {NetWatch, "Status", "WAN ...    VPN OFF   LAN --\nRX --  TX --  TCP 0", true, "#A7F3D0",
       "#03140A"},
      {NetWatch, "Column col2", "", false, "#22D3EE", "#000000"},
      {NowPlaying, "Title", "Nothing playing", false, "#F8FAFC", "#000000"},
      {NowPlaying, "Artist", "Play music in Spotify or any app", false, "#A78BFA", "#000000"},
      {WeatherScreen, "Heading", "WEATHER", true, "#7DD3FC", "#030712"},
      {WeatherScreen, "Conditions", "NO WEATHER YET\nfeels --", true, "#E2E8F0", "#0B1324"},
      {WeatherScreen, "UV", "UV  --", true, "#34D399", "#0B1324"},
      {DeepSystem, "Thermal", "READING SENSORS", true, "#22D3EE", "#060A12"},
      {DeepSystem, "Sensors", "Reading sensors...", false, "#94A3B8", "#060A12"},
      {DeepSystem, "Details", "Reading the system...", false, "#E2E8F0", "#060A12"},
      {DeepSystem, "Counter 3", "HANDLES\n--", false, "#FBBF24", "#060A12"},
      {StatusScreen, "Band", "   STATUS", false, "#0B0F14", "#22C55E"},
      {StatusScreen, "Left edge", " ", false, "#22C55E", "#22C55E"},
      // "default: " gives the empty text: the template language strips each filter.
      {StickyNotes, "Note 1 title", "", false, "#4A3A00", "#FFD43B"},
      {StickyNotes, "Note 3", "", false, "#2E2600", "#FFF4B0"},
      {PetScreen, "Says", "Hi!", false, "#1E293B", "#F8FAFC"},
      {PetScreen, "HAPPY bar", " ", false, "", "#4ADE80"},
      {AIDesk, "Heading", "AI DESK", false, "#64748B", "#000000"},
      {AIDesk, "5-hour limit", "5-HOUR LIMIT", false, "#475569", "#000000"},
      {AIDesk, "Weekly limit bar", " ", false, "", "#162033"},
      {TimerScreen, "Strip", "Start a timer in Studio", false, "#94A3B8", "#0B1220"},
      {TimerScreen, "Progress", " ", false, "", "#38BDF8"},
      {SystemMonitor, "Top apps", "{list} TOP APPS\n--  \n  \n  \n  ", false, "#93C5FD", "#0A1230"},
      {RainSaver, "Code 5", "", false, "#22C55E", "#000000"},
  };
  for (const auto& c : cases) {
    const Scene s = c.build();
    const auto res = Resolve(s, none);
    size_t i = 0;
    while (i < s.Widgets.size() && s.Widgets[i].Name != c.widget) ++i;
    ASSERT_LT(i, s.Widgets.size()) << s.ID << " " << c.widget;
    SCOPED_TRACE(s.ID + " " + c.widget);
    if (c.partial) {
      EXPECT_NE(res[i].Text.find(c.text), std::string::npos) << res[i].Text;
    } else {
      EXPECT_EQ(res[i].Text, c.text);
    }
    EXPECT_EQ(res[i].Fg, c.fg);
    EXPECT_EQ(res[i].Bg, c.bg);
  }

  // Now Playing's state line turns grey while the title is an empty text, paused or not.
  const Scene np = NowPlaying();
  // The State widget is looked up by a fixed index, and the name is asserted first, so a reordered
  // NowPlaying fails here instead of checking the wrong widget.
  const size_t state = 6;
  ASSERT_EQ(np.Widgets[state].Name, "State");
  MapResolver paused;
  paused.values = {{"media.state", "Paused"}, {"media.title", "Song"}};
  EXPECT_EQ(Resolve(np, paused)[state].Fg, "#FBBF24");
  paused.values["media.title"] = "";
  EXPECT_EQ(Resolve(np, paused)[state].Fg, "#94A3B8");
}

// A widget as its maker wrote it, before Normalize filled spans and the canvas box.
Widget asWritten(Widget w) {
  // Zeroing the spans and the box restores what a maker returns, so a built widget can be compared
  // field by field with a fresh digitWidget result.
  w.RowSpan = w.ColSpan = w.X = w.Y = w.W = w.H = 0;
  return w;
}

TEST(BuiltinBuilders, SharedPatterns) {
  // Digit cards: the clock's and the timer's come from one maker.
  EXPECT_EQ(asWritten(widget(BigClock(), "Minutes")),
            digitWidget("Minutes", 2, 5, "time.mm", "", 1, "w"));
  const Scene timer = TimerScreen();
  EXPECT_EQ(asWritten(widget(timer, "Tens 2")),
            digitWidget("Tens 2", 2, 4, "timer.display", "timer.variant", 3, "war"));
  // The checks below show digitWidget's fifth argument landing in Bind2, the sixth in Tile and the
  // seventh in Variants.
  const auto& colon = *widget(timer, "Colon").Graphic;
  EXPECT_EQ(colon.Bind2, "timer.colon");
  EXPECT_EQ(colon.Tile, 2);
  EXPECT_EQ(colon.Variants, "bdr");
  EXPECT_EQ(colon.Chars, ":");
  EXPECT_TRUE(colon.Bare);
  const Scene clock = BigClock();  // the widget's reference must not outlive the scene
  const auto& clockColon = *widget(clock, "Colon").Graphic;
  EXPECT_TRUE(clockColon.Bind.empty());
  EXPECT_EQ(clockColon.Chars, ":");

  // Only the last graph tile ends in a dot; tile i binds net.seg.i.
  const Scene net = NetworkScreen();
  for (int i = 0; i < 8; ++i) {
    const auto& g = *widget(net, "Line " + std::to_string(i + 1)).Graphic;
    EXPECT_EQ(g.Bind, "net.seg." + std::to_string(i));
    EXPECT_EQ(g.End, i == 7);
  }
  EXPECT_EQ(net.Grid.Rows[3], "64");

  // The pet's vine hangs at 31/240 of the band.
  EXPECT_DOUBLE_EQ(widget(PetScreen(), "Branch").Graphic->Min, 0.12916666666666668);

  // Weather hours sit two columns apart and bind their own prefix.
  const Scene weather = WeatherScreen();
  EXPECT_EQ(widget(weather, "Hour 3").Col, 4);
  EXPECT_EQ(widget(weather, "Hour 3").Text,
            "{{weather.h3.time|default:--}}\n{{weather.h3.temp|round|suffix: C|default:--}}   "
            "{{weather.h3.rain|pct|default:--}}");
  EXPECT_EQ(widget(weather, "Hour 4 icon").Graphic->Bind, "weather.h4.icon");
  EXPECT_EQ(widget(weather, "Temperature").Graphic->Unit, "\xC2\xB0");

  // Inbox badges bind apps.<id>.unread.
  const Scene inbox = TemplatesV2()[3];
  EXPECT_EQ(widget(inbox, "Mail").Graphic->Bind, "apps.email.unread");
  EXPECT_EQ(widget(inbox, "Discord").Graphic->Icon, "chat");
  // The middle dot and the ellipsis stay single characters in the stored scene.
  EXPECT_EQ(widget(TemplatesV2()[0], "CPU graph").Graphic->Label, "CPU \xC2\xB7 last 2 min");
  EXPECT_EQ(widget(TemplatesV2()[5], "Top by CPU").Text,
            "{{proc.top|default:Collecting\xE2\x80\xA6}}");
}

// The keys a scene binds in texts, colours, rule conditions, bars and graphics.
std::set<std::string> boundKeys(const Scene& s) {
  std::set<std::string> keys;
  auto fromText = [&](const std::string& t) {
    // Each {{ starts a key that runs to the first | or } and is trimmed of spaces, so
    // {{status.color|default:#22C55E}} gives status.color; an {{ with neither after it ends the
    // scan.
    for (size_t at = t.find("{{"); at != std::string::npos; at = t.find("{{", at + 2)) {
      size_t end = t.find_first_of("|}", at + 2);
      if (end == std::string::npos) break;
      std::string k = t.substr(at + 2, end - at - 2);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      while (!k.empty() && k.front() == ' ') k.erase(0, 1);
      keys.insert(k);
    }
  };
  for (const auto& w : s.Widgets) {
    fromText(w.Text);
    fromText(w.Fg);
    fromText(w.Bg);
    fromText(w.BorderC);
    fromText(w.Alt);
    // Fill and a graphic's Bind are already plain keys, not templates, so they go in as they
    // stand.
    if (!w.Fill.empty()) keys.insert(w.Fill);
    if (w.Graphic && !w.Graphic->Bind.empty()) keys.insert(w.Graphic->Bind);
    for (const auto& r : w.Rules) {
      fromText(r.Text);
      // A condition's key is its text up to the first space or operator sign, so timer.state ==
      // Done gives timer.state; a bare condition such as timer.flash is taken whole.
      keys.insert(r.If.substr(0, r.If.find_first_of(" =<>!~")));
    }
  }
  return keys;
}

TEST(EarlyTemplates, ScenesAndTheirKeys) {
  const auto list = Templates();
  const char* ids[] = {"system-monitor",     "clock-weather", "now-playing-strip",
                       "notification-board", "stream-status", "hello-canvas"};
  const size_t counts[] = {8, 6, 3, 3, 4, 2};
  // The ids, counts and list indices below assume this order and size.
  ASSERT_EQ(list.size(), 6u);
  std::set<std::string> keys;
  for (size_t i = 0; i < list.size(); ++i) {
    const Scene& s = list[i];
    SCOPED_TRACE(s.ID);
    EXPECT_EQ(s.ID, ids[i]);
    // Early templates use the bare id as their tag, unlike the builders' name@version tags.
    EXPECT_EQ(s.Template, s.ID);
    EXPECT_EQ(s.Refresh, 1);
    EXPECT_EQ(s.Widgets.size(), counts[i]);
    EXPECT_LE(s.Widgets.size(), widgetLimit(s));
    Scene again = s;
    again.Normalize();
    EXPECT_EQ(again, s);
    auto k = boundKeys(s);
    keys.insert(k.begin(), k.end());
  }
  EXPECT_EQ(list[0].LEDs->Keys.size(), 12u);
  EXPECT_TRUE(list[0].LEDs->Effect.empty());
  EXPECT_FALSE(list[2].Fullscreen);
  EXPECT_EQ(list[4].Widgets[0].Rules.size(), 2u);
  // Keys are pooled across all six scenes, so each one only needs to be bound by at least one of
  // them.
  for (const char* k :
       {"cpu.load", "mem.used_gb", "weather.rain", "media.progress", "custom.stream.title",
        "custom.message", "custom.stream.live", "custom.stream.viewers"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
}

}  // namespace
}  // namespace vantorel::display
