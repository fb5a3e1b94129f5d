// Which picture a graphic's value maps to, and which pictures are drawn ahead of time. Values
// that map to the same frame key share one picture on the pad's drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/spec.h"

namespace vantorel::display {

struct PictureFrame {
  std::string Key;    // names the picture within the graphic's frame set
  bool Live = false;  // no finite set holds this value: draw it as it is
  gfx::Value Value;   // what the picture is drawn from
};

// How many steps a gauge-like graphic's range is cut into (defaults already applied).
int64_t quantSteps(const gfx::Spec& s);

// The frame of a value. The spec's defaults are applied to a copy first.
PictureFrame frameFor(gfx::Spec spec, const gfx::Value& value);

// The values whose pictures are drawn before the screen first shows, one picture each; empty
// for graphics drawn from the live value each time.
std::vector<gfx::Value> eagerValues(gfx::Spec spec);

}  // namespace vantorel::display
