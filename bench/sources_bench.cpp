// The process walk runs every 4 s over every process of the PC (and the process check every
// 5 s); the details page is rebuilt every second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/deep.h"
#include "data/extra.h"
#include "data/process_names.h"
#include "data/store.h"

namespace {
using namespace vantorel;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

// A fake /proc of 2,000 processes of 200 programs, removed at exit.
struct FakeProc {
  fs::path root;
  FakeProc() {
    char tmpl[] = "/tmp/vantorel-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    put(root / "stat", "cpu 0 0 0 0\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
    for (int pid = 1; pid <= 2000; ++pid) {
      const fs::path d = root / std::to_string(pid);
      const std::string name = "program" + std::to_string(pid % 200);
      put(d / "stat", std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " +
                          std::to_string(pid * 3) + " " + std::to_string(pid) + " 0 0 20 0 1 0\n");
      put(d / "statm", "1000 " + std::to_string(pid) + " 10 1 0 50 0\n");
      put(d / "comm", name + "\n");
      fs::create_symlink("/usr/bin/" + name, d / "exe");
    }
  }
  ~FakeProc() { fs::remove_all(root); }
};

FakeProc& fakeProc() {
  static FakeProc p;
  return p;
}

void BM_ProcessWalk(benchmark::State& state) {
  data::MachineRoots roots;
  roots.proc = fakeProc().root.string();
  auto c = data::newExtra(roots);
  for (auto _ : state) benchmark::DoNotOptimize(c->processes());
}
BENCHMARK(BM_ProcessWalk)->Unit(benchmark::kMillisecond);

void BM_ProcessNames(benchmark::State& state) {
  const std::string root = fakeProc().root.string();
  for (auto _ : state) benchmark::DoNotOptimize(data::processNames(root));
}
BENCHMARK(BM_ProcessNames)->Unit(benchmark::kMillisecond);

// A store as full as a running program's, on the STORAGE page (the one that lists keys).
void BM_DeepPage(benchmark::State& state) {
  data::Store store;
  data::Batch b;
  for (int i = 0; i < 2000; ++i) b["fam" + std::to_string(i % 20) + ".k" + std::to_string(i)] = i;
  for (char l : std::string("CDE")) {
    b[std::string("disk.") + l + ".total"] = 1e12;
    b[std::string("disk.") + l + ".free"] = 4e11;
  }
  b["disk.active"] = 12.5;
  b["disk.read"] = 1e6;
  store.SetMany("bench", b);
  const auto storage = base::WallTime(std::chrono::seconds(18));
  for (auto _ : state) benchmark::DoNotOptimize(data::DeepPage(store, storage));
}
BENCHMARK(BM_DeepPage);

}  // namespace
