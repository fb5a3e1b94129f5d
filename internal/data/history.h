// The sampling task behind the value history and the network graph values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "data/store.h"

namespace vantorel::data {

// The keys whose history graphs can show, in sampling order.
const std::vector<std::string>& HistoryKeys();

// The history's one-second work, called by a Tickers task.
class HistorySampler {
 public:
  // Tracks HistoryKeys in the store.
  explicit HistorySampler(Store& store);
  // Samples every tracked key that has a number, then publishes the network statistics on every
  // second call and the graph segments on every call.
  void tick(base::WallTime now);

 private:
  Store& store_;
  uint64_t ticks_ = 0;
  double top_ = 0;  // the graph's previous top
};

}  // namespace vantorel::data
