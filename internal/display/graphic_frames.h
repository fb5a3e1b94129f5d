// Which picture a graphic's value maps to, and which pictures are drawn ahead of time: the
// kinds' own rules live with the kind table (gfx/frames.h); these are the names the display
// uses. Values that map to the same frame key share one picture on the pad's drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/frames.h"
#include "gfx/spec.h"

namespace vantorel::display {

using PictureFrame = gfx::Frame;
using gfx::quantSteps;

// The frame of a value. The spec's defaults are applied to a copy first.
inline PictureFrame frameFor(gfx::Spec spec, const gfx::Value& value) {
  return gfx::FrameOf(std::move(spec), value);
}

// The values whose pictures are drawn before the screen first shows, one picture each; empty
// for graphics drawn from the live value each time.
inline std::vector<gfx::Value> eagerValues(gfx::Spec spec) {
  return gfx::EagerValues(std::move(spec));
}

}  // namespace vantorel::display
