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
#include "display/engine/engine.h"
#include "display/images.h"
#include "display/picture_cache.h"
#include "display/scene_store.h"
#include "display/testing/engine_peer.h"
#include "display/testing/fake_device.h"
#include "testutil/temp_dir.h"

namespace {

using namespace vantorel;

// libcurl calls this for each chunk of a response body; returning s * n reports every byte as
// handled so the transfer goes on, and the body is dropped so only the round trip is timed.
size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

// Writes n keys in one batch under source "bench", custom.k0 to custom.k(n-1), with value 1.5 ×
// index; for n = 3 that gives custom.k0 = 0, custom.k1 = 1.5 and custom.k2 = 3.
void fill(data::Store& store, int n) {
  data::Batch b;
  for (int i = 0; i < n; ++i) b["custom.k" + std::to_string(i)] = 1.5 * i;
  store.SetMany("bench", b);
}

// Services a benchmark adds to the basic ones; what they need stays alive in the returned holder.
using addServices =
    std::function<std::shared_ptr<void>(api::Deps&, data::Store&, testutil::TempDir&)>;

// The basic services a server is built on: settings with the bench's token, a value store, a
// pad link that is not started and a picture cache, all in a temporary folder.
struct basics {
  // Declared first because members are built in declaration order: pictures below needs tmp
  // already built.
  testutil::TempDir tmp;
  std::unique_ptr<config::Store> cfg;
  data::Store values;
  std::unique_ptr<device::Manager> link;
  base::CancelSource root;
  display::PictureCache pictures{tmp.File("frames")};
  // Only points at the members above and owns none of them, so a basics must outlive any server
  // built from d.
  api::Deps d;

  explicit basics(int valueCount) {
    // Only the store part of what Open returns is kept.
    cfg = config::Open(tmp.File("data")).store;
    (void)cfg->Update([](config::Config& c) { c.token = "benchtoken"; });
    // These keys are what the scene and preview bodies below bind to as custom.kN.
    fill(values, valueCount);
    device::Options dopt;
    // A no-op logger keeps the link's messages out of the benchmark output.
    dopt.Logf = [](std::string_view) {};
    link = device::New(dopt);
    d.Version = "1.0.2";
    d.Config = cfg.get();
    d.Store = &values;
    d.Device = link.get();
    d.Pictures = &pictures;
  }
};

// One keep-alive connection asking the same route again and again.
void requestLatency(benchmark::State& state, const char* path, const std::string& body = "",
                    const addServices& add = {}) {
  // 2000 values, so /api/state and /api/values each carry that many keys.
  basics b(2000);
  api::Deps& d = b.d;
  base::CancelSource& root = b.root;
  // The hook may fill more fields of d; its holder must live until the server is shut down, and an
  // empty holder means the hook failed.
  std::shared_ptr<void> held = add ? add(d, b.values, b.tmp) : nullptr;
  if (add && !held) {
    state.SkipWithError("services could not be set up");
    return;
  }
  // Built only after the hook so the server sees the extra services in d.
  auto srv = api::New(d, root.Ctx());
  // Port 0 lets the system pick a free port; the real one is read back for the URL.
  int port = *srv->Listen(0);
  // Declared after srv, so it is destroyed first: the jthread joins Serve before srv goes away.
  std::jthread serve([&] { (void)srv->Serve(); });

  // One handle is reused for every iteration, so curl keeps the connection open and connect time
  // stays out of the figure.
  CURL* c = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  // Must match the token basics writes into the settings.
  curl_slist* h = curl_slist_append(nullptr, "X-Vantorel-Token: benchtoken");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  // With a body curl sends a POST; with none it sends a GET.
  if (!body.empty()) {
    // curl does not copy this data, so body must stay alive through the loop, which it does as the
    // caller's argument.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // An explicit size keeps curl from measuring the body as a C string.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  for (auto _ : state) {
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  // Cancel the root context, then Shutdown, so Serve returns and the jthread's join at scope end
  // can finish.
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
    // Each text shows custom.k0 to custom.k5 followed by " C"; the trailing comma is kept because
    // the graphics follow.
    w += R"({"type":"text","text":"{{custom.k)" + std::to_string(i) + R"(}} C","colour":"#fff"},)";
  }
  // Bound to custom.k1, which fill set to 1.5.
  w += R"({"type":"graphic","graphic":{"kind":"gauge","bind":"custom.k1","max":3000}},)";
  w += R"({"type":"graphic","graphic":{"kind":"spark","bind":"custom.k2"}})";
  requestLatency(state, "/api/preview", R"({"id":"t","layout":"grid","widgets":[)" + w + "]}");
}
BENCHMARK(BM_PreviewTypical)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The worst case the designer sends: twenty canvas widgets.
void BM_PreviewCanvas20(benchmark::State& state) {
  std::string w;
  for (int i = 0; i < 20; ++i) {
    // A comma goes before every widget except the first.
    if (i > 0) w += ",";
    // Places widgets in 5 columns and 4 rows: x = (i % 5) × 96, y = (i / 5) × 80, so i = 7 lands
    // at x = 192, y = 80.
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

// The pad's health with a scene shown (so its check runs against 2000 values) and the 50
// incidents the engine keeps.
void BM_PadHealth(benchmark::State& state) {
  // Returned as a shared_ptr<void> so requestLatency holds all of it; engine is declared last and
  // so destroyed first, before the pad, scenes and images it points at.
  struct services {
    display::testing::FakeDevice pad;
    std::unique_ptr<display::SceneStore> scenes;
    std::unique_ptr<display::ImageLib> images;
    std::unique_ptr<display::Engine> engine;
  };
  requestLatency(
      state, "/api/pad/health", "", [](api::Deps& d, data::Store& values, testutil::TempDir& tmp) {
        auto s = std::make_shared<services>();
        // The folders must exist before the scene store and image library are built on them.
        std::filesystem::create_directories(tmp.File("scenes"));
        std::filesystem::create_directories(tmp.File("images"));
        s->scenes = std::make_unique<display::SceneStore>(tmp.File("scenes"));
        s->images = std::make_unique<display::ImageLib>(tmp.File("images"));
        s->engine = display::NewEngine(&s->pad, &values, s->images.get(), nullptr, s->scenes.get(),
                                       nullptr, display::DefaultSettings());
        std::string w;
        for (int i = 0; i < 8; ++i) {
          if (i > 0) w += ",";
          w += R"({"type":"text","text":"{{custom.k)" + std::to_string(i) + R"(}} C"})";
        }
        auto scene = display::ParseScene(
            R"({"id":"desk","name":"Desk","layout":"grid","widgets":[)" + w + "]}");
        // An empty holder makes requestLatency skip the benchmark with an error.
        if (!scene || !s->scenes->Save(*scene)) return std::shared_ptr<void>();
        // The peer hooks drive the engine directly from this thread: it shows the saved scene and
        // gets its incidents with no engine loop running.
        display::EnginePeer::engineThreadHere(*s->engine);
        display::Mode shown;
        shown.Kind = "scene";
        shown.SceneID = "desk";
        display::EnginePeer::setMode(*s->engine, shown);
        // The same settings are passed as both arguments of each incident.
        const display::Settings set = s->engine->Settings();
        display::dropFacts facts;
        facts.name = "Desk";
        // Fifty incidents, one second apart, starting at 1,700,000,000 s.
        for (int i = 0; i < 50; ++i) {
          facts.at = base::WallTime(std::chrono::seconds(1'700'000'000 + i));
          display::EnginePeer::recordIncident(*s->engine, facts, set, set);
        }
        // Filled only after every step above succeeded, so a failed setup leaves d untouched.
        d.Engine = s->engine.get();
        d.Scenes = s->scenes.get();
        d.Images = s->images.get();
        return std::shared_ptr<void>(s);
      });
}
BENCHMARK(BM_PadHealth)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PublishFanOut(benchmark::State& state) {
  api::sseHub hub;
  std::vector<std::shared_ptr<api::clientQueue>> streams;
  // The queues stay held here so every stream remains registered for the whole run.
  for (int i = 0; i < state.range(0); ++i) streams.push_back(hub.add());
  auto payload = base::json::Record({{"at", 1700000000000}, {"dir", "tx"}, {"text", "ping"}});
  for (auto _ : state) {
    hub.publish("log", payload);
    // Each queue is drained every iteration, so no queue grows across iterations.
    for (auto& q : streams) benchmark::DoNotOptimize(q->take());
  }
}
BENCHMARK(BM_PublishFanOut)->Arg(1)->Arg(10)->Arg(50);

void BM_ValuesEvent(benchmark::State& state) {
  data::Store values;
  fill(values, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Builds the values text of the whole store, then wraps it as a "values" event, for 500, 2000
    // or 5000 keys.
    benchmark::DoNotOptimize(api::sseHub::frame("values", std::string_view(api::valuesText(values))));
  }
}
BENCHMARK(BM_ValuesEvent)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A request through the dispatcher alone, no socket: what the I/O thread spends in the handler.
void handlerCost(benchmark::State& state, const char* path, bool token) {
  // No Listen or Serve is called: Handle runs directly on the request.
  basics b(440);
  std::string ui10k(10240, 'x');
  // Only ui10k.js is served, from the 10 KiB string captured by reference, which lives through the
  // loop.
  b.d.Web = [&ui10k](std::string_view name) -> std::optional<std::string_view> {
    if (name == "ui10k.js") return std::string_view(ui10k);
    return std::nullopt;
  };
  auto srv = api::New(b.d, b.root.Ctx());
  for (auto _ : state) {
    // A fresh request each iteration, so headers never pile up.
    api::Request req;
    req.method = "GET";
    req.path = path;
    req.headers = {{"Host", "127.0.0.1"}};
    // The static file is fetched without a token and must still answer 200.
    if (token) req.headers.emplace_back("X-Vantorel-Token", "benchtoken");
    api::Response res;
    srv->Handle(req, res);
    benchmark::DoNotOptimize(res);
    // Any status other than 200 skips the benchmark.
    if (res.status != 200) state.SkipWithError("not 200");
  }
}
void BM_HandleState(benchmark::State& state) { handlerCost(state, "/api/state", true); }
BENCHMARK(BM_HandleState);
void BM_HandleStatic10k(benchmark::State& state) { handlerCost(state, "/ui10k.js", false); }
BENCHMARK(BM_HandleStatic10k);
void BM_HandleValues(benchmark::State& state) { handlerCost(state, "/api/values", true); }
BENCHMARK(BM_HandleValues);

}  // namespace
