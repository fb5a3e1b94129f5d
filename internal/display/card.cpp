/*
 * Converts pop-up cards to and from JSON records, cuts their texts to fixed byte limits at
 * character boundaries, and prepares text for the pad's font. padSafe drops the characters the
 * font lacks and collapses white space. truncRunes cleans text the same way, then shortens it with
 * a trailing ellipsis. strconvQuote shortens and quotes text for log lines.
 */
#include "display/card.h"

#include "base/text.h"

namespace vantorel::display {

namespace json = base::json;

json::Value CardToJSON(const Card& c) {
  return json::RecordBuilder()
      .Add("app", c.App)
      .Add("title", c.Title)
      .Add("body", c.Body)
      .Text("icon", c.Icon)
      .Text("color", c.Color)
      .Num("seconds", c.Seconds)
      .Flag("flash", c.Flash)
      .Done();
}

base::Result<Card> CardFromJSON(const json::Value& v) {
  Card c;
  json::Fields f(v);
  f.Get("app", c.App)
      .Get("title", c.Title)
      .Get("body", c.Body)
      .Get("icon", c.Icon)
      .Get("color", c.Color)
      .Get("seconds", c.Seconds)
      .Get("flash", c.Flash);
  // Field errors are reported once, after every Get; Force is never read from JSON.
  if (auto st = f.Status(); !st) return base::Fail(st.error());
  return c;
}

Card CutCard(Card c) {
  // The sender, icon and colour are cut to kMaxCardApp bytes; title and body to kMaxCardText.
  base::CutUTF8InPlace(c.App, kMaxCardApp);
  base::CutUTF8InPlace(c.Title, kMaxCardText);
  base::CutUTF8InPlace(c.Body, kMaxCardText);
  base::CutUTF8InPlace(c.Icon, kMaxCardApp);
  base::CutUTF8InPlace(c.Color, kMaxCardApp);
  return c;
}

namespace {

bool dropped(char32_t cp) {
  // This drops the zero-width joiner, a block of symbols, the variation selectors and every code
  // point above U+1EFFF.
  return cp == 0x200D || (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         cp > 0x1EFFF;
}

}  // namespace

std::string padSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    const base::Rune r = base::DecodeRune(text, i);
    i += r.len;
    if (dropped(r.cp)) continue;
    if (base::IsSpaceRune(r.cp)) {
      gap = true;
      continue;
    }
    // A space is written only between two kept characters, so leading and trailing white space
    // vanish: "  a \t b " gives "a b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    base::AppendRune(out, r.cp);
  }
  return out;
}

std::string truncRunes(std::string_view text, int64_t n) {
  std::string s = padSafe(text);
  if (int64_t(base::RuneCount(s)) <= n) return s;
  std::string out;
  int64_t kept = 0;
  // n - 1 characters are kept to leave room for the ellipsis: "abcdefg" with n = 5 gives "abcd…";
  // n of 0 or below gives an empty string.
  for (size_t i = 0; i < s.size() && kept < n - 1; ++kept) {
    const base::Rune r = base::DecodeRune(s, i);
    out.append(s, i, r.len);
    i += r.len;
  }
  if (n > 0) out += "\u2026";
  return out;
}

std::string strconvQuote(std::string_view text) {
  // The cut counts bytes, and the "..." is added before quoting.
  if (text.size() > 40) return base::Quote(std::string(text.substr(0, 40)) + "...");
  return base::Quote(text);
}

}  // namespace vantorel::display
