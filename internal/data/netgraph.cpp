/*
 * Turns one-second rate histories into the network screen's average and peak figures and the
 * segmented download graph. stats covers the last 120 samples; netSeries sums the newest samples
 * into wall-clock-aligned buckets; NetSegmentsAt draws nine 15-second buckets with a scale from
 * niceRate. previous_top carries an earlier scale, so the graph does not shrink at every small
 * dip.
 */
#include "data/netgraph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "base/text.h"

namespace vantorel::data {

std::pair<double, double> stats(const std::vector<double>& values) {
  // Only the last 120 samples count; the peak starts at 0, so all-negative input reports 0.
  const size_t n = std::min<size_t>(values.size(), 120);
  if (n == 0) return {0, 0};
  double sum = 0;
  double peak = 0;
  for (size_t i = values.size() - n; i < values.size(); ++i) {
    sum += values[i];
    if (values[i] > peak) peak = values[i];
  }
  return {sum / static_cast<double>(n), peak};
}

Batch netStats(const std::vector<double>& down, const std::vector<double>& up) {
  auto [avg_down, peak_down] = stats(down);
  auto [avg_up, peak_up] = stats(up);
  return Batch{{"net.avg_down", avg_down},
               {"net.peak_down", peak_down},
               {"net.avg_up", avg_up},
               {"net.peak_up", peak_up}};
}

std::vector<double> netSeries(const std::vector<double>& history, base::WallTime now, int n,
                              int step) {
  if (n <= 0) return {};
  if (step <= 0) step = 1;
  std::vector<double> sum(static_cast<size_t>(n), 0.0);
  std::vector<int> count(static_cast<size_t>(n), 0);
  const int64_t s = base::UnixSeconds(now);
  // Floor division keeps buckets aligned for times before 1970 too.
  auto bucket = [step](int64_t t) {
    int64_t q = t / step;
    // Floor rather than truncation: with step 15, t -1 falls in bucket -1, not 0.
    return (t % step != 0 && t < 0) ? q - 1 : q;
  };
  const int64_t current = bucket(s);
  const int64_t limit = static_cast<int64_t>(n) * step;
  for (int64_t i = 0; i < static_cast<int64_t>(history.size()) && i < limit; ++i) {
    const double v = history[history.size() - 1 - static_cast<size_t>(i)];
    // Sample i is taken as i seconds old: with step 15 and s 100 (bucket 6), i 0 to 10 land in k 0
    // and i 11 (time 89, bucket 5) in k 1.
    const int64_t k = current - bucket(s - i);
    if (k >= n) break;
    sum[static_cast<size_t>(n - 1 - k)] += v;
    count[static_cast<size_t>(n - 1 - k)]++;
  }
  std::vector<double> means(static_cast<size_t>(n), 0.0);
  for (size_t j = 0; j < means.size(); ++j) {
    // Buckets that received no sample stay 0.
    if (count[j] > 0) means[j] = sum[j] / count[j];
  }
  if (!history.empty()) {
    const size_t m = std::min<size_t>(history.size(), 4);
    double recent = 0;
    for (size_t i = history.size() - m; i < history.size(); ++i) recent += history[i];
    // The newest bucket is replaced by the mean of up to 4 latest samples.
    means.back() = recent / static_cast<double>(m);
  }
  return means;
}

double niceRate(double need) {
  static const double steps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500};
  for (double unit : {1024.0, 1048576.0, 1073741824.0}) {
    for (double s : steps) {
      // need 300000 returns 500 KiB (512000); beyond 500 GiB need itself is returned.
      if (s * unit >= need) return s * unit;
    }
  }
  return need;
}

NetSegments NetSegmentsAt(const std::vector<double>& history, base::WallTime now, int levels,
                          double previous_top) {
  const std::vector<double> series = netSeries(history, now, 9, 15);
  double peak = 0;
  for (double m : series) peak = std::max(peak, m);
  // The floor of 100 KiB makes an idle graph scale to 102400.
  const double need = std::max(peak * 1.1, 102400.0);
  double top = niceRate(need);
  // Previous top 1 MiB with peak 400000: new top 512000, yet 0.4 MiB (419430) is below 440000, so
  // 1 MiB stays; with peak 200000 it drops to 512000.
  if (previous_top != 0 && previous_top >= top && 0.4 * previous_top < peak * 1.1) {
    top = previous_top;
  }
  std::vector<int64_t> level(series.size());
  for (size_t j = 0; j < series.size(); ++j) {
    const double ratio = std::min(1.0, series[j] / top);
    // The square root lifts low rates: levels 9 at ratio 0.25 gives 8 × 0.5 = 4.
    level[j] = base::SafeRound((levels - 1) * std::sqrt(ratio));
  }
  NetSegments out;
  out.top = top;
  out.values.emplace("net.seg.top", top);
  // Nine buckets make eight segments, each "start,end" from neighbouring bucket levels.
  for (size_t j = 0; j + 1 < level.size(); ++j) {
    out.values.emplace("net.seg." + std::to_string(j),
                       std::to_string(level[j]) + "," + std::to_string(level[j + 1]));
  }
  return out;
}

}  // namespace vantorel::data
