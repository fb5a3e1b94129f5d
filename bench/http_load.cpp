// The local API's transport under load, run by hand (not in CI): GET /api/state at 1, 8 and
// 64 keep-alive clients beside a fixed reply through the same transport, then a token client's
// latency during a slowloris of 1,000 tokenless connections and 1,000 idle ones, and the
// process's thread count when idle.
//   build-bench/bench/http_load [seconds per client count and route, default 5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/picture_cache.h"
#include "testutil/temp_dir.h"

namespace {

using namespace vantorel;
using clk = std::chrono::steady_clock;

int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// One request on a keep-alive connection, read to the end of its body.
bool roundTrip(int fd, const std::string& req, std::string& buf) {
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return false;
  buf.clear();
  size_t need = std::string::npos;
  char tmp[65536];
  for (;;) {
    if (need == std::string::npos) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = buf.find("Content-Length: ");
        if (cl == std::string::npos || cl > end) return false;
        need = end + 4 + std::stoul(buf.substr(cl + 16));
      }
    }
    if (need != std::string::npos && buf.size() >= need) return true;
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, size_t(n));
  }
}

double throughput(int port, const std::string& req, int clients, double seconds) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i) {
    ts.emplace_back([&] {
      int fd = dial(port);
      std::string buf;
      while (fd >= 0 && !stop && roundTrip(fd, req, buf)) ++done;
      if (fd >= 0) ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  return double(done) / seconds;
}

int threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);

  testutil::TempDir tmp;
  auto cfg = config::Open(tmp.File("data")).store;
  (void)cfg->Update([](config::Config& c) { c.token = "benchtoken"; });
  data::Store values;
  data::Batch b;
  for (int i = 0; i < 200; ++i) b["custom.k" + std::to_string(i)] = 1.5 * i;
  values.SetMany("bench", b);
  device::Options dopt;
  dopt.Logf = [](std::string_view) {};
  auto link = device::New(dopt);
  display::PictureCache pictures(tmp.File("frames"));
  base::CancelSource root;
  api::Deps d;
  d.Version = "1.0.2";
  d.Config = cfg.get();
  d.Store = &values;
  d.Device = link.get();
  d.Pictures = &pictures;
  d.Web = [](std::string_view name) -> std::optional<std::string_view> {
    if (name == "fixed.txt") return std::string_view("ok");
    return std::nullopt;
  };
  auto srv = api::New(d, root.Ctx());
  const int port = *srv->Listen(0);
  std::jthread serve([&] { (void)srv->Serve(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("threads at idle: %d\n", threads());

  const std::string state =
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: benchtoken\r\n\r\n";
  const std::string fixed = "GET /fixed.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Rounds alternate between the two so that a noisy neighbour hits both alike; the medians
  // are compared.
  (void)throughput(port, state, 1, seconds / 4);
  for (int clients : {1, 8, 64}) {
    std::vector<double> f, s;
    for (int round = 0; round < 5; ++round) {
      f.push_back(throughput(port, fixed, clients, seconds / 5));
      s.push_back(throughput(port, state, clients, seconds / 5));
    }
    std::sort(f.begin(), f.end());
    std::sort(s.begin(), s.end());
    std::printf("%2d clients: /api/state %8.0f req/s, fixed reply %8.0f req/s (%.0f %%)\n",
                clients, s[2], f[2], 100.0 * s[2] / f[2]);
  }

  // 1,000 slowloris connections (a head byte every second, no token) and 1,000 idle ones.
  std::vector<int> slow, idle;
  for (int i = 0; i < 1000; ++i) {
    int a = dial(port), c = dial(port);
    if (a >= 0) slow.push_back(a);
    if (c >= 0) idle.push_back(c);
  }
  std::atomic<bool> stop{false};
  std::jthread loris([&] {
    const std::string head = "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    for (size_t at = 0; !stop; at = (at + 1) % head.size()) {
      for (int fd : slow) (void)::send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> ms;
  int fd = dial(port);
  std::string buf;
  for (int i = 0; i < 300 && fd >= 0; ++i) {
    auto t0 = clk::now();
    if (!roundTrip(fd, state, buf)) break;
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    std::printf("during 1000 slowloris + 1000 idle: %zu requests, p50 %.2f ms, p99 %.2f ms\n",
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
  } else {
    std::printf("during 1000 slowloris + 1000 idle: the token client got no answer\n");
  }
  stop = true;
  loris.join();
  for (int s : slow) ::close(s);
  for (int s : idle) ::close(s);
  if (fd >= 0) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("threads after: %d\n", threads());
  root.Cancel();
  srv->Shutdown();
  return 0;
}
