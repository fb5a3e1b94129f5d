/*
 * Tests the scene checker against a fixed value store. It covers text and key diagnostics, key
 * suggestions by edit distance, binding detection, the vocabulary lists, and the hand-written
 * scanners compared with reference RE2 patterns. storeEnv builds the checker's environment from
 * kStore. collect runs one check with a fixed widget label and gathers every report in the order
 * it arrives, so each test compares ordered findings.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "display/check/check.h"

namespace vantorel::display {
namespace {

// Both Known and CurrentKeys answer from this list, so a key is known exactly when it appears
// here.
const std::vector<std::string> kStore = {"cpu.load",     "cpu.temp", "weather.temp",
                                         "weather.desc", "gpu.load", "mem.percent"};

// Only Known and CurrentKeys are set. Known is a linear search of kStore, and CurrentKeys hands
// back the whole list as candidates for suggestions.
CheckEnv storeEnv() {
  CheckEnv env;
  env.Known = [](std::string_view k) {
    return std::find(kStore.begin(), kStore.end(), k) != kStore.end();
  };
  env.CurrentKeys = [] { return kStore; };
  return env;
}

// One report without its position, which collect checks on arrival instead of storing.
struct Found {
  std::string level, code, message, fix;
};

// The label always returns the quoted name "Clock", so every expected message begins with
// "\"Clock\"". Reports are appended in call order, which the tests rely on when they index the
// result.
std::vector<Found> collect(const std::function<void(const LabelFn&, const ReportFn&)>& run) {
  std::vector<Found> out;
  const LabelFn label = [] { return std::string("\"Clock\""); };
  const ReportFn report = [&](std::string_view level, std::string_view code, int64_t pos,
                              std::string message, std::string fix) {
    // Every check in this file is called with position 4, so any other value means the checker
    // reported a position it was not given.
    EXPECT_EQ(pos, 4);
    out.push_back({std::string(level), std::string(code), std::move(message), std::move(fix)});
  };
  run(label, report);
  return out;
}

// Keeps only the codes, in report order, so a case fails if the order of findings changes as well
// as their kinds.
std::vector<std::string> codes(const std::vector<Found>& f) {
  std::vector<std::string> out;
  for (const auto& x : f) out.push_back(x.code);
  return out;
}

using Codes = std::vector<std::string>;

TEST(CheckText, BindingsSymbolsAndCharacters) {
  struct Case {
    std::string text;
    Codes want;
  };
  // Filter names are case-sensitive ("Round", "Upper:2"). An empty key reports only empty_binding,
  // whatever its filters. {settings} and {wifi} pass, and {Gear} is not taken as a symbol at all.
  // Characters inside a binding's default are not checked, nor is a symbol inside its filters.
  // "a}}b{{c" holds no complete binding.
  const Case cases[] = {
      {"", {}},
      {"{{cpu.load|round|suffix: %}}", {}},
      {"{{cpu.load|Round}}", {"unknown_filter"}},
      {"{{cpu.load|nope|pct|Upper:2}}", {"unknown_filter", "unknown_filter"}},
      {"{{ }}", {"empty_binding"}},
      {"{{|pct}}", {"empty_binding"}},
      {"{{|bogus}}", {"empty_binding"}},
      {"{settings} {drive} {gear} {Gear}", {"unknown_symbol", "unknown_symbol"}},
      {"{{cpu.lod}} {gear}", {"unknown_value", "unknown_symbol"}},
      {"Café – 5 °C", {"unsupported_chars"}},
      {"{{weather.desc|default:Café}} ok", {}},
      {"{{x|{drive}}} {wifi}", {"unknown_value", "unknown_filter"}},
      {"a}}b{{c", {}},
  };
  const CheckEnv env = storeEnv();
  for (const auto& c : cases) {
    auto got =
        collect([&](const LabelFn& l, const ReportFn& r) { checkText(c.text, 4, l, r, env); });
    EXPECT_EQ(codes(got), c.want) << c.text;
  }
}

// One text yields five reports in text order, each with its own level: error, warning, then tip.
TEST(CheckText, Texts) {
  const CheckEnv env = storeEnv();
  auto got = collect([&](const LabelFn& l, const ReportFn& r) {
    checkText("{{ }} {{cpu.load|Round}} {drive} {gear} Café – 5 °C", 4, l, r, env);
  });
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].level, "error");
  EXPECT_EQ(got[0].message, "\"Clock\" has an empty {{ }}.");
  EXPECT_EQ(got[0].fix, "Put a value key in it, e.g. {{cpu.load}}.");
  EXPECT_EQ(got[1].level, "warning");
  EXPECT_EQ(got[1].message,
            "\"Clock\" uses the filter \"Round\", which Studio doesn't have: the value shows "
            "without it.");
  // The fix lists the filter names in sorted order, the same 39 that filterNames returns.
  EXPECT_EQ(
      got[1].fix,
      "Filters: 48k, add, bar, bytes, c2f, clock, count, default, div, dp, duration, "
      "fahrenheit, fixed, floor, gb, int, label, lines, lower, map, mb, mmss, mul, pad, padr, "
      "pct, percent, prefix, rate, round, si, suffix, time, title, trunc, truncate, unit, "
      "upper, uptime.");
  // {drive} gets its own message, unlike an unknown symbol such as {gear}.
  EXPECT_EQ(got[2].message, "\"Clock\" uses {drive}, which this pad shows as the word.");
  EXPECT_EQ(got[2].fix, "Use {sd_card} or {save}, or leave the symbol out.");
  EXPECT_EQ(got[3].message,
            "\"Clock\" uses {gear}, which isn't an LVGL symbol: the pad shows it as typed.");
  EXPECT_EQ(got[3].fix,
            "Seen working on the pad: {settings} {download} {upload} {list} {bell}. Other LVGL "
            "names: {ok} {warning} {play} {pause} {wifi} {home}...");
  EXPECT_EQ(got[4].level, "tip");
  EXPECT_EQ(got[4].message,
            "\"Clock\" has characters the pad's font doesn't have (é – °): Studio swaps them for "
            "look-alikes (é -> e, … -> ..) or leaves them out.");
  EXPECT_EQ(got[4].fix, "Use plain ASCII and LVGL {symbols}. Emoji never show.");

  // Six distinct characters at most; an invalid byte counts as U+FFFD, once.
  got = collect([&](const LabelFn& l, const ReportFn& r) {
    checkText("\xff é à \xfe ü ö ä ß ç", 4, l, r, env);
  });
  ASSERT_EQ(got.size(), 1u);
  // Distinct characters in first-seen order are U+FFFD, é, à, ü, ö, ä, ß, ç. The second invalid
  // byte adds nothing, and ß and ç fall past the six.
  EXPECT_NE(got[0].message.find("(\xEF\xBF\xBD é à ü ö ä)"), std::string::npos) << got[0].message;
}

// An unknown key with a close match gets "Did you mean" plus the help text. Without one it gets a
// "no values starting" message with the help alone. value_not_seen is a separate, milder case. In
// the table, an empty message or fix is simply not compared.
TEST(CheckKey, Suggestions) {
  // Appended after any suggestion in unknown_value fixes, and on its own when there is no
  // suggestion.
  const std::string help =
      "Check the name on the Live data page, or GET /api/values. Your own values: custom.<name> "
      "(set them with POST /api/values or the pad_set_value tool).";
  struct Case {
    std::string key;
    std::string code;  // empty: nothing
    std::string message;
    std::string fix;
  };
  const Case cases[] = {
      {"cpu.lod", "unknown_value",
       "\"Clock\" uses the value \"cpu.lod\" (in its text), which Studio doesn't have: it shows "
       "empty (or its default).",
       "Did you mean \"cpu.load\"? " + help},
      {"mem.precent", "unknown_value", "", "Did you mean \"mem.percent\"? " + help},
      {"weather.wind", "value_not_seen",
       "\"Clock\" uses the value \"weather.wind\" (in its text), which Studio hasn't seen yet: it "
       "shows empty until it arrives (some values only exist while their app runs).",
       "If it should be there by now, check the name on the Live data page, or GET /api/values."},
      {"cpu.fan9", "value_not_seen", "", ""},
      {"wheather.temp", "unknown_value", "", "Did you mean \"weather.temp\"? " + help},
      {"wether.temp", "unknown_value",
       "\"Clock\" uses the value \"wether.temp\" (in its text), and Studio has no values starting "
       "\"wether.\": it shows empty (or its default).",
       help},
      {"foo.bar", "unknown_value",
       "\"Clock\" uses the value \"foo.bar\" (in its text), and Studio has no values starting "
       "\"foo.\": it shows empty (or its default).",
       help},
      {"custom.anything", "", "", ""},
      {"", "", "", ""},
      {"cpu.load", "", "", ""},
      // Used by a built-in screen, not produced yet.
      {"weather.wind_speed", "", "", ""},
  };
  const CheckEnv env = storeEnv();
  for (const auto& c : cases) {
    auto got = collect(
        [&](const LabelFn& l, const ReportFn& r) { checkKey(c.key, 4, l, r, "text", env); });
    if (c.code.empty()) {
      EXPECT_TRUE(got.empty()) << c.key;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.key;
    EXPECT_EQ(got[0].code, c.code) << c.key;
    // The level follows from the code: value_not_seen is a tip and unknown_value a warning.
    EXPECT_EQ(got[0].level, c.code == "value_not_seen" ? "tip" : "warning") << c.key;
    if (!c.message.empty()) {
      EXPECT_EQ(got[0].message, c.message) << c.key;
    }
    if (!c.fix.empty()) {
      EXPECT_EQ(got[0].fix, c.fix) << c.key;
    }
  }

  // Without Known nothing is reported; without CurrentKeys the built-in keys are candidates.
  CheckEnv none;
  EXPECT_TRUE(collect([&](const LabelFn& l, const ReportFn& r) {
                checkKey("cpu.lod", 4, l, r, "text", none);
              }).empty());
  CheckEnv knownOnly;
  // Known rejects everything and CurrentKeys is unset, so the suggestion "cpu.load" can only come
  // from the built-in keys.
  knownOnly.Known = [](std::string_view) { return false; };
  auto got = collect([&](const LabelFn& l, const ReportFn& r) {
    // The "bind" argument surfaces in the message as "(in its bind)" where the table cases read
    // "(in its text)".
    checkKey("cpu.lod", 4, l, r, "bind", knownOnly);
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fix, "Did you mean \"cpu.load\"? " + help);
  EXPECT_NE(got[0].message.find("(in its bind)"), std::string::npos);
}

TEST(CheckKey, ClosestAndEditDistance) {
  // kitten to sitting takes two substitutions and one insertion.
  EXPECT_EQ(editDistance("kitten", "sitting"), 3);
  EXPECT_EQ(editDistance("", "abc"), 3);
  EXPECT_EQ(editDistance("abc", ""), 3);
  EXPECT_EQ(editDistance("same", "same"), 0);
  // "café" is five UTF-8 bytes, so é to e costs one substitution plus one deletion.
  EXPECT_EQ(editDistance("caf\xc3\xa9", "cafe"), 2);  // bytes, not characters

  std::vector<std::string_view> c = {"cpu.load", "cpu.temp", "weather.temp", "mem.percent"};
  EXPECT_EQ(closest("cpu.lod", c), "cpu.load");
  // wheather.temp is one deletion from weather.temp.
  EXPECT_EQ(closest("wheather.temp", c), "weather.temp");  // 1 + 3 = limit 4
  // This key is also one insertion from weather.temp, yet gets no answer, so distance alone does
  // not decide the match.
  EXPECT_EQ(closest("wether.temp", c), std::nullopt);      // short keys stay in their family
  EXPECT_EQ(closest("weather.wind", c), "weather.temp");   // 4, limit 4
  EXPECT_EQ(closest("x", {}), std::nullopt);
  // Equal scores keep the first candidate.
  std::vector<std::string_view> tie = {"cpu.lo1", "cpu.lo2"};
  // Both candidates are one insertion from "cpu.lo".
  EXPECT_EQ(closest("cpu.lo", tie), "cpu.lo1");

  // A very long key against many candidates: the length filter keeps it cheap and the answer
  // the same.
  const std::string longKey(100000, 'k');
  std::vector<std::string> many;
  // Every candidate is at most five bytes, so each one's length gap alone is nearly 100000.
  for (int i = 0; i < 5000; ++i) many.push_back("k" + std::to_string(i));
  std::vector<std::string_view> views(many.begin(), many.end());
  EXPECT_EQ(closest(longKey, views), std::nullopt);
}

// Symbols in text are not bindings, and a graphic without a Bind is not one either. A graphic's
// Bind or a {{ }} in text makes the scene count as bound.
TEST(CheckKey, HasBindings) {
  Scene s;
  Widget t;
  t.Text = "{settings} {wifi}";
  s.Widgets.push_back(t);
  EXPECT_FALSE(hasBindings(s));
  Widget g;
  g.Type = "graphic";
  g.Graphic = gfx::Spec{};
  s.Widgets.push_back(g);
  EXPECT_FALSE(hasBindings(s));
  s.Widgets.back().Graphic->Bind = "cpu.load";
  EXPECT_TRUE(hasBindings(s));
  s.Widgets.pop_back();
  s.Widgets[0].Text = "{{cpu.load}}";
  EXPECT_TRUE(hasBindings(s));
}

// Graphic kinds and filter names must be sorted and unique. The symbols must only be unique, so
// they are sorted here before the check. "drive" is not an LVGL symbol, which matches its separate
// message.
TEST(CheckVocabulary, ListsAndBuiltinKeys) {
  auto sorted = [](std::span<const std::string_view> l) {
    return std::is_sorted(l.begin(), l.end()) && std::adjacent_find(l.begin(), l.end()) == l.end();
  };
  EXPECT_EQ(graphicKinds().size(), 22u);
  EXPECT_TRUE(sorted(graphicKinds()));
  EXPECT_EQ(filterNames().size(), 39u);
  EXPECT_TRUE(sorted(filterNames()));
  EXPECT_EQ(lvglSymbols().size(), 59u);
  std::vector<std::string_view> symbols(lvglSymbols().begin(), lvglSymbols().end());
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(std::adjacent_find(symbols.begin(), symbols.end()), symbols.end());
  EXPECT_FALSE(std::binary_search(symbols.begin(), symbols.end(), "drive"));

  // Concurrent first users share one build.
  std::vector<const std::vector<std::string>*> seen(4);
  {
    // The jthreads join when this block ends, so all four pointers are written before they are
    // compared.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = &builtinKeys(); });
    }
  }
  // Equal addresses mean every thread got a reference to one shared vector.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  const auto& keys = builtinKeys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const char* k : {"cpu.load", "weather.wind_speed", "pet.food"}) {
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), k)) << k;
  }
  // The empty string is never a built-in key.
  EXPECT_FALSE(std::binary_search(keys.begin(), keys.end(), ""));
}

// The scanners find what the patterns find, leftmost first.
TEST(CheckPatterns, ScannersMatchTheExpressions) {
  // These patterns are the reference: on every text, the scanner functions must return what RE2
  // finds.
  const RE2 binding(R"(\{\{\s*([^}|]*?)\s*(\|[^}]*)?\}\})");
  const RE2 symbol(R"(\{([a-z_0-9]+)\})");
  const RE2 rule(R"(^\s*([A-Za-z0-9_.\-]+))");
  const RE2 colour(R"(^#[0-9A-Fa-f]{6}$)");
  // The texts include nested and stray braces, a newline inside a binding, unterminated "{{", and
  // colours that are too short, too long or lack the "#".
  const std::string texts[] = {
      "",           "{{a}}",           "{{ a b |x:1| y }} and {{c}}",
      "{{{{a}}}}",  "{{a}b}} {{c}}",   "{{ }}{{|p}}",
      "{{a|{b}}}",  "{{\n\tkey\r\n}}", "{x}{{y}} {z_1} {Gear} {a-b} {} {{",
      "}}}{{{{{ }", "{{a|b}c}}",       "  cpu.load>3",
      "\t-x.y_Z",   "#0B1220",         "#0b12",
      "#0B1220FF",  "0B1220",
  };
  for (const std::string& t : texts) {
    std::vector<std::string> want;
    re2::StringPiece in(t);
    std::string key, filters;
    re2::StringPiece whole;
    // The outer group adds the whole match as the first capture, so FindAndConsume fills whole,
    // key and filters in that order. A missing filter group leaves filters empty.
    const RE2 bindingWhole("(" + binding.pattern() + ")");
    while (RE2::FindAndConsume(&in, bindingWhole, &whole, &key, &filters)) {
      // The filters keep their leading '|', so "{{a|x}}" compares as "a||x".
      want.push_back(key + "|" + filters);
    }
    std::vector<std::string> got;
    for (const auto& b : findBindings(t)) {
      got.push_back(std::string(b.Key) + "|" + std::string(b.Filters));
      // Begin is the offset of the opening braces and End is one past the closing ones.
      EXPECT_EQ(t.substr(b.Begin, 2), "{{");
      EXPECT_EQ(t.substr(b.End - 2, 2), "}}");
    }
    EXPECT_EQ(got, want) << t;

    std::vector<std::string> wantSym;
    re2::StringPiece in2(t);
    std::string name;
    while (RE2::FindAndConsume(&in2, symbol, &name)) wantSym.push_back(name);
    std::vector<std::string> gotSym;
    for (auto s : findSymbols(t)) gotSym.emplace_back(s);
    EXPECT_EQ(gotSym, wantSym) << t;

    std::string k;
    // The "^" anchors the partial match at the start. Keys are compared only when both sides found
    // one.
    const bool matched = RE2::PartialMatch(t, rule, &k);
    const auto got3 = ruleKey(t);
    EXPECT_EQ(got3.has_value(), matched) << t;
    if (got3 && matched) {
      EXPECT_EQ(std::string(*got3), k) << t;
    }

    // True only for "#" followed by exactly six hex digits: "#0b12", "#0B1220FF" and "0B1220" all
    // fail.
    EXPECT_EQ(readableColor(t), RE2::FullMatch(t, colour)) << t;
  }
}

}  // namespace
}  // namespace vantorel::display
