/*
 * Builds the text-only version of a scene. textOnlyKept picks which widget positions survive, and
 * TextOnly cuts that list to 12 and rebuilds each kept picture as a text card through card. A card
 * takes its text from the widget's alt text or from altText, and may get a frame coloured with
 * mixHex. Widgets that are not pictures pass through unchanged.
 */
#include "display/text_only.h"

#include <vector>

#include "gfx/color.h"
#include "gfx/kinds.h"

namespace vantorel::display {

namespace {

constexpr size_t kMaxCards = 12;
constexpr char kCardBg[] = "#0D1322";
constexpr char kCardFg[] = "#E2E8F0";

// Pictures that only decorate give way first when the screen is crowded.
bool decorative(const Widget& w) {
  // A picture with alt text always stays. Without alt text, a plain image with no graphic, or a
  // weather or art graphic, may be dropped.
  if (!isPicture(w) || !w.Alt.empty()) return false;
  return !w.Graphic || w.Graphic->Kind == "weather" || w.Graphic->Kind == "art";
}

// Copies placement, rules, border and colours but no other fields, so for example Log, Every and
// Align are not carried over. A graphic with Card set and no border of its own gets a 1-pixel
// frame with radius 10, the card background if it has none, and a border colour mixed 55% toward
// that background.
Widget card(const Widget& p) {
  Widget c;
  c.Type = "text";
  c.Align = "CENTER";
  c.LongMode = "WRAP";
  c.Name = p.Name;
  c.Row = p.Row;
  c.Col = p.Col;
  c.RowSpan = p.RowSpan;
  c.ColSpan = p.ColSpan;
  c.X = p.X;
  c.Y = p.Y;
  c.W = p.W;
  c.H = p.H;
  c.Rules = p.Rules;
  c.Border = p.Border;
  c.BorderC = p.BorderC;
  c.Radius = p.Radius;
  c.Fg = p.Fg;
  c.Bg = p.Bg;
  c.Text = p.Alt;
  if (p.Graphic) {
    const gfx::Spec& g = *p.Graphic;
    if (p.Alt.empty()) c.Text = altText(g);
    if (c.Fg.empty()) c.Fg = g.Color;
    if (g.Card && p.Border == 0) {
      if (c.Bg.empty()) c.Bg = kCardBg;
      c.Border = 1;
      c.BorderC = mixHex(g.Color, kCardBg, 0.55);
      c.Radius = 10;
    }
  }
  // Only "image" widgets get a single space when no text is found; a graphic with nothing to show
  // stays empty.
  if (c.Text.empty() && p.Type == "image") c.Text = " ";
  if (c.Fg.empty()) c.Fg = kCardFg;
  return c;
}

}  // namespace

std::vector<size_t> textOnlyKept(const Scene& scene) {
  const size_t n = scene.Widgets.size();
  size_t dropped = 0;
  std::vector<size_t> kept;
  for (size_t i = 0; i < n; ++i) {
    const Widget& w = scene.Widgets[i];
    if (w.Type == "line" || w.Type == "bar") {
      ++dropped;
      continue;
    }
    // n - dropped counts the widgets still standing. With 14 (two plain images and 12 texts), the
    // first image goes at 14 and the second at 13; with 12 or fewer, nothing decorative goes.
    if (n - dropped > kMaxCards && decorative(w)) {
      ++dropped;
      continue;
    }
    kept.push_back(i);
  }
  return kept;
}

Scene TextOnly(const Scene& scene) {
  Scene out = scene;
  out.Widgets.clear();
  std::vector<size_t> kept = textOnlyKept(scene);
  // Dropping may still leave more than 12, for example a gauge and 12 texts; the ones past the
  // twelfth are cut here.
  if (kept.size() > kMaxCards) kept.resize(kMaxCards);
  out.Widgets.reserve(kept.size());
  for (size_t i : kept) {
    const Widget& w = scene.Widgets[i];
    out.Widgets.push_back(isPicture(w) ? card(w) : w);
  }
  return out;
}

std::string altText(const gfx::Spec& g) {
  if (g.Bind.empty()) return g.Label;
  const std::string& k = g.Kind;
  const bool meter = gfx::IsMeter(k);
  std::string filter;
  // The formats rate, bytes and duration win over the kind, so a ring shown in bytes keeps the
  // bytes filter and still gets its bar line.
  if (g.Format == "rate" || g.Format == "bytes" || g.Format == "duration") {
    filter = "|" + g.Format;
  } else if (meter || k == "pulse") {
    // "gpu.temp" with unit "C" becomes {{gpu.temp|round|suffix: C|default:--}}; no unit or "%"
    // becomes |pct.
    filter = g.Unit.empty() || g.Unit == "%" ? "|pct" : "|round|suffix: " + g.Unit;
  } else {
    filter = "|round";
  }
  std::string lines = "{{" + g.Bind + filter + "|default:--}}";
  if (meter) lines += "\n{{" + g.Bind + "|bar:10:=:.}}";
  if (g.Label.empty()) return lines;
  return g.Label + "\n" + lines;
}

std::string mixHex(std::string_view a, std::string_view b, double t) {
  const gfx::RGB black{0, 0, 0};
  const gfx::RGB ca = gfx::Hex(a, black);
  const gfx::RGB cb = gfx::Hex(b, black);
  // With a = "#22D3EE", b = "#0D1322" and t = 0.55, red is 34·0.45 + 13·0.55 ≈ 22, giving
  // "#16697E".
  return gfx::RGB{ca.R * (1 - t) + cb.R * t, ca.G * (1 - t) + cb.G * t, ca.B * (1 - t) + cb.B * t}
      .HexString();
}

}  // namespace vantorel::display
