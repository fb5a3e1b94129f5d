// The text-only form of a scene, shown when the pad must not show pictures: bars and line
// pieces left out, pictures turned into text cards that show their alt text or live value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "display/scene.h"
#include "gfx/spec.h"

namespace vantorel::display {

// The positions of the widgets the text-only form keeps, before its cut to 12 cards: bars and
// line pieces go, then decorative pictures while the screen is still crowded.
std::vector<size_t> textOnlyKept(const Scene& scene);
// A new scene; everything but the widget list is carried over unchanged.
Scene TextOnly(const Scene& scene);
// The default card text of a graphic: its label and a template of its live value.
std::string altText(const gfx::Spec& g);
// a·(1 − t) + b·t per channel; a text that is not a colour counts as black.
std::string mixHex(std::string_view a, std::string_view b, double t);

}  // namespace vantorel::display
