// The pulse kind's animation frames. The display engine draws PulseFrames pictures per pulse
// graphic and steps through them; the kinds are drawDial and drawPulse (kinds.h).
#pragma once

#include <cstdint>

#include "gfx/spec.h"

namespace vantorel::gfx {

// Frames per level: Steps within 1..24, 12 below 1, 24 above.
int64_t pulseSteps(const Spec& s);
// 3 × pulseSteps: one run of phases for each of the three levels.
int64_t PulseFrames(const Spec& s);

}  // namespace vantorel::gfx
