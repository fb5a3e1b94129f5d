/*
 * Case folding, lower-casing and trimming for UTF-8 text, done one character at a time. ASCII
 * letters are mapped by arithmetic. Other characters go through the C library's wide-character
 * case tables, read under a private UTF-8 locale. equalFold decodes both strings in step.
 * trimSpace trims from the front, then walks back from the end to the first byte of each
 * character.
 */
#include "gfx/text_fold.h"

#include <locale.h>
#include <wctype.h>

#include "base/text.h"

namespace vantorel::gfx {

namespace {

// The C library's Unicode tables through a locale of our own; the process locale stays as it is.
locale_t unicodeLocale() {
  // Built once, on first use. The second locale name is tried only when the first is missing. When
  // neither exists, loc is null.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0))
      l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// 'a' (97) becomes 'A' (65) when upper is set, and 'A' becomes 'a' when it is not. Other ASCII is
// returned unchanged.
char32_t mapRune(char32_t c, bool upper) {
  if (c < 0x80) {
    if (upper && c >= 'a' && c <= 'z') return c - 32;
    if (!upper && c >= 'A' && c <= 'Z') return c + 32;
    return c;
  }
  locale_t loc = unicodeLocale();
  // Without a locale, non-ASCII characters map to themselves, so they only match themselves.
  if (loc == static_cast<locale_t>(0)) return c;
  wint_t w =
      upper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc);
  return static_cast<char32_t>(w);
}

// The White_Space property.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run of typographic spaces, U+2000 to U+200A.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    base::Rune x = base::DecodeRune(a, i);
    base::Rune y = base::DecodeRune(b, j);
    i += x.len;
    j += y.len;
    if (x.cp == y.cp) continue;
    // Both directions, so that letters with several forms (Kelvin sign, long s) meet.
    if (mapRune(x.cp, false) == mapRune(y.cp, false)) continue;
    if (mapRune(x.cp, true) == mapRune(y.cp, true)) continue;
    return false;
  }
  // A string that is a prefix of the other is not equal: "ab" against "abc" stops with j = 2 of 3.
  return i == a.size() && j == b.size();
}

std::string lowerText(std::string_view s) {
  std::string out;
  // Mapped characters may encode to a different number of bytes, so this size is only a hint.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    base::AppendRune(out, mapRune(r.cp, false));
    i += r.len;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    base::Rune r = base::DecodeRune(s, i);
    // An invalid byte stops the trim; it is never dropped.
    if (!r.valid || !isSpace(r.cp)) break;
    i += r.len;
  }
  s.remove_prefix(i);
  // From the end: step back over whole characters.
  while (!s.empty()) {
    size_t k = s.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && s.size() - k < 4) --k;
    base::Rune r = base::DecodeRune(s, k);
    // Stops if the character found does not end exactly at the end of s, which happens with stray
    // continuation bytes.
    if (!r.valid || k + r.len != s.size() || !isSpace(r.cp)) break;
    s.remove_suffix(r.len);
  }
  return s;
}

}  // namespace vantorel::gfx
