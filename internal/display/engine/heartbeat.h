// The PC status record the heartbeat builds from the live value store when no hardware
// plug-in delivers one.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "proto/pc_status.h"

namespace vantorel::data {
class Store;
}

namespace vantorel::display {

// Only time and cmd when full is false, the store is null, or neither cpu.load nor
// mem.percent is there yet; else every part, missing values counting 0.
proto::PcStatus BuildPcStatus(const data::Store* store, bool full, int64_t tick,
                              base::Clock& clock = base::SystemClock());

}  // namespace vantorel::display
