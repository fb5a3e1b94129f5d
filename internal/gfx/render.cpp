// The rendering entry: defaults, background, card and the dispatch to the kinds.
#include <algorithm>

#include "gfx/digit.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

int clampSide(int v) { return std::clamp(v, 8, kMaxCanvasSide); }

// Kinds without a live value draw from their spec alone.
template <void (*F)(Canvas&, double, double, const Spec&)>
void still(Canvas& c, double w, double h, const Spec& s, const Value&) {
  F(c, w, h, s);
}

// Studio's picker offers the first eleven, in this order.
constexpr Kind kKinds[] = {
    {"dial", drawDial, true, true, true},
    {"pulse", drawPulse, false, false, true},
    {"gauge", drawGauge, true, true, true},
    {"ring", drawRing, true, true, true},
    {"bar", drawBar, true, false, true},
    {"number", drawNumber, false, false, true},
    {"spark", drawSpark, false, false, true},
    {"state", drawState, false, false, true},
    {"badge", drawBadge, false, false, true},
    {"label", still<drawLabel>, false, false, true},
    {"icon", still<drawIconTile>, false, false, true},
    {"aistate", drawAIState},
    {"art", still<drawRecord>, false, true},
    {"digit", drawDigit},
    {"jungle", still<drawJungle>},
    {"monkey", drawMonkey},
    {"planet", drawPlanet},
    {"segment", drawSegment},
    {"statusicon", drawStatusIcon, false, true},
    {"statusword", drawStatusWord},
    {"title", still<drawTitle>},
    {"weather", drawWeather, false, true},
};

// Kinds not in the table, the empty one included, show their value as a number.
void dispatch(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  if (const Kind* k = FindKind(s.Kind)) return k->draw(c, w, h, s, v);
  drawNumber(c, w, h, s, v);
}

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

const Kind* FindKind(std::string_view name) {
  for (const Kind& k : kKinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool IsMeter(std::string_view name) {
  const Kind* k = FindKind(name);
  return k != nullptr && k->meter;
}

Image Render(int w, int h, Spec spec, Value value) {
  if (spec.Kind == "spark" && spec.Tiles > 1) return renderTile(w, h, spec, value);
  spec.Defaults();
  w = clampSide(w);
  h = clampSide(h);
  Canvas c = NewCanvas(w, h, Hex(spec.Bg, black));
  if (spec.Card) {
    if (spec.Kind == "dial") {
      drawDialCard(c, w, h, Hex(spec.Color, Hex("#22D3EE", black)));
    } else {
      drawCard(c, w, h);
    }
  }
  dispatch(c, w, h, spec, value);
  return c.Image();
}

}  // namespace vantorel::gfx
