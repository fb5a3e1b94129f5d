// The local API's transport under load, run by hand (not in CI).
//
//   build-bench/bench/http_load [seconds per client count and route, default 5]
//     GET /api/state (five plug-ins installed) at 1, 8 and 64 keep-alive clients beside a fixed
//     reply through the same transport; GET /api/state, a 10 KB static file and GET /api/values
//     beside a one-thread epoll server that answers the same bytes (interleaved, 5 rounds,
//     medians); the process's threads after a 64-client burst; a token client's latency during a
//     slowloris of 1,000 tokenless connections and 1,000 idle ones. The program and the epoll
//     server each run in a process of their own on the first core, the clients on the others.
//   build-bench/bench/http_load one PATH CLIENTS [seconds, default 5]
//     one route at one client count against the program alone, to profile it (perf, strace).
// Under taskset, the servers take the first core of the set and the clients the others.
//   build-bench/bench/http_load streams [seconds, default 40]
//     1,000 event streams that never read while the values (a ~97 KB frame) change 20 times a
//     second: RSS before, during and after, and a token client's GET /api/state latency.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api/plugin_services.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/picture_cache.h"
#include "plugins/manager.h"
#include "ref_server.h"
#include "testutil/dial.h"
#include "testutil/temp_dir.h"

namespace {

using namespace vantorel;
using clk = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testutil::RoundTrip;

// The CPU time of a process, all its threads, in seconds.
double cpuSeconds(pid_t pid) {
  clockid_t id;
  timespec ts{};
  if (::clock_getcpuclockid(pid, &id) != 0 || ::clock_gettime(id, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Requests a second; cpu, when given, gets the server process's CPU microseconds per request.
double throughput(int port, const std::string& req, int clients, double seconds, pid_t server = 0,
                  double* cpu = nullptr) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i) {
    ts.emplace_back([&] {
      int fd = testutil::DialLoopback(port);
      std::string buf;
      while (fd >= 0 && !stop && RoundTrip(fd, req, buf)) ++done;
      if (fd >= 0) ::close(fd);
    });
  }
  const double c0 = server > 0 ? cpuSeconds(server) : 0;
  const long d0 = done;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double c1 = server > 0 ? cpuSeconds(server) : 0;
  const long d1 = done;
  stop = true;
  for (auto& t : ts) t.join();
  if (cpu != nullptr) *cpu = d1 > d0 ? 1e6 * (c1 - c0) / double(d1 - d0) : 0;
  return double(done) / seconds;
}

long statusField(const char* key, pid_t pid = 0) {
  std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
      return std::stol(line.substr(n + 1));
    }
  }
  return -1;
}

int threads(pid_t pid = 0) { return int(statusField("Threads", pid)); }
double rssMB() { return double(statusField("VmRSS")) / 1024; }

// Each server gets the first core this process may use (taskset chooses them) to itself and the
// clients get the others, so both servers are measured on one core alike, and neither shares it
// with a client.
cpu_set_t allowed() {
  static const cpu_set_t at = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    (void)::sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  return at;
}
int firstCore() {
  const cpu_set_t set = allowed();
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) return i;
  }
  return -1;
}
void serverCore() {
  const cpu_set_t all = allowed();
  if (CPU_COUNT(&all) < 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(firstCore(), &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}
void clientCores() {
  cpu_set_t set = allowed();
  if (CPU_COUNT(&set) < 2) return;
  CPU_CLR(firstCore(), &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

// A server's process, with a pipe to it: it ends with this one and runs on the server core.
pid_t forkServer(int (&fds)[2]) {
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    serverCore();
  }
  return pid;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string get(const std::string& path, bool token) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (token ? "X-Vantorel-Token: benchtoken\r\n" : "") + "\r\n";
}

// The one-thread epoll server in a process of its own, made before any thread starts; it gets
// the bytes it answers through a pipe once the program's replies are known.
struct reference {
  int port = 0;
  pid_t pid = -1;
  int pipe = -1;

  void start() {
    int listener = bench::RefListen(port);
    int fds[2];
    pid = forkServer(fds);
    if (pid == 0) {
      ::close(fds[1]);
      bench::FixedReplies replies;
      for (;;) {
        uint64_t sizes[2];
        if (::read(fds[0], sizes, sizeof sizes) != sizeof sizes) break;
        std::string parts[2];
        for (int i = 0; i < 2; ++i) {
          parts[i].resize(sizes[i]);
          size_t at = 0;
          while (at < sizes[i]) {
            ssize_t n = ::read(fds[0], parts[i].data() + at, sizes[i] - at);
            if (n <= 0) std::_Exit(1);
            at += size_t(n);
          }
        }
        replies[parts[0]] = parts[1];
      }
      bench::RefServe(listener, replies);
    }
    ::close(listener);
    ::close(fds[0]);
    pipe = fds[1];
  }

  void answer(const std::string& path, const std::string& bytes) {
    uint64_t sizes[2] = {path.size(), bytes.size()};
    (void)!::write(pipe, sizes, sizeof sizes);
    for (const std::string* s : {&path, &bytes}) {
      size_t at = 0;
      while (at < s->size())
        at += size_t(std::max<ssize_t>(0, ::write(pipe, s->data() + at, s->size() - at)));
    }
  }
  // The table is complete: the server starts answering.
  void serve() {
    ::close(pipe);
    std::this_thread::sleep_for(100ms);
  }
  ~reference() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct program {
  testutil::TempDir tmp;
  std::unique_ptr<config::Store> cfg;
  data::Store values;
  std::unique_ptr<device::Manager> link;
  std::unique_ptr<display::PictureCache> pictures;
  std::unique_ptr<plugins::Manager> plugins;
  std::unique_ptr<api::ManagerService> pluginService;
  base::CancelSource root;
  std::string ui10k;
  std::unique_ptr<api::Server> srv;
  std::jthread serve;
  int port = 0;

  explicit program(int valueCount, size_t valueText) {
    cfg = config::Open(tmp.File("data")).store;
    (void)cfg->Update([](config::Config& c) { c.token = "benchtoken"; });
    data::Batch b;
    for (int i = 0; i < valueCount; ++i) {
      if (valueText == 0) {
        b["custom.k" + std::to_string(i)] = 1.5 * i;
      } else {
        b["custom.k" + std::to_string(i)] = std::string(valueText, char('a' + i % 26));
      }
    }
    values.SetMany("bench", b);
    device::Options dopt;
    dopt.Logf = [](std::string_view) {};
    link = device::New(dopt);
    pictures = std::make_unique<display::PictureCache>(tmp.File("frames"));
    for (int i = 0; ui10k.size() < 10240; ++i) ui10k += "console.log(" + std::to_string(i) + ");\n";
    ui10k.resize(10240);
    // Five installed plug-ins, none running, as the state's plug-in part lists them.
    const std::string pluginDir = tmp.File("plugins");
    for (int i = 0; i < 5; ++i) {
      const std::string id = "bench" + std::to_string(i);
      std::filesystem::create_directories(pluginDir + "/" + id);
      std::ofstream(pluginDir + "/" + id + "/plugin.json")
          << R"({"id":")" << id << R"(","name":"Bench )" << i
          << R"(","version":"1.0.0","command":"sh","args":["${dir}/run.sh"]})";
    }
    plugins = std::make_unique<plugins::Manager>(
        pluginDir, [] { return std::vector<std::string>{}; },
        [](const std::string&) {
          return std::pair<bool, bool>{false, true};
        },
        [](const std::string&, bool) -> base::Status { return base::Ok(); });
    plugins->Scan();
    pluginService = std::make_unique<api::ManagerService>(*plugins);
    api::Deps d;
    d.Version = "1.0.2";
    d.Plugins = pluginService.get();
    d.Config = cfg.get();
    d.Store = &values;
    d.Device = link.get();
    d.Pictures = pictures.get();
    d.Web = [this](std::string_view name) -> std::optional<std::string_view> {
      if (name == "fixed.txt") return std::string_view("ok");
      if (name == "ui10k.js") return std::string_view(ui10k);
      return std::nullopt;
    };
    srv = api::New(d, root.Ctx());
    port = *srv->Listen(0);
    serve = std::jthread([this] { (void)srv->Serve(); });
    std::this_thread::sleep_for(200ms);
  }
  ~program() {
    root.Cancel();
    srv->Shutdown();
  }
};

// The program in a process of its own, as it runs beside a browser and as the epoll server
// runs beside the clients; forked before this process starts any thread.
struct apart {
  pid_t pid = -1;
  int port = 0;

  apart(int valueCount, size_t valueText) {
    int fds[2];
    pid = forkServer(fds);
    if (pid == 0) {
      ::close(fds[0]);
      program p(valueCount, valueText);
      (void)!::write(fds[1], &p.port, sizeof p.port);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
    ::close(fds[0]);
  }
  // A terminate signal, not a kill: run under valgrind --tool=callgrind --trace-children=yes,
  // the server's profile is written as it ends, so two builds compare by instructions a request.
  ~apart() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

void transportSeries(const apart& p, double seconds) {
  const std::string state = get("/api/state", true);
  const std::string fixed = get("/fixed.txt", false);
  // Rounds alternate between the two so that a noisy neighbour hits both alike; the medians
  // are compared.
  (void)throughput(p.port, state, 1, seconds / 4);
  for (int clients : {1, 8, 64}) {
    std::vector<double> f, s;
    for (int round = 0; round < 5; ++round) {
      f.push_back(throughput(p.port, fixed, clients, seconds / 5));
      s.push_back(throughput(p.port, state, clients, seconds / 5));
    }
    std::printf("%2d clients: /api/state %8.0f req/s, fixed reply %8.0f req/s (%.0f %%)\n", clients,
                median(s), median(f), 100.0 * median(s) / median(f));
  }
}

// The same requests against the program and the epoll server answering its bytes.
void referenceSeries(const apart& p, reference& ref, double seconds) {
  struct route {
    const char* name;
    std::string path;
    bool token;
  } routes[] = {
      {"GET /api/state", "/api/state", true},
      {"10 KB static file", "/ui10k.js", false},
      {"GET /api/values", "/api/values", true},
  };
  for (const auto& r : routes) {
    int fd = testutil::DialLoopback(p.port);
    std::string bytes;
    if (fd < 0 || !RoundTrip(fd, get(r.path, r.token), bytes)) std::abort();
    ::close(fd);
    std::printf("%s: %zu bytes\n", r.name, bytes.size());
    ref.answer(r.path, bytes);
  }
  ref.serve();
  std::printf(
      "against a one-thread epoll server with the same bytes (medians of 5; CPU per "
      "request of each server process):\n");
  for (int clients : {1, 8, 64}) {
    for (const auto& r : routes) {
      const std::string req = get(r.path, r.token);
      std::vector<double> ours, theirs, ourCPU, theirCPU;
      for (int round = 0; round < 5; ++round) {
        double cpu = 0;
        ours.push_back(throughput(p.port, req, clients, seconds / 5, p.pid, &cpu));
        ourCPU.push_back(cpu);
        theirs.push_back(throughput(ref.port, req, clients, seconds / 5, ref.pid, &cpu));
        theirCPU.push_back(cpu);
      }
      std::printf(
          "%2d clients %-18s %8.0f req/s, epoll %8.0f req/s: %.2fx; cpu %5.1f us, epoll "
          "%5.1f us: %.2fx\n",
          clients, r.name, median(ours), median(theirs), median(ours) / median(theirs),
          median(ourCPU), median(theirCPU), median(ourCPU) / median(theirCPU));
    }
  }
  for (const auto& r : routes) (void)throughput(p.port, get(r.path, r.token), 64, seconds / 5);
  std::this_thread::sleep_for(300ms);
  std::printf("threads after a 64-client burst: %d\n", threads(p.pid));
}

void slowloris(const apart& p) {
  const std::string state = get("/api/state", true);
  // 1,000 slowloris connections (a head byte every second, no token) and 1,000 idle ones.
  std::vector<int> slow, idle;
  for (int i = 0; i < 1000; ++i) {
    int a = testutil::DialLoopback(p.port), c = testutil::DialLoopback(p.port);
    if (a >= 0) slow.push_back(a);
    if (c >= 0) idle.push_back(c);
  }
  std::atomic<bool> stop{false};
  std::jthread loris([&] {
    const std::string head = "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    for (size_t at = 0; !stop; at = (at + 1) % head.size()) {
      for (int fd : slow) (void)::send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  std::vector<double> ms;
  int fd = testutil::DialLoopback(p.port);
  std::string buf;
  for (int i = 0; i < 300 && fd >= 0; ++i) {
    auto t0 = clk::now();
    if (!RoundTrip(fd, state, buf)) break;
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    std::this_thread::sleep_for(10ms);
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
  std::this_thread::sleep_for(300ms);
  std::printf("threads after: %d\n", threads(p.pid));
}

// 1,000 streams that never read while a ~97 KB values frame changes 20 times a second.
void streams(program& p, double seconds) {
  constexpr int kStreams = 1000;
  const std::string state = get("/api/state", true);
  {
    int fd = testutil::DialLoopback(p.port);
    std::string buf;
    (void)RoundTrip(fd, state, buf);
    ::close(fd);
  }
  std::this_thread::sleep_for(500ms);
  const double start = rssMB();
  std::printf("rss at start %.1f MB, threads %d\n", start, threads());
  // The token client alone first, for comparison: the machine's own noise.
  {
    std::vector<double> alone;
    int fd = testutil::DialLoopback(p.port);
    std::string buf;
    for (auto until = clk::now() + 5s; clk::now() < until && fd >= 0;) {
      auto t0 = clk::now();
      if (!RoundTrip(fd, state, buf)) break;
      alone.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
      std::this_thread::sleep_for(50ms);
    }
    if (fd >= 0) ::close(fd);
    std::sort(alone.begin(), alone.end());
    if (!alone.empty()) {
      std::printf("token client alone GET /api/state: %zu requests, p50 %.2f ms, p99 %.2f ms\n",
                  alone.size(), alone[alone.size() / 2], alone[alone.size() * 99 / 100]);
    }
  }
  const std::string events = get("/api/events?token=benchtoken", false);
  std::vector<int> socks;
  for (int i = 0; i < kStreams; ++i) {
    int fd = testutil::DialLoopback(p.port);
    if (fd < 0) continue;
    (void)::send(fd, events.data(), events.size(), MSG_NOSIGNAL);
    socks.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::jthread changer([&] {
    for (int n = 0; !stop; ++n) {
      data::Batch b;
      b["custom.k" + std::to_string(n % 2000)] = std::string(40, char('a' + n % 26));
      p.values.SetMany("bench", b);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<double> ms;
  std::atomic<double> windowMax{0};  // the slowest answer since the last progress line
  std::jthread client([&] {
    int fd = -1;
    std::string buf;
    while (!stop) {
      if (fd < 0) {
        fd = testutil::DialLoopback(p.port);
        timeval tv{15, 0};
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      }
      auto t0 = clk::now();
      bool ok = fd >= 0 && RoundTrip(fd, state, buf);
      ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
      if (ms.back() > windowMax) windowMax = ms.back();
      if (!ok && fd >= 0) {
        ::close(fd);
        fd = -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (fd >= 0) ::close(fd);
  });
  double peak = 0;
  const auto until = clk::now() + std::chrono::duration<double>(seconds);
  for (int tick = 1; clk::now() < until; ++tick) {
    std::this_thread::sleep_for(250ms);
    peak = std::max(peak, rssMB());
    if (tick % 20 == 0) {
      std::printf("  %3d s: rss %.1f MB, streams %zu, threads %d, slowest state %.1f ms\n",
                  tick / 4, rssMB(), p.srv->Hub().count(), threads(), windowMax.exchange(0));
    }
    // A guard for the machine, not a measurement.
    if (rssMB() > 6000) {
      std::printf("  rss past 6 GB: stopping early\n");
      break;
    }
  }
  stop = true;
  changer.join();
  client.join();
  const size_t open = p.srv->Hub().count();
  for (int fd : socks) ::close(fd);
  std::this_thread::sleep_for(5s);
  std::sort(ms.begin(), ms.end());
  std::printf("rss peak %.1f MB during, %.1f MB 5 s after the streams closed (start %.1f MB)\n",
              peak, rssMB(), start);
  std::printf("streams still open at the end: %zu of %zu\n", open, socks.size());
  if (!ms.empty()) {
    std::printf(
        "token client GET /api/state: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool streamMode = argc > 1 && std::string(argv[1]) == "streams";
  const char* secs = argc > (streamMode ? 2 : 1) ? argv[streamMode ? 2 : 1] : nullptr;
  const double seconds = secs != nullptr ? std::atof(secs) : streamMode ? 40.0 : 5.0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);

  if (argc > 3 && std::string(argv[1]) == "one") {
    apart p(440, 0);
    clientCores();
    const std::string path = argv[2];
    const bool token = path.starts_with("/api/");
    double cpu = 0;
    const double rate = throughput(p.port, get(path, token), std::atoi(argv[3]),
                                   argc > 4 ? std::atof(argv[4]) : 5.0, p.pid, &cpu);
    std::printf("%s at %s clients: %.0f req/s, %.1f us of CPU a request\n", path.c_str(), argv[3],
                rate, cpu);
    return 0;
  }
  if (streamMode) {
    // About 97 KB of values in one frame.
    program p(2000, 32);
    streams(p, seconds);
    return 0;
  }
  // GET /api/values about 33 KB, as a running program with its samplers answers it. Made
  // first, so that it holds none of the epoll server's descriptors.
  apart p(440, 0);
  reference ref;
  ref.start();
  clientCores();
  std::printf("threads at idle: %d\n", threads(p.pid));
  transportSeries(p, seconds);
  referenceSeries(p, ref, seconds);
  slowloris(p);
  return 0;
}
