// Clock and calendar texts published at every whole second of the PC's clock.
#pragma once

#include <functional>

#include "base/clock.h"
#include "data/store.h"

namespace vantorel::data {

// The eighteen time. and date. keys for one reading of the local time.
Batch clockBatch(base::WallTime now);

// Describes the keys and publishes under "clock" now; answers the publishing as a tick for
// Tickers::AddOnWholeSeconds.
std::function<void()> ClockTicks(Store& store, base::Clock& clock = base::SystemClock());

}  // namespace vantorel::data
