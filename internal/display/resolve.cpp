/*
 * Turns a scene and its live data into what each widget shows: template-rendered text cut to the
 * pad's ASCII font, colours normalised to #RRGGBB, picture names from the caller's callback, and
 * boxes for bars and line segments. Resolve walks the widgets beside the rects from CellRects,
 * applies each matching rule, and then calls the helpers. barPixels, lineBox, padText and
 * normColor are also public on their own.
 */
#include "display/resolve.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "data/template.h"
#include "data/value.h"

namespace vantorel::display {

namespace {

// The pad's font has ASCII only; these characters have a stand-in, every other one is dropped.
const char* padReplacement(char32_t c) {
  // Accented Latin letters in these ranges map to their plain letter; the switch covers
  // punctuation, symbols and single letters.
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  if (in(0xC0, 0xC5)) return "A";
  if (in(0xE0, 0xE5)) return "a";
  if (in(0xC8, 0xCB)) return "E";
  if (in(0xE8, 0xEB)) return "e";
  if (in(0xCC, 0xCF)) return "I";
  if (in(0xEC, 0xEF)) return "i";
  if (in(0xD2, 0xD6)) return "O";
  if (in(0xF2, 0xF6)) return "o";
  if (in(0xD9, 0xDC)) return "U";
  if (in(0xF9, 0xFC)) return "u";
  switch (c) {
    case 0x2026:
      return "..";
    case 0x2013:
    case 0x2014:
      return "-";
    case 0x2018:
    case 0x2019:
      return "'";
    case 0x201A:
      return ",";
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return "\"";
    case 0x2022:
      return "*";
    case 0x00B7:
      return "-";
    case 0x00B0:
      return "";
    case 0x00D7:
      return "x";
    case 0x00F7:
      return "/";
    case 0x00B1:
      return "+-";
    case 0x00B5:
      return "u";
    case 0x2192:
      return "->";
    case 0x2190:
      return "<-";
    case 0x00A0:
      return " ";
    case 0x00DF:
      return "ss";
    case 0x00E6:
      return "ae";
    case 0x00C6:
      return "AE";
    case 0x0153:
      return "oe";
    case 0x0152:
      return "OE";
    case 0x00F8:
      return "o";
    case 0x00D8:
      return "O";
    case 0x00A9:
      return "(c)";
    case 0x00AE:
      return "(R)";
    case 0x2122:
      return "TM";
    case 0x00D1:
    case 0x0143:
      return "N";
    case 0x00F1:
    case 0x0144:
      return "n";
    case 0x00C7:
    case 0x010C:
    case 0x0106:
      return "C";
    case 0x00E7:
    case 0x010D:
    case 0x0107:
      return "c";
    case 0x00DD:
      return "Y";
    case 0x00FD:
    case 0x00FF:
      return "y";
    case 0x0160:
    case 0x015A:
      return "S";
    case 0x0161:
    case 0x015B:
      return "s";
    case 0x017D:
    case 0x0179:
    case 0x017B:
      return "Z";
    case 0x017E:
    case 0x017A:
    case 0x017C:
      return "z";
    case 0x0141:
      return "L";
    case 0x0142:
      return "l";
    default:
      return nullptr;
  }
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char upperHex(char c) { return (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c; }

// A missing key, or a value that does not convert to a number, reads as 0.
double numberAt(const data::Resolver& values, const std::string& key) {
  auto v = values.Lookup(key);
  if (!v) return 0;
  return data::toFloat(*v).value_or(0);
}

Rect barBox(const Widget& w, int64_t W, int64_t H, double v) {
  int64_t t = H, y0 = 0;
  // A bar thinner than its cell is centred across it. The thickness applies only to the right and
  // rest forms.
  if (w.Thick > 0 && w.Thick < H) {
    t = w.Thick;
    y0 = (H - w.Thick) / 2;
  }
  if (w.Dir == "right") return {0, y0, barPixels(W, v), t};
  // The rest form is the empty part to the right of the fill, after a 3-pixel gap. With W 100 and
  // v 0.5 the fill is 51, so x is 54 and the width 46; the width stays at least 1.
  if (w.Dir == "rest") {
    const int64_t g = barPixels(W, v);
    return {std::min(W - 1, g + 3), y0, std::max(W - g - 3, int64_t(1)), t};
  }
  // Any other direction fills upward from the bottom across the full width.
  const int64_t h = barPixels(H, v);
  return {0, H - h, W, h};
}

}  // namespace

std::string padText(std::string_view text) {
  // Pure ASCII is returned as it is, without decoding.
  if (std::none_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 128; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text, i);
    if (r.valid && r.cp < 128) {
      out.push_back(char(r.cp));
    } else if (r.valid) {
      if (const char* rep = padReplacement(r.cp)) out += rep;
    }
    // Invalid bytes add nothing, and a zero length still advances one byte, so the loop always
    // ends.
    i += std::max<size_t>(r.len, 1);
  }
  return out;
}

std::string normColor(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return "";
  std::string_view digits = t;
  if (!digits.empty() && digits[0] == '#') digits.remove_prefix(1);
  // Six hex digits are accepted with or without the #, after trimming, and are upper-cased: "
  // ab12cd " gives #AB12CD. The short form #abc expands to #AABBCC.
  if (digits.size() == 6 && std::all_of(digits.begin(), digits.end(), isHex)) {
    std::string out = "#";
    for (char c : digits) out.push_back(upperHex(c));
    return out;
  }
  // The short form only when it really is three hex digits; anything else is no colour.
  if (t.size() == 4 && t[0] == '#' && isHex(t[1]) && isHex(t[2]) && isHex(t[3])) {
    std::string out = "#";
    for (size_t i = 1; i < 4; ++i) out.append(2, upperHex(t[i]));
    return out;
  }
  return "";
}

std::string liveColor(const std::string& text, const data::Resolver& values) {
  // Text without a template is returned unchanged, so a literal colour skips rendering.
  if (text.find("{{") == std::string::npos) return text;
  return data::Render(text, values);
}

int64_t barPixels(int64_t n, double v) {
  if (n < 3) return std::max<int64_t>(n, 1);
  v = std::clamp(v, 0.0, 1.0);
  const int64_t k = base::SafeRound(double(n) * v / 3);
  // The product is formed in 128 bits, so a huge k cannot overflow before the clamp.
  return int64_t(std::clamp<__int128>(__int128(3) * k, 3, n));
}

Rect lineBox(std::string_view kind, int64_t i, int64_t n, int64_t thick, int64_t step,
             const std::function<double(int64_t)>& value, int64_t W, int64_t H) {
  // A thickness or step below 1 falls back to 3.
  const int64_t t = thick < 1 ? 3 : thick;
  const int64_t s = step < 1 ? 3 : step;
  if (n < 1) n = 1;
  const int64_t span = std::max<int64_t>(H - t, 0);
  // Heights snap to multiples of the step and are measured down from the top, so a value of 1 sits
  // at the top and 0 at the bottom. With span 37 and step 3, 0.5 gives y 18 and 0 gives 36.
  auto y = [&](int64_t k) -> int64_t {
    const double v = std::clamp(value(k), 0.0, 1.0);
    const __int128 snapped = __int128(s) * base::SafeRound((1 - v) * double(span) / double(s));
    return base::ClampInt64(std::min<__int128>(span, snapped));
  };
  auto x = [&](double k) -> __int128 { return base::SafeRound(k * double(W) / double(n)); };
  // A joint is the vertical piece at boundary i that joins segments i−1 and i. It is t wide,
  // centred on the boundary, and runs from the higher end to the lower end plus t. It needs 1 ≤ i
  // < n; otherwise the rect is empty.
  if (kind == "joint") {
    if (i < 1 || i >= n) return {};
    const int64_t a = y(i - 1), b = y(i);
    return {base::ClampInt64(x(double(i)) - t / 2), std::min(a, b), t,
            base::ClampInt64(__int128(a > b ? a - b : b - a) + t)};
  }
  // Inner ends are pulled in by half the thickness so the joints fill the gaps. With W 90, n 3 and
  // t 3, segment 1 starts at 32 with width 27, segment 0 ends at 28, and the joint at 1 covers x
  // 29 to 31.
  __int128 left = x(double(i));
  if (i > 0) left += t - t / 2;
  __int128 right = x(double(i) + 1);
  if (i < n - 1) right -= t / 2;
  return {base::ClampInt64(left), y(i), base::ClampInt64(std::max<__int128>(right - left, 1)), t};
}

std::vector<Resolved> Resolve(const Scene& scene, const data::Resolver& values,
                              const PictureFunc& picture) {
  const std::vector<Rect> rects = scene.CellRects();
  std::vector<Resolved> out;
  out.reserve(scene.Widgets.size());
  for (size_t i = 0; i < scene.Widgets.size(); ++i) {
    const Widget& w = scene.Widgets[i];
    const Rect& rect = rects[i];
    const std::string* text = &w.Text;
    const std::string* fg = &w.Fg;
    const std::string* bg = &w.Bg;
    // Every matching rule is applied in order, and each non-empty field of a later match replaces
    // the earlier choice, so the fields can come from different rules.
    for (const Rule& r : w.Rules) {
      if (!data::EvalCond(r.If, values)) continue;
      if (!r.Fg.empty()) fg = &r.Fg;
      if (!r.Bg.empty()) bg = &r.Bg;
      if (!r.Text.empty()) text = &r.Text;
    }
    Resolved res;
    res.Text = padText(data::Render(*text, values));
    res.Fg = normColor(liveColor(*fg, values));
    res.Bg = normColor(liveColor(*bg, values));
    // The border colour is resolved only when the widget has a border.
    if (w.Border > 0) res.BorderC = normColor(liveColor(w.BorderC, values));
    // The callback gets the widget's index, which Preview uses to name live slots.
    if (isPicture(w) && picture) {
      auto [name, live] = picture(int(i), rect, w);
      res.Image = std::move(name);
      res.Live = live;
    }
    // Bars and lines send their shape as the Sub box and a single space as text.
    if (w.Type == "bar") {
      res.Text.assign(1, ' ');  // assign(" ") trips a false -Wrestrict in g++ 12
      res.Sub = barBox(w, rect.W, rect.H, numberAt(values, w.Fill));
    } else if (w.Type == "line" && w.Line) {
      const LinePart& l = *w.Line;
      res.Text.assign(1, ' ');
      // Line values come from the keys Bind.0, Bind.1 and so on, one per segment index.
      res.Sub = lineBox(
          l.Kind, l.I, l.N, l.Thick, l.Step,
          [&](int64_t k) { return numberAt(values, l.Bind + "." + std::to_string(k)); }, rect.W,
          rect.H);
    }
    out.push_back(std::move(res));
  }
  return out;
}

}  // namespace vantorel::display
