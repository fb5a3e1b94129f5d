// The planet illustration: a banded planet with a tilted ring and a small moon whose place
// follows the value. The kind itself is drawPlanet (kinds.h).
#pragma once

namespace vantorel::gfx {

// The moon's place for a value: its integer part's remainder after division by 8, negative for
// negative values (−5 sits where 3 does). NaN and infinities count as 0.
int PlanetPhase(double num);

}  // namespace vantorel::gfx
