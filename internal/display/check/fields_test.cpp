/*
 * Table-driven tests for the checks in fields.cpp. `UnknownFields` cases check level, code, widget
 * index, message and fix, in the order produced. Further cases check the alias table's fixes in
 * widgets and the grid, `closestName`'s picks and cut-offs, and `typeWords`' phrasing. `JSONError`
 * is exercised with syntax errors from `base::json::Parse` and type errors from `ParseScene`.
 */
#include "display/check/fields.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "display/scene.h"

namespace vantorel::display {
namespace {

// The scene's keys in byte order, exactly as `fixFor` joins them for a key with no alias and no
// close match.
const std::string kSceneList =
    "Remove it, or use one of: accent, background, every_second, fullscreen, grid, id, layout, "
    "leds, name, notes, refresh, template, updated, widgets.";
// The widget's keys in byte order, also expected where an alias's target is not a widget key.
const std::string kWidgetList =
    "Remove it, or use one of: align, alt, bg, border, border_color, border_radius, col, "
    "col_span, dir, every, fg, fill, fit, graphic, h, image, line, log, long_mode, name, row, "
    "row_span, rules, text, thick, type, w, x, y.";

// An empty `fix` lets a case check only the widget and message.
struct Want {
  int64_t widget;
  std::string message;
  std::string fix;  // empty: not compared
};

// Results are compared by index, so each case's wants must follow the walker's order, which sorts
// by raw key bytes in each object and inserts nested reports at their parent key's place.
TEST(UnknownFields, Findings) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<Want> want;
  };
  // In "deep in widget 1", graphic sorts before rules and states before zz, so the states report
  // comes first. In "spans and long mode", "Row_Span" matches `row_span` case-insensitively and
  // gives nothing. In "fontSize in a widget and a graphic", only the widget's copy is reported,
  // because fontSize is a graphic key. The last three cases give nothing, because of wrong kinds,
  // bad JSON and a top-level array.
  const Case cases[] = {
      {"known keys", R"({"name":"x","widgets":[{"type":"text","graphic":{"kind":"gauge"}}]})", {}},
      {"colour at the top",
       R"({"colour":"#FFFFFF"})",
       {{-1, "The screen: \"colour\" isn't a field Studio reads, so it's ignored.", kSceneList}}},
      {"colour in widget 0",
       R"({"widgets":[{"colour":"#FFFFFF"}]})",
       {{0, "widgets[0]: \"colour\" isn't a field Studio reads, so it's ignored.",
         "Did you mean \"fg\"?"}}},
      {"fontSize in a widget and a graphic",
       R"({"widgets":[{"fontSize":20,"graphic":{"fontSize":20}}]})",
       {{0, "widgets[0]: \"fontSize\" isn't a field Studio reads, so it's ignored.",
         "Remove it (the pad has one font size)."}}},
      {"spans and long mode",
       R"({"widgets":[{"Row_Span":2,"rowSpan":2,"longmode":"WRAP"}]})",
       {{0, "widgets[0]: \"longmode\" isn't a field Studio reads, so it's ignored.",
         "Did you mean \"long_mode\"?"},
        {0, "widgets[0]: \"rowSpan\" isn't a field Studio reads, so it's ignored.",
         "Did you mean \"row_span\"?"}}},
      {"key means bind, which a widget lacks",
       R"({"widgets":[{"key":"cpu.load"}]})",
       {{0, "widgets[0]: \"key\" isn't a field Studio reads, so it's ignored.", kWidgetList}}},
      {"deep in widget 1",
       R"({"widgets":[{},{"rules":[{"if":"a","then":"b"}],"graphic":{"states":[{"lable":"x"}],
           "zz":1}}]})",
       {{1, "widgets[1].graphic.states[0]: \"lable\" isn't a field Studio reads, so it's ignored.",
         "Did you mean \"label\"?"},
        {1, "widgets[1].graphic: \"zz\" isn't a field Studio reads, so it's ignored.",
         "Did you mean \"bg\"?"},
        {1, "widgets[1].rules[0]: \"then\" isn't a field Studio reads, so it's ignored.",
         "Remove it, or use one of: bg, fg, if, text."}}},
      {"byte order, screen keys",
       R"({"zeta":1,"Grid":{"row":["*"]},"Alpha":2,"leds":{"zones":[{"colour":"#000000"}]}})",
       {{-1, "The screen: \"Alpha\" isn't a field Studio reads, so it's ignored.", kSceneList},
        {-1, "Grid: \"row\" isn't a field Studio reads, so it's ignored.",
         "Did you mean \"rows\"?"},
        {-1, "leds.zones[0]: \"colour\" isn't a field Studio reads, so it's ignored.",
         "Remove it, or use one of: bind, color, keys, max."},
        {-1, "The screen: \"zeta\" isn't a field Studio reads, so it's ignored.", kSceneList}}},
      {"widget list written in capitals keeps positions",
       R"({"Widgets":[{},{"colour":"x"}]})",
       {{1, "Widgets[1]: \"colour\" isn't a field Studio reads, so it's ignored.", ""}}},
      {"wrong kinds are left alone", R"({"widgets":"x","grid":5,"leds":null})", {}},
      {"not JSON", "{", {}},
      {"a list", "[{\"colour\":1}]", {}},
  };
  // Checking the size with `ASSERT` first stops the index loop from reading past either vector.
  for (const auto& c : cases) {
    auto got = UnknownFields(c.body);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Level, "warning") << c.name;
      EXPECT_EQ(got[i].Code, "unknown_field") << c.name;
      EXPECT_EQ(got[i].Name, "") << c.name;
      EXPECT_EQ(got[i].Widget, c.want[i].widget) << c.name << " #" << i;
      EXPECT_EQ(got[i].Message, c.want[i].message) << c.name << " #" << i;
      if (!c.want[i].fix.empty()) {
        EXPECT_EQ(got[i].Fix, c.want[i].fix) << c.name << " #" << i;
      }
    }
  }
}

// Each key is placed alone in one widget, so exactly one problem is expected. "columns" and
// "kind_" have aliases whose targets are not widget keys, so they get the full widget list.
TEST(UnknownFields, AliasTable) {
  struct Case {
    const char* key;
    const char* fix;
  };
  const Case cases[] = {
      {"textColor", "Did you mean \"fg\"?"},
      {"background", "Did you mean \"bg\"?"},
      {"borderColor", "Did you mean \"border_color\"?"},
      {"colspan", "Did you mean \"col_span\"?"},
      {"column", "Did you mean \"col\"?"},
      {"value", "Did you mean \"text\"?"},
      {"src", "Did you mean \"image\"?"},
      {"width", "Did you mean \"w\"?"},
      {"font", "Remove it (the pad has one font)."},
      {"size", "Remove it (the pad has one font size)."},
      {"columns", kWidgetList.c_str()},
      {"kind_", kWidgetList.c_str()},
  };
  for (const auto& c : cases) {
    // Builds `{"widgets":[{"<key>":1}]}` around the case's key.
    auto got = UnknownFields(std::string(R"({"widgets":[{")") + c.key + "\":1}]}");
    ASSERT_EQ(got.size(), 1u) << c.key;
    EXPECT_EQ(got[0].Fix, c.fix) << c.key;
  }
  // "columns" in the grid means cols.
  auto grid = UnknownFields(R"({"grid":{"columns":["*"]}})");
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid[0].Fix, "Did you mean \"cols\"?");
}

// "KEYS" matches by squashing. "colr" and "mix" are at distance 1. "brightness" is at least 6
// bytes longer than every key, so nothing is measured. The tie keeps the earlier candidate, and
// the 5000-byte name is cut off by length alone.
TEST(ClosestName, Picks) {
  std::vector<std::string_view> keys = {"bind", "color", "keys", "max"};
  EXPECT_EQ(closestName("KEYS", keys), "keys");
  EXPECT_EQ(closestName("colr", keys), "color");
  EXPECT_EQ(closestName("mix", keys), "max");
  EXPECT_EQ(closestName("brightness", keys), std::nullopt);
  std::vector<std::string_view> tie = {"ab", "ac"};
  EXPECT_EQ(closestName("aa", tie), "ab");
  EXPECT_EQ(closestName(std::string(5000, 'x'), keys), std::nullopt);
}

// `Named` types fall through to their name; nested lists recurse.
TEST(TypeWords, Kinds) {
  using T = base::json::TypeDesc;
  EXPECT_EQ(typeWords(T::Of(T::Kind::Bool)), "true or false");
  EXPECT_EQ(typeWords(T::Of(T::Kind::Number)), "a number");
  EXPECT_EQ(typeWords(T::Of(T::Kind::Text)), "text (a string in quotes)");
  EXPECT_EQ(typeWords(T::Of(T::Kind::Object)), "an object {...}");
  EXPECT_EQ(typeWords(T::ListOf(T::Of(T::Kind::Text))),
            "a list [...] of text (a string in quotes)");
  EXPECT_EQ(typeWords(T::ListOf(T::ListOf(T::Of(T::Kind::Number)))),
            "a list [...] of a list [...] of a number");
  EXPECT_EQ(typeWords(T::Named("duration")), "duration");
}

// The error of reading a body as a scene.
base::Error sceneError(std::string_view body) {
  // When parsing unexpectedly succeeds, the failure is recorded and a placeholder error is still
  // returned, so the caller's comparison runs and shows the mismatch.
  auto s = ParseScene(body);
  EXPECT_FALSE(s) << body;
  return s ? base::Error("no error") : s.error();
}

// Columns count bytes from 1, as in the first case: after "{" the offset is 1, giving column 2.
// The window cases check the 30-before and 10-after clamp, and that `Quote` escapes bytes left
// over from a character cut by the window.
TEST(JSONError, SyntaxLineColumnAndNearby) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Every syntax message ends with this advice.
  const std::string tail = ". Check for a missing comma or quote, or a comma after the last item.";
  const Case cases[] = {
      {"{", "The JSON isn't valid at line 1, column 2 (near \"{\"): unexpected end of JSON input" +
                tail},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}",
       "The JSON isn't valid at line 3, column 7 (near \"{   \\\"a\\\": 1,   \\\"b\\\" 2 }\"): "
       "invalid character '2' after object key" +
           tail},
      {"\n\n\n[1,\n2,,3]",
       "The JSON isn't valid at line 5, column 3 (near \"   [1, 2,,3]\"): invalid character ',' "
       "looking for beginning of value" +
           tail},
      // 30 bytes before and 10 after.
      {"{\"k\":\"" + std::string(40, 'a') + "\" \"bbbbbbbbbbbbbbbb\"}",
       "The JSON isn't valid at line 1, column 49 (near \"" + std::string(28, 'a') +
           "\\\" \\\"bbbbbbbbb\"): invalid character '\"' after object key:value pair" + tail},
      // A window that starts inside a character escapes the stray bytes.
      {"[\"\xc3\xa9" + std::string(27, 'a') + "\" x]",
       "The JSON isn't valid at line 1, column 34 (near \"\\xa9" + std::string(27, 'a') +
           "\\\" x]\"): invalid character 'x' after array element" + tail},
  };
  for (const auto& c : cases) {
    auto doc = base::json::Parse(c.body);
    ASSERT_FALSE(doc) << c.body;
    const std::string got = JSONError(c.body, doc.error());
    EXPECT_EQ(got, c.want) << c.body;
    // The output must stay valid UTF-8 even when the window starts partway through a multi-byte
    // character.
    EXPECT_TRUE(base::ValidUTF8(got));
  }
  // Nesting beyond the parser's limit is a syntax error with a place.
  const std::string deep(5000, '[');
  auto doc = base::json::Parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(
      JSONError(deep, doc.error()).rfind("The JSON isn't valid at line 1, column 201 (near ", 0),
      0u);
}

// Type errors come from the scene reader. Their paths name fields without list indexes
// ("widgets.graphic.max"), and an empty path reads "the screen".
TEST(JSONError, TypesAndOthers) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"grid":{"rows":"40"}})",
       "grid.rows should be a list [...] of text (a string in quotes), not a JSON string (line 1, "
       "column 17)."},
      {"{\"grid\":{\"rows\":[\n  5]}}",
       "grid.rows should be text (a string in quotes), not a JSON number (line 2, column 3)."},
      {R"({"widgets":[{},{},{"graphic":{"max":"x"}}]})",
       "widgets.graphic.max should be a number, not a JSON string (line 1, column 37)."},
      {R"({"widgets":[{"rules":{}}]})",
       "widgets.rules should be a list [...] of an object {...}, not a JSON object (line 1, column "
       "22)."},
      {R"({"widgets":[3]})",
       "widgets should be an object {...}, not a JSON number (line 1, column 13)."},
      {R"({"fullscreen":"yes"})",
       "fullscreen should be true or false, not a JSON string (line 1, column 15)."},
      {R"({"leds":{"zones":[{"keys":[1.5]}]}})",
       "leds.zones.keys should be a number, not a JSON number (line 1, column 28)."},
      {"[1]", "the screen should be an object {...}, not a JSON array (line 1, column 1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONError(c.body, sceneError(c.body)), c.want) << c.body;
  // An error that is not a decode error carries no position, so only its text follows the fixed
  // opening.
  EXPECT_EQ(JSONError("{}", base::Error("body too large")), "The JSON isn't valid: body too large");
}

}  // namespace
}  // namespace vantorel::display
