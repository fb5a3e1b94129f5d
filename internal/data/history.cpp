/*
 * Keeps a ring of recent numeric readings for each tracked store key and derives the network graph
 * values from them. TrackHistory creates the rings. HistorySampler::tick reads each tracked key's
 * current number, appends those readings with recordSamples, then publishes statistics and graph
 * segments computed from the net.down and net.up rings. History returns the newest n readings,
 * oldest first.
 */
#include "data/history.h"

#include <algorithm>
#include <chrono>

#include "data/netgraph.h"
#include "base/ticker.h"

namespace vantorel::data {

void Store::TrackHistory(const std::vector<std::string>& keys) {
  std::lock_guard lk(history_.mu);
  for (const auto& k : keys) {
    // try_emplace leaves an existing ring alone, so tracking a key twice keeps its samples.
    if (!k.empty()) history_.rings.try_emplace(k);
  }
}

std::vector<double> Store::History(std::string_view key, int64_t n) const {
  std::vector<double> out;
  if (n <= 0) return out;
  std::lock_guard lk(history_.mu);
  auto it = history_.rings.find(key);
  if (it == history_.rings.end()) return out;
  const Ring& r = it->second;
  // Until the ring wraps, next is the number of samples written.
  const size_t count = r.full ? kHistoryLen : r.next;
  const size_t m = std::min<size_t>(count, static_cast<size_t>(n));
  out.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    // Starts m slots behind next. With 600 slots, next 1 and m 600, the indices run 1, 2, … 599,
    // 0, which is oldest to newest.
    out.push_back(r.buf[(r.next + kHistoryLen - m + i) % kHistoryLen]);
  }
  return out;
}

std::vector<std::string> Store::trackedKeys() const {
  std::vector<std::string> keys;
  std::lock_guard lk(history_.mu);
  keys.reserve(history_.rings.size());
  for (const auto& kv : history_.rings) keys.push_back(kv.first);
  return keys;
}

void Store::recordSamples(const std::vector<std::pair<std::string, double>>& samples) {
  std::lock_guard lk(history_.mu);
  for (const auto& [key, v] : samples) {
    auto it = history_.rings.find(key);
    if (it == history_.rings.end()) continue;
    Ring& r = it->second;
    // The buffer is allocated on the first sample, so a tracked key with no readings holds no
    // buffer.
    if (r.buf.empty()) r.buf.assign(kHistoryLen, 0.0);
    r.buf[r.next] = v;
    r.next = (r.next + 1) % kHistoryLen;
    if (r.next == 0) r.full = true;
  }
}

const std::vector<std::string>& HistoryKeys() {
  static const std::vector<std::string> keys = {
      "cpu.load",  "gpu.load",   "mem.percent", "net.down", "net.up",
      "disk.read", "disk.write", "cpu.temp",    "gpu.temp", "net.ping"};
  return keys;
}

HistorySampler::HistorySampler(Store& store) : store_(store) { store_.TrackHistory(HistoryKeys()); }

void HistorySampler::tick(base::WallTime now) {
  // The store's lock and the ring mutex are never held together.
  std::vector<std::pair<std::string, double>> samples;
  // A key with no number (absent or text) gets no sample: neither a zero nor a gap.
  for (auto& key : store_.trackedKeys()) {
    if (auto v = store_.Number(key)) samples.emplace_back(std::move(key), *v);
  }
  store_.recordSamples(samples);

  ++ticks_;
  if (ticks_ % 2 == 0) {
    store_.SetMany("netstats", netStats(store_.History("net.down", 120),
                                        store_.History("net.up", 120)));
  }
  // The previous top goes in and the returned one is kept for the next tick.
  NetSegments seg = NetSegmentsAt(store_.History("net.down", 135), now, 10, top_);
  store_.SetMany("netseg", seg.values);
  top_ = seg.top;
}

}  // namespace vantorel::data
