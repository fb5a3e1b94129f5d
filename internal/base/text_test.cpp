/*
 * Table-driven tests pin the exact text of the formatters and parsers in base/text.h, edge cases
 * included: negative zero, range limits, invalid UTF-8 and malformed input. Each TEST stands
 * alone, and failures stream the input so the failing case can be found. The second namespace
 * block adds tests for control stripping, markup escaping and the case functions of
 * base/unicode_case.h.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::base {
namespace {

TEST(FloatText, Forms) {
  struct Case {
    double v;
    const char* json;
    const char* g;
    const char* plain;
  };
  // Each row gives a value and its expected JSON, generic and plain forms. A nullptr in the plain
  // column skips that check for 1.5e300, whose plain form runs to 301 digits.
  const Case cases[] = {
      {0, "0", "0", "0"},
      {100, "100", "100", "100"},
      {0.1, "0.1", "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {1e21, "1e+21", "1e+21", "1000000000000000000000"},
      {1e20, "100000000000000000000", "100000000000000000000", "100000000000000000000"},
      {1e-7, "1e-7", "1e-07", "0.0000001"},
      {1e-5, "0.00001", "1e-05", "0.00001"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {123456789.125, "123456789.125", "1.23456789125e+08", "123456789.125"},
      {1.5e300, "1.5e+300", "1.5e+300", nullptr},
  };
  // The loop compares the JSON and plain columns; the generic form is checked by the expectations
  // after the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloatJSON(c.v), c.json) << c.v;
    if (c.plain) {
      EXPECT_EQ(FormatFloatPlain(c.v), c.plain) << c.v;
    }
  }
  // The generic form switches to an exponent only outside 1e-4 .. 1e21.
  EXPECT_EQ(FormatFloatG(123456789.125), "123456789.125");
  EXPECT_EQ(FormatFloatG(1e21), "1e+21");
  // 1e-5 has decimal exponent -5, which is below -4, and its exponent is padded to two digits.
  EXPECT_EQ(FormatFloatG(1e-5), "1e-05");
  EXPECT_EQ(FormatFloatG(std::nan("")), "NaN");
  EXPECT_EQ(FormatFloatG(-INFINITY), "-Inf");
  EXPECT_EQ(FormatFloatG(INFINITY), "+Inf");
}

TEST(FloatText, Fixed) {
  EXPECT_EQ(FormatFixed(42.5, 1), "42.5");
  EXPECT_EQ(FormatFixed(0.25, 1), "0.2");  // ties to even on the exact value
  EXPECT_EQ(FormatFixed(0.35, 1), "0.3");  // 0.35 is slightly below .35 in binary
  // 1e15 is exact in a double, so the fixed form has no rounding noise.
  EXPECT_EQ(FormatFixed(1e15, 1), "1000000000000000.0");
  EXPECT_EQ(FormatFixed(2.5, 0), "2");
  EXPECT_EQ(FormatFixed(1, 100).size(), 42u);  // decimals clamped to 40
  // 1e300 prints as 301 integer digits, a point and two decimals: 304 bytes.
  EXPECT_EQ(FormatFixed(1e300, 2).size(), 304u);
}

TEST(SafeIntTest, NeverUndefined) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int64_t want;
  };
  const Case cases[] = {
      {std::nan(""), 0},
      {inf, INT64_MAX},
      {-inf, INT64_MIN},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {9223372036854775808.0, INT64_MAX},
      {-9223372036854775808.0, INT64_MIN},
      {2.9, 2},
      {-2.9, -2},
  };
  // 2^63 itself is out of range and clamps to the maximum, while -2^63 converts exactly;
  // infinities clamp the same way.
  for (const auto& c : cases) EXPECT_EQ(SafeInt(c.v), c.want) << c.v;
  EXPECT_EQ(SafeInt(5000, 0, 4096), 4096);
  // NaN with a range that excludes 0 yields the lower bound.
  EXPECT_EQ(SafeInt(std::nan(""), 1, 10), 1);
  EXPECT_EQ(SafeRound(2.5), 3);
  EXPECT_EQ(SafeRound(-2.5), -3);
}

TEST(QuoteTest, Escapes) {
  EXPECT_EQ(Quote("5:"), "\"5:\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), R"("a\"b\\c\n\t")");
  // 0x01 and DEL are unprintable ASCII and take the \xNN form.
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), R"("\x01\x7f")");
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
  EXPECT_EQ(Quote("\xC3\xA9\xE2\x80\xA8"), "\"\xC3\xA9\\u2028\"");
}

// A log line quotes at most kMaxQuoted bytes of a text, cut at a character, marked when cut.
TEST(QuoteTest, CutForTheLog) {
  EXPECT_EQ(QuoteCut("short"), "\"short\"");
  EXPECT_EQ(QuoteCut(std::string(kMaxQuoted, 'x')), Quote(std::string(kMaxQuoted, 'x')));
  // A 9 MiB input is cut to kMaxQuoted bytes and marked with the ellipsis.
  EXPECT_EQ(QuoteCut(std::string(9u << 20, 'x')), Quote(std::string(kMaxQuoted, 'x')) + "\u2026");
  // é would end at byte 4, past the limit of 3, so only "ab" is kept and the newline is never
  // reached.
  EXPECT_EQ(QuoteCut("ab\xC3\xA9\n", 3), "\"ab\"\u2026");
  std::string own = "ab\xC3\xA9";
  CutUTF8InPlace(own, 3);
  EXPECT_EQ(own, "ab");
}

TEST(DurationText, Parse) {
  using namespace std::chrono;
  struct Case {
    const char* in;
    Duration want;
  };
  const Case ok[] = {
      {"0", Duration(0)},
      {"90s", seconds(90)},
      {"1h30m", minutes(90)},
      {"2.5m", seconds(150)},
      {"-1.5h", -minutes(90)},
      {"+5s", seconds(5)},
      {"1\xC2\xB5s", microseconds(1)},
      {"1\xCE\xBCs", microseconds(1)},
      {"300ms", milliseconds(300)},
      {".5s", milliseconds(500)},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) +
                               nanoseconds(6)},
  };
  for (const auto& c : ok) {
    auto d = ParseDuration(c.in);
    // ASSERT stops the loop before a failed result is dereferenced.
    ASSERT_TRUE(d) << c.in << ": " << d.error().What();
    EXPECT_EQ(d->count(), c.want.count()) << c.in;
  }
  struct Bad {
    const char* in;
    const char* want;
  };
  const Bad bad[] = {
      {"", "time: invalid duration \"\""},
      {"25.50", "time: missing unit in duration \"25.50\""},
      {"10x", "time: unknown unit \"x\" in duration \"10x\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  // Each bad input must fail with exactly the listed message. Three million hours exceed the 2^63
  // ns limit of about 2562047 hours.
  for (const auto& c : bad) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error().What(), c.want);
  }
}

TEST(DurationText, Format) {
  using namespace std::chrono;
  EXPECT_EQ(FormatDuration(Duration(0)), "0s");
  EXPECT_EQ(FormatDuration(minutes(90)), "1h30m0s");
  EXPECT_EQ(FormatDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(FormatDuration(milliseconds(300)), "300ms");
  EXPECT_EQ(FormatDuration(microseconds(2)), "2\xC2\xB5s");
  EXPECT_EQ(FormatDuration(nanoseconds(7)), "7ns");
  EXPECT_EQ(FormatDuration(-seconds(61)), "-1m1s");
  // The magnitude of INT64_MIN, 2^63 ns, is 9223372036.854775808 s, which is 2562047 h, 47 min and
  // 16.854775808 s.
  EXPECT_EQ(FormatDuration(Duration(INT64_MIN)), "-2562047h47m16.854775808s");
}

TEST(TimeText, RFC3339) {
  using namespace std::chrono;
  WallTime t = WallTime(seconds(1'765'720'379)) + milliseconds(120);
  // The 120 ms are dropped without nanos and printed as .12 with them.
  EXPECT_EQ(FormatRFC3339UTC(t), "2025-12-14T13:52:59Z");
  EXPECT_EQ(FormatRFC3339UTC(t, true), "2025-12-14T13:52:59.12Z");
  EXPECT_EQ(FormatRFC3339UTC(ZeroTime()), "0001-01-01T00:00:00Z");
  // The same instant written an hour ahead at +01:00.
  auto back = ParseRFC3339("2025-12-14T14:52:59.12+01:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  // Year 1 lies before the clock's range and clamps to the zero time.
  auto z = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(z);
  EXPECT_TRUE(IsZeroTime(*z));
  // Rejected in turn: February 30, a space in place of T, no offset, hour 25, and a point without
  // digits.
  for (const char* bad : {"2025-02-30T00:00:00Z", "2025-12-14 13:52:59Z", "2025-12-14T13:52:59",
                          "2025-12-14T25:00:00Z", "2025-12-14T13:52:59.Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  // Local form round-trips whatever the zone.
  auto local = ParseRFC3339(FormatRFC3339(t, true));
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, t);
}

TEST(UTF8Text, CutValidTrim) {
  const std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  EXPECT_EQ(CutUTF8(s, 3), "ab");
  EXPECT_EQ(CutUTF8(s, 4), "ab\xC3\xA9");
  EXPECT_EQ(CutUTF8(s, 6), "ab\xC3\xA9");
  EXPECT_EQ(CutUTF8(s, 7), s);
  // An invalid byte counts as a character one byte long.
  EXPECT_EQ(CutUTF8("a\xff" "b", 2), "a\xff");
  EXPECT_TRUE(ValidUTF8(s));
  EXPECT_FALSE(ValidUTF8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(ValidUTF8("\xC0\xAF"));      // overlong
  EXPECT_EQ(ToValidUTF8("a\xff\xfe"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  // The three characters are a, the invalid byte and é.
  EXPECT_EQ(RuneCount("a\xff\xC3\xA9"), 3u);
  // The trailing no-break space is trimmed along with the ASCII blanks; the inner space stays.
  EXPECT_EQ(TrimSpace(" \t x y \xC2\xA0\n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  // Adjacent separators leave an empty field between them.
  EXPECT_EQ(Split("a.b..c", "."), (std::vector<std::string>{"a", "b", "", "c"}));
  for (char32_t cp : {U' ', U'\t', U'\r', U'\x85', U'\xA0', U'\u1680', U'\u2000', U'\u200A',
                      U'\u2028', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(IsSpaceRune(cp)) << uint32_t(cp);
  // Zero-width characters, the word joiner and the BOM are not spaces, and 0x08 and 0x0E lie just
  // outside tab..CR.
  for (char32_t cp : {U'x', U'\x08', U'\x0E', U'\u200B', U'\u200D', U'\uFEFF', U'\u2060'})
    EXPECT_FALSE(IsSpaceRune(cp)) << uint32_t(cp);
}

}  // namespace
}  // namespace vantorel::base

#include "base/unicode_case.h"

namespace vantorel::base {
namespace {

// Each case gives an input, keepLines and the expected output. ESC and BEL are dropped, but the
// rest of each terminal sequence remains as text. Without keepLines, CR, LF and tab all go; with
// it, CR still goes.
TEST(UTF8Text, StripControls) {
  struct Case {
    std::string in;
    bool lines;
    std::string want;
  } cases[] = {
      {"plain é ✓", false, "plain é ✓"},
      {"a\x1b[31mred\x1b[0m", false, "a[31mred[0m"},
      {"\x1b]0;title\x07x", false, "]0;titlex"},
      {"one\ntwo\r\tthree", false, "onetwothree"},
      {"one\ntwo\r\n", true, "one\ntwo\n"},
      {std::string("nul\0in", 6), false, "nulin"},
      {"c1\xc2\x9b" "2J\xc2\x85\xc2\xa0", false, "c12J\xc2\xa0"},  // CSI and NEL go, NBSP stays
      {"del\x7f", false, "del"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripControls(c.in, c.lines), c.want) << c.in;
}

TEST(MarkupText, Escape) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain text, é ✓", "plain text, é ✓"},
      {"&", "&amp;"},
      {"<b>", "&lt;b&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      // Already escaped text is escaped again: the caller's text is meant as written.
      {"&amp; &#39;", "&amp;amp; &amp;#39;"},
      {"?a=1&b='x'#t=\"y\"", "?a=1&amp;b=&#39;x&#39;#t=&quot;y&quot;"},
      // Invalid UTF-8, controls and NUL pass through for the caller to deal with.
      {std::string("\xff\x01\0z", 4), std::string("\xff\x01\0z", 4)},
      {std::string(3, '"'), "&quot;&quot;&quot;"},
  };
  // Failure messages quote the input, so NUL and control bytes show up readably.
  for (const auto& c : cases) EXPECT_EQ(EscapeMarkup(c.in), c.want) << Quote(c.in);
}

TEST(UnicodeCase, MapAndFold) {
  // ß is expected unchanged in the upper-case form, while é maps to É.
  EXPECT_EQ(UpperText("straße é"), "STRAßE É");
  EXPECT_EQ(LowerText("ÀÉÎ Ω"), "àéî ω");
  EXPECT_EQ(TitleText("élan vital"), "Élan vital");
  // An invalid byte comes out as U+FFFD.
  EXPECT_EQ(LowerText("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(EqualFold("Working", "wORKING"));
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));  // Kelvin sign folds to k
  EXPECT_TRUE(EqualFold("ÉTÉ", "été"));
  // Texts of different lengths are not equal under folding.
  EXPECT_FALSE(EqualFold("ab", "abc"));
  EXPECT_FALSE(EqualFold("a", "b"));
}

}  // namespace
}  // namespace vantorel::base
