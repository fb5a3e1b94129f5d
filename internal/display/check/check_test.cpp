/*
 * Tests the scene checker through rows of JSON scenes: runRows parses each scene, builds its
 * CheckEnv with makeEnv and calls Check, and expectFindings compares the findings in order with
 * the expected ones. expectFindings also requires every finding's code to appear in problemCodes
 * at the same level. Other tests cover the text measure (padCharWidth, padLineWidth, padLines,
 * builtinWordsIn), the level ordering, the JSON form of a Problem, UTF-8 safety of messages, and
 * that the built-in screens and catalogue show no errors. makeEnv decides which lookups exist, so
 * a row's Env switches whole groups of checks on or off.
 */
#include "display/check/check.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "display/check/check_internal.h"
#include "display/screens/templates.h"

namespace vantorel::display {
namespace {

// The live values of the examples: six keys.
const std::vector<std::string> kStore = {"cpu.load",     "cpu.temp", "weather.temp",
                                         "weather.desc", "gpu.load", "mem.percent"};

// Plain leaves every lookup empty and the settings at their defaults, which switches off the key
// and library checks. Each other value turns on exactly one setting or lookup.
enum class Env { Plain, Store, PicturesOff, SmallPictures, Library };

// Only the lookups named by `e` are filled in. The lambdas capture nothing, since they read the
// static kStore, so the returned env can outlive this call.
CheckEnv makeEnv(Env e) {
  CheckEnv env;
  if (e == Env::PicturesOff) env.Settings.Pictures = "off";
  if (e == Env::SmallPictures) env.Settings.Pictures = "small";
  if (e == Env::Store) {
    // A key counts as known only when spelled exactly as one of the six entries, so a near miss
    // such as "cpu.lod" gets reported.
    env.Known = [](std::string_view k) {
      return std::find(kStore.begin(), kStore.end(), k) != kStore.end();
    };
    // The same six keys serve as the candidates for near-miss suggestions; "cpu.lod" is one edit
    // away from "cpu.load".
    env.CurrentKeys = [] { return kStore; };
  }
  if (e == Env::Library) {
    // Two names exist, at fixed sizes. 120 x 80 passes every check, while 5000 x 4000 triggers
    // huge_image.
    env.LibraryImage = [](std::string_view name) {
      if (name == "logo.png") return LibraryPicture{120, 80, true};
      if (name == "huge.png") return LibraryPicture{5000, 4000, true};
      // Any other name yields a default LibraryPicture, with Exists false and a 0 x 0 size, so the
      // missing_image check fires.
      return LibraryPicture{};
    };
  }
  return env;
}

// A body that fails to parse records a failure carrying the body and the parser's error. It then
// returns an empty Scene, so the row still runs and fails on its findings instead of crashing.
Scene parse(const std::string& body) {
  auto s = ParseScene(body);
  // The ternary calls error() only on a failed result.
  EXPECT_TRUE(s) << body << ": " << (s ? "" : s.error().What());
  return s ? *s : Scene{};
}

// One expected finding; an empty message or fix is not compared.
struct Want {
  std::string level;
  std::string code;
  // A 0-based position, as in Problem::Widget; -1 is the screen or the key lights. Messages count
  // from 1, so position 1 reads "widget 2".
  int64_t widget = -1;
  // Always compared, so an empty name asserts that the finding carries no name.
  std::string name;
  std::string message;
  std::string fix;
};

struct Row {
  std::string name;
  // A JSON body for ParseScene. Rows splice in grid fragments or build it with texts().
  std::string scene;  // JSON
  Env env = Env::Plain;
  // The findings in the exact order Check returns them: errors, then warnings, then tips.
  std::vector<Want> want;
};

// Failures name the row, and an index for per-finding mismatches, so one failing row in a table
// can be found.
void expectFindings(const std::vector<Problem>& got, const std::vector<Want>& want,
                    const std::string& row) {
  // ASSERT returns on a count mismatch, so the index loop below never reads past the end of `got`.
  // The lambda runs only for the failure message and lists every finding Check did return.
  ASSERT_EQ(got.size(), want.size()) << row << [&] {
    std::string all;
    for (const auto& p : got) all += "\n  " + p.Level + " " + p.Code + ": " + p.Message;
    return all;
  }();
  // Every finding is looked up, including those a row leaves unchecked, so a code missing from
  // problemCodes, or listed there at another level, fails any test that produces it.
  for (const auto& p : got) {
    auto codes = problemCodes();
    auto it =
        std::find_if(codes.begin(), codes.end(), [&](const auto& c) { return c.Code == p.Code; });
    EXPECT_TRUE(it != codes.end() && it->Level == p.Level)
        << row << ": " << p.Level << " " << p.Code << " is not in the code table";
  }
  // Findings are paired by position, so a row also pins the order within each level.
  for (size_t i = 0; i < want.size(); ++i) {
    const Problem& p = got[i];
    const Want& w = want[i];
    EXPECT_EQ(p.Level, w.level) << row << " #" << i;
    EXPECT_EQ(p.Code, w.code) << row << " #" << i;
    EXPECT_EQ(p.Widget, w.widget) << row << " #" << i;
    EXPECT_EQ(p.Name, w.name) << row << " #" << i;
    // An empty expected message or fix skips that comparison, which lets a row check only the
    // level, code, position and name.
    if (!w.message.empty()) {
      EXPECT_EQ(p.Message, w.message) << row << " #" << i;
    }
    if (!w.fix.empty()) {
      EXPECT_EQ(p.Fix, w.fix) << row << " #" << i;
    }
  }
}

void runRows(const std::vector<Row>& rows) {
  // Each row gets a fresh env from makeEnv, so lookups never carry over between rows.
  for (const auto& r : rows) expectFindings(Check(parse(r.scene), makeEnv(r.env)), r.want, r.name);
}

// Builds {"widgets":[...]} with `n` text widgets whose text is "x". `extra` goes in just before
// the closing bracket and must start with a comma; texts(2, ",{...}") yields three widgets.
std::string texts(int n, const std::string& extra = "") {
  std::string out = R"({"widgets":[)";
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"type":"text","text":"x"})";
  out += extra + "]}";
  return out;
}

TEST(CheckScreen, Layout) {
  runRows({
      {"grid", R"({"layout":"grid"})", Env::Plain, {}},
      {"canvas", R"({"layout":"canvas"})", Env::Plain, {}},
      {"unknown",
       R"({"layout":"list"})",
       Env::Plain,
       {{"error", "bad_layout", -1, "", "Layout \"list\" isn't one the pad has.",
         "Use \"grid\" (rows and columns, live values update in place) or \"canvas\" (free x/y "
         "placement)."}}},
      // The empty layout is a grid: its tracks are checked.
      {"empty is a grid",
       R"({"grid":{"rows":["auto"]}})",
       Env::Plain,
       {{"error", "bad_track", -1, "", "The row size \"auto\" isn't one Studio reads.",
         "Use pixels (\"40\"), \"*\" (a share of what's left) or \"2*\" (two shares)."}}},
  });
}

// Track sizes are read as pixels with an optional "px", or as shares written "*" or "n*", with
// blanks trimmed at the ends but not inside. Fixed rows are measured against 200 px, fullscreen
// rows against 320 px, and columns against 480 px.
TEST(CheckScreen, Tracks) {
  runRows({
      {"shares and pixels fit",
       R"({"grid":{"rows":["40","*","2*"],"gap":6,"pad":8}})",
       Env::Plain,
       {}},
      {"px and weighted share read", R"({"grid":{"rows":["40px"," 1.5* "]}})", Env::Plain, {}},
      {"blank inside and auto",
       R"({"grid":{"rows":["40 px"],"cols":["auto"]}})",
       Env::Plain,
       {{"error", "bad_track", -1, "", "The row size \"40 px\" isn't one Studio reads.", ""},
        {"error", "bad_track", -1, "", "The column size \"auto\" isn't one Studio reads.", ""}}},
      {"nine rows",
       R"({"grid":{"rows":["*","*","*","*","*","*","*","*","*"]}})",
       Env::Plain,
       {{"error", "too_many_tracks", -1, "",
         "The grid has 9 rows; the pad takes at most 8. Studio keeps the first 8.",
         "Merge rows, or make one widget span several (row_span / col_span), or put several "
         "lines in one text widget."}}},
      {"too big",
       R"({"grid":{"rows":["150","40px","*"],"gap":5,"pad":2}})",
       Env::Plain,
       {{"error", "tracks_too_big", -1, "",
         "The fixed rows, gaps and padding add up to 204 px, but the screen is 200 px. The last "
         "ones get no room.",
         "Make some rows smaller or \"*\", or the gap (5) or padding (2) smaller."}}},
      {"fullscreen rows have 320",
       R"({"fullscreen":true,"grid":{"rows":["150","150"]}})",
       Env::Plain,
       {}},
      {"columns against 480",
       R"({"grid":{"cols":["481"]}})",
       Env::Plain,
       {{"error", "tracks_too_big", -1, "",
         "The fixed columns, gaps and padding add up to 481 px, but the screen is 480 px. The "
         "last ones get no room.",
         ""}}},
      {"huge numbers saturate",
       R"({"grid":{"cols":["99999999999999999999999","9223372036854775807"],
           "gap":9223372036854775807,"pad":9223372036854775807}})",
       Env::Plain,
       {{"error", "tracks_too_big", -1, "",
         "The fixed columns, gaps and padding add up to 9223372036854775807 px, but the screen "
         "is 480 px. The last ones get no room.",
         ""}}},
      {"canvas tracks are not checked",
       R"({"layout":"canvas","grid":{"rows":["auto"]}})",
       Env::Plain,
       {}},
  });
}

// Widget limits depend on how the screen is drawn: a text-only grid takes 12, a screen with
// pictures or bars is drawn as panels, and a canvas takes 20. The text_only_trim tip predicts what
// is lost when pictures are turned off.
TEST(CheckScreen, WidgetCount) {
  const std::string bar = R"(,{"type":"bar","fill":"cpu.load"})";
  const std::string image = R"(,{"type":"image","image":"a.png"})";
  const std::string imageAlt = R"(,{"type":"image","image":"a.png","alt":"A"})";
  runRows({
      {"12 texts", texts(12), Env::Plain, {}},
      {"13 texts",
       texts(13),
       Env::Plain,
       {{"error", "too_many_widgets", -1, "",
         "The screen has 13 widgets: a text grid takes at most 12 widgets, so Studio leaves out "
         "the last 1.",
         "Put several values in one text widget (lines separated by \\n), or split the screen "
         "into two screens."}}},
      {"13 texts and a bar", texts(13, bar), Env::Plain, {}},
      {"17 with a picture",
       texts(16, image),
       Env::Plain,
       {{"error", "too_many_widgets", -1, "",
         "The screen has 17 widgets: a screen with pictures or bars is drawn as panels, and the "
         "pad keeps only its newest 20, so Studio leaves out the last 1.",
         ""}}},
      {"text-only trim 1",
       texts(13, image),
       Env::Plain,
       {{"tip", "text_only_trim", -1, "",
         "If pictures get turned off (Studio does that by itself after the pad restarts twice), "
         "this screen becomes a text grid of 12 widgets and its last 1 are left out.",
         "Fine if pictures stay on. Otherwise put the less important widgets last, or merge some "
         "text widgets."}}},
      {"text-only trim 2",
       texts(13, imageAlt),
       Env::Plain,
       {{"tip", "text_only_trim", -1, "", "", ""}}},
      {"canvas of 21",
       R"({"layout":"canvas",)" + texts(21).substr(1),
       Env::Plain,
       {{"error", "too_many_widgets", -1, "",
         "The screen has 21 widgets: a canvas screen shows at most 20 panels, so Studio leaves "
         "out the last 1.",
         ""}}},
  });
  // The trim names how many are left out.
  auto two = Check(parse(texts(13, imageAlt)), {});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NE(two[0].Message.find("its last 2 are left out"), std::string::npos);
}

// Screen colours must be "#" plus exactly six hex digits in either case. Unlike widget colours, a
// binding is not accepted for the background.
TEST(CheckScreen, RefreshBackgroundAndColours) {
  const std::string fix = "Use \"#RRGGBB\", e.g. \"#000000\".";
  runRows({
      {"refresh half",
       R"({"refresh":0.5})",
       Env::Plain,
       {{"warning", "refresh_fast", -1, "",
         "Updates faster than once a second don't reach the pad any sooner: it takes a frame at "
         "a time.",
         "Use refresh 1 or more."}}},
      {"refresh 1", R"({"refresh":1})", Env::Plain, {}},
      {"readable", R"({"background":"#0B1220"})", Env::Plain, {}},
      {"short",
       R"({"background":"#0b12"})",
       Env::Plain,
       {{"warning", "bad_color", -1, "", "The background \"#0b12\" isn't a colour Studio reads.",
         fix}}},
      {"no hash",
       R"({"background":"0B1220"})",
       Env::Plain,
       {{"warning", "bad_color", -1, "", "", fix}}},
      {"alpha",
       R"({"background":"#0B1220FF"})",
       Env::Plain,
       {{"warning", "bad_color", -1, "", "", fix}}},
      {"binding as background",
       R"({"background":"{{weather.color}}"})",
       Env::Plain,
       {{"warning", "bad_color", -1, "", "", fix}}},
  });
}

// Key light findings are reported at position -1 and labelled "Key light group N", counting zones
// from 1. The effect's key is checked only for the meter effect.
TEST(CheckScreen, KeyLights) {
  runRows({
      {"fine",
       R"({"leds":{"on":true,"effect":"meter","bind":"cpu.load",
           "zones":[{"keys":[1,12],"color":"#22D3EE","bind":"cpu.load + gpu.load"}]}})",
       Env::Store,
       {}},
      {"effect",
       R"({"leds":{"effect":"disco"}})",
       Env::Plain,
       {{"warning", "bad_leds", -1, "", "Key light effect \"disco\" isn't one Studio has.",
         "Use rainbow, sections, breathe, wave, meter, comet or sparkle, or leave it empty for "
         "fixed colours."}}},
      {"keys 0 and 13",
       R"({"leds":{"zones":[{"keys":[3]},{"keys":[0,13],"color":"red"}]}})",
       Env::Plain,
       {{"warning", "bad_leds", -1, "",
         "Key light group 2 has key 0; keys are numbered 1 to 12 (1-6 the top row, 7-12 the "
         "bottom row).",
         "Use key numbers from 1 to 12."},
        {"warning", "bad_leds", -1, "", "", "Use key numbers from 1 to 12."},
        {"warning", "bad_leds", -1, "",
         "Key light group 2's colour \"red\" isn't one Studio reads.", "Use \"#RRGGBB\"."}}},
      {"zone keys split at plus",
       R"({"leds":{"zones":[{"bind":"cpu.load + gpu.lod +"}]}})",
       Env::Store,
       {{"warning", "unknown_value", -1, "",
         "Key light group 1 uses the value \"gpu.lod\" (in its key lights), which Studio doesn't "
         "have: it shows empty (or its default).",
         ""}}},
      {"meter key",
       R"({"leds":{"effect":"meter","bind":"cpu.lod"}})",
       Env::Store,
       {{"warning", "unknown_value", -1, "",
         "The key light meter uses the value \"cpu.lod\" (in its key lights), which Studio "
         "doesn't have: it shows empty (or its default).",
         ""}}},
      {"bind without meter is not checked",
       R"({"leds":{"effect":"wave","bind":"cpu.lod"}})",
       Env::Store,
       {}},
      {"13 colours",
       R"({"leds":{"keys":["#000000","","","","","","","","","","","",""]}})",
       Env::Plain,
       {{"warning", "bad_leds", -1, "", "13 key colours given; the pad has 12 keys.",
         "Give at most 12."}}},
  });
}

// Placement uses 0-based rows and columns, with spans below 1 read as 1. Overlap is reported once
// per shared cell, on the later widget, and names the widget that took the cell before it.
TEST(CheckWidget, TypeGridAndOverlap) {
  const std::string grid = R"("grid":{"rows":["*","*","*"],"cols":["*","*","*"]})";
  runRows({
      {"unknown and empty type",
       R"({"widgets":[{"type":"gauge","name":"G"},{}]})",
       Env::Plain,
       {{"error", "unknown_type", 0, "G", "\"G\" has type \"gauge\"; Studio shows it as text.",
         "Use text, image, graphic, bar or line."},
        {"error", "unknown_type", 1, "", "widget 2 has type \"\"; Studio shows it as text.", ""}}},
      {"outside",
       "{" + grid + R"(,"widgets":[{"type":"text","row":2,"col":1,"row_span":2,"col_span":-3},
                                   {"type":"text","row":-1}]})",
       Env::Plain,
       {{"error", "outside_grid", 0, "",
         "widget 1 sits at row 2, column 1 (spanning 2 x 1), outside the 3 x 3 grid. Studio "
         "moves it inside, where it may cover another widget.",
         "Rows and columns count from 0; check row, col, row_span and col_span."},
        {"error", "outside_grid", 1, "", "", ""}}},
      {"huge span does not wrap",
       "{" + grid + R"(,"widgets":[{"type":"text","row":1,"row_span":9223372036854775807}]})",
       Env::Plain,
       {{"error", "outside_grid", 0, "", "", ""}}},
      {"one shared cell",
       "{" + grid + R"(,"widgets":[{"type":"text","name":"Wide","col_span":2},
                                   {"type":"text","col":1}]})",
       Env::Plain,
       {{"warning", "overlap", 1, "",
         "\"Wide\" and widget 2 share the cell at row 0, column 1: one covers the other on the "
         "pad.",
         "Give each widget its own cells. (A bar and its track, or the pieces of a line graph, "
         "may share a cell.)"}}},
      {"2x2 over 2x2",
       "{" + grid + R"(,"widgets":[{"type":"text","row_span":2,"col_span":2},
                                   {"type":"text","row_span":2,"col_span":2}]})",
       Env::Plain,
       {{"warning", "overlap", 1, "",
         "widget 1 and widget 2 share the cell at row 0, column 0: "
         "one covers the other on the pad.",
         ""},
        {"warning", "overlap", 1, "", "", ""},
        {"warning", "overlap", 1, "", "", ""},
        {"warning", "overlap", 1, "",
         "widget 1 and widget 2 share the cell at row 1, column 1: one covers the other on the "
         "pad.",
         ""}}},
      {"the last taker is named",
       "{" + grid + R"(,"widgets":[{"type":"text"},{"type":"text"},{"type":"text"}]})",
       Env::Plain,
       {{"warning", "overlap", 1, "",
         "widget 1 and widget 2 share the cell at row 0, column 0: "
         "one covers the other on the pad.",
         ""},
        {"warning", "overlap", 2, "",
         "widget 2 and widget 3 share the cell at row 0, column 0: "
         "one covers the other on the pad.",
         ""}}},
      {"bars share",
       "{" + grid + R"(,"widgets":[{"type":"text"},{"type":"bar","fill":"x"},
                                  {"type":"line","line":{"kind":"level"}}]})",
       Env::Plain,
       {}},
      {"no tracks, no cells",
       R"({"widgets":[{"type":"text","row":5},{"type":"text","row":5}]})",
       Env::Plain,
       {}},
  });
}

// The estimate fits (H + 4) / 22 lines of about 22 px in a cell H px tall. Scrolling modes are
// exempt, and text over 1700 bytes is an error for any widget type.
TEST(CheckWidget, TextCutAndLength) {
  auto cell = [](int px, const std::string& mode) {
    return R"({"grid":{"rows":[")" + std::to_string(px) +
           R"(","*"]},"widgets":[{"type":"text","text":"a\nb\nc","long_mode":")" + mode + R"("}]})";
  };
  runRows({
      {"40 px",
       cell(40, ""),
       Env::Plain,
       {{"warning", "text_cut", 0, "",
         "widget 1 has 3 lines but its cell is 40 px tall: about 2 fit (the pad's font needs "
         "about 22 px a line), so the last 1 are cut off.",
         "Make its row taller (about 66 px for 3 lines) or use fewer lines."}}},
      {"20 px",
       cell(20, "wrap"),
       Env::Plain,
       {{"warning", "text_cut", 0, "",
         "widget 1 has 3 lines but its cell is 20 px tall: about 1 fit (the pad's font needs "
         "about 22 px a line), so the last 2 are cut off.",
         ""}}},
      {"17 px", cell(17, ""), Env::Plain, {}},
      {"62 px fits", cell(62, ""), Env::Plain, {}},
      {"scrolling", cell(20, "scroll_circular"), Env::Plain, {}},
      {"1700 bytes",
       R"({"widgets":[{"type":"text","text":")" + std::string(1700, 'x') + R"("}]})",
       Env::Plain,
       {}},
      {"1701 bytes",
       R"({"widgets":[{"type":"image","image":"a","text":")" + std::string(1701, 'x') + R"("}]})",
       Env::Plain,
       {{"error", "text_too_long", 0, "",
         "widget 1 has 1701 bytes of text; one frame to the pad holds about 2,000 bytes in all.",
         "Shorten it, or split it over several widgets."}}},
  });
}

// The measure: the preview font's advances at 16 px, a known {symbol} as one 16 px glyph, and
// lines broken where the text breaks them or, wrapped, before a word past the edge.
TEST(CheckFit, Measure) {
  EXPECT_DOUBLE_EQ(padLineWidth(""), 0);
  // 269 x 16 / 1000 = 4.304 px. The advances are scaled linearly by the 16 px font size.
  EXPECT_DOUBLE_EQ(padCharWidth('i'), 269 * 16 / 1000.0);
  EXPECT_DOUBLE_EQ(padCharWidth('W'), 1111 * 16 / 1000.0);
  // A line break and DEL have no advance; only printable ASCII is measured.
  EXPECT_DOUBLE_EQ(padCharWidth('\n'), 0);
  EXPECT_DOUBLE_EQ(padCharWidth('\x7f'), 0);
  EXPECT_DOUBLE_EQ(padLineWidth("ii"), 2 * padCharWidth('i'));
  // A known symbol counts as kPadFontSize wide, whatever its name's length.
  EXPECT_DOUBLE_EQ(padLineWidth("{bell}i"), kPadFontSize + padCharWidth('i'));
  // Not symbols of the pad: as typed.
  for (std::string_view t : {"{drive}", "{nope}", "{bell", "{}"}) {
    double typed = 0;
    for (char c : t) typed += padCharWidth(c);
    EXPECT_DOUBLE_EQ(padLineWidth(t), typed) << t;
  }

  const double aa = padLineWidth("aa");
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    double width;
    bool wrap;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"aa aa\n\naa", aa, false, {"aa aa", "", "aa"}},
      {"aa aa\n\naa", aa, true, {"aa ", "aa", "", "aa"}},
      // The blank after a word may pass the edge.
      {"aa aa", padLineWidth("aa aa") - 1, true, {"aa ", "aa"}},
      {"aa aa", padLineWidth("aa aa"), true, {"aa aa"}},
      // A word wider than the box breaks where it reaches the edge.
      {"aaaaa b", aa, true, {"aa", "aa", "a ", "b"}},
      {"aaaa b", padLineWidth("aa b"), true, {"aaa", "a b"}},
      {"{bell}{bell}{bell}", 2 * kPadFontSize, true, {"{bell}{bell}", "{bell}"}},
      {"", 100, true, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(padLines(c.text, c.width, c.wrap), c.want) << c.text;
}

// Deep System shows the program's own sensor and graphics words on this system whole: every
// line within its box by the measure above, and no more lines than the box holds.
TEST(CheckFit, DeepSystemShowsTheBuiltinWordsWhole) {
  // builtinWords is a process-wide map; the test asserts only the two keys it measures and a
  // phrase in each.
  const auto& words = builtinWords();
  ASSERT_TRUE(words.contains("therm.list"));
  ASSERT_TRUE(words.contains("deep.page"));
  EXPECT_NE(words.at("therm.list").AsString().find("sensors"), std::string::npos);
  EXPECT_NE(words.at("deep.page").AsString().find("No GPU details."), std::string::npos);

  Scene s = DeepSystem();
  // CellRects gives the pixel rectangle of each widget by position.
  const auto rects = s.CellRects();
  std::set<std::string> measured;
  for (size_t i = 0; i < s.Widgets.size(); ++i) {
    const Widget& w = s.Widgets[i];
    // The room for text is the cell width minus kPadTextInset on both sides.
    const double room = double(rects[i].W - 2 * kPadTextInset);
    // The text wraps for every long_mode other than exactly "CLIP"; only widgets binding one of
    // the built-in keys return anything.
    const auto shown = check_internal::builtinWordsIn(w.Text, room, w.LongMode != "CLIP");
    if (!shown) continue;
    measured.insert(w.Name);
    for (const auto& l : shown->lines) EXPECT_LE(padLineWidth(l), room) << w.Name << ": " << l;
    // The same (H + 4) / 22 lines-per-height estimate as the text_cut check.
    EXPECT_LE(int64_t(shown->lines.size()), (rects[i].H + 4) / 22) << w.Name;
  }
  // The sensor window and the details page bind the words; the thermal card its name and value.
  EXPECT_EQ(measured, (std::set<std::string>{"Thermal", "Sensors", "Details"}));
  // Check with an empty env must agree with the measure above and raise no words_cut on this
  // design.
  for (const auto& p : Check(s, {})) EXPECT_NE(p.Code, "words_cut") << p.Message;
}

// The checker flags the program's own words where a box cannot show them: a line past the
// edge of a box that does not wrap (one pixel is enough), or more wrapped lines than fit.
TEST(CheckFit, FlagsBuiltinWordsThatDoNotFit) {
  // The widest line of the sensor note as Studio gives it on this system.
  std::string widest;
  // Width 1e9 with no wrap splits only at the note's own line breaks, so each piece is one shown
  // line; the widest one is kept.
  for (const auto& l : padLines(builtinWords().at("therm.list").AsString(), 1e9, false)) {
    if (padLineWidth(l) > padLineWidth(widest)) widest = l;
  }
  // `need` is the smallest whole-pixel cell that fits that line plus the inset on both sides.
  const int64_t need = int64_t(std::ceil(padLineWidth(widest))) + 2 * kPadTextInset;
  // One fullscreen cell with no gap or padding, so the cell is exactly w x h and its text room is
  // w - 12.
  auto box = [](int64_t w, int64_t h, const std::string& mode, const std::string& text) {
    return R"({"fullscreen":true,"grid":{"cols":[")" + std::to_string(w) + R"("],"rows":[")" +
           std::to_string(h) +
           R"("],"gap":0,"pad":0},"widgets":[{"name":"Sensors","type":"text",)" +
           R"("long_mode":")" + mode + R"(","text":")" + text + R"("}]})";
  };
  const std::string sensors = "{{therm.list|default:Reading sensors...}}";
  // long_mode is matched in any case: "clip", "CLIP" and "DOT" all measure without wrapping.
  runRows({
      {"wide enough", box(need, 220, "CLIP", sensors), Env::Plain, {}},
      {"one pixel short",
       box(need - 1, 220, "clip", sensors),
       Env::Plain,
       {{"warning", "words_cut", 0, "Sensors",
         fmt::format("\"Sensors\" shows Studio's own words for therm.list on this system, and "
                     "the line \"{}\" is about {} px wide: the box has {} px for text, so the "
                     "pad cuts it off.",
                     widest, need - 2 * kPadTextInset, need - 1 - 2 * kPadTextInset),
         fmt::format("Make the box about {} px wide, or let the text wrap (long_mode \"WRAP\") in "
                     "a box tall enough for its lines.",
                     need)}}},
      {"dots too",
       box(need - 1, 220, "DOT", sensors),
       Env::Plain,
       {{"warning", "words_cut", 0, "Sensors"}}},
      {"wrapped in a short box",
       box(120, 44, "WRAP", sensors),
       Env::Plain,
       {{"warning", "words_cut", 0, "Sensors"}}},
      {"scrolling", box(100, 22, "SCROLL", sensors), Env::Plain, {}},
      {"two keys named once",
       box(100, 300, "CLIP", "{{deep.page}} {{therm.list}} {{deep.page}}"),
       Env::Plain,
       {{"warning", "words_cut", 0, "Sensors"}}},
      {"other values are not measured", box(20, 22, "CLIP", "{{cpu.load}}"), Env::Plain, {}},
  });
  // Repeated outside the table, because the row compares no message.
  auto got = Check(parse(box(100, 300, "CLIP", "{{deep.page}} {{therm.list}} {{deep.page}}")), {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].Message.find("for deep.page, therm.list on"), std::string::npos)
      << got[0].Message;
}

// Widget colours accept "#RRGGBB" or a binding, and each bad one gives its own finding. align and
// long_mode are matched in any case. Rule conditions are read by ruleKey, and rule and alt texts
// go through the same text checks as the main text.
TEST(CheckWidget, ColoursAlignModeAndRules) {
  runRows({
      {"colours",
       R"({"widgets":[{"type":"text","name":"T","fg":"#0b12","bg":"#0B1220",
           "border_color":"blue"},{"type":"text","fg":"{{weather.color}}"}]})",
       Env::Plain,
       {{"warning", "bad_color", 0, "T",
         "\"T\": fg \"#0b12\" isn't a colour Studio reads; it's left out.",
         "Use \"#RRGGBB\", or a binding like \"{{weather.color}}\"."},
        {"warning", "bad_color", 0, "T",
         "\"T\": border_color \"blue\" isn't a colour Studio reads; it's left out.", ""}}},
      {"align and long mode",
       R"({"widgets":[{"type":"text","align":"center","long_mode":"Scroll"},
                      {"type":"text","align":"middle","long_mode":"marquee"}]})",
       Env::Plain,
       {{"warning", "bad_align", 1, "", "widget 2: align \"middle\" isn't one the pad has.",
         "Use LEFT, CENTER, RIGHT or AUTO."},
        {"warning", "bad_long_mode", 1, "",
         "widget 2: long_mode \"marquee\" isn't one the pad has.",
         "Use WRAP, SCROLL, SCROLL_CIRCULAR (scrolls on the pad by itself), CLIP or DOT."}}},
      {"rules",
       R"({"widgets":[{"type":"text","rules":[{"if":"  cpu.lod > 80"},{"if":" > 3"}]}]})",
       Env::Store,
       {{"warning", "unknown_value", 0, "",
         "widget 1 uses the value \"cpu.lod\" (in its rule), which Studio doesn't have: it shows "
         "empty (or its default).",
         ""},
        {"warning", "bad_rule", 0, "", "widget 1 has a rule with no condition.",
         "Write it like \"cpu.load > 80\" or \"ai.state == Done\"."}}},
      {"rule texts are checked",
       R"({"widgets":[{"type":"text","alt":"{{ }}","rules":[{"if":"cpu.load","text":"{drive}"}]}]})",
       Env::Store,
       {{"error", "empty_binding", 0, "", "", ""}, {"warning", "unknown_symbol", 0, "", "", ""}}},
  });
}

// The fix lists the graphic kinds sorted, as graphicKinds returns them. Graphics sit in 88 px
// cells here, so no picture_shrunk tip joins their findings.
TEST(CheckWidget, BarsLinesGraphicsImages) {
  std::string kinds =
      "Use one of: aistate, art, badge, bar, dial, digit, gauge, icon, jungle, label, monkey, "
      "number, planet, pulse, ring, segment, spark, state, statusicon, statusword, title, "
      "weather.";
  // Cells a graphic fills: 88 x 88, and 88 x 112 below it.
  const std::string cell88 = R"("grid":{"rows":["88","*"],"cols":["88","*"]})";
  runRows({
      {"bar without fill",
       R"({"widgets":[{"type":"bar"}]})",
       Env::Plain,
       {{"error", "bar_without_fill", 0, "", "widget 1 is a bar with nothing to fill it.",
         "Set fill to the key of a value from 0 to 1, e.g. \"pet.food\" (your own: "
         "\"custom.progress\")."}}},
      {"bar fill key",
       R"({"widgets":[{"type":"bar","fill":"cpu.lod"}]})",
       Env::Store,
       {{"warning", "unknown_value", 0, "",
         "widget 1 uses the value \"cpu.lod\" (in its fill), which Studio doesn't have: it shows "
         "empty (or its default).",
         ""}}},
      {"line without part",
       R"({"widgets":[{"type":"line"}]})",
       Env::Plain,
       {{"error", "line_without_part", 0, "", "widget 1 is a line piece with no line settings.",
         "Give it line: {kind, i, n, bind}."}}},
      {"line bind is not checked",
       R"({"widgets":[{"type":"line","line":{"kind":"level","bind":"cpu.lod"}}]})",
       Env::Store,
       {}},
      {"graphic without settings",
       R"({"widgets":[{"type":"graphic"}]})",
       Env::Plain,
       {{"error", "no_graphic", 0, "",
         "widget 1 is a graphic with no graphic settings; Studio shows a CPU gauge instead.",
         "Add graphic: {\"kind\": \"gauge\", \"bind\": \"cpu.load\", ...}."}}},
      {"kinds",
       "{" + cell88 + R"(,"widgets":[{"type":"graphic","graphic":{"kind":"meter"}},
                      {"type":"graphic","row":1,"graphic":{}}]})",
       Env::Plain,
       {{"error", "unknown_kind", 0, "",
         "widget 1 is a graphic of kind \"meter\", which Studio doesn't draw: it shows a plain "
         "number instead.",
         kinds},
        {"error", "unknown_kind", 1, "", "", kinds}}},
      {"binds",
       "{" + cell88 +
           R"(,"widgets":[{"type":"graphic","graphic":{"kind":"spark","bind":"cpu.lod","bind2":"gpu.lod"}}]})",
       Env::Store,
       {{"warning", "unknown_value", 0, "", "", ""}, {"warning", "unknown_value", 0, "", "", ""}}},
      {"no alt",
       "{" + cell88 + R"(,"widgets":[{"type":"graphic","name":"Sky","graphic":{"kind":"weather"}},
                      {"type":"graphic","row":1,"alt":"x","graphic":{"kind":"art"}}]})",
       Env::Plain,
       {{"tip", "no_alt", 0, "Sky",
         "\"Sky\" has no Alt text: if pictures get turned off (Studio does that by itself after "
         "the pad restarts twice) it disappears.",
         "Add alt, e.g. \"{{weather.temp|round}} {{weather.desc}}\"."}}},
      {"library",
       R"({"widgets":[{"type":"image","image":"logo.png"},{"type":"image","image":"gone.png"},
                      {"type":"image","image":"huge.png"},{"type":"image"}]})",
       Env::Library,
       {{"error", "missing_image", 1, "",
         "widget 2 shows \"gone.png\", which isn't in Studio's picture library.",
         "Upload it first (Studio > Picture, or POST /api/images), then use the name it gets."},
        {"error", "no_image", 3, "", "widget 4 is a picture with no image chosen.",
         "Choose a picture from the library (image: its name), or remove the widget."},
        {"warning", "huge_image", 2, "",
         "\"huge.png\" is 5000 x 4000: Studio scales it down for the pad every time, which takes "
         "a moment.",
         "Use a picture closer to its size on the pad."}}},
      {"no library, no lookups",
       R"({"widgets":[{"type":"image","image":"gone.png"}]})",
       Env::Plain,
       {}},
  });
}

// A picture over about 19600 px (140 x 140) is an error. A screen totalling over about 32000 px is
// a warning. A graphic drawn smaller than its cell is a tip, except for kind "jungle".
TEST(CheckWidget, PictureSizes) {
  const std::string cell100 = R"("grid":{"rows":["100","*"],"cols":["100","*"]})";
  const std::string cell200 = R"("grid":{"rows":["100","*"],"cols":["200","*"]})";
  runRows({
      {"88 x 88 in a 100 px cell",
       "{" + cell100 + R"(,"widgets":[{"type":"image","image":"a"}]})",
       Env::Plain,
       {}},
      {"canvas 150 x 150",
       R"({"layout":"canvas","widgets":[{"type":"image","image":"a","w":150,"h":150}]})",
       Env::Plain,
       {{"error", "picture_too_big", 0, "",
         "widget 1 is a 150 x 150 picture (22500 px). The pad has to unpack each picture whole "
         "into a small memory, and pictures over about 19600 px make it restart.",
         "Make it smaller (at most about 140 x 140), or split it into smaller pictures, or use "
         "text, bars or a line graph of boxes instead."}}},
      {"two canvas graphics",
       R"({"layout":"canvas","widgets":[
           {"type":"graphic","name":"One","w":140,"h":120,"graphic":{"kind":"label"}},
           {"type":"graphic","name":"Two","x":200,"w":140,"h":120,"graphic":{"kind":"label"}}]})",
       Env::Plain,
       {{"warning", "too_many_picture_pixels", -1, "",
         "The pictures on this screen add up to 33600 px (the biggest: \"One\", 140 x 120). Past "
         "about 32000 px at once the pad may run out of memory and restart.",
         "Use fewer or smaller pictures; text panels, bars and boxes cost the pad almost "
         "nothing."}}},
      {"shrunk graphic",
       "{" + cell200 + R"(,"widgets":[{"type":"graphic","graphic":{"kind":"gauge"}}]})",
       Env::Plain,
       {{"tip", "picture_shrunk", 0, "",
         "widget 1's cell is 200 x 100, but the picture is drawn 88 x 88 to keep the pad safe, "
         "so it won't fill the cell.",
         "Make the cell closer to the picture's size, so the layout looks as designed."}}},
      {"small pictures",
       "{" + cell100 + R"(,"widgets":[{"type":"graphic","graphic":{"kind":"gauge"}}]})",
       Env::SmallPictures,
       {{"tip", "picture_shrunk", 0, "", "", ""}}},
      {"jungle is not shrunk",
       "{" + cell200 + R"(,"widgets":[{"type":"graphic","graphic":{"kind":"jungle"}}]})",
       Env::Plain,
       {}},
      {"pictures off",
       R"({"layout":"canvas","widgets":[{"type":"image","image":"a","w":150,"h":150},
                                        {"type":"image","image":"b","w":150,"h":150}]})",
       Env::PicturesOff,
       {{"tip", "pictures_off", -1, "",
         "Pictures are off in Studio's settings (or Studio turned them off after the pad "
         "restarted), so the pictures show as their Alt text.",
         "Turn pictures on in Pad & settings to see them (Studio says there why they're off)."}}},
  });
}

// Screen-wide tips: the count of frames copied before first show, and canvas redraws. The redraw
// tip needs a "{{" binding (or a graphic's bind), not just a {symbol}.
TEST(CheckScreen, Totals) {
  runRows({
      {"many frames",
       R"({"widgets":[{"type":"graphic","alt":"a","graphic":{"kind":"segment"}},
                      {"type":"graphic","alt":"b","graphic":{"kind":"segment"}}]})",
       Env::PicturesOff,
       {{"tip", "pictures_off", -1, "", "", ""},
        {"tip", "many_frames", -1, "",
         "Before it first shows, Studio copies 200 pictures to the pad (every frame of every "
         "graphic), which takes a while.",
         "Fine for a screen you keep. Fewer steps (steps), fewer colour variants, or fewer "
         "animated graphics copy faster."}}},
      {"canvas with a binding",
       R"({"layout":"canvas","widgets":[{"type":"text","text":"{{cpu.load}}"}]})",
       Env::Plain,
       {{"tip", "canvas_redraws", -1, "",
         "On a canvas screen every change of a live value redraws the whole screen, which "
         "blinks.",
         "Use layout \"grid\": its widgets update in place."}}},
      {"canvas with symbols only",
       R"({"layout":"canvas","widgets":[{"type":"text","text":"{settings}"}]})",
       Env::Plain,
       {}},
  });
}

// Within each level, findings appear in the order found: screen checks such as refresh run before
// the widget texts, so refresh_fast precedes the "é" finding. The canvas tip comes last, among the
// tips.
TEST(CheckOrder, ErrorsThenWarningsThenTips) {
  auto got = Check(parse(R"({"refresh":0.5,"layout":"canvas","widgets":[
      {"type":"text","text":"Café {{cpu.load}}"},{"type":"dial"}]})"),
                   {});
  std::vector<std::string> codes;
  for (const auto& p : got) codes.push_back(p.Code);
  EXPECT_EQ(codes, (std::vector<std::string>{"unknown_type", "refresh_fast", "unsupported_chars",
                                             "canvas_redraws"}));
}

// With no Known lookup, key checks are off. "foo.bar" still counts as a fill, so the bar also
// gives no bar_without_fill.
TEST(CheckKeys, KnownAbsentReportsNoKey) {
  auto got = Check(parse(R"({"widgets":[{"type":"text","text":"{{cpu.lod}}"},
      {"type":"bar","fill":"foo.bar"}]})"),
                   {});
  EXPECT_TRUE(got.empty());
}

// The JSON keys come in a fixed order. widget is always written, even for 0 or -1, and name only
// when non-empty.
TEST(CheckJSON, ProblemForm) {
  Problem p{"warning", "overlap", 0, "", "m", "f"};
  EXPECT_EQ(base::json::Encode(ProblemToJSON(p)),
            R"({"level":"warning","code":"overlap","widget":0,"message":"m","fix":"f"})");
  p.Name = "CPU";
  p.Widget = -1;
  EXPECT_EQ(
      base::json::Encode(ProblemToJSON(p)),
      R"({"level":"warning","code":"overlap","widget":-1,"name":"CPU","message":"m","fix":"f"})");
}

// Messages stay valid UTF-8 whatever the scene holds, so the API's JSON stays valid.
TEST(CheckJSON, MessagesAreValidUTF8) {
  Scene s;
  s.Layout = "\xff\xfe";
  Widget w;
  w.Name = "bad\xc3";
  w.Type = "x\x80";
  w.Text = "\xe2\x82 {{\xff}} \xf0";
  w.Fg = "\xc0";
  s.Widgets.push_back(w);
  CheckEnv env = makeEnv(Env::Store);
  auto got = Check(s, env);
  ASSERT_FALSE(got.empty());
  for (const auto& p : got) {
    EXPECT_TRUE(base::ValidUTF8(p.Message)) << p.Code;
    EXPECT_TRUE(base::ValidUTF8(p.Fix)) << p.Code;
  }
}

// The built-in designs pass with their own keys known; their tips are part of the design.
TEST(CheckBuiltins, NoErrorOrWarning) {
  const auto& keys = builtinKeys();
  // std::less<> lets count() take the string_view without building a string.
  const std::set<std::string, std::less<>> known(keys.begin(), keys.end());
  CheckEnv plain;
  CheckEnv withKnown;
  withKnown.Known = [&](std::string_view k) { return known.count(k) > 0; };
  std::vector<Scene> scenes = Templates();
  for (auto& s : BuiltinScreens()) scenes.push_back(std::move(s));
  ASSERT_FALSE(scenes.empty());
  std::map<std::string, std::vector<std::string>> tips;
  for (const auto& s : scenes) {
    for (const CheckEnv* env : {&plain, &withKnown}) {
      for (const auto& p : Check(s, *env)) {
        EXPECT_EQ(p.Level, "tip") << s.ID << ": " << p.Code << ": " << p.Message;
        if (env == &withKnown) tips[s.ID].push_back(p.Code);
      }
    }
  }
  // Keyed by scene ID, with each list in the order Check returns the tips.
  const std::map<std::string, std::vector<std::string>> want = {
      {"deep-system", {"value_not_seen"}},
      {"office-status", {"picture_shrunk"}},
      {"weather",
       {"no_alt", "no_alt", "picture_shrunk", "no_alt", "picture_shrunk", "no_alt",
        "picture_shrunk", "no_alt", "picture_shrunk"}},
  };
  EXPECT_EQ(tips, want);
}

// The rest of the catalogue (network, savers, first-run designs) shows without errors; the
// first-run system monitor's pictures add up past the memory guide, as designed.
TEST(CheckBuiltins, CatalogueHasNoErrors) {
  std::vector<Scene> scenes;
  for (const auto& e : BuiltinCatalog()) scenes.push_back(e.Build());
  for (auto& s : TemplatesV2()) scenes.push_back(std::move(s));
  std::vector<std::string> warnings;
  for (const auto& s : scenes) {
    for (const auto& p : Check(s, {})) {
      EXPECT_NE(p.Level, "error") << s.ID << ": " << p.Code << ": " << p.Message;
      if (p.Level == "warning") warnings.push_back(s.ID + " " + p.Code);
    }
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"pulse too_many_picture_pixels",
                                                "pulse too_many_picture_pixels"}));
}

}  // namespace
}  // namespace vantorel::display
