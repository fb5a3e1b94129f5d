// The starter set's own first-run designs, one at a time and not yet normalised: TemplatesV2
// normalises them in list order, the catalogue one by one.
#pragma once

#include "display/scene.h"

namespace vantorel::display {

Scene starterPulse();
Scene starterAIDesk();
Scene starterInbox();
Scene starterDeepSystem();

}  // namespace vantorel::display
