// The rendering entry: defaults, background, card and the dispatch to the kinds.
#include <algorithm>

#include "gfx/digit.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace {

int clampSide(int v) { return std::clamp(v, 8, kMaxCanvasSide); }

// Kinds not in the table, the empty one included, show their value as a number.
void dispatch(Canvas& c, double w, double h, const Spec& s, const Value& v) {
  const std::string& k = s.Kind;
  if (k == "art") return drawRecord(c, w, h, s);
  if (k == "bar") return drawBar(c, w, h, s, v);
  if (k == "dial") return drawDial(c, w, h, s, v);
  if (k == "icon") return drawIconTile(c, w, h, s);
  if (k == "ring") return drawRing(c, w, h, s, v);
  if (k == "pulse") return drawPulse(c, w, h, s, v);
  if (k == "state") return drawState(c, w, h, s, v);
  if (k == "spark") return drawSpark(c, w, h, s, v);
  if (k == "title") return drawTitle(c, w, h, s);
  if (k == "gauge") return drawGauge(c, w, h, s, v);
  if (k == "label") return drawLabel(c, w, h, s);
  if (k == "badge") return drawBadge(c, w, h, s, v);
  if (k == "digit") return drawDigit(c, w, h, s, v);
  if (k == "jungle") return drawJungle(c, w, h, s);
  if (k == "monkey") return drawMonkey(c, w, h, s, v);
  if (k == "planet") return drawPlanet(c, w, h, s, v);
  if (k == "aistate") return drawAIState(c, w, h, s, v);
  if (k == "segment") return drawSegment(c, w, h, s, v);
  if (k == "statusicon") return drawStatusIcon(c, w, h, s, v);
  if (k == "weather") return drawWeather(c, w, h, s, v);
  if (k == "statusword") return drawStatusWord(c, w, h, s, v);
  drawNumber(c, w, h, s, v);
}

}  // namespace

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
