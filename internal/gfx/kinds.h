// The drawing routines of the graphic kinds and the pieces they share. Render dispatches on
// Spec::Kind to one of these; each paints onto the canvas in place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/frames.h"
#include "gfx/image.h"
#include "gfx/spec.h"

namespace vantorel::gfx {

// The one entry point: an opaque picture of max(w, 8) × max(h, 8) pixels (sides capped).
Image Render(int w, int h, Spec spec, Value value);

// One graphic kind: the one table every user of kinds reads (rendering, the checker, picture
// sizes, frames and animation, the API's catalogue; the web UI's picker is checked against it).
struct Kind {
  std::string_view name;
  void (*draw)(Canvas& c, double w, double h, const Spec& s, const Value& v);
  bool meter = false;     // a fill or needle over min..max: frames per value, animated between them
  bool square = false;    // drawn in a square box
  bool pickable = false;  // offered by Studio's graphic picker (the table keeps its order)
  bool cover = false;     // an album cover: the cover side, outside the screen's picture budget
  bool textless = false;  // no text form: without Alt text it is gone when pictures are off
  // Picture sizes of its own: with full-size pictures at most fullArea pixels, or a square of
  // at most fullSide; never below leastArea whatever the budget (sized by design, so a cell
  // larger than it is no fault).
  int64_t fullArea = 0;
  int64_t fullSide = 0;
  int64_t leastArea = 0;
  // Which picture a value maps to, and the pictures drawn ahead (gfx/frames.h); a kind without
  // its own frame rule has the plain one, a kind without a set draws every picture as it comes.
  Frame (*frame)(const Spec& s, const Value& v) = nullptr;
  std::vector<Value> (*eager)(const Spec& s) = nullptr;
};
// Every kind; names are unique.
std::span<const Kind> Kinds();
// The kind of that name, or null: unknown kinds show their value as a number.
const Kind* FindKind(std::string_view name);
// Whether the kind is a meter (see Kind::meter).
bool IsMeter(std::string_view name);

// Shared by the kinds.
double pad(double w, double h);
void valueGroup(Canvas& c, std::string_view text, std::string_view unit, double cx, double baseline,
                double size, RGB text_color, RGB unit_color);
void drawCard(Canvas& c, double w, double h);
void drawDialCard(Canvas& c, double w, double h, RGB color);

// Kinds with a live value.
void drawGauge(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawRing(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawBar(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawNumber(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawSpark(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawSegment(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawStatusIcon(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawStatusWord(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawState(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawBadge(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawDial(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawPulse(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawAIState(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawWeather(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawMonkey(Canvas& c, double w, double h, const Spec& s, const Value& v);
void drawPlanet(Canvas& c, double w, double h, const Spec& s, const Value& v);

// Kinds without a live value.
void drawLabel(Canvas& c, double w, double h, const Spec& s);
void drawIconTile(Canvas& c, double w, double h, const Spec& s);
void drawTitle(Canvas& c, double w, double h, const Spec& s);
void drawRecord(Canvas& c, double w, double h, const Spec& s);
void drawJungle(Canvas& c, double w, double h, const Spec& s);

// The tiled sparkline: one key-sized tile of a graph spanning Spec::Tiles keys. Tiles are
// capped at the pad's twelve keys and the strip's width at kMaxCanvasSide.
inline constexpr int64_t kMaxSparkTiles = 12;
Image renderTile(int w, int h, Spec spec, Value value);

}  // namespace vantorel::gfx
