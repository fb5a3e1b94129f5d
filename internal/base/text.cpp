/*
 * Converts between values and their text forms: floats, integers, durations and RFC 3339 times,
 * plus UTF-8 decoding, quoting, trimming and splitting helpers. The float formatters share one
 * path: shortest() takes the shortest round-trip digits from std::to_chars, and layoutPlain or
 * layoutExp places them. Each public float formatter only picks the layout and handles NaN,
 * infinity and zero. Most UTF-8 helpers walk a text with DecodeRune, which reports an invalid byte
 * as length one, so every walk advances and an invalid byte counts as one character. Times are
 * formatted and parsed through day counts from 1970-01-01, and the clock's minimum serves as the
 * zero time.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <fmt/core.h>

namespace vantorel::base {
namespace {

// Shortest round-trip digits and decimal exponent: v = 0.d1d2d3... × 10^(exp10+1), i.e. the
// first digit stands at position exp10.
struct Decimal {
  // Taken from the sign bit, so -0.0 counts as negative too.
  bool neg = false;
  std::string digits;  // no leading or trailing zeros ("0" for zero)
  int exp10 = 0;       // exponent of the first digit
};

// Uses to_chars in scientific form with no precision, which yields the shortest digits that read
// back to v. For 123456789.125 it writes "1.23456789125e+08", which gives digits "123456789125"
// and exp10 8.
Decimal shortest(double v) {
  Decimal d;
  d.neg = std::signbit(v);
  double a = std::fabs(v);
  if (a == 0) {
    d.digits = "0";
    d.exp10 = 0;
    return d;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  for (char c : mant) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // from_chars reads a leading '-' but not a '+', so a plus sign after 'e' is skipped. "e-07"
  // yields -7.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), d.exp10);
  return d;
}

// Places the digits without an exponent in one of three ways, by where the first digit stands.
// 1e-5 gives "0.", four zeros and "1". 1e21 gives "1" followed by 21 zeros. 123456789.125 is split
// by a point into "123456789.125".
std::string layoutPlain(const Decimal& d) {
  std::string out;
  if (d.neg && d.digits != "0") out.push_back('-');
  // Zero returns here before out is used, as "-0" or "0" by its sign.
  if (d.digits == "0") {
    return d.neg ? "-0" : "0";
  }
  const int n = static_cast<int>(d.digits.size());
  if (d.exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp10 - 1), '0');
    out += d.digits;
  } else if (d.exp10 + 1 >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp10 + 1 - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.exp10 + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.exp10 + 1));
  }
  return out;
}

// Writes the first digit, the rest after a point, then 'e', an explicit sign and the exponent's
// magnitude left-padded with zeros to min_exp_digits. Digits "15" with exp10 300 give "1.5e+300".
// Digits "1" with exp10 -5 and two exponent digits give "1e-05".
std::string layoutExp(const Decimal& d, int min_exp_digits) {
  std::string out;
  if (d.neg) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  int e = d.exp10;
  out.push_back(e < 0 ? '-' : '+');
  std::string ed = std::to_string(e < 0 ? -e : e);
  while (static_cast<int>(ed.size()) < min_exp_digits) ed.insert(ed.begin(), '0');
  out += ed;
  return out;
}

}  // namespace

// Nonzero magnitudes outside [1e-6, 1e21) get an exponent with at least one exponent digit;
// everything else gets plain digits. NaN and infinities have no JSON number and become null.
std::string FormatFloatJSON(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  double a = std::fabs(v);
  Decimal d = shortest(v);
  // The a != 0 test keeps zero away from the exponent branch, since 0 is below 1e-6.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return layoutExp(d, 1);
  if (a == 0) return "0";  // JSON has no negative zero worth keeping
  return layoutPlain(d);
}

// Decides by the decimal exponent rather than by the magnitude. 0.0001 has exp10 -4 and stays
// plain, while 1e-5 has exp10 -5 and becomes "1e-05". Negative zero prints as "-0".
std::string FormatFloatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  Decimal d = shortest(v);
  if (d.digits != "0" && (d.exp10 < -4 || d.exp10 >= 21)) return layoutExp(d, 2);
  return layoutPlain(d);
}

// Never uses an exponent, at any magnitude, so 1.5e300 yields 301 digits.
std::string FormatFloatPlain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return layoutPlain(shortest(v));
}

// snprintf returns the length it needed, not counting the terminator. When that length does not
// fit the stack buffer, a string one byte longer is printed into and the terminator is trimmed
// off. A negative return gives "0".
std::string FormatFixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (decimals < 0) decimals = 0;
  if (decimals > 40) decimals = 40;
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  if (n < 0) return "0";
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, v);
  big.resize(static_cast<size_t>(n));
  return big;
}

// NaN maps to 0 when the range holds 0, and to lo otherwise. The bounds are compared as doubles
// before the cast, since converting a double outside int64's range is undefined. -2^63 itself
// converts exactly to INT64_MIN, and infinities fall into the same comparisons.
int64_t SafeInt(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return lo <= 0 && 0 <= hi ? 0 : lo;
  // 2^63 is exactly representable; anything at or beyond it is out of range.
  if (v >= 9223372036854775808.0) return hi;
  if (v < -9223372036854775808.0) return lo;
  int64_t i = static_cast<int64_t>(v);  // in range: truncation toward zero
  if (i < lo) return lo;
  if (i > hi) return hi;
  return i;
}

// std::round rounds halves away from zero (2.5 gives 3, -2.5 gives -3) before the clamping
// conversion. NaN goes straight to SafeInt's NaN rule.
int64_t SafeRound(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return SafeInt(v, lo, hi);
  return SafeInt(std::round(v), lo, hi);
}

// --- UTF-8 ---

Rune DecodeRune(std::string_view s, size_t i) {
  // Requires i < s.size(); every caller in this file checks this before calling. The lead byte
  // decides the length. C0, C1, F5..FF and stray continuation bytes never start a valid sequence
  // and fall through to the final bad return.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t n = s.size() - i;
  unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1, true};
  // An invalid sequence always reports length 1, so the caller skips only the lead byte and
  // resyncs on the next one.
  auto bad = Rune{0xFFFD, 1, false};
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (n < 2 || !cont(i + 1)) return bad;
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é.
    return {char32_t((c0 & 0x1F) << 6 | (b(i + 1) & 0x3F)), 2, true};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return bad;
    unsigned char c1 = b(i + 1);
    if (c0 == 0xE0 && c1 < 0xA0) return bad;   // overlong
    if (c0 == 0xED && c1 >= 0xA0) return bad;  // surrogates
    return {char32_t((c0 & 0x0F) << 12 | (c1 & 0x3F) << 6 | (b(i + 2) & 0x3F)), 3, true};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return bad;
    unsigned char c1 = b(i + 1);
    // F0 with a second byte below 0x90 would encode a value below U+10000, so it is overlong.
    if (c0 == 0xF0 && c1 < 0x90) return bad;
    // F4 with a second byte of 0x90 or more would exceed U+10FFFF.
    if (c0 == 0xF4 && c1 >= 0x90) return bad;
    return {char32_t((c0 & 0x07) << 18 | (c1 & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 |
                     (b(i + 3) & 0x3F)),
            4, true};
  }
  return bad;
}

// Code points above U+10FFFF and surrogates are written as U+FFFD, so the output is always valid
// UTF-8. Example: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void AppendRune(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An empty text is valid.
bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (!r.valid) return false;
    i += r.len;
  }
  return true;
}

// Valid sequences are copied byte for byte. Because a bad sequence has length 1, each invalid byte
// becomes its own U+FFFD, so "a" followed by FF FE yields "a" and two replacement characters.
std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.valid) {
      out.append(s.substr(i, r.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += r.len;
  }
  return out;
}

// The byte limit applies to the raw text before escaping, so the quoted output can be longer than
// max. The ellipsis goes after the closing quote, and only when bytes were dropped.
std::string QuoteCut(std::string_view s, size_t max) {
  const std::string_view kept = CutUTF8(s, max);
  std::string out = Quote(kept);
  if (kept.size() < s.size()) out += "\u2026";
  return out;
}

// Walks character by character and stops before the first character that would end past max_bytes;
// an invalid byte counts as a one-byte character. For "ab", é and € with max 6, é ends at byte 4
// and € would end at byte 7, so "ab" and é are kept.
std::string_view CutUTF8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t i = 0;
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    if (i + r.len > max_bytes) break;
    i += r.len;
  }
  return s.substr(0, i);
}

void CutUTF8InPlace(std::string& s, size_t max_bytes) {
  // The prefix length is taken from a view of s before the resize shrinks s.
  if (s.size() > max_bytes) s.resize(CutUTF8(s, max_bytes).size());
}

// Each loop step counts one character, an invalid byte included. The empty text gives 0.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).len;
  return n;
}

std::string FirstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  // Stops after n characters or at the end of the text, whichever comes first.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += DecodeRune(s, i).len;
  return std::string(s.substr(0, i));
}

// The sign is stripped by hand because from_chars accepts no '+', and no '-' for an unsigned
// target; so "--5" and "+-5" fail. Parsing into uint64 lets the magnitude 2^63 through, and only
// the negative side accepts it.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t u = 0;  // digits only: from_chars takes no sign for an unsigned number
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) {
    if (u > uint64_t(1) << 63) return std::nullopt;
    // 2^63 cannot be negated as an int64, so it maps straight to the minimum. Smaller magnitudes
    // negate without overflow.
    return u == uint64_t(1) << 63 ? std::numeric_limits<int64_t>::min() : -int64_t(u);
  }
  if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return int64_t(u);
}

// With n of 5, "abcdefg" becomes "abc..". With n below 2 the result is only "..".
std::string ClipRunes(std::string_view text, size_t n) {
  if (RuneCount(text) <= n) return std::string(text);
  return FirstRunes(text, n >= 2 ? n - 2 : 0) + "..";
}

// --- quoting ---

namespace {
// Treats these as unprintable: the C0 and C1 controls, DEL, a set of invisible format, separator
// and direction characters, the BMP private use area, and FFFE and FFFF. Quote escapes every
// character rejected here.
bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0x200B && c <= 0x200F) return false;
  if (c >= 0x202A && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x2064) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}
}  // namespace

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (!r.valid) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      i += 1;
      continue;
    }
    char32_t c = r.cp;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(c)) {
          out.append(s.substr(i, r.len));
        } else if (c < 0x80) {
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else if (c < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(c));
        }
    }
    i += r.len;
  }
  out.push_back('"');
  return out;
}

// --- durations ---

Result<Duration> ParseDuration(std::string_view orig) {
  // The limit is 2^63 nanoseconds, one above int64's maximum, so a '-' with that magnitude reaches
  // INT64_MIN; the positive side is checked against 2^63 - 1 at the end. Each loop turn reads one
  // number with an optional fraction, reads its unit, and adds the result to the total.
  auto invalid = [&] { return Fail("time: invalid duration " + Quote(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, is the only number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  const uint64_t limit = uint64_t(1) << 63;
  while (!s.empty()) {
    // A segment must start with a digit or a point, so "s" fails here.
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // integer part
    uint64_t v = 0;
    bool overflow = false;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Sets the flag before the multiply when v * 10 could pass the limit. After that the flag
      // decides and v is not relied on. Digits are still consumed to the end of the number.
      if (v > (limit - 1) / 10 + 1) overflow = true;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > limit) overflow = true;
      ++i;
    }
    if (overflow) return invalid();
    bool pre = i > 0;
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t j = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Fraction digits stop adding up once f nears 2^62 / 10; later digits are consumed but
        // ignored. scale stays 10 raised to the number of digits kept.
        if (f < (uint64_t(1) << 62) / 10) {
          f = f * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      post = i > j;
    }
    // A lone point, as in ".s", has neither an integer part nor a fraction.
    if (!pre && !post) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Fail("time: missing unit in duration " + Quote(orig));
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1000;
    else if (unit == "ms") mult = 1'000'000;
    else if (unit == "s") mult = 1'000'000'000;
    else if (unit == "m") mult = 60'000'000'000ULL;
    else if (unit == "h") mult = 3'600'000'000'000ULL;
    else return Fail("time: unknown unit " + Quote(unit) + " in duration " + Quote(orig));
    // Checked before multiplying. For hours, limit / mult is about 2562047, so "3000000h" fails.
    if (v > limit / mult) return invalid();
    v *= mult;
    if (f > 0) {
      // The fraction is scaled by mult / scale. For "2.5m" that adds 5 × 60e9 / 10 = 30e9 ns to
      // 120e9, giving 150 s.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(mult) / scale));
      if (v > limit) return invalid();
    }
    total += v;
    if (total > limit) return invalid();
  }
  if (!neg && total > limit - 1) return invalid();
  // Negation goes through __int128 because total may be exactly 2^63. Its negation fits in int64,
  // but converting 2^63 to int64 first would not.
  int64_t out = neg ? static_cast<int64_t>(-static_cast<__int128>(total))
                    : static_cast<int64_t>(total);
  return Duration(out);
}

// Below one second the value is shown in ns, µs or ms with 0, 3 or 6 fractional digits. Otherwise
// it is shown as hours, minutes and seconds with up to nine fractional digits, and hours and
// minutes appear only when nonzero. 300 ms is 3e8 ns; frac(3e8, 6) drops six zero digits and
// leaves 300, giving "300ms". 90 min is 5400 s, which becomes "0s", then "30m0s", then "1h30m0s".
std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Takes the magnitude without overflow: for INT64_MIN, -(ns + 1) is INT64_MAX, and adding 1 as
  // unsigned gives 2^63.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  // Peels prec low digits off v, keeping them only from the first nonzero one. 1.5e9 with prec 9
  // gives ".5" and leaves 1.
  auto frac = [](uint64_t v, int prec) {
    // v with prec decimal places, trailing zeros dropped.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    std::string s;
    if (print) s = "." + digits;
    return std::make_pair(s, v);
  };
  if (u < 1'000'000'000ULL) {
    int prec;
    std::string unit;
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    auto [f, rest] = frac(u, prec);
    out = std::to_string(rest) + f + unit;
  } else {
    auto [f, secs] = frac(u, 9);
    out = std::to_string(secs % 60) + f + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// --- RFC 3339 ---

namespace {
// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls last; January and February count as part of
  // the previous year. An era is 400 Gregorian years, 146097 days. The subtracted constant makes
  // 1970-01-01 give 0: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 =
  // 719468.
  y -= m <= 2;
  // Floors the era for negative years, since integer division rounds toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reverses daysFromCivil. It shifts back to a March-based count, then finds the era, the year of
// the era and the day of the year. Finally it maps the March-based month back to 1..12 and moves
// January and February into the following year.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Divides rounding toward negative infinity. floorDiv(-1, 86400) is -1, so one second before 1970
// falls on the previous day at 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Splits the instant into floored whole seconds and a nonnegative fraction. It applies the offset
// before splitting into days and seconds of the day, and formats the date from civilFromDays.
std::string formatAt(WallTime t, long offset_secs, bool nanos) {
  // The clock's minimum is written out as the zero time rather than computed.
  if (t == WallTime::min()) return "0001-01-01T00:00:00Z";
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = floorDiv(ns, 1'000'000'000);
  int64_t frac = ns - secs * 1'000'000'000;
  int64_t local = secs + offset_secs;
  int64_t days = floorDiv(local, 86400);
  int64_t sod = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (nanos && frac != 0) {
    // Pads the nanoseconds to nine digits before dropping trailing zeros, so 120 ms gives
    // "120000000" and then ".12".
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  if (offset_secs == 0) {
    out += "Z";
  } else {
    long a = offset_secs < 0 ? -offset_secs : offset_secs;
    // The offset's magnitude prints as ±HH:MM, so -3600 gives "-01:00".
    out += fmt::format("{}{:02}:{:02}", offset_secs < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  }
  return out;
}
}  // namespace

// Looks up the local offset in effect at that instant through localtime_r's tm_gmtoff, in seconds
// east of UTC. Each instant therefore carries its own daylight-saving offset.
std::string FormatRFC3339(WallTime t, bool nanos) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(floorDiv(ns, 1'000'000'000));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return formatAt(t, tm.tm_gmtoff, nanos);
}

std::string FormatRFC3339UTC(WallTime t, bool nanos) { return formatAt(t, 0, nanos); }

std::string FormatLocalHHMM(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

// Works byte by byte. C0 controls and DEL are dropped; a line feed survives only with keepLines,
// and a carriage return never does. The two-byte C1 sequences are dropped. Every other byte is
// copied, invalid UTF-8 included.
std::string StripControls(std::string_view s, bool keepLines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t c = uint8_t(s[i]);
    if (c < 0x20 || c == 0x7F) {
      if (c == '\n' && keepLines) out.push_back('\n');
      continue;
    }
    // C1 controls are U+0080..U+009F, encoded C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F) {
      // Skips the second byte of the pair as well.
      ++i;
      continue;
    }
    out.push_back(char(c));
  }
  return out;
}

// Escapes byte by byte without decoding, so multi-byte characters and invalid bytes pass through
// unchanged. Each '&' is replaced as written, so already escaped text is escaped again.
std::string EscapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Year 1 lies outside the nanosecond clock's range, so the minimum stands for it.
WallTime ZeroTime() { return WallTime::min(); }

// Only the exact minimum counts as unset.
bool IsZeroTime(WallTime t) { return t == ZeroTime(); }

// The zero time is returned unchanged, so an unset time stays unset. On overflow the count
// saturates, by the sign of d, to INT64_MAX or to INT64_MIN + 1.
WallTime AddSaturated(WallTime t, Duration d) {
  if (IsZeroTime(t)) return t;
  int64_t r;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &r)) {
    r = d.count() > 0 ? INT64_MAX : INT64_MIN + 1;
  }
  return WallTime(Duration(r));
}

// Reads the fixed layout YYYY-MM-DDTHH:MM:SS by position, then an optional fraction, then Z or
// ±HH:MM, which must end the text; anything else is rejected. At least 20 bytes are required, the
// shortest form being the seconds followed by 'Z'.
Result<WallTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("cannot parse " + Quote(s) + " as a time"); };
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
      !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) {
    return bad();
  }
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table allows February 29 in every year; the leap rule below rejects it in common years. A
  // seconds value of 60 is rejected.
  if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || h > 23 || mi > 59 || se > 59) return bad();
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return bad();
  size_t i = 19;
  int64_t frac_ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // Each digit weighs a tenth of the one before. After nine digits scale reaches 0, so further
    // digits are read but add nothing.
    int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac_ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A point needs at least one digit after it.
    if (i == start) return bad();
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh, om;
    if (!num(i + 1, 2, oh) || !num(i + 4, 2, om) || oh > 23 || om > 59) return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  // Subtracting the offset turns local wall time into UTC, so 14:52:59+01:00 gives 13:52:59Z.
  int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                 h * 3600 + mi * 60 + se - offset;
  // The clock holds about 292 years either side of 1970; further times clamp.
  constexpr int64_t kLimit = INT64_MAX / 1'000'000'000 - 1;
  // Times at or before the lower bound, year 1 among them, read as the zero time. So a written
  // zero time reads back as zero.
  if (secs <= -kLimit) return ZeroTime();
  if (secs >= kLimit) return WallTime::max();
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(frac_ns)));
}

// --- small text helpers ---

bool IsSpaceRune(char32_t cp) {
  return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// ASCII blanks are tested without decoding. Other bytes are decoded and count as space only when
// they are valid and IsSpaceRune accepts them. So a no-break space is trimmed, but an invalid byte
// is kept.
std::string_view TrimSpace(std::string_view s) {
  auto isSpaceAt = [&](size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      len = 1;
      return true;
    }
    if (c < 0x80) {
      len = 1;
      return false;
    }
    Rune r = DecodeRune(s, i);
    len = r.len;
    char32_t cp = r.cp;
    return r.valid && IsSpaceRune(cp);
  };
  size_t start = 0, len = 0;
  while (start < s.size() && isSpaceAt(start, len)) start += len;
  s.remove_prefix(start);
  // Trim from the end by walking forward and remembering the last non-space end.
  size_t end = 0;
  // Walking forward keeps the scan on character boundaries. end stays 0 when only spaces remain,
  // which gives an empty view.
  for (size_t i = 0; i < s.size();) {
    bool sp = isSpaceAt(i, len);
    i += len;
    if (!sp) end = i;
  }
  return s.substr(0, end);
}

// Writes the high nibble first, so byte 0xA9 gives "a9".
std::string HexLower(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

// Only A–Z change; bytes from 0x80 up are copied as they are.
std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Texts of different lengths differ at once; otherwise bytes are compared after folding A–Z.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty separator splits the text into characters, each invalid byte on its own, and an empty
// text then gives no elements. Otherwise every separator ends a field: "a.b..c" gives a, b, an
// empty field and c. A trailing separator leaves a final empty field, and an empty text gives one
// empty field.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t n = DecodeRune(s, i).len;
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t next = s.find(sep, pos);
    if (next == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

}  // namespace vantorel::base
