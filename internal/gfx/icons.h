// The named monochrome vector icons, drawn on a 24 × 24 unit grid from signed-distance pieces
// so that one icon reads the same at every size. Drawing goes through Canvas::Icon.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gfx/shape.h"

namespace vantorel::gfx {

// The icon's shape with its grid centre at (cx, cy), the grid spanning size pixels. Names match
// exactly; any other name gives the dot. Built anew on every call.
Shape iconSDF(std::string_view name, double cx, double cy, double size);

// The names offered to scene authors, in menu order (the office-status icons are left out).
const std::vector<std::string>& IconNames();

}  // namespace vantorel::gfx
