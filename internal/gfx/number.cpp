// The text kinds: a big value with its unit and caption ("number", also the fallback of every
// unknown kind), and a fixed text drawn as large as fits ("label").
#include <algorithm>
#include <string>
#include <string_view>

#include "gfx/font.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

void drawNumber(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const double p = pad(w, h);
  const RGB main = s.colors(v.Num, v.HasNum).first;

  auto [text, unit] = s.FormatValue(v.Num, v.HasNum);
  // A text value ("ON", "idle") is shown as it is.
  if (!v.HasNum && !v.Str.empty()) {
    text = v.Str;
    unit.clear();
  }
  const RGB muted = s.mutedColor();

  const bool caption = !s.Label.empty();
  double top = p;
  if (caption) {
    const double ls = std::max(10.0, std::min(0.17 * h, 26.0));
    c.Text(s.Label, -1, "bold", p, p + 0.7 * ls, ls, muted, 1, 0);
    top = p + 1.05 * ls + 2;
  }
  const double ah = h - top - p;

  double m = s.FontSize;
  if (m == 0) {
    m = ah / 0.74;
    double need = Measure(text, "black", m);
    if (!unit.empty()) need += 0.05 * m + Measure(unit, "bold", 0.4 * m);
    if (need > w - 2 * p) m *= (w - 2 * p) / need;
  }

  const double vw = Measure(text, "black", m);
  const double us = 0.4 * m;
  const double uw = unit.empty() ? 0 : Measure(unit, "bold", us) + 0.05 * m;

  std::string_view align = s.Align;
  if (align.empty()) align = caption ? "left" : "center";
  double x = (w - vw - uw) / 2;
  if (align == "left") {
    x = p;
  } else if (align == "right") {
    x = w - p - vw - uw;
  }
  // With a caption the value sits low; without one its capitals are centred.
  const double y = caption ? h - p - std::max(0.0, 0.35 * (ah - 0.7 * m)) : top + ah / 2 + 0.35 * m;

  // With thresholds the value takes the accent colour, which turns with the warning pair.
  RGB color = s.textColor();
  if (s.Warn != 0 || s.Crit != 0) color = Mix(color, main, 0.85);
  c.Text(text, -1, "black", x, y, m, color, 1, 0);

  if (unit.empty()) return;
  constexpr std::string_view kDegree = "\u00B0";
  if (std::string_view(unit).starts_with(kDegree)) {
    // The degree sign sits near the top of the digits.
    c.Text(unit, -1, "bold", x + vw + 0.04 * m, y - 0.7 * m + 1.15 * 0.7 * us, 1.25 * us, main, 1,
           0);
  } else {
    c.Text(unit, -1, "bold", x + vw + 0.05 * m, y, us, main, 1, 0);
  }
}

void drawLabel(Canvas& c, double w, double h, const Spec& s) {
  if (s.Label.empty()) return;
  const double p = pad(w, h);
  double size = s.FontSize;
  if (size == 0) {
    const double d = (h - p) / 0.74;
    size = std::min(d, FitSize(s.Label, "black", w - p, d));
  }
  const RGB color = Hex(s.TextC, Hex(s.Color, defaultText));
  c.Text(s.Label, 0, "black", w / 2, h / 2 + 0.35 * size, size, color, 1, 0);
}

}  // namespace vantorel::gfx
