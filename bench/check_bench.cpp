// The API checks a scene on every save and check request, against a snapshot of every live
// value: 50 bindings, several of them misspelt, against 5,000 current keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "display/check/check.h"
#include "display/check/fields.h"
#include "display/scene.h"

namespace {
using namespace vantorel;

std::vector<std::string> storeKeys() {
  std::vector<std::string> keys;
  const char* families[] = {"cpu", "gpu", "mem", "net", "disk", "proc", "weather", "media"};
  for (int i = 0; i < 5000; ++i) {
    keys.push_back(std::string(families[i % 8]) + ".sensor_" + std::to_string(i));
  }
  return keys;
}

display::Scene benchScene() {
  display::Scene s;
  s.Grid.Rows = {"40", "*", "*", "*"};
  s.Grid.Cols = {"*", "*", "*"};
  for (int i = 0; i < 10; ++i) {
    display::Widget w;
    w.Type = "text";
    w.Row = i / 3;
    w.Col = i % 3;
    for (int j = 0; j < 5; ++j) {
      const int k = i * 5 + j;
      // Every fifth key is misspelt, so the suggestions run too.
      const std::string key =
          k % 5 == 0 ? "cpu.sensr_" + std::to_string(k * 8) : "cpu.sensor_" + std::to_string(k * 8);
      w.Text += "{{" + key + "|round:1}} \xC2\xB0" + (j < 4 ? "\n" : "");
    }
    s.Widgets.push_back(w);
  }
  return s;
}

void BM_Check50Bindings5000Keys(benchmark::State& state) {
  const auto keys = storeKeys();
  const std::unordered_set<std::string> known(keys.begin(), keys.end());
  display::CheckEnv env;
  env.Known = [&](std::string_view k) { return known.count(std::string(k)) > 0; };
  env.CurrentKeys = [&] { return keys; };
  const display::Scene scene = benchScene();
  for (auto _ : state) benchmark::DoNotOptimize(display::Check(scene, env));
}
BENCHMARK(BM_Check50Bindings5000Keys);

void BM_UnknownFields(benchmark::State& state) {
  const std::string body = display::EncodeSceneFile(benchScene());
  for (auto _ : state) benchmark::DoNotOptimize(display::UnknownFields(body));
}
BENCHMARK(BM_UnknownFields);

}  // namespace
