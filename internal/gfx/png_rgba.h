// The lossless full-colour PNG: straight 8-bit RGBA, no palette.
#pragma once

#include <string>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx {

base::Result<std::string> EncodePNGRGBA(const Image& img);

}  // namespace vantorel::gfx
