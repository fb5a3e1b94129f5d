// The rendering entry: defaults, background, card and the dispatch to the kinds.
#include <algorithm>

#include "gfx/digit.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

// Both sides are held to 8..kMaxCanvasSide: -40 becomes 8 and 5000 becomes kMaxCanvasSide.
int clampSide(int v) { return std::clamp(v, 8, kMaxCanvasSide); }

// Kinds without a live value draw from their spec alone.
template <void (*F)(Canvas&, double, double, const Spec&)>
void still(Canvas& c, double w, double h, const Spec& s, const Value&) {
  // The value is dropped so that spec-only drawers fit the draw signature every table entry
  // shares.
  F(c, w, h, s);
}

// Studio's picker offers the pickable kinds, in this order.
constexpr Kind kKinds[] = {
    {.name = "dial",
     .draw = drawDial,
     .meter = true,
     .square = true,
     .pickable = true,
     .frame = frames::meter,
     .eager = frames::meterSet},
    {.name = "pulse",
     .draw = drawPulse,
     .pickable = true,
     .frame = frames::pulse,
     .eager = frames::pulseSet},
    {.name = "gauge",
     .draw = drawGauge,
     .meter = true,
     .square = true,
     .pickable = true,
     .frame = frames::meter,
     .eager = frames::meterSet},
    {.name = "ring",
     .draw = drawRing,
     .meter = true,
     .square = true,
     .pickable = true,
     .frame = frames::meter,
     .eager = frames::meterSet},
    {.name = "bar",
     .draw = drawBar,
     .meter = true,
     .pickable = true,
     .frame = frames::meter,
     .eager = frames::meterSet},
    {.name = "number",
     .draw = drawNumber,
     .pickable = true,
     .frame = frames::plain,
     .eager = frames::numberSet},
    {.name = "spark", .draw = drawSpark, .pickable = true, .frame = frames::live},
    {.name = "state",
     .draw = drawState,
     .pickable = true,
     .frame = frames::state,
     .eager = frames::stateSet},
    {.name = "badge",
     .draw = drawBadge,
     .pickable = true,
     .frame = frames::badge,
     .eager = frames::badgeSet},
    {.name = "label",
     .draw = still<drawLabel>,
     .pickable = true,
     .frame = frames::still,
     .eager = frames::blankSet},
    {.name = "icon", .draw = still<drawIconTile>, .pickable = true},
    {.name = "aistate", .draw = drawAIState, .frame = frames::aistate, .eager = frames::aistateSet},
    {.name = "art",
     .draw = still<drawRecord>,
     .square = true,
     .cover = true,
     .textless = true,
     .frame = frames::still},
    {.name = "digit", .draw = drawDigit, .frame = frames::digit, .eager = frames::digitSet},
    {.name = "jungle",
     .draw = still<drawJungle>,
     .leastArea = 11520,
     .frame = frames::still,
     .eager = frames::blankSet},
    {.name = "monkey",
     .draw = drawMonkey,
     .fullArea = 19600,
     .frame = frames::monkey,
     .eager = frames::monkeySet},
    {.name = "planet",
     .draw = drawPlanet,
     .fullSide = 140,
     .frame = frames::planet,
     .eager = frames::planetSet},
    {.name = "segment", .draw = drawSegment, .frame = frames::segment, .eager = frames::segmentSet},
    {.name = "statusicon",
     .draw = drawStatusIcon,
     .square = true,
     .frame = frames::status,
     .eager = frames::statusSet},
    {.name = "statusword",
     .draw = drawStatusWord,
     .fullArea = 11520,
     .frame = frames::status,
     .eager = frames::statusSet},
    {.name = "title", .draw = still<drawTitle>},
    {.name = "weather",
     .draw = drawWeather,
     .square = true,
     .textless = true,
     .frame = frames::weather,
     .eager = frames::weatherSet},
};

// Kinds not in the table, the empty one included, show their value as a number.
void dispatch(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  // FindKind compares names exactly, so "SPARK" or any unknown name, the empty one included,
  // reaches drawNumber.
  if (const Kind* k = FindKind(s.Kind)) return k->draw(c, w, h, s, v);
  drawNumber(c, w, h, s, v);
}

}  // namespace

// A view over the static table, in the order the table lists the kinds.
std::span<const Kind> Kinds() { return kKinds; }

// A linear scan that returns the first exact match, or nullptr for names not in the table.
const Kind* FindKind(std::string_view name) {
  for (const Kind& k : kKinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool IsMeter(std::string_view name) {
  const Kind* k = FindKind(name);
  // An unknown kind is never a meter.
  return k != nullptr && k->meter;
}

Image Render(int w, int h, Spec spec, Value value) {
  // A multi-tile spark returns renderTile's result straight away, before Defaults, the side clamp,
  // the background or the card below run.
  if (spec.Kind == "spark" && spec.Tiles > 1) return renderTile(w, h, spec, value);
  // The spec arrives by value, so filling defaults here leaves the caller's copy untouched.
  spec.Defaults();
  w = clampSide(w);
  h = clampSide(h);
  // The background comes first; an unparsable Bg gives black.
  Canvas c = NewCanvas(w, h, Hex(spec.Bg, black));
  if (spec.Card) {
    // Only the dial gets a card tinted by its colour (cyan when that does not parse); every other
    // kind, the gauge included, gets the neutral card.
    if (spec.Kind == "dial") {
      drawDialCard(c, w, h, Hex(spec.Color, Hex("#22D3EE", black)));
    } else {
      drawCard(c, w, h);
    }
  }
  // The kind draws last, over the background and the card.
  dispatch(c, w, h, spec, value);
  return c.Image();
}

}  // namespace vantorel::gfx
