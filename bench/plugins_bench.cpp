// Plug-in frames through a real socket, and one broadcast reaching 20 plug-ins.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "plugins/host.h"
#include "plugins/pipe.h"
#include "plugins/testing/fakes.h"
#include "proto/frames.h"

namespace {

using namespace vantorel;

// Makes a fresh temporary directory with mkdtemp and sets XDG_RUNTIME_DIR to it for the whole
// process; the destructor removes the tree, with errors caught in an error_code.
struct runtimeDir {
  runtimeDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vantorel-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX suffix in place, which is why it is given the string's own
    // writable buffer.
    path = ::mkdtemp(t.data());
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~runtimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// One client writes frames of the given size; the server side reads them with the frame reader.
void BM_FramesThroughSocket(benchmark::State& state) {
  runtimeDir rt;
  auto l = plugins::Listen("bench");
  // Accept runs on its own thread, started before Dial, so the connection can complete while the
  // main thread dials.
  auto acc = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto client = plugins::Dial("bench");
  // get() blocks until Accept has returned the server end.
  auto server = *acc.get();
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string frame = proto::QtlvEncode(proto::kEvent, std::string(n, 'x'));
  constexpr int kBatch = 64;
  for (auto _ : state) {
    // The writer has its own thread because a write of a large frame (up to 1 MiB) can block until
    // the reader drains the socket.
    std::thread w([&] {
      for (int i = 0; i < kBatch; ++i) (void)(*client)->Write(frame);
    });
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(proto::QtlvRead(*server));
    w.join();
  }
  // Bytes count the whole encoded frame, header included, for each of the 64 frames per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * int64_t(frame.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}
// Real time is used because the work spans the writer thread and the reading thread.
BENCHMARK(BM_FramesThroughSocket)->Arg(16)->Arg(256)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

// One broadcast until each of 20 subscribed plug-ins has read it.
void BM_BroadcastTo20(benchmark::State& state) {
  runtimeDir rt;
  data::Store store;
  plugins::testing::FakeEngine engine;
  plugins::Host host("1.0.2", store, nullptr, nullptr, &engine, nullptr);
  base::CancelSource root;
  host.Start(root.Ctx());
  std::mutex m;
  std::condition_variable cv;
  int64_t received = 0;
  std::vector<std::thread> readers;
  std::vector<plugins::testing::Client> clients;
  // Each of the 20 clients greets the host with the events capability before any broadcast.
  for (int i = 0; i < 20; ++i) {
    clients.push_back(plugins::testing::Client::Dial());
    (void)clients.back().Hello(R"({"app":"b","capabilities":["vantorel.events"]})");
  }
  for (auto& c : clients) {
    // Each reader holds a pointer into clients; the vector stops growing before the readers start,
    // so the pointers stay valid.
    readers.emplace_back([&, cp = &c] {
      // Every frame read bumps the shared count under the mutex and wakes the waiting benchmark
      // thread.
      while (cp->Read()) {
        std::lock_guard lk(m);
        ++received;
        cv.notify_all();
      }
    });
  }
  int64_t want = 0;
  for (auto _ : state) {
    host.Broadcast("pad.key", base::json::Map({{"key", base::json::Value(3)},
                                               {"state", base::json::Value(1)}}));
    // want is cumulative: each iteration waits until all 20 copies of this broadcast, on top of
    // the earlier ones, have been read.
    want += 20;
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return received >= want; });
  }
  // The host is stopped before the joins; each reader leaves its loop only once Read returns
  // false.
  host.Stop();
  for (auto& r : readers) r.join();
}
BENCHMARK(BM_BroadcastTo20)->UseRealTime();

}  // namespace
