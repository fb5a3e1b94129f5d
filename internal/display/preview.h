// The scene designer's preview: the frames the pad would receive for a scene and every widget's
// value after live data, computed on any task without the engine or the pad. The frames are the
// engine's own whole send of the scene in the form it is drawn in now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "display/picture_cache.h"
#include "display/picture_size.h"
#include "display/resolve.h"
#include "display/scene.h"

namespace vantorel::data {
class Resolver;
}

namespace vantorel::display {

class ImageLib;

struct PreviewResult {
  std::vector<std::string> frames;
  std::vector<Resolved> resolved;
  base::Status err = base::Ok();
};

// How the engine draws scenes now.
struct DrawState {
  Settings settings;          // the engine's display settings
  bool driveMissing = false;  // the pad's drive was not found: pictures show as text
};

// pics and lib may be null; a budget of 0 or less means 76,800 pixels.
PreviewResult Preview(const data::Resolver& values, PictureCache* pics, ImageLib* lib,
                      const HistoryFunc& history, int64_t budget, const Scene& scene,
                      const DrawState& draw);

}  // namespace vantorel::display
