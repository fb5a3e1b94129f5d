// Text forms shared by the pad's frames, stored files and the template language.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace vantorel::base {

// Shortest text that reads back to the same double.
// JSON form: plain digits, exponent only below 1e-6 or from 1e21 ("1e-7", "1e+21").
std::string FormatFloatJSON(double v);
// Generic form: exponent when the decimal exponent is below -4 or at least 21, with at least two
// exponent digits ("1e+21", "1e-05"); "NaN", "+Inf", "-Inf".
std::string FormatFloatG(double v);
// Never an exponent ("0.0000001", "1000000000000000000000").
std::string FormatFloatPlain(double v);
// Fixed notation with exactly `decimals` digits, rounded from the exact binary value (ties to
// even), as printf's "%.Nf". decimals is clamped to 0..40.
std::string FormatFixed(double v, int decimals);

// A whole decimal number with an optional sign filling the whole text; nullopt for anything
// else, or beyond int64's range.
std::optional<int64_t> ParseInt64(std::string_view s);

// Converts without undefined behaviour: NaN gives 0, values beyond the range clamp to it,
// fractions are cut toward zero.
int64_t SafeInt(double v, int64_t lo = std::numeric_limits<int64_t>::min(),
                int64_t hi = std::numeric_limits<int64_t>::max());
// Same, rounding half away from zero first.
int64_t SafeRound(double v, int64_t lo = std::numeric_limits<int64_t>::min(),
                  int64_t hi = std::numeric_limits<int64_t>::max());

// A wide sum or product held inside int64's range.
constexpr int64_t ClampInt64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

// The double-quoted form with escapes ("%q"): control and unprintable characters escaped,
// invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);
// What a log line quotes of a text from outside at most.
inline constexpr size_t kMaxQuoted = 300;
// Quote of at most max bytes of s, cut at a character boundary, with "…" after the closing
// quote when something was left out: a log line stays a line whatever a player or a program
// sends.
std::string QuoteCut(std::string_view s, size_t max = kMaxQuoted);

// Durations in the "1h30m0s" syntax: signed decimal numbers with units ns, us, µs, ms, s, m, h.
// Errors: time: invalid duration "x" / time: missing unit in duration "x" /
// time: unknown unit "u" in duration "x".
Result<Duration> ParseDuration(std::string_view s);
std::string FormatDuration(Duration d);

// RFC 3339 with the local offset ("Z" when the offset is zero). With nanos, up to nine
// fractional digits with trailing zeros dropped.
std::string FormatRFC3339(WallTime t, bool nanos = false);
std::string FormatRFC3339UTC(WallTime t, bool nanos = false);
// The local wall clock as "HH:MM".
std::string FormatLocalHHMM(WallTime t);
Result<WallTime> ParseRFC3339(std::string_view s);
// The zero time 0001-01-01T00:00:00Z is how an unset time is written.
WallTime ZeroTime();
bool IsZeroTime(WallTime t);
// t + d held inside the clock's range (the zero time stays zero), for spans from outside.
WallTime AddSaturated(WallTime t, Duration d);

// UTF-8 helpers. Invalid bytes count as one character each.
bool ValidUTF8(std::string_view s);
// Every invalid byte becomes U+FFFD.
std::string ToValidUTF8(std::string_view s);
// The longest prefix of at most max_bytes that does not split a character.
std::string_view CutUTF8(std::string_view s, size_t max_bytes);
// The same, on a text of one's own: where a text from outside enters the program.
void CutUTF8InPlace(std::string& s, size_t max_bytes);
// Outside text made safe to print or store: C0 and C1 control characters and DEL dropped (ESC
// starts terminal sequences), except line feeds when keepLines is set.
std::string StripControls(std::string_view s, bool keepLines = false);
// A text as HTML or XML character data or a quoted attribute value: & < > " ' become entities
// (' as &#39;, which HTML and XML both read); every other byte stays as it is.
std::string EscapeMarkup(std::string_view s);
// Decodes one character at s[i]: the code point (0xFFFD for an invalid byte) and its length.
struct Rune {
  char32_t cp;
  size_t len;
  bool valid;
};
Rune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t cp);
size_t RuneCount(std::string_view s);
// The first n code points of s (all of it when shorter).
std::string FirstRunes(std::string_view s, size_t n);
// A text of more than n code points becomes its first n − 2 followed by "..".
std::string ClipRunes(std::string_view text, size_t n);
// White space in Unicode's sense: the ASCII blanks, NEL, no-break space and the space separators.
bool IsSpaceRune(char32_t cp);

// The value of one hexadecimal digit, either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case hexadecimal digits per byte.
std::string HexLower(const unsigned char* p, size_t n);

// ASCII white space trimming and case folding.
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
std::vector<std::string> Split(std::string_view s, std::string_view sep);

}  // namespace vantorel::base
