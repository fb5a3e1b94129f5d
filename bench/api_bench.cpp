// The local API's costs: a request through the whole server on 127.0.0.1, an event fanned out
// to many streams, and the "values" event of a large store.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <thread>

#include "api/api.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/picture_cache.h"
#include "testutil/temp_dir.h"

namespace {

using namespace vantorel;

size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

void fill(data::Store& store, int n) {
  data::Batch b;
  for (int i = 0; i < n; ++i) b["custom.k" + std::to_string(i)] = 1.5 * i;
  store.SetMany("bench", b);
}

// One keep-alive connection asking the same route again and again.
void requestLatency(benchmark::State& state, const char* path, const std::string& body = "") {
  testutil::TempDir tmp;
  auto cfg = config::Open(tmp.File("data")).store;
  (void)cfg->Update([](config::Config& c) { c.token = "benchtoken"; });
  data::Store values;
  fill(values, 2000);
  device::Options dopt;
  dopt.Logf = [](std::string_view) {};
  auto link = device::New(dopt);
  base::CancelSource root;
  api::Deps d;
  d.Version = "1.0.2";
  d.Config = cfg.get();
  d.Store = &values;
  d.Device = link.get();
  display::PictureCache pictures(tmp.File("frames"));
  d.Pictures = &pictures;
  auto srv = api::New(d, root.Ctx());
  int port = *srv->Listen(0);
  std::jthread serve([&] { (void)srv->Serve(); });

  CURL* c = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_slist* h = curl_slist_append(nullptr, "X-Vantorel-Token: benchtoken");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  if (!body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  for (auto _ : state) {
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  root.Cancel();
  srv->Shutdown();
}

void BM_GetState2000Values(benchmark::State& state) { requestLatency(state, "/api/state"); }
BENCHMARK(BM_GetState2000Values)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetValues2000(benchmark::State& state) { requestLatency(state, "/api/values"); }
BENCHMARK(BM_GetValues2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The designer's preview of a typical scene: six texts and two graphics on a grid.
void BM_PreviewTypical(benchmark::State& state) {
  std::string w;
  for (int i = 0; i < 6; ++i) {
    w += R"({"type":"text","text":"{{custom.k)" + std::to_string(i) + R"(}} C","colour":"#fff"},)";
  }
  w += R"({"type":"graphic","graphic":{"kind":"gauge","bind":"custom.k1","max":3000}},)";
  w += R"({"type":"graphic","graphic":{"kind":"spark","bind":"custom.k2"}})";
  requestLatency(state, "/api/preview", R"({"id":"t","layout":"grid","widgets":[)" + w + "]}");
}
BENCHMARK(BM_PreviewTypical)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The worst case the designer sends: twenty canvas widgets.
void BM_PreviewCanvas20(benchmark::State& state) {
  std::string w;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) w += ",";
    w += R"({"type":"text","text":"value {{custom.k)" + std::to_string(i) + R"(}}","x":)" +
         std::to_string((i % 5) * 96) + R"(,"y":)" + std::to_string((i / 5) * 80) +
         R"(,"w":90,"h":70,"bg":"#123456"})";
  }
  requestLatency(state, "/api/preview", R"({"id":"c","layout":"canvas","widgets":[)" + w + "]}");
}
BENCHMARK(BM_PreviewCanvas20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GraphicPreview480x320(benchmark::State& state) {
  requestLatency(state, "/api/graphic/preview",
                 R"({"spec":{"kind":"gauge","max":100},"w":480,"h":320,"value":64})");
}
BENCHMARK(BM_GraphicPreview480x320)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PublishFanOut(benchmark::State& state) {
  api::sseHub hub;
  std::vector<std::shared_ptr<api::clientQueue>> streams;
  for (int i = 0; i < state.range(0); ++i) streams.push_back(hub.add());
  auto payload = base::json::Record({{"at", 1700000000000}, {"dir", "tx"}, {"text", "ping"}});
  for (auto _ : state) {
    hub.publish("log", payload);
    for (auto& q : streams) benchmark::DoNotOptimize(q->take());
  }
}
BENCHMARK(BM_PublishFanOut)->Arg(1)->Arg(10)->Arg(50);

void BM_ValuesEvent(benchmark::State& state) {
  data::Store values;
  fill(values, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(api::sseHub::frame("values", api::valuesJSON(values)));
  }
}
BENCHMARK(BM_ValuesEvent)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
