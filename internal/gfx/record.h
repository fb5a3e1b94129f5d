// Now Playing squares: the album cover put on its widget's background with rounded corners.
// The vinyl record shown while there is no cover is drawRecord (kinds.h).
#pragma once

#include <string_view>

#include "gfx/image.h"

namespace vantorel::gfx {

// A size × size opaque picture: bg (black when it does not parse), the picture drawn unscaled
// from the top-left corner, corners rounded into bg. The caller fits the picture beforehand.
// A size below 1 gives an empty picture.
Image Cover(const Image& picture, int size, std::string_view bg);

}  // namespace vantorel::gfx
