/*
 * Maps text rune by rune: ASCII letters shift by 32 directly, and other code points go through the
 * C library's wide-character tables under a private UTF-8 locale, staying unchanged if no such
 * locale can be made. EqualFold compares two texts rune by rune under these same maps.
 */
#include "base/unicode_case.h"

#include <locale.h>
#include <wctype.h>

#include "base/text.h"

namespace vantorel::base {
namespace {

// The C library's Unicode tables, through a locale of our own so the process locale is untouched.
locale_t unicodeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // This is a fallback spelling of the same locale; if both fail, non-ASCII runes stay as they
    // are.
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t mapRune(char32_t c, bool upper) {
  if (c < 0x80) {
    if (upper && c >= 'a' && c <= 'z') return c - 32;
    if (!upper && c >= 'A' && c <= 'Z') return c + 32;
    return c;
  }
  locale_t loc = unicodeLocale();
  if (loc == static_cast<locale_t>(0)) return c;
  wint_t w = upper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc);
  return static_cast<char32_t>(w);
}

std::string mapText(std::string_view s, bool upper, size_t limit) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  // limit counts runes, not bytes: TitleText passes 1, mapping only the first rune, and the bytes
  // after it are copied unchanged.
  for (size_t n = 0; i < s.size() && n < limit; ++n) {
    Rune r = DecodeRune(s, i);
    AppendRune(out, mapRune(r.cp, upper));
    i += r.len;
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace

std::string UpperText(std::string_view s) { return mapText(s, true, s.size()); }
std::string LowerText(std::string_view s) { return mapText(s, false, s.size()); }
std::string TitleText(std::string_view s) { return mapText(s, true, 1); }

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune x = DecodeRune(a, i);
    Rune y = DecodeRune(b, j);
    i += x.len;
    j += y.len;
    if (x.cp == y.cp) continue;
    if (mapRune(x.cp, false) == mapRune(y.cp, false)) continue;
    if (mapRune(x.cp, true) == mapRune(y.cp, true)) continue;
    return false;
  }
  // A text that ends first fails, so "ab" against "a" is false.
  return i == a.size() && j == b.size();
}

}  // namespace vantorel::base
