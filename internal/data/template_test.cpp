/*
 * Tests for Render, EvalCond, the filter splitter and argInt, and the two hand-written scanners.
 * Most tests are tables of Case rows, each rendered against a fresh MapResolver that holds at most
 * the key "x". The bounded tests feed oversized inputs and check each limit from template.h by its
 * exact length. The last test runs findPlaceholder and matchComparison against RE2 on the patterns
 * the header documents, over fixed and random texts.
 */
#include "data/template.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>

#include "data/testing/map_resolver.h"
#include "testutil/local_time.h"

namespace vantorel::data {
namespace {

namespace json = base::json;

using testing::MapResolver;

// One row: the text rendered with "x" set to x, and the exact string Render must return.
struct Case {
  const char* text;
  std::optional<Value> x;  // the value of "x"; nullopt: missing
  const char* want;
};

// A new resolver per row keeps one row's value out of the next; the message shows x as JSON, or
// "missing".
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    MapResolver r;
    if (c.x) r.values.emplace("x", *c.x);
    EXPECT_EQ(Render(c.text, r), c.want)
        << c.text << " with x=" << (c.x ? json::Encode(*c.x) : "missing");
  }
}

// Named so a table row reads like a value; a nullopt x leaves "x" unset, so the placeholder falls
// back to its default or to "--".
const std::nullopt_t missing = std::nullopt;

// By these rows, default replaces a missing key and an empty text, but not false ("off"), null
// (empty) or 0. Filter names ignore case, and the first default wins. "{{{x}}" gives "{1": no
// match can start at the first brace, because the key may not contain "{", so the match starts at
// the second one.
TEST(Render, PlaceholdersAndPresence) {
  runCases({
      {"CPU {{x|round}}%", 42.6, "CPU 43%"},
      {"CPU {{x|round}}%", missing, "CPU --%"},
      {"no braces {x}", 1.0, "no braces {x}"},
      {"{{x|default:none}}", "", "none"},
      {"{{x|default:none}}", false, "off"},
      {"{{x|default:none}}", nullptr, ""},
      {"{{x|default:none}}", 0.0, "0"},
      {"{{x|upper|default:none}}", missing, "none"},
      {"{{x|default:10:30}}", missing, "10:30"},
      {"{{x|default: a b }}", missing, " a b"},  // each filter is trimmed as a whole
      {"{{x|default}}", missing, ""},
      {"{{x|default:}}", missing, ""},
      {"{{x|DEFAULT:a|default:b}}", missing, "a"},
      {"{{x|default:{bell} ring}}", missing, "{bell} ring"},
      {"{{ x | ROUND : 1 }}", 42.66, "42.7"},
      {"{{x|nosuchfilter}}", "kept", "kept"},
      {"{{x}}", "{{x}}", "{{x}}"},  // a value is never scanned again
      {"{{}}", 1.0, "{{}}"},
      {"{{x}", 1.0, "{{x}"},
      {"{{{x}}", 1.0, "{1"},
      {"{{x}}{{x}}", "a", "aa"},
      {"{{x}b}}", 1.0, "{{x}b}}"},
      {"{{x|a}b}}", 1.0, "{{x|a}b}}"},
      {"{{x|default:{Bell}}}", missing, "{{x|default:{Bell}}}"},  // symbols are lower case
      {"{{x{y}}", 1.0, "{{x{y}}"},
      {"{{x\n|upper}}", "a", "A"},
      {"{{x}}", Value(json::Array{1.0, "a"}), "[1 a]"},
  });
}

// Rounding ties to even (2.5 gives 2). 1.005 gives "1.00" because the double nearest 1.005 lies
// just below it. int saturates: 1e30 becomes the largest int64. A text that reads as no number,
// such as "abc", "nan" or "-inf", passes through as it is.
TEST(Render, NumberFormatFilters) {
  runCases({
      {"{{x|round}}", 2.5, "2"},  // ties to even
      {"{{x|round:2}}", 1.005, "1.00"},
      {"{{x|fixed:1}}", "3.25", "3.2"},
      {"{{x|dp:-1}}", 0.1, "0.1"},
      {"{{x|round:-1}}", 1e21, "1000000000000000000000"},
      {"{{x|round:1000}}", 0.5, "0.50000000000000000000"},  // decimals stop at 20
      {"{{x|round}}", "abc", "abc"},
      {"{{x|int}}", -2.5, "-3"},
      {"{{x|floor}}", 7.9, "7"},
      {"{{x|int}}", 1e30, "9223372036854775807"},
      {"{{x|int}}", "nan", "nan"},
      {"{{x|int}}", "-inf", "-inf"},
      {"{{x|pct}}", 42.4, "42%"},
      {"{{x|pct:1}}", 12.345, "12.3%"},
      {"{{x|percent:2}}", 5.0, "5.00%"},
      {"{{x|round|pct}}", 42.4, "42%"},
      {"{{x|bytes}}", 1536.0, "1.5 KB"},
      {"{{x|rate}}", 512.0, "512 B/s"},
      {"{{x|gb}}", 1610612736.0, "1.5"},
      {"{{x|gb:2}}", 1610612736.0, "1.50"},
      {"{{x|mb}}", 1610612736.0, "1536"},
      {"{{x|si}}", 1234.0, "1.2k"},
      {"{{x|count}}", 1500000.0, "1.5M"},
      {"{{x|si}}", true, "1"},
  });
}

// "time:HH:mm" gives "09" because ":" splits the arguments, so the format is only "HH". Huge
// inputs saturate: mmss keeps counting hours, and the year stops at 9999.
TEST(Render, TimeFilters) {
  // The time filters use the local zone, so the expected clock texts hold only under UTC.
  testutil::UseUTC();
  runCases({
      {"{{x|duration}}", 125.0, "2m 5s"},
      {"{{x|duration}}", "inf", "inf"},
      {"{{x|uptime}}", 3599.0, "59m"},
      {"{{x|uptime}}", 90000.0, "1d 1h"},
      {"{{x|clock}}", 59.0, "0:59"},
      {"{{x|clock}}", 3725.0, "1:02:05"},
      {"{{x|mmss}}", 600.9, "10:00"},
      {"{{x|mmss}}", 1e300, "2562047788015215:30:07"},
      {"{{x|clock}}", "NaN", "NaN"},
      {"{{x|time}}", 1772874304.0, "09:05"},  // Saturday 7 March 2026 09:05:04 UTC
      {"{{x|time:}}", 1772874304.0, "09:05"},
      {"{{x|time:HH:mm}}", 1772874304.0, "09"},
      {"{{x|time:dddd D MMMM}}", 1772874304.0, "Saturday 7 March"},
      {"{{x|time:h.mm a}}", 1772874304.9, "9.05 am"},
      {"{{x|time:YYYY}}", 1e300, "9999"},
      {"{{x|time}}", "later", "later"},
  });
}

// A divisor of 0 leaves the value as it was, even the text "5 ". Arguments parse hex floats, so
// "0x1p4" is 16 and 1 + 16 gives 17. A numeric text such as "3" takes part as a number.
TEST(Render, ArithmeticFilters) {
  runCases({
      {"{{x|c2f}}", 100.0, "212"},
      {"{{x|fahrenheit}}", 21.5, "70.7"},
      {"{{x|mul:2}}", 5.0, "10"},
      {"{{x|mul: 2}}", 5.0, "0"},  // the blank makes it unreadable, so 0
      {"{{x|mul}}", 5.0, "5"},
      {"{{x|mul:}}", 5.0, "5"},
      {"{{x|div:4}}", 10.0, "2.5"},
      {"{{x|div:0}}", 5.0, "5"},
      {"{{x|div:0}}", "5 ", "5 "},
      {"{{x|add:abc}}", 5.0, "5"},
      {"{{x|add:0x1p4}}", 1.0, "17"},
      {"{{x|add:-1.5}}", "3", "1.5"},
      {"{{x|mul:1000|si}}", 1.5, "1.5k"},
      {"{{x|mul:2}}", "abc", "abc"},
  });
}

// Arguments are width, fill, empty and scale. 42 of 100 over 10 cells gives 4.2, so 4 fills. With
// a scale of 8, a value of 4 fills half of the 4 cells. Fill texts repeat whole: 2 cells of "ab"
// and "cd" give "abcd". NaN fills nothing, and a negative width gives an empty bar.
TEST(Render, BarFilter) {
  runCases({
      {"{{x|bar:10:#:-}}", 42.0, "####------"},
      {"{{x|bar:4}}", 50.0, "##--"},
      {"{{x|bar:4}}", 150.0, "####"},
      {"{{x|bar:4}}", -5.0, "----"},
      {"{{x|bar:4}}", "letters", "letters"},
      {"{{x|bar}}", 25.0, "###-------"},  // 2.5 rounds away from zero
      {"{{x|bar:4:=:.:8}}", 4.0, "==.."},
      {"{{x|bar:2:ab:cd}}", 50.0, "abcd"},
      {"{{x|bar:4:::0}}", 50.0, "##--"},  // empty texts and a scale of 0 take the defaults
      {"{{x|bar:4:#:-:-5}}", 50.0, "##--"},
      {"{{x|bar:-3}}", 50.0, ""},
      {"{{x|bar:4}}", "nan", "----"},
  });
  // Huge widths are cut to kMaxValueBytes, 4096 bytes. The padr width overflows int64, so argInt
  // yields 0 and nothing is padded.
  MapResolver r;
  r.values.emplace("x", 100.0);
  EXPECT_EQ(Render("{{x|bar:999999999}}", r).size(), 4096u);
  EXPECT_EQ(Render("{{x|pad:999999999}}", r).size(), 4096u);
  EXPECT_EQ(Render("{{x|padr:99999999999999999999}}", r), "100");  // beyond 64 bits: default 0
}

// Case mapping is one-to-one, so "ß" stays "ß" under upper. trunc counts characters including the
// ellipsis: "Hello world" at 5 keeps "Hell" plus "…". pad counts characters, so "äb" gets one
// blank to reach 3. The whole filter is trimmed before it is split at ":", so "prefix:CPU " loses
// its blank and "prefix:CPU :" keeps it. map matches keys trimmed and without regard to case. It
// splits a pair only at its first "=", keeps colons in the value and skips entries without "=".
TEST(Render, TextFilters) {
  runCases({
      {"{{x|upper}}", "grüße", "GRÜßE"},
      {"{{x|lower}}", "ÀÉÎ Ok", "àéî ok"},
      {"{{x|title}}", "élan vital", "Élan vital"},
      {"{{x|map:a=|title}}", "a", ""},  // an empty text from an earlier filter stays empty
      {"{{x|upper}}", true, "ON"},
      {"{{x|trunc:5}}", "Hello world", "Hell…"},
      {"{{x|trunc:1}}", "Hello world", "Hello world"},
      {"{{x|truncate:3}}", "ääää", "ää…"},
      {"{{x|trunc}}", "short", "short"},
      {"{{x|trunc:5}}", "Hello", "Hello"},
      {"{{x|lines:2}}", "a\nb\nc", "a\nb"},
      {"{{x|lines}}", "a\nb\nc", "a\nb\nc"},
      {"{{x|lines:0}}", "a\nb", "a\nb"},
      {"{{x|pad:5}}", "ab", "   ab"},
      {"{{x|pad:3}}", "äb", " äb"},
      {"{{x|padr:4}}", 7.0, "7   "},
      {"{{x|pad:1}}", "long", "long"},
      {"{{x|pad: 3 }}", "a", "  a"},
      {"{{x|prefix:CPU }}", 5.0, "CPU5"},
      {"{{x|prefix:CPU :}}", 5.0, "CPU 5"},
      {"{{x|prefix:a:b}}", 5.0, "a5"},
      {"{{x|label:Load:now}}", 5.0, "Load:now 5"},
      {"{{x|label}}", 5.0, " 5"},
      {"{{x|suffix: °C}}", 21.0, "21 °C"},
      {"{{x|unit:%}}", 21.0, "21%"},
      {"{{x|map:on=ON,off=OFF}}", true, "ON"},
      {"{{x|map:on=ON,off=OFF}}", false, "OFF"},
      {"{{x|map: Playing =▶ ,paused=II}}", "playing", "▶ "},
      {"{{x|map:a=1:2,junk,b=x=y}}", "b", "x=y"},
      {"{{x|map:a=1:2}}", "A", "1:2"},
      {"{{x|map:a=1}}", "zzz", "zzz"},
      {"{{x|map:1=one}}", 1.0, "one"},
  });
}

// Scene texts are outside input: whatever the filters ask for, one Render stays bounded.
TEST(Render, HostileTextsStayBounded) {
  // Repeats s n times.
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // One pad to 4096 blanks, then ten upper filters, each reading and writing about 4 KB: more than
  // 80 KB of work. Two such placeholders pass kRenderWork, so the second one and everything after
  // it are left out.
  const std::string pads = "{{x|pad:4096" + times("|upper", 10) + "}}";
  struct Bounded {
    const char* what;
    std::string text;
    Value x;
    std::string want;
  };
  // Worked bounds: a 2000-byte fill is cut to 1024 bytes per argument, and each bar to 4096 bytes;
  // twelve bars make 49152 bytes, cut to 16384. 1000 "é" take 2000 bytes, cut to 1024 bytes, which
  // is 512 characters. In the result case, "a" plus five values of 4096 bytes is cut at 16384; the
  // 16383 bytes left after "a" hold 8191 whole "é".
  const std::vector<Bounded> cases = {
      {"a bar's fill text is cut, and so is the bar",
       "{{x|bar:4096:" + std::string(64 * 1024, 'f') + "}}", 100.0, std::string(4096, 'f')},
      {"twelve such bars fill the result and no more",
       times("{{x|bar:4096:" + std::string(2000, 'f') + "}}", 12), 100.0,
       std::string(kMaxRenderBytes, 'f')},
      {"filters beyond the 32nd are left out", "{{x" + times("|suffix:a", 40) + "}}", "v",
       "v" + std::string(kMaxFilters, 'a')},
      {"a long value is cut before its filters", "{{x|pad:4096|pad:4096}}",
       std::string(1 << 20, 'w'), std::string(kMaxValueBytes, 'w')},
      {"texts of arguments are cut at a character boundary",
       "{{x|prefix:" + times("é", 1000) + "}}", "v", times("é", kMaxArgBytes / 2) + "v"},
      {"a default text is cut too", "{{missing|default:" + std::string(3000, 'd') + "}}", "",
       std::string(kMaxArgBytes, 'd')},
      {"the result is cut at a character boundary", "a" + times("{{x}}", 5), times("é", 2048),
       "a" + times("é", (kMaxRenderBytes - 1) / 2)},
      {"costly filters render while the work lasts", "a" + pads + "b" + pads + "c", "x",
       "a" + std::string(4095, ' ') + "Xb"},
  };
  // Size is compared before content, and EXPECT_TRUE on == keeps gtest from printing both strings,
  // which can be 16 KB each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MapResolver r;
    r.values.emplace("x", c.x);
    const std::string got = Render(c.text, r);
    EXPECT_LE(got.size(), kMaxRenderBytes);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want);
  }
  // A text without placeholders is never cut: there is no work in it.
  MapResolver r;
  // A plain text twice the result limit comes back whole.
  const std::string plain(kMaxRenderBytes * 2, 'p');
  EXPECT_EQ(Render(plain, r), plain);
}

// Numbers compare as numbers when both sides parse, quoted or not, so "80.0" equals 80. == and !=
// ignore case for texts, but ordering compares bytes. A missing key makes every comparison false,
// != included. A true flag equals "1" and "on" but not "true". As a bare key, a missing key, null,
// 0, "0", "" and lower-case "off" are false; "OFF" and "false" are true.
TEST(EvalCond, Cases) {
  MapResolver r;
  r.values = {{"cpu.temp", 80.0}, {"media.state", "Playing"},
              {"name", "bob"},    {"flag", true},
              {"off", "off"},     {"OFF", "OFF"},
              {"false", "false"}, {"zero", 0.0},
              {"ztext", "0"},     {"empty", ""},
              {"nil", nullptr},   {"n5", "5"},
              {"!flag", true},    {"a-b_c.d", 3.0}};
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"   ", false},
      {"cpu.temp >= 80", true},
      {"cpu.temp>80", false},
      {"cpu.temp > 79.5", true},
      {"cpu.temp < 80", false},
      {"cpu.temp <= 80", true},
      {"cpu.temp == '80'", true},
      {"cpu.temp = \"80.0\"", true},
      {"cpu.temp != 80", false},
      {"cpu.temp ~ 8", true},  // ~ is always a text match
      {"cpu.temp == hot", false},
      {"missing == 1", false},
      {"missing != 1", false},
      {"media.state == playing", true},
      {"media.state = PLAYING", true},
      {"media.state != playing", false},
      {"media.state ~ PLAY", true},
      {"media.state ~ 'lay'", true},
      {"media.state ~ paused", false},
      {"name >= abc", false},
      {"name <= abc", false},
      {"name > abc", true},
      {"name < Bob", false},   // bytes with case: 'b' > 'B'
      {"name =< bob", false},  // the operator is "=", the operand "< bob"
      {"flag == 1", true},
      {"flag == on", true},
      {"flag == true", false},
      {"n5 == 5.0", true},
      {"a-b_c.d>=3", true},
      {"off", false},
      {"OFF", true},
      {"false", true},
      {"zero", false},
      {"ztext", false},
      {"empty", false},
      {"nil", false},
      {"flag", true},
      {"cpu.temp", true},
      {"missing", false},
      {"!flag", true},  // not a negation: the whole text is the key
      {"!missing", false},
      {"media.state == playing\nextra", false},  // no comparison across lines: a missing key
      {"media.state ==\n playing", true},
  };
  // Without a pattern match, the whole condition is the key: "\nextra" stops "." from matching,
  // while "==\n" is only blank space.
  for (const auto& [cond, want] : cases) EXPECT_EQ(EvalCond(cond, r), want) << cond;
}

// Names are trimmed and lowered apart from their arguments, and empty pieces between bars are
// dropped. Arguments keep their inner blanks, because only the whole filter is trimmed.
TEST(Filters, SplitAndArgInt) {
  auto f = splitFilters("| ROUND : 1 || default: a b :c|  ");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "round");
  EXPECT_EQ(f[0].args, (std::vector<std::string>{" 1"}));
  EXPECT_EQ(f[1].name, "default");
  EXPECT_EQ(f[1].args, (std::vector<std::string>{" a b ", "c"}));

  // argInt takes a + sign and trims blanks, but rejects decimals, the empty text, "+-1" and 2^63.
  // Index 8 is past the end, so each of those gives the default 99.
  const std::vector<std::string> args = {" 12 ", "+3", "-4",  "x",
                                         "1.5",  "",   "+-1", "9223372036854775808"};
  const std::pair<size_t, int64_t> cases[] = {{0, 12}, {1, 3},  {2, -4}, {3, 99}, {4, 99},
                                              {5, 99}, {6, 99}, {7, 99}, {8, 99}};
  for (const auto& [i, want] : cases) EXPECT_EQ(argInt(args, i, 99), want) << i;
}

// The scanners stand in for the two regular expressions; they must agree with them.
const char* kPlaceholderRe = R"(\{\{\s*([^{}|]+?)\s*((?:\|(?:[^{}]|\{[a-z0-9_]+\})*)*)\}\})";
const char* kCompareRe = R"(^\s*([A-Za-z0-9_.\-]+)\s*(>=|<=|==|!=|>|<|=|~)\s*(.*?)\s*$)";

// Scans placeholders the way Render resumes, from the end of each match, and compares offsets and
// both groups. It then checks the anchored comparison pattern against matchComparison.
void expectSameAsRegex(const std::string& text) {
  static const RE2 ph(kPlaceholderRe);
  static const RE2 cmp(kCompareRe);
  // Placeholders, scanned left to right without overlap.
  size_t pos = 0;
  re2::StringPiece in(text);
  for (;;) {
    re2::StringPiece groups[3];
    bool want = ph.Match(in, pos, text.size(), RE2::UNANCHORED, groups, 3);
    auto got = findPlaceholder(text, pos);
    ASSERT_EQ(got.has_value(), want) << json::Encode(Value(text)) << " from " << pos;
    if (!want) break;
    // The groups point into text, so the pointer difference gives the match's offset.
    const size_t begin = static_cast<size_t>(groups[0].data() - text.data());
    ASSERT_EQ(got->begin, begin) << text;
    ASSERT_EQ(got->end, begin + groups[0].size()) << text;
    ASSERT_EQ(got->key, std::string_view(groups[1].data(), groups[1].size())) << text;
    ASSERT_EQ(got->filters, std::string_view(groups[2].data(), groups[2].size())) << text;
    pos = got->end;
  }
  std::string key, op, operand;
  bool want = RE2::FullMatch(text, cmp, &key, &op, &operand);
  auto got = matchComparison(text);
  ASSERT_EQ(got.has_value(), want) << json::Encode(Value(text));
  if (want) {
    EXPECT_EQ(got->key, key);
    EXPECT_EQ(got->op, op);
    EXPECT_EQ(got->operand, operand) << json::Encode(Value(text));
  }
}

TEST(Scanners, AgreeWithTheRegularExpressions) {
  // Edge texts: braces that do and do not close, \v, which \s excludes, non-ASCII keys, and line
  // breaks inside a comparison.
  const char* fixed[] = {
      "{{a}}",        "{{ a b |x}}", "{{   }}",    "{{ \n}}",   "{{{a}}",   "{{a}b}}",
      "{{a|x}y}}",    "{{a|{b}}}",   "{{a|{b}}}}", "{{a|{B}}}", "{{a|{}}}", "{{a|b|c:d}} {{e}}",
      "x{{a}}y{{",    "{{a\v}}",     "{{é|ü}}",    "a>=5",      "a=>5",     " a ~ \"x\" ",
      "a == b\nc",    "a ==\n5",     "!a",         "a b",       "a==",      "é == 1",
      "a\t!=\t'x'\t", "a ==  x\r\n", "k.-_9<3",
  };
  for (const char* t : fixed) expectSameAsRegex(t);
  // Random texts over the characters that matter.
  std::mt19937 rng(12345);
  const std::string alphabet = "{}|a_ \n\t:=<>!~'\"B.-";
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int len = static_cast<int>(rng() % 14);
    for (int k = 0; k < len; ++k) t.push_back(alphabet[rng() % alphabet.size()]);
    expectSameAsRegex(t);
    // An ASSERT in the helper returns only from the helper, so the loop must stop itself to avoid
    // thousands of repeat failures.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vantorel::data
