// The live value store is written by every source and read by every screen update; Render runs
// for every widget text whenever a bound value changes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/store.h"
#include "data/template.h"

namespace {
using namespace vantorel;

constexpr int kKeys = 2000;

std::string key(int i) { return "fam" + std::to_string(i % 20) + ".key" + std::to_string(i); }

// A 2,000-key store with two subscribers that take a snapshot on every wake-up, like the display
// engine and the API's value pump.
struct Fixture {
  data::Store store;
  base::CancelSource cancel;
  std::vector<std::thread> subscribers;
  std::vector<data::Subscription> subs;

  Fixture() {
    data::Batch all;
    for (int i = 0; i < kKeys; ++i) all.emplace(key(i), double(i));
    store.SetMany("seed", all);
    for (int s = 0; s < 2; ++s) {
      subs.push_back(store.Subscribe());
      subscribers.emplace_back([this, wake = subs.back().wake] {
        while (wake->Wait(cancel.Ctx())) benchmark::DoNotOptimize(store.Snapshot());
      });
    }
  }
  ~Fixture() {
    cancel.Cancel();
    for (auto& t : subscribers) t.join();
  }
};

Fixture* fixture = nullptr;

// Each writer republishes 50 keys of its own under its own source name; with changed=1 every
// batch changes its values, with changed=0 the same values come back (the common idle case).
void BM_StoreSetMany(benchmark::State& state) {
  if (state.thread_index() == 0) fixture = new Fixture();
  const bool changed = state.range(0) != 0;
  const int w = state.thread_index();
  const std::string source = "writer" + std::to_string(w);
  std::vector<data::Batch> batches(2);
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < 50; ++i) {
      batches[b].emplace(key(w * 50 + i), changed ? double(b * 1000 + i) : double(i));
    }
  }
  size_t n = 0;
  for (auto _ : state) fixture->store.SetMany(source, batches[n++ & 1]);
  state.SetItemsProcessed(state.iterations() * 50);
  if (state.thread_index() == 0) {
    delete fixture;
    fixture = nullptr;
  }
}
BENCHMARK(BM_StoreSetMany)->Arg(1)->Arg(0)->ThreadRange(1, 4)->UseRealTime();

// A full snapshot while other threads write (thread 0 reads, the rest write).
void BM_StoreSnapshot(benchmark::State& state) {
  if (state.thread_index() == 0) fixture = new Fixture();
  const int w = state.thread_index();
  data::Batch batch;
  for (int i = 0; i < 50; ++i) batch.emplace(key(w * 50 + i), 0.0);
  double v = 0;
  for (auto _ : state) {
    if (w == 0) {
      benchmark::DoNotOptimize(fixture->store.Snapshot());
    } else {
      for (auto& [k, val] : batch) val = v;
      v += 1;
      fixture->store.SetMany("writer", batch);
    }
  }
  if (state.thread_index() == 0) {
    delete fixture;
    fixture = nullptr;
  }
}
BENCHMARK(BM_StoreSnapshot)->Threads(1)->Threads(3)->UseRealTime();

// 200 widget texts with 5 placeholders each, resolved against the store.
void BM_Render200Widgets(benchmark::State& state) {
  data::Store store;
  store.SetMany("system", {{"cpu.load", 42.6},
                           {"mem.used", 8.5e9},
                           {"net.down", 1234567.0},
                           {"time.hhmm", "21:07"},
                           {"media.title", "A rather long song title that needs cutting"}});
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    texts.push_back("CPU {{cpu.load|round}}% · {{mem.used|bytes}} · {{net.down|rate}} · " +
                    std::to_string(i) +
                    " {{time.hhmm}} {{media.title|trunc:24|default:Nothing playing}}");
  }
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(data::Render(t, store));
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Render200Widgets);

// Hostile scene texts of about 4 KB: each renders with bounded work however its filters are
// chosen. The value "big" is a 1 MB text, as a web source could deliver.
class HostileResolver : public data::Resolver {
 public:
  HostileResolver() : big_(std::string(1 << 20, 'w')) {}
  std::optional<data::Value> Lookup(std::string_view key) const override {
    if (key == "big") return big_;
    if (key == "u") return data::Value("grüße ñ ß");
    return data::Value(42.0);
  }

 private:
  data::Value big_;
};

std::string fillTo(const std::string& piece, size_t size = 4096) {
  std::string out;
  while (out.size() + piece.size() <= size) out += piece;
  return out;
}

std::string chain(const std::string& head, const std::string& filter, size_t n) {
  std::string out = "{{" + head;
  for (size_t i = 0; i < n; ++i) out += filter;
  return out + "}}";
}

const std::vector<std::pair<const char*, std::string>>& hostileTexts() {
  static const auto* texts = new std::vector<std::pair<const char*, std::string>>{
      // One huge bar; then the text goes on.
      {"bar_fill", "{{x|bar:4096:" + std::string(3900, 'f') + "}} tail"},
      // Many bars, each cut short again.
      {"bars_trunc", fillTo("{{x|bar:4096:abcdefgh|trunc:2}}")},
      // Long chains of case changes over a padded text.
      {"pad_upper", fillTo(chain("u|pad:4096", "|upper", 40))},
      // Thousands of pads over a 1 MB value.
      {"big_pads", chain("big", "|pad:4096", 680)},
      {"big_pads_many", fillTo(chain("big", "|pad:4096", 31))},
      {"map_long", fillTo("{{u|map:" + std::string(1000, 'k') + "=" + std::string(1000, 'v') +
                          ",grüße ñ ß=" + std::string(1000, 'm') + "|upper|lower}}")},
  };
  return *texts;
}

void BM_RenderHostile(benchmark::State& state) {
  HostileResolver r;
  const auto& [name, text] = hostileTexts()[size_t(state.range(0))];
  state.SetLabel(name);
  size_t out = 0;
  for (auto _ : state) {
    std::string s = data::Render(text, r);
    out = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["text_bytes"] = double(text.size());
  state.counters["out_bytes"] = double(out);
}
BENCHMARK(BM_RenderHostile)->DenseRange(0, 5);

}  // namespace
