// A demo player: three built-in songs in turn, for trying Now Playing without music.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "media/hub.h"

namespace vantorel::media {

// Accepts every command and changes nothing.
class demoCtl : public Controller {
 public:
  base::Status Command(const std::string&) override { return base::Ok(); }
};

void RunDemo(const base::Context& ctx, Hub& hub, base::Clock& clock = base::SystemClock());

// The generated 300 × 300 PNG cover of song number n.
std::string demoCover(int64_t n);

}  // namespace vantorel::media
