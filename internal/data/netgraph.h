// The download graph of the network screen and its average and peak figures, computed from the
// one-second history of net.down and net.up.
#pragma once

#include <utility>
#include <vector>

#include "base/clock.h"
#include "data/value.h"

namespace vantorel::data {

// Average and peak of the last 120 values; both 0 for none, the peak at least 0.
std::pair<double, double> stats(const std::vector<double>& values);

// net.avg_down, net.peak_down, net.avg_up, net.peak_up.
Batch netStats(const std::vector<double>& down, const std::vector<double>& up);

// n bucket means of step seconds each, aligned to the wall clock, oldest first; the newest
// follows the mean of the last 4 samples.
std::vector<double> netSeries(const std::vector<double>& history, base::WallTime now, int n,
                              int step);

// The first "nice" rate (1, 2, 5 steps of KiB, MiB, GiB) at least need; need itself beyond.
double niceRate(double need);

struct NetSegments {
  Batch values;  // net.seg.top and net.seg.0 … net.seg.7
  double top = 0;
};

// Nine 15-second buckets drawn as eight segments of levels 0 … levels-1; the top rises at once
// and falls only when the peak has dropped well below it.
NetSegments NetSegmentsAt(const std::vector<double>& history, base::WallTime now, int levels,
                          double previous_top);

}  // namespace vantorel::data
