// The real program under clients that misbehave, run by hand (not in CI). Each case starts the
// program in a temporary data folder, measures a well-behaved client while the others misbehave,
// then sends SIGTERM and reports the exit status and how long the exit took.
//
//   build-bench/bench/http_hostile PROGRAM [case ...] [--value BYTES] [--seconds S] [--starts N]
//     pipeliners  100 tokenless sockets with a small receive buffer pipeline 40 GETs of the
//                 110 KB font each and never read: a token client's GET /api/state latency and
//                 the kernel's send queues of the server's sockets
//     value       one value of BYTES (default 15 MiB) stored through POST /api/values while four
//                 token clients poll GET /api/state and /api/values: a tokenless static GET's
//                 latency
//     trickle     16 token connections each declare a 16 MiB body and send a byte a second: the
//                 statuses of a token client's small POSTs
//     silent      16 token connections each declare a 16 MiB body and send nothing; then a 100 KB
//                 POST /api/values, sent again 100 ms after each 503: the time until its route
//                 answers, and what the silent connections got
//     mail        300 mail tests against a local server that accepts and never speaks, then
//                 SIGTERM: the exit's time and status
//     bombs       16 token clients each POST a 16 MiB /api/values body {"a":[0,0,...]} at once:
//                 the program's peak resident size and when each is answered
//     store       2,000 values of 64 KiB stored in 10 POSTs, then GET /api/state alone, and a
//                 tokenless static GET alone and beside four clients polling /api/state while a
//                 value changes every 50 ms
//     limits      the same with the store at its bounds: 1,000 values, keys of 250 bytes, 4 MiB
//                 of text in all
//     cap         a token client's kept-alive connection, then 4,096 tokenless kept-alive ones
//                 (each fetched /index.html once); then a token client's new connection beside
//                 100 more tokenless ones: whether the token client's requests are answered
//     bodies      24 (and 20) token clients each POST a 16 MiB body of blanks at full speed, then
//                 16 one of one long string and 16 one of 99,990 short strings: how many are
//                 read and answered by the route, how many refused, when, and the program's
//                 peak resident size
//     plugin      a plug-in sends a 32 MiB EVENT {"event":"vantorel.values","values":{"custom.a":
//                 [0,0,...]}} then a 32 MiB values.set REQUEST of the same list: the peak resident
//                 size, when the session is served again after each, and the answer
//     frames      64 plug-ins each send a 32 MiB values.get REQUEST at once, of zeros or one
//                 long string, and a 65th then a small one: the peak and settled resident size,
//                 when the 65th is answered and when the last of the 64
//     slow-frames two plug-ins send 32 MiB frames just over the pace floor and a third a 200 KiB
//                 request: when the third is answered; then a 1 MiB frame that pauses 2.5 s
//                 after 1 KiB, five times: when each was cut off, or its answer
//     crawl       two (then eight) plug-ins send 32 MiB frames but for their last 32 KiB, then
//                 a byte every 1.0 s (then 1.9 s); 3 s in, a third a 200 KiB request: when it is
//                 answered, whether the crawling ones were cut off, and why their log lines say
//     frame-cpu   values.get requests of 240,000 bytes, 4 MiB and 32 MiB, from one plug-in one
//                 after another and from four plug-ins with eight in flight each: the program's
//                 CPU time and page faults per frame
//     bursts      16 plug-ins each send 4 MiB of a 32 MiB frame at once, then keep 1.06 times
//                 the pace floor; once a second another plug-in's small values.get, then its
//                 200 KiB one: when each is answered, and whether the 16 were cut off
//     pages       four web sources whose page, on a local server, is a 4 MiB {"a":[0,0,...]}:
//                 the peak resident size over two polls and when every source has its error
//     escaped     the store filled with values of 65,000 × U+0001 (one POST each until one is
//                 refused), an event stream open: whether it stays open and gets its values
//                 events, and GET /api/state's size and time alone and beside four pollers
//     paced       16 token connections each send a 16 MiB body at 140 KiB/s (a new one when
//                 one is dropped or answered) beside a 1 MB POST /api/values, sent again 100 ms
//                 after each refusal: the time until its route answers and the statuses
//     slow-answer one token client writes a 20 MiB body {"a":[0,0,...]} at 4 MiB/s before it
//                 reads: what it reads (the early 413, or a broken connection)
//     media       a plug-in sends media.track_changed with a 9 MiB title (and a small cover),
//                 again every 5 s to keep it current, while a page's event stream reopens 2 s
//                 after each close: how often it was closed, its values events, GET
//                 /api/state's size and time, and how much studio.log grew
//     plugin-start a plug-in (this program run as one: it connects, says HELLO and notes when
//                 the reply came) started through POST /api/plugins/<id>/start and stopped
//                 again, --starts N times (default 30): the POST's time, the time from the POST
//                 to the HELLO's reply, and the program's minor page faults during the POST and
//                 from the POST to the reply; median and range
//   Without a case, all run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "testutil/dial.h"

namespace {

using clk = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(clk::time_point t0) {
  return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

// A client connection that gives up a read after 15 s.
int dial(int port, int rcvbuf = 0) {
  int fd = vantorel::testutil::DialLoopback(port, rcvbuf);
  if (fd < 0) return -1;
  timeval tv{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

using vantorel::testutil::SendAll;

// One request on a keep-alive connection, read to the end of its body: the status, or 0 when
// the connection failed or timed out.
int roundTrip(int fd, const std::string& req) {
  std::string buf;
  return vantorel::testutil::RoundTrip(fd, req, buf) ? std::atoi(buf.c_str() + 9) : 0;
}

// The program's resident size now and its peak, in MiB.
std::pair<double, double> residentMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double now = 0, peak = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) now = std::atof(line.c_str() + 6) / 1024;
    if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024;
  }
  return {now, peak};
}

// Sends a request whose body may be refused before it is all sent, reading meanwhile: the
// status of the reply (0 when none came before the limit or the connection failed) and when
// it came.
std::pair<int, double> sendReading(int port, const std::string& req, double limitSeconds) {
  const auto t0 = clk::now();
  int fd = dial(port);
  if (fd < 0) return {0, msSince(t0)};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  std::string got;
  char tmp[65536];
  int status = 0;
  while (msSince(t0) < limitSeconds * 1000) {
    pollfd pfd{fd, short(POLLIN | (sent < req.size() ? POLLOUT : 0)), 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    if ((pfd.revents & POLLOUT) && sent < req.size()) {
      const ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
    }
    if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n > 0) got.append(tmp, size_t(n));
      const size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        status = std::atoi(got.c_str() + 9);
        break;
      }
      if (n <= 0 && !(n < 0 && errno == EAGAIN)) break;
    }
  }
  const double ms = msSince(t0);
  ::close(fd);
  return {status, ms};
}

struct stats {
  std::vector<double> ms;
  std::map<int, int> statuses;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    std::string st;
    for (auto [k, v] : statuses) st += " " + std::to_string(k) + "×" + std::to_string(v);
    if (ms.empty()) {
      std::printf("  %s: no answers;%s\n", what, st.c_str());
      return;
    }
    std::printf("  %s: %zu requests, p50 %.1f ms, p99 %.1f ms, max %.1f ms; statuses%s\n", what,
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), st.c_str());
  }
};

// Repeats one request on a kept-alive connection (a new one after a failure) until stop.
void probe(int port, const std::string& req, std::atomic<bool>& stop, stats& out,
           std::chrono::milliseconds gap) {
  int fd = -1;
  while (!stop) {
    if (fd < 0) fd = dial(port);
    auto t0 = clk::now();
    const int status = fd >= 0 ? roundTrip(fd, req) : 0;
    out.ms.push_back(msSince(t0));
    ++out.statuses[status];
    if (status == 0 && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    std::this_thread::sleep_for(gap);
  }
  if (fd >= 0) ::close(fd);
}

std::string get(const std::string& path, const std::string& token) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (token.empty() ? "" : "X-Vantorel-Token: " + token + "\r\n") + "\r\n";
}

std::string post(const std::string& path, const std::string& token, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The program in a temporary data folder, its first line read for the port.
struct program {
  std::string dir;
  pid_t pid = -1;
  int port = 0;
  std::string token;

  explicit program(const std::string& exe) {
    char tmpl[] = "/tmp/http-hostile-XXXXXX";
    dir = ::mkdtemp(tmpl);
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      const int err = ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::close(out[0]);
      ::setenv("HOME", dir.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      ::setenv("TMPDIR", dir.c_str(), 1);
      ::setenv("DISPLAY", "", 1);
      ::setenv("WAYLAND_DISPLAY", "", 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);
      const std::string data = dir + "/data";
      ::execl(exe.c_str(), exe.c_str(), "--no-window", "--data", data.c_str(), "--port", "0",
              "--serial", "/nonexistent", nullptr);
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t at = line.find("127.0.0.1:");
    if (at == std::string::npos) {
      std::fprintf(stderr, "the program did not start: %s\n", line.c_str());
      std::exit(1);
    }
    port = std::atoi(line.c_str() + at + 10);
    std::ifstream t(dir + "/data/api-token.txt");
    std::getline(t, token);
  }

  // SIGTERM, then the exit's status and time.
  void terminate() {
    const auto t0 = clk::now();
    ::kill(pid, SIGTERM);
    int st = 0;
    bool ended = false;
    while (msSince(t0) < 30000) {
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      std::printf("  SIGTERM: no exit within 30 s (killed)\n");
    } else if (WIFEXITED(st)) {
      std::printf("  SIGTERM: exit %d after %.0f ms\n", WEXITSTATUS(st), msSince(t0));
    } else {
      std::printf("  SIGTERM: signal %d after %.0f ms\n", WTERMSIG(st), msSince(t0));
    }
    pid = -1;
    std::ifstream err(dir + "/stderr");
    std::string line, order;
    while (std::getline(err, line)) {
      if (line.find("exit: ") != std::string::npos || line.find("Assert") != std::string::npos ||
          line.find("terminate") != std::string::npos) {
        order += "    " + line + "\n";
      }
    }
    std::printf("%s", order.c_str());
  }

  ~program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// The bytes the kernel holds unsent on the server's side of its connections.
double sendQueueMB(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  uint64_t total = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string sl, local, remote, st, queues;
    s >> sl >> local >> remote >> st >> queues;
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
      continue;
    }
    total += std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  return double(total) / (1 << 20);
}

void pipeliners(const std::string& exe, double seconds) {
  std::printf("100 non-reading tokenless pipeliners of a 110 KB font:\n");
  program p(exe);
  std::string batch;
  for (int i = 0; i < 40; ++i) batch += get("/fonts/archivo.woff", "");
  std::vector<int> socks;
  for (int i = 0; i < 100; ++i) {
    int fd = dial(p.port, 4096);
    if (fd < 0) continue;
    (void)::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    socks.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  std::atomic<bool> stop{false};
  stats st;
  std::jthread client([&] { probe(p.port, get("/api/state", p.token), stop, st, 50ms); });
  double peak = 0;
  for (auto until = clk::now() + std::chrono::duration<double>(seconds); clk::now() < until;) {
    std::this_thread::sleep_for(250ms);
    peak = std::max(peak, sendQueueMB(p.port));
  }
  stop = true;
  client.join();
  st.print("token GET /api/state");
  std::printf("  server send queues: peak %.1f MiB\n", peak);
  p.terminate();
  for (int fd : socks) ::close(fd);
}

void value(const std::string& exe, double seconds, size_t bytes) {
  std::printf("one value of %zu bytes stored:\n", bytes);
  program p(exe);
  {
    int fd = dial(p.port);
    const int status = roundTrip(
        fd, post("/api/values", p.token, "{\"big\":\"" + std::string(bytes, 'x') + "\"}"));
    std::printf("  POST /api/values: %d\n", status);
    ::close(fd);
  }
  std::atomic<bool> stop{false};
  std::vector<stats> pollers(4);
  std::vector<std::jthread> ts;
  for (size_t i = 0; i < pollers.size(); ++i) {
    ts.emplace_back([&, i] {
      probe(p.port, get(i % 2 ? "/api/values" : "/api/state", p.token), stop, pollers[i], 0ms);
    });
  }
  stats st;
  std::jthread client([&] { probe(p.port, get("/fonts/montserrat.woff2", ""), stop, st, 50ms); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  client.join();
  ts.clear();
  st.print("tokenless static GET");
  pollers[0].print("token GET /api/state (a poller)");
  p.terminate();
}

// "  what: 200×10 400×1".
void printStatuses(const char* what, const std::map<int, int>& statuses) {
  std::string st;
  for (auto [k, v] : statuses) st += " " + std::to_string(k) + "×" + std::to_string(v);
  std::printf("  %s:%s\n", what, st.c_str());
}

// One GET /api/state on a quiet connection: its size and time.
void stateAlone(const program& p) {
  int fd = dial(p.port);
  std::string buf;
  const auto t0 = clk::now();
  const bool ok = vantorel::testutil::RoundTrip(fd, get("/api/state", p.token), buf);
  std::printf("  GET /api/state alone: %s, %.1f MB in %.1f ms\n", ok ? "answered" : "failed",
              double(buf.size()) / 1e6, msSince(t0));
  ::close(fd);
}

// 16 token connections that each declare a 16 MiB body and send only its first bytes.
std::vector<int> declareBodies(const program& p, const std::string& first) {
  std::vector<int> socks;
  for (int i = 0; i < 16; ++i) {
    int fd = dial(p.port);
    if (fd < 0) continue;
    (void)SendAll(fd, "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " +
                          p.token + "\r\nContent-Length: 16777216\r\n\r\n" + first);
    socks.push_back(fd);
  }
  return socks;
}

void trickle(const std::string& exe, double seconds) {
  std::printf("16 token connections trickling 16 MiB bodies:\n");
  program p(exe);
  std::vector<int> socks = declareBodies(p, "{");
  std::atomic<bool> stop{false};
  std::jthread drip([&] {
    while (!stop) {
      for (int fd : socks) (void)::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  stats st;
  std::jthread client(
      [&] { probe(p.port, post("/api/values", p.token, "{\"a\":1}"), stop, st, 100ms); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  client.join();
  drip.join();
  st.print("token small POST /api/values");
  p.terminate();
  for (int fd : socks) ::close(fd);
}

void silent(const std::string& exe) {
  std::printf("16 token connections declaring 16 MiB bodies and sending nothing:\n");
  program p(exe);
  std::vector<int> socks = declareBodies(p, "");
  std::this_thread::sleep_for(300ms);
  const std::string req = post("/api/values", p.token, std::string(100'000 - 7, ' ') + "{\"a\":1}");
  std::map<int, int> statuses;
  const auto t0 = clk::now();
  int status = 0;
  while (status != 200 && msSince(t0) < 90'000) {
    int fd = dial(p.port);
    status = fd >= 0 ? roundTrip(fd, req) : 0;
    ++statuses[status];
    if (fd >= 0) ::close(fd);
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  std::string st;
  for (auto [k, v] : statuses) st += " " + std::to_string(k) + "×" + std::to_string(v);
  std::printf("  100 KB POST: %s after %.1f s; statuses%s\n",
              status == 200 ? "answered by its route" : "never answered", msSince(t0) / 1000,
              st.c_str());
  // What each silent connection holds now: an answer, a close without one, or nothing yet.
  std::map<std::string, int> silents;
  for (int fd : socks) {
    char tmp[4096];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
    if (n > 12) {
      ++silents[std::string(tmp + 9, 3)];
    } else {
      ++silents[n == 0 ? "closed" : "open"];
    }
  }
  std::string ss;
  for (auto [k, v] : silents) ss += " " + k + "×" + std::to_string(v);
  std::printf("  the silent connections:%s\n", ss.c_str());
  p.terminate();
  for (int fd : socks) ::close(fd);
}

// A 1 MB POST beside 16 connections that keep a pace the server takes (140 KiB/s of a 16 MiB
// body each): the bodies hold the body budget only as far as they send.
void paced(const std::string& exe) {
  std::printf("16 token connections sending 16 MiB bodies at 140 KiB/s, a 1 MB POST beside:\n");
  program p(exe);
  const std::string head =
      "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " + p.token +
      "\r\nContent-Length: 16777216\r\n\r\n";
  struct body {
    int fd = -1;
    size_t sent = 0;
  };
  std::vector<body> bodies(16);
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  // 14 KiB to each every 100 ms; one that is answered or broken is closed and opened again.
  std::jthread pacer([&] {
    const std::string piece(14 << 10, ' ');
    auto next = clk::now();
    while (!stop) {
      for (auto& b : bodies) {
        if (b.fd >= 0) {
          char tmp[256];
          const ssize_t got = ::recv(b.fd, tmp, sizeof tmp, MSG_DONTWAIT);
          // Answered, closed, or the kernel would not take the piece at once.
          const bool broken =
              got >= 0 || ::send(b.fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <
                              ssize_t(piece.size());
          if (broken) {
            ::close(b.fd);
            b.fd = -1;
            ++dropped;
            continue;
          }
          b.sent += piece.size();
          if (b.sent + piece.size() > (16u << 20)) {
            ::close(b.fd);  // never finishes: the next one starts over
            b.fd = -1;
          }
        } else {
          b.fd = dial(p.port);
          b.sent = 0;
          if (b.fd >= 0 && !SendAll(b.fd, head)) {
            ::close(b.fd);
            b.fd = -1;
          }
        }
      }
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
    for (auto& b : bodies) {
      if (b.fd >= 0) ::close(b.fd);
    }
  });
  std::this_thread::sleep_for(2s);
  const std::string req =
      post("/api/values", p.token, std::string(1'000'000 - 7, ' ') + "{\"a\":1}");
  std::map<int, int> statuses;
  const auto t0 = clk::now();
  int status = 0;
  while (status != 200 && msSince(t0) < 30'000) {
    status = sendReading(p.port, req, 15).first;
    ++statuses[status];
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  std::printf("  1 MB POST: %s after %.2f s (the paced bodies 2 s under way)\n",
              status == 200 ? "answered by its route" : "not answered", msSince(t0) / 1000);
  printStatuses("its statuses", statuses);
  stop = true;
  pacer.join();
  std::printf("  paced connections dropped or answered: %d\n", dropped.load());
  p.terminate();
}

// A client that writes its whole body slowly before it reads the early answer.
void slowAnswer(const std::string& exe) {
  std::printf("a 20 MiB {\"a\":[0,0,...]} written at 4 MiB/s before reading:\n");
  program p(exe);
  std::string body = "{\"a\":[";
  while (body.size() + 4 < (20u << 20)) body += "0,";
  body += "0]}";
  const std::string req = post("/api/values", p.token, body);
  int fd = dial(p.port);
  constexpr size_t kPiece = 256u << 10;
  const auto t0 = clk::now();
  auto next = t0;
  size_t sent = 0;
  std::string broke;
  while (sent < req.size()) {
    const size_t n = std::min(kPiece, req.size() - sent);
    if (!SendAll(fd, req.substr(sent, n))) {
      broke = std::strerror(errno);
      break;
    }
    sent += n;
    next += std::chrono::microseconds(62'500);
    std::this_thread::sleep_until(next);
  }
  std::string got;
  char tmp[4096];
  for (ssize_t n; (n = ::recv(fd, tmp, sizeof tmp, 0)) > 0;) got.append(tmp, size_t(n));
  const int readErr = got.empty() ? errno : 0;
  ::close(fd);
  if (!broke.empty()) {
    std::printf("  the send broke after %.1f MiB in %.1f s: %s\n", double(sent) / (1 << 20),
                msSince(t0) / 1000, broke.c_str());
  } else {
    std::printf("  all %.1f MiB sent in %.1f s\n", double(sent) / (1 << 20), msSince(t0) / 1000);
  }
  const size_t blank = got.find("\r\n\r\n");
  if (got.size() > 12) {
    std::printf("  read: %s %s\n", got.substr(9, 3).c_str(),
                blank == std::string::npos ? "" : got.substr(blank + 4).c_str());
  } else {
    std::printf("  read: nothing (%s)\n", readErr != 0 ? std::strerror(readErr) : "closed");
  }
  p.terminate();
}

// A listening socket on a free port of 127.0.0.1.
int listenLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    std::abort();
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

void mail(const std::string& exe) {
  std::printf("300 mail tests against a server that never speaks, then SIGTERM:\n");
  program p(exe);
  int mailPort = 0;
  const int ln = listenLoopback(1024, mailPort);
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::vector<int> held;
  std::jthread acceptor([&] {
    while (!stop) {
      pollfd pfd{ln, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      int fd = ::accept(ln, nullptr, nullptr);
      if (fd >= 0) {
        held.push_back(fd);
        ++accepted;
      }
    }
  });
  const std::string body = "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(mailPort) +
                           ",\"user\":\"u\",\"password\":\"p\"}";
  const std::string req = post("/api/email/test", p.token, body);
  std::vector<int> socks;
  for (int i = 0; i < 300; ++i) {
    int fd = dial(p.port);
    if (fd >= 0 && SendAll(fd, req)) socks.push_back(fd);
  }
  const auto t0 = clk::now();
  while (accepted < 100 && msSince(t0) < 10000) std::this_thread::sleep_for(10ms);
  std::printf("  mail server: %d connections waiting\n", accepted.load());
  p.terminate();
  stop = true;
  acceptor.join();
  for (int fd : socks) ::close(fd);
  for (int fd : held) ::close(fd);
  ::close(ln);
}

void bombs(const std::string& exe) {
  std::printf("16 concurrent 16 MiB bodies {\"a\":[0,0,...]}:\n");
  program p(exe);
  std::string body = "{\"a\":[";
  while (body.size() + 4 < (16u << 20)) body += "0,";
  body += "0]}";
  const std::string req = post("/api/values", p.token, body);
  std::this_thread::sleep_for(500ms);
  const double idle = residentMB(p.pid).first;
  std::vector<std::pair<int, double>> got(16);
  std::atomic<bool> stop{false};
  double peak = idle;
  std::jthread sampler([&] {
    while (!stop) {
      peak = std::max(peak, residentMB(p.pid).first);
      std::this_thread::sleep_for(20ms);
    }
  });
  {
    std::vector<std::jthread> ts;
    for (size_t i = 0; i < got.size(); ++i) {
      ts.emplace_back([&, i] { got[i] = sendReading(p.port, req, 120); });
    }
  }
  stop = true;
  sampler.join();
  std::map<int, int> statuses;
  double last = 0;
  for (auto [st, ms] : got) {
    ++statuses[st];
    last = std::max(last, ms);
  }
  std::string st;
  for (auto [k, v] : statuses) st += " " + std::to_string(k) + "×" + std::to_string(v);
  std::printf(
      "  idle %.0f MiB, peak %.0f MiB (high-water %.0f MiB); statuses%s; last answer "
      "after %.1f s\n",
      idle, peak, residentMB(p.pid).second, st.c_str(), last / 1000);
  p.terminate();
}

// The store filled through POST /api/values in batches of values of the given key and text
// sizes; then GET /api/state alone, and a static GET alone and beside four state pollers while
// a value changes every 50 ms.
void store(const std::string& exe, double seconds, size_t count, size_t keyBytes, size_t valueBytes,
           size_t perPost) {
  std::printf("%zu values, keys of %zu bytes, texts of %zu bytes:\n", count, keyBytes, valueBytes);
  program p(exe);
  std::map<int, int> posts;
  {
    int fd = dial(p.port);
    for (size_t at = 0; at < count; at += perPost) {
      std::string body = "{";
      for (size_t i = at; i < std::min(count, at + perPost); ++i) {
        std::string key = "v" + std::to_string(i);
        key += std::string(keyBytes > key.size() + 7 ? keyBytes - key.size() - 7 : 0, 'k');
        if (body.size() > 1) body += ",";
        body += "\"" + key + "\":\"" + std::string(valueBytes, 'x') + "\"";
      }
      body += "}";
      ++posts[roundTrip(fd, post("/api/values", p.token, body))];
    }
    ::close(fd);
  }
  printStatuses("POST /api/values", posts);
  stateAlone(p);
  const std::string file = get("/fonts/montserrat.woff2", "");
  std::atomic<bool> stop{false};
  {
    stats alone;
    std::jthread client([&] { probe(p.port, file, stop, alone, 20ms); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
    stop = true;
    client.join();
    alone.print("tokenless static GET alone");
  }
  stop = false;
  std::vector<stats> pollers(4);
  std::vector<std::jthread> ts;
  for (size_t i = 0; i < pollers.size(); ++i) {
    ts.emplace_back([&, i] { probe(p.port, get("/api/state", p.token), stop, pollers[i], 0ms); });
  }
  stats writes;
  ts.emplace_back([&] {
    int n = 0;
    std::string req;
    while (!stop) {
      req = post("/api/values", p.token, "{\"tick\":" + std::to_string(++n) + "}");
      int fd = dial(p.port);
      if (fd >= 0) {
        ++writes.statuses[roundTrip(fd, req)];
        ::close(fd);
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  stats beside;
  std::jthread client([&] { probe(p.port, file, stop, beside, 20ms); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  client.join();
  ts.clear();
  beside.print("tokenless static GET beside 4 state pollers");
  stats all;
  for (auto& s : pollers) {
    all.ms.insert(all.ms.end(), s.ms.begin(), s.ms.end());
    for (auto [k, v] : s.statuses) all.statuses[k] += v;
  }
  all.print("token GET /api/state (the 4 pollers)");
  std::string ws;
  for (auto [k, v] : writes.statuses) ws += " " + std::to_string(k) + "×" + std::to_string(v);
  std::printf("  value changes meanwhile:%s\n", ws.c_str());
  std::printf("  resident: %.0f MiB, peak %.0f MiB\n", residentMB(p.pid).first,
              residentMB(p.pid).second);
  p.terminate();
}

void cap(const std::string& exe) {
  std::printf("4,096 tokenless kept-alive connections beside a token client:\n");
  program p(exe);
  const std::string page = get("/index.html", "");
  const std::string state = get("/api/state", p.token);
  int token = dial(p.port);
  std::printf("  token client's first request: %d\n", roundTrip(token, state));
  std::vector<int> kept;
  int failed = 0;
  for (int i = 0; i < 4096; ++i) {
    int fd = dial(p.port);
    if (fd >= 0 && roundTrip(fd, page) == 200) {
      kept.push_back(fd);
    } else {
      ++failed;
      if (fd >= 0) ::close(fd);
    }
  }
  std::printf("  tokenless: %zu kept alive, %d failed\n", kept.size(), failed);
  const int again = roundTrip(token, state);
  std::printf("  token client's kept-alive request: %s\n",
              again == 200 ? "answered" : "its connection was closed");
  ::close(token);
  // A token client's new connection, its head not sent yet, while tokenless newcomers come.
  int fresh = dial(p.port);
  std::vector<int> more;
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    int fd = dial(p.port);
    if (fd >= 0 && roundTrip(fd, page) == 200) ++answered;
    if (fd >= 0) more.push_back(fd);
  }
  const int st = roundTrip(fresh, state);
  std::printf("  100 more tokenless: %d answered; the token client's new connection: %s\n",
              answered, st == 200 ? "answered" : "closed before its head");
  ::close(fresh);
  for (int fd : kept) ::close(fd);
  for (int fd : more) ::close(fd);
  p.terminate();
}

// The body of a GET, or "" when it failed.
std::string getBody(int port, const std::string& path, const std::string& token) {
  int fd = dial(port);
  if (fd < 0) return "";
  std::string buf;
  const bool ok = vantorel::testutil::RoundTrip(fd, get(path, token), buf);
  ::close(fd);
  const size_t end = buf.find("\r\n\r\n");
  return ok && end != std::string::npos ? buf.substr(end + 4) : "";
}

// {"prefix[0,0,...]suffix"} of about n bytes.
std::string zerosJSON(const std::string& prefix, size_t n, const std::string& suffix) {
  std::string s = prefix + "0";
  s.reserve(n);
  while (s.size() + 2 + suffix.size() <= n) s += ",0";
  return s + suffix;
}

// The resident size sampled every 20 ms on a thread of its own until stopped.
struct peakSampler {
  pid_t pid;
  double peak = 0;
  std::atomic<bool> stop{false};
  std::jthread t;
  explicit peakSampler(pid_t p) : pid(p), peak(residentMB(p).first) {
    t = std::jthread([this] {
      while (!stop) {
        peak = std::max(peak, residentMB(pid).first);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  double done() {
    stop = true;
    t.join();
    return peak;
  }
};

// n token clients each POST a 16 MiB body of one kind at full speed: the statuses and when
// they came, and the program's resident size before, at its peak and once all are answered.
void bodies(const std::string& exe, size_t n, const std::string& kind) {
  std::string body;
  if (kind == "blanks") {
    body = std::string((16u << 20) - 7, ' ') + "{\"n\":1}";
  } else if (kind == "one string") {
    body = "{\"a\":\"" + std::string((16u << 20) - 9, 'x') + "\"}";
  } else {
    // 99,990 strings of 164 bytes: just within the values a body may hold.
    const std::string one = "\"" + std::string(164, 'x') + "\"";
    body = "{\"a\":[" + one;
    for (int i = 1; i < 99'990; ++i) body += "," + one;
    body += "]}";
  }
  std::printf("%zu concurrent %.0f MiB bodies of %s at full speed:\n", n,
              double(body.size()) / (1 << 20), kind.c_str());
  program p(exe);
  const std::string req = post("/api/values", p.token, body);
  std::this_thread::sleep_for(500ms);
  const double idle = residentMB(p.pid).first;
  std::vector<std::pair<int, double>> got(n);
  peakSampler sampler(p.pid);
  {
    std::vector<std::jthread> ts;
    for (size_t i = 0; i < n; ++i) {
      ts.emplace_back([&, i] { got[i] = sendReading(p.port, req, 60); });
    }
  }
  const double peak = sampler.done();
  std::map<int, std::vector<double>> by;
  for (auto [st, ms] : got) by[st].push_back(ms);
  for (auto& [st, ms] : by) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %d: %zu, answered after %.0f to %.0f ms\n", st, ms.size(), ms.front(),
                ms.back());
  }
  std::printf("  idle %.0f MiB, peak %.0f MiB, after %.0f MiB (high-water %.0f MiB)\n", idle, peak,
              residentMB(p.pid).first, residentMB(p.pid).second);
  p.terminate();
}

std::string qtlv(uint8_t type, const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string f = {'Q',
                   'T',
                   'L',
                   'V',
                   1,
                   char(type),
                   0,
                   0,
                   char(n & 0xff),
                   char(n >> 8 & 0xff),
                   char(n >> 16 & 0xff),
                   char(n >> 24 & 0xff)};
  return f + payload;
}

// Reads frames until a RESPONSE (type 17), or another type, comes: its payload, or "" on an
// error or after the socket's receive time-out.
std::string readResponse(int fd, uint8_t type = 17) {
  for (;;) {
    char h[12];
    size_t got = 0;
    while (got < sizeof h) {
      const ssize_t n = ::recv(fd, h + got, sizeof h - got, 0);
      if (n <= 0) return "";
      got += size_t(n);
    }
    const uint32_t len = uint8_t(h[8]) | uint32_t(uint8_t(h[9])) << 8 |
                         uint32_t(uint8_t(h[10])) << 16 | uint32_t(uint8_t(h[11])) << 24;
    std::string payload(len, '\0');
    for (got = 0; got < len;) {
      const ssize_t n = ::recv(fd, payload.data() + got, len - got, 0);
      if (n <= 0) return "";
      got += size_t(n);
    }
    if (uint8_t(h[5]) == type) return payload;
  }
}

// A Unix socket connected to path; -1 when it cannot be reached (said unless quiet: a caller
// that tries again expects refusals).
int dialUnix(const std::string& path, bool quiet) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (!quiet) std::printf("  cannot connect to %s\n", path.c_str());
    ::close(fd);
    return -1;
  }
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string pluginSocket(const program& p) { return p.dir + "/vantorel/vantorel-studio"; }

// The plug-in socket of the program, connected; -1 when it cannot be reached.
int dialPlugins(const program& p, bool quiet = false) { return dialUnix(pluginSocket(p), quiet); }

void pluginBomb(const std::string& exe) {
  std::printf("a plug-in's 32 MiB frames of zeros:\n");
  program p(exe);
  std::this_thread::sleep_for(500ms);
  const double idle = residentMB(p.pid).first;
  const int fd = dialPlugins(p);
  if (fd < 0) return;
  const size_t kFrame = 32u << 20;
  const std::string event = qtlv(
      32, zerosJSON("{\"event\":\"vantorel.values\",\"values\":{\"custom.a\":[", kFrame, "]}}"));
  const std::string request =
      qtlv(16, zerosJSON("{\"id\":7,\"command\":\"values.set\",\"parameters\":{\"values\":{"
                         "\"custom.a\":[",
                         kFrame, "]}}}"));
  const std::string sync =
      qtlv(16, "{\"id\":8,\"command\":\"values.get\",\"parameters\":{\"keys\":[\"-\"]}}");
  for (const auto& [name, frame] : {std::pair{"event", &event}, std::pair{"request", &request}}) {
    peakSampler sampler(p.pid);
    const auto t0 = clk::now();
    SendAll(fd, *frame);
    // An event has no answer: a small request after it tells when the session is served again.
    if (frame == &event) SendAll(fd, sync);
    const std::string answer = readResponse(fd);
    const double ms = msSince(t0);
    const double peak = sampler.done();
    std::printf(
        "  %s: idle %.0f MiB, peak %.0f MiB, after %.0f MiB; served again after %.2f s: %s\n", name,
        idle, peak, residentMB(p.pid).first, ms / 1000, answer.substr(0, 90).c_str());
  }
  const std::string plugins = getBody(p.port, "/api/activity", p.token);
  for (const char* line : {"event dropped", "request refused"}) {
    const size_t at = plugins.find(line);
    std::printf("  activity: %s\n", at == std::string::npos
                                        ? "(none)"
                                        : plugins.substr(at, plugins.find('"', at) - at).c_str());
  }
  ::close(fd);
  std::printf("  high-water %.0f MiB\n", residentMB(p.pid).second);
  p.terminate();
}

// 64 plug-ins each say HELLO, then send one 32 MiB values.get REQUEST at once, a list of zeros
// or one long string; once all are in, a 65th plug-in (refused at accept while 64 are served,
// so it tries again every 50 ms) sends a small request. The peak resident size, the size 3 s
// after the last answer, when the new plug-in was answered and when the last of the 64.
void pluginFrames(const std::string& exe) {
  std::printf("64 plug-in frames of 32 MiB at once:\n");
  program p(exe);
  std::this_thread::sleep_for(500ms);
  const auto dialPlugin = [&] { return dialPlugins(p, true); };
  const std::string hello = qtlv(1, "{\"app\":\"Frames\"}");
  const std::string small =
      qtlv(16, "{\"id\":9,\"command\":\"values.get\",\"parameters\":{\"keys\":[\"-\"]}}");
  const size_t kFrame = 32u << 20;
  const std::string head =
      "{\"id\":7,\"command\":\"values.get\",\"parameters\":{\"keys\":[\"-\"],\"pad\":";
  for (const bool zeros : {true, false}) {
    const std::string frame =
        zeros ? qtlv(16, zerosJSON(head + "[", kFrame, "]}}"))
              : qtlv(16, head + "\"" + std::string(kFrame - head.size() - 4, 'a') + "\"}}");
    const double idle = residentMB(p.pid).first;
    peakSampler sampler(p.pid);
    std::atomic<int> in{0};
    std::vector<double> answeredMs(64, -1);
    std::map<std::string, int> answers;
    std::mutex mu;
    const auto t0 = clk::now();
    std::vector<std::jthread> plugins;
    for (int i = 0; i < 64; ++i) {
      plugins.emplace_back([&, i] {
        const int fd = dialPlugin();
        if (fd < 0) return;
        SendAll(fd, hello);
        const bool hi = !readResponse(fd, 2).empty();
        ++in;
        if (hi) SendAll(fd, frame);
        const std::string answer = hi ? readResponse(fd) : "";
        const double ms = msSince(t0);
        ::close(fd);
        std::lock_guard lk(mu);
        answeredMs[size_t(i)] = ms;
        ++answers[answer.substr(0, 60)];
      });
    }
    while (in < 64 && msSince(t0) < 30000) std::this_thread::sleep_for(1ms);
    const auto t1 = clk::now();
    std::string got;
    int tries = 0;
    while (got.empty() && msSince(t1) < 120000) {
      ++tries;
      const int fd = dialPlugin();
      if (fd >= 0) {
        SendAll(fd, hello);
        SendAll(fd, small);
        got = readResponse(fd);
        ::close(fd);
      }
      if (got.empty()) std::this_thread::sleep_for(50ms);
    }
    const double newMs = msSince(t1);
    for (auto& t : plugins) t.join();
    const double lastMs = *std::max_element(answeredMs.begin(), answeredMs.end());
    const double peak = sampler.done();
    std::this_thread::sleep_for(3s);
    std::printf(
        "  %s: idle %.0f MiB, peak %.0f MiB, settled %.0f MiB; a new plug-in answered after "
        "%.2f s (%d tries): %s; the last of the 64 after %.2f s\n",
        zeros ? "zeros" : "one string", idle, peak, residentMB(p.pid).first, newMs / 1000, tries,
        got.empty() ? "(none)" : got.c_str(), lastMs / 1000);
    for (const auto& [a, n] : answers) {
      std::printf("    %d × %s\n", n, a.empty() ? "(no answer)" : a.c_str());
    }
  }
  p.terminate();
}

// The program's CPU time so far (user and system, ms) and its minor page faults.
std::pair<double, long> cpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the name, from the third on: the minor faults are the 10th, the user and
  // system times the 14th and 15th.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(rest)),
                             std::istream_iterator<std::string>());
  if (f.size() < 13) return {0, 0};
  const double tick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
  return {double(std::stoll(f[11]) + std::stoll(f[12])) * tick, std::stol(f[7])};
}

// A plug-in connection that has said HELLO and had its reply; -1 when it cannot connect.
int greetedPlugin(const program& p) {
  const int fd = dialPlugins(p);
  if (fd < 0) return -1;
  SendAll(fd, qtlv(1, "{\"app\":\"Frames\"}"));
  (void)readResponse(fd, 2);
  return fd;
}

// A values.get REQUEST of n payload bytes, most of them one string it ignores.
std::string padRequest(size_t n) {
  const std::string head =
      "{\"id\":7,\"command\":\"values.get\",\"parameters\":{\"keys\":[\"-\"],\"pad\":";
  return qtlv(16, head + "\"" + std::string(n - head.size() - 4, 'a') + "\"}}");
}

// Two plug-ins each declare a 32 MiB values.get REQUEST and send it just over the pace floor
// (64 KiB at once, then 17 KiB every 125 ms); 3 s in, a third sends a 200 KiB one: when it is
// answered (at most 60 s) and whether the two were still served then. Then five plug-ins one
// after another each send the head of a 1 MiB frame and 1 KiB of it, pause 2.5 s and send the
// rest: which were cut off and when, which answered.
void slowFrames(const std::string& exe) {
  std::printf("two 32 MiB plug-in frames at the pace floor, then a third plug-in's 200 KiB:\n");
  program p(exe);
  std::this_thread::sleep_for(500ms);
  const auto request = padRequest;
  const auto greeted = [&] { return greetedPlugin(p); };
  const std::string big = request(32u << 20);
  std::atomic<bool> stop{false};
  std::atomic<int> cut{0};
  std::vector<std::jthread> slow;
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([&] {
      const int fd = greeted();
      if (fd < 0) return;
      size_t sent = 12 + 64 * 1024;
      bool ok = SendAll(fd, big.substr(0, sent));
      while (ok && !stop && sent < big.size()) {
        std::this_thread::sleep_for(125ms);
        const size_t n = std::min<size_t>(17 * 1024, big.size() - sent);
        ok = SendAll(fd, big.substr(sent, n));
        sent += n;
      }
      if (!ok) ++cut;
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(3s);
  const int fd = greeted();
  std::string answer;
  const auto t0 = clk::now();
  if (fd >= 0) {
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SendAll(fd, request(200 * 1024));
    answer = readResponse(fd);
    ::close(fd);
  }
  const double ms = msSince(t0);
  const int cutBefore = cut.load();
  stop = true;
  for (auto& t : slow) t.join();
  std::printf("  the 200 KiB request: %s after %.2f s; slow plug-ins cut off meanwhile: %d of 2\n",
              answer.empty() ? "no answer" : answer.substr(0, 60).c_str(), ms / 1000, cutBefore);

  std::printf("a 1 MiB plug-in frame that pauses 2.5 s after 1 KiB (five runs):\n");
  const std::string mib = request(1u << 20);
  for (int run = 0; run < 5; ++run) {
    const int f = greeted();
    if (f < 0) return;
    const auto start = clk::now();
    SendAll(f, mib.substr(0, 12 + 1024));
    // Whether the program closes the connection during the pause, and when.
    pollfd pfd{f, POLLIN, 0};
    double closedMs = -1;
    if (::poll(&pfd, 1, 2500) > 0) {
      char c;
      if (::recv(f, &c, 1, MSG_PEEK) <= 0) closedMs = msSince(start);
    }
    std::string got;
    if (closedMs < 0 && SendAll(f, mib.substr(12 + 1024))) got = readResponse(f);
    ::close(f);
    if (closedMs >= 0) {
      std::printf("  run %d: cut off after %.2f s\n", run + 1, closedMs / 1000);
    } else {
      std::printf(
          "  run %d: %s\n", run + 1,
          got.empty() ? "cut off after the pause" : ("answered: " + got.substr(0, 50)).c_str());
    }
    std::this_thread::sleep_for(700ms);
  }
  p.terminate();
}

// Two or eight plug-ins each send a 32 MiB values.get REQUEST but for its last 32 KiB at once,
// then one byte every 1.0 s or every 1.9 s; 3 s in, another plug-in sends a 200 KiB one: when
// it is answered (at most 60 s), how many of the crawling ones were cut off meanwhile, and the
// program's log lines on their frames.
void crawlingFrames(const std::string& exe) {
  std::printf("plug-in frames that crawl a byte at a time after 32 MiB less 32 KiB:\n");
  const std::string big = padRequest(32u << 20);
  const std::string fast = big.substr(0, big.size() - 32 * 1024);
  for (const int n : {2, 8}) {
    for (const auto every : {1000ms, 1900ms}) {
      program p(exe);
      std::this_thread::sleep_for(500ms);
      std::atomic<bool> stop{false};
      std::atomic<int> cut{0};
      std::vector<std::jthread> crawling;
      for (int i = 0; i < n; ++i) {
        crawling.emplace_back([&] {
          const int fd = greetedPlugin(p);
          if (fd < 0) return;
          size_t sent = fast.size();
          bool ok = SendAll(fd, fast);
          while (ok && !stop && sent < big.size()) {
            const auto next = clk::now() + every;
            while (!stop && clk::now() < next) std::this_thread::sleep_for(10ms);
            if (stop) break;
            ok = SendAll(fd, big.substr(sent++, 1));
          }
          if (!ok && !stop) ++cut;
          ::close(fd);
        });
      }
      std::this_thread::sleep_for(3s);
      const int fd = greetedPlugin(p);
      std::string answer;
      const auto t0 = clk::now();
      if (fd >= 0) {
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SendAll(fd, padRequest(200 * 1024));
        answer = readResponse(fd);
        ::close(fd);
      }
      const double ms = msSince(t0);
      const int cutBefore = cut.load();
      stop = true;
      // Crawling plug-ins whose writes wait for room end with the program.
      p.terminate();
      crawling.clear();
      std::map<std::string, int> lines;
      std::ifstream log(p.dir + "/data/studio.log");
      for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("plugins: Frames: ");
        if (at != std::string::npos && line.find(" (", at) != std::string::npos) {
          ++lines[line.substr(at, line.find(" (", at) - at)];
        }
      }
      std::printf(
          "  %d crawling, a byte every %.1f s: the 200 KiB request %s after %.2f s; "
          "crawling plug-ins cut off meanwhile: %d of %d\n",
          n, std::chrono::duration<double>(every).count(),
          answer.empty() ? "no answer" : "answered", ms / 1000, cutBefore, n);
      for (const auto& [l, count] : lines) std::printf("    %d × %s\n", count, l.c_str());
    }
  }
}

// values.get REQUESTs of 240,000 bytes, 4 MiB and 32 MiB: one plug-in sends them one after
// another (each once the last is answered), then four plug-ins send eight at a time each and
// read the answers: the program's CPU time (user and system, from /proc) and minor page faults
// per frame.
void frameCpu(const std::string& exe) {
  std::printf("CPU per plug-in frame (values.get with one long string):\n");
  program p(exe);
  std::this_thread::sleep_for(500ms);
  for (const size_t size : {size_t(240'000), size_t(4u << 20), size_t(32u << 20)}) {
    const std::string frame = padRequest(size);
    const char* name = size == 240'000 ? "240 KB" : size == (4u << 20) ? "4 MiB" : "32 MiB";
    {
      const int fd = greetedPlugin(p);
      if (fd < 0) return;
      const int n = size == 240'000 ? 1000 : size == (4u << 20) ? 100 : 16;
      // One first, so the heap has what the rest reuse.
      SendAll(fd, frame);
      (void)readResponse(fd);
      const auto [cpu0, faults0] = cpuOf(p.pid);
      const auto t0 = clk::now();
      int answered = 0;
      for (int i = 0; i < n; ++i) {
        SendAll(fd, frame);
        if (!readResponse(fd).empty()) ++answered;
      }
      const auto [cpu1, faults1] = cpuOf(p.pid);
      std::printf(
          "  %s, 1 plug-in, %d one after another: %.1f ms CPU and %.0f page faults a "
          "frame, %.1f ms a frame in all (%d answered)\n",
          name, n, (cpu1 - cpu0) / n, double(faults1 - faults0) / n, msSince(t0) / n, answered);
      ::close(fd);
    }
    {
      constexpr int kPlugins = 4, kInFlight = 8;
      const int rounds = size == 240'000 ? 16 : size == (4u << 20) ? 4 : 2;
      std::vector<int> fds;
      for (int i = 0; i < kPlugins; ++i) fds.push_back(greetedPlugin(p));
      std::atomic<int> answered{0};
      const auto [cpu0, faults0] = cpuOf(p.pid);
      const auto t0 = clk::now();
      {
        std::vector<std::jthread> plugins;
        for (const int fd : fds) {
          plugins.emplace_back([&, fd] {
            for (int r = 0; r < rounds && fd >= 0; ++r) {
              for (int i = 0; i < kInFlight; ++i) SendAll(fd, frame);
              for (int i = 0; i < kInFlight; ++i) {
                if (!readResponse(fd).empty()) ++answered;
              }
            }
          });
        }
      }
      const auto [cpu1, faults1] = cpuOf(p.pid);
      const int n = kPlugins * kInFlight * rounds;
      std::printf(
          "  %s, %d plug-ins × %d in flight, %d frames: %.1f ms CPU and %.0f page faults "
          "a frame, %.1f ms a frame in all (%d answered)\n",
          name, kPlugins, kInFlight, n, (cpu1 - cpu0) / n, double(faults1 - faults0) / n,
          msSince(t0) / n, answered.load());
      for (const int fd : fds) ::close(fd);
    }
  }
  std::printf("  high-water %.0f MiB\n", residentMB(p.pid).second);
  p.terminate();
}

// 16 plug-ins each send 4 MiB of a 32 MiB values.get REQUEST at once, then 17 KiB every 125 ms
// (1.06 times the pace floor); 2 s in, for 40 s, another plug-in says HELLO and sends a small
// values.get, then a 200 KiB one, once a second (a request not answered within 15 s is given
// up): when each is answered, whether the 16 were cut off, and the program's peak resident
// size.
void bursts(const std::string& exe) {
  std::printf("16 plug-ins burst 4 MiB of 32 MiB frames, then keep the pace floor:\n");
  program p(exe);
  std::this_thread::sleep_for(500ms);
  const double idle = residentMB(p.pid).first;
  peakSampler sampler(p.pid);
  const std::string big = padRequest(32u << 20);
  constexpr int kBursting = 16;
  std::atomic<bool> stop{false};
  std::atomic<int> cut{0};
  std::vector<int> fds;
  for (int i = 0; i < kBursting; ++i) fds.push_back(greetedPlugin(p));
  std::vector<std::jthread> bursting;
  for (const int fd : fds) {
    bursting.emplace_back([&, fd] {
      if (fd < 0) return;
      size_t sent = 4u << 20;
      bool ok = SendAll(fd, big.substr(0, sent));
      while (ok && !stop && sent < big.size()) {
        std::this_thread::sleep_for(125ms);
        const size_t n = std::min<size_t>(17 * 1024, big.size() - sent);
        ok = SendAll(fd, big.substr(sent, n));
        sent += n;
      }
      if (!ok && !stop) ++cut;
    });
  }
  std::this_thread::sleep_for(2s);
  const std::string small =
      qtlv(16, "{\"id\":9,\"command\":\"values.get\",\"parameters\":{\"keys\":[\"-\"]}}");
  const std::string medium = padRequest(200 * 1024);
  std::vector<double> smallMs, mediumMs;
  int smallLost = 0, mediumLost = 0;
  // A request not answered within 15 s is given up with its connection; the next probe starts
  // on the next whole second.
  const auto probes = clk::now();
  while (msSince(probes) < 40000) {
    const auto round = clk::now();
    const int fd = dialPlugins(p);
    if (fd < 0) break;
    timeval tv{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto t0 = clk::now();
    SendAll(fd, qtlv(1, "{\"app\":\"Probe\"}"));
    bool ok = !readResponse(fd, 2).empty() && SendAll(fd, small) && !readResponse(fd).empty();
    if (ok) {
      smallMs.push_back(msSince(t0));
      t0 = clk::now();
      if (SendAll(fd, medium) && !readResponse(fd).empty()) {
        mediumMs.push_back(msSince(t0));
      } else {
        ++mediumLost;
      }
    } else {
      ++smallLost;
    }
    ::close(fd);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - round);
    std::this_thread::sleep_for(1000ms - spent % 1000ms);
  }
  const int cutBefore = cut.load();
  stop = true;
  for (const int fd : fds) ::shutdown(fd, SHUT_RDWR);
  bursting.clear();
  for (const int fd : fds) ::close(fd);
  const double peak = sampler.done();
  const auto spread = [](std::vector<double> v) {
    if (v.empty()) return std::string("none");
    std::sort(v.begin(), v.end());
    char buf[80];
    std::snprintf(buf, sizeof buf, "median %.0f ms, max %.0f ms", v[v.size() / 2], v.back());
    return std::string(buf);
  };
  std::printf("  HELLO and small values.get: %zu answered (%s), %d not within 15 s\n",
              smallMs.size(), spread(smallMs).c_str(), smallLost);
  std::printf("  200 KiB values.get: %zu answered (%s), %d not within 15 s\n", mediumMs.size(),
              spread(mediumMs).c_str(), mediumLost);
  std::printf("  bursting plug-ins cut off meanwhile: %d of %d; idle %.0f MiB, peak %.0f MiB\n",
              cutBefore, kBursting, idle, peak);
  p.terminate();
}

// A local server that answers every GET with one page, each connection on its own thread.
struct pageServer {
  int fd = -1, port = 0;
  std::string reply;
  std::atomic<bool> stop{false};
  std::jthread t;
  explicit pageServer(const std::string& page) {
    reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    fd = listenLoopback(64, port);
    t = std::jthread([this] {
      std::vector<std::jthread> conns;
      while (!stop) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        conns.emplace_back([this, c] {
          std::string head;
          char tmp[4096];
          while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
            if (n <= 0) break;
            head.append(tmp, size_t(n));
          }
          SendAll(c, reply);
          ::shutdown(c, SHUT_WR);
          while (::recv(c, tmp, sizeof tmp, 0) > 0) {
          }
          ::close(c);
        });
      }
    });
  }
  ~pageServer() {
    stop = true;
    t.join();
    ::close(fd);
  }
};

void pageBomb(const std::string& exe) {
  std::printf("four web sources whose page is a 4 MiB {\"a\":[0,0,...]}:\n");
  program p(exe);
  pageServer srv(zerosJSON("{\"a\":[", 4u << 20, "]}"));
  std::this_thread::sleep_for(500ms);
  const double idle = residentMB(p.pid).first;
  std::string sources;
  for (int i = 1; i <= 4; ++i) {
    sources += std::string(i > 1 ? "," : "") + "{\"id\":\"w" + std::to_string(i) +
               "\",\"name\":\"w\",\"url\":\"http://127.0.0.1:" + std::to_string(srv.port) +
               "/p\",\"interval\":5,\"fields\":{\"n\":\"a.0\"},\"enabled\":true}";
  }
  peakSampler sampler(p.pid);
  const auto t0 = clk::now();
  int fd = dial(p.port);
  std::string buf;
  vantorel::testutil::RoundTrip(
      fd, post("/api/settings", p.token, "{\"httpSources\":[" + sources + "]}"), buf);
  ::close(fd);
  std::printf("  settings saved: %d\n", buf.size() > 12 ? std::atoi(buf.c_str() + 9) : 0);
  double all = -1;
  std::string values;
  while (msSince(t0) < 120000) {
    values = getBody(p.port, "/api/values", p.token);
    bool every = true;
    for (int i = 1; i <= 4; ++i) {
      every = every && values.find("custom.w" + std::to_string(i) + "._error") != std::string::npos;
    }
    if (every) {
      all = msSince(t0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Two more polls of every source.
  std::this_thread::sleep_for(11s);
  const double peak = sampler.done();
  const size_t at = values.find("holds more than");
  std::printf(
      "  idle %.0f MiB, peak %.0f MiB, after %.0f MiB (high-water %.0f MiB); every "
      "source's error after %.2f s: %s\n",
      idle, peak, residentMB(p.pid).first, residentMB(p.pid).second, all / 1000,
      at == std::string::npos ? "(no bound named)" : "the JSON holds more than ... values");
  p.terminate();
}

// Reads an event stream on its own thread until stop or its end: the bytes, the values events
// and when it ended.
struct streamReader {
  std::atomic<size_t> bytes{0};
  std::atomic<int> values{0};
  std::atomic<bool> ended{false};
  std::atomic<double> endedAt{0};
  std::atomic<bool> stop{false};
  std::jthread t;

  streamReader(int port, const std::string& token) {
    t = std::jthread([this, port, token] {
      const auto t0 = clk::now();
      int fd = dial(port);
      if (fd < 0 || !SendAll(fd, get("/api/events", token))) {
        ended = true;
        return;
      }
      const std::string_view want = "event: values";
      std::string tail;
      char buf[65536];
      while (!stop) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ended = true;
          endedAt = msSince(t0);
          break;
        }
        bytes += size_t(n);
        tail.append(buf, size_t(n));
        for (size_t at = tail.find(want); at != std::string::npos; at = tail.find(want, at + 1)) {
          ++values;
        }
        tail.erase(0, tail.size() > want.size() ? tail.size() - want.size() + 1 : 0);
      }
      ::close(fd);
    });
  }
  void print(const char* when) {
    std::printf(
        "  event stream %s: %s, %.1f MB received, %d values events\n", when,
        ended ? ("closed after " + std::to_string(int(endedAt / 1000)) + " s").c_str() : "open",
        double(bytes) / 1e6, values.load());
  }
};

void escaped(const std::string& exe, double seconds) {
  std::printf("values of 65,000 x U+0001 up to the store's bound, an event stream open:\n");
  program p(exe);
  std::map<int, int> posts;
  {
    const std::string text(65000, '\x01');
    std::string escapedText;
    for (size_t i = 0; i < text.size(); ++i) escapedText += "\\u0001";
    int fd = dial(p.port);
    for (int i = 0; i < 64; ++i) {
      const int st = roundTrip(
          fd,
          post("/api/values", p.token, "{\"e" + std::to_string(i) + "\":\"" + escapedText + "\"}"));
      ++posts[st];
      if (st != 200) break;
    }
    ::close(fd);
  }
  printStatuses("POST /api/values", posts);
  streamReader stream(p.port, p.token);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stream.print("alone");
  stateAlone(p);
  std::atomic<bool> stop{false};
  std::vector<stats> pollers(4);
  {
    std::vector<std::jthread> ts;
    for (size_t i = 0; i < pollers.size(); ++i) {
      ts.emplace_back([&, i] { probe(p.port, get("/api/state", p.token), stop, pollers[i], 0ms); });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
  }
  stats all;
  for (auto& s : pollers) {
    all.ms.insert(all.ms.end(), s.ms.begin(), s.ms.end());
    for (auto [k, v] : s.statuses) all.statuses[k] += v;
  }
  all.print("GET /api/state, 4 pollers");
  stream.print("beside them");
  stream.stop = true;
  std::printf("  resident: %.0f MiB, peak %.0f MiB\n", residentMB(p.pid).first,
              residentMB(p.pid).second);
  p.terminate();
}
long fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? long(f.tellg()) : 0;
}

void mediaTitle(const std::string& exe, double seconds) {
  std::printf("a plug-in's track with a 9 MiB title:\n");
  program p(exe);
  std::this_thread::sleep_for(500ms);
  const std::string log = p.dir + "/data/studio.log";
  const long logBefore = fileSize(log);
  const int fd = dialPlugins(p);
  if (fd < 0) return;
  const std::string event = qtlv(
      32, "{\"event\":\"media.track_changed\",\"track\":{\"title\":\"" +
              std::string(9u << 20, 'x') +
              "\",\"artist\":\"A\",\"state\":\"playing\",\"artworkBase64\":\"iVBORw0KGgo=\"}}");
  const std::string sync =
      qtlv(16, "{\"id\":8,\"command\":\"values.get\",\"parameters\":{\"keys\":[\"-\"]}}");
  // Without its HELLO the host would close the session after a while, and the track with it.
  SendAll(fd, qtlv(1, "{\"app\":\"bench\"}"));
  const auto t0 = clk::now();
  SendAll(fd, event);
  SendAll(fd, sync);
  const bool served = !readResponse(fd).empty();
  std::printf("  track sent and the session served again after %.2f s: %s\n", msSince(t0) / 1000,
              served ? "yes" : "no");
  // The page: a stream that reopens 2 s after each close.
  int opens = 0, closes = 0, values = 0;
  auto stream = std::make_unique<streamReader>(p.port, p.token);
  ++opens;
  auto lastSend = clk::now();
  auto reopenAt = clk::time_point::max();
  while (msSince(t0) < seconds * 1000) {
    if (stream == nullptr && clk::now() >= reopenAt) {
      stream = std::make_unique<streamReader>(p.port, p.token);
      ++opens;
      reopenAt = clk::time_point::max();
    }
    if (stream != nullptr && stream->ended) {
      values += stream->values;
      stream.reset();
      ++closes;
      reopenAt = clk::now() + 2s;
    }
    if (clk::now() - lastSend > 5s) {
      SendAll(fd, event);
      lastSend = clk::now();
    }
    std::this_thread::sleep_for(20ms);
  }
  if (stream != nullptr) {
    stream->stop = true;
    values += stream->values;
    stream.reset();
  }
  std::printf(
      "  event streams over %.0f s: %d opened, %d closed by the program, %d values events\n",
      seconds, opens, closes, values);
  stateAlone(p);
  const std::string all = getBody(p.port, "/api/values", p.token);
  std::printf("  GET /api/values: %.0f KB\n", double(all.size()) / 1e3);
  std::printf("  studio.log grew by %.2f MB\n", double(fileSize(log) - logBefore) / 1e6);
  ::close(fd);
  p.terminate();
}
// This program run as the plug-in of the plugin-start case: says HELLO on the socket, writes
// the steady clock's time of the reply (ns) to stamp, then stays until it is stopped.
int asPlugin(const std::string& socket, const std::string& stamp) {
  const int fd = dialUnix(socket, false);
  if (fd < 0) return 1;
  SendAll(fd, qtlv(1, "{\"app\":\"Bench Start\"}"));
  if (readResponse(fd, 2).empty()) return 1;
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now().time_since_epoch()).count();
  { std::ofstream(stamp + ".new") << ns; }
  if (std::rename((stamp + ".new").c_str(), stamp.c_str()) != 0) return 1;
  char c;
  while (::read(fd, &c, 1) > 0) {
  }
  return 0;
}

// The status the program gives the installed plug-in id ("" when it has none).
std::string pluginStatus(const program& p, const std::string& id) {
  auto v = vantorel::base::json::Parse(getBody(p.port, "/api/plugins", p.token));
  if (!v || !v->IsObject()) return "";
  const auto* installed = v->AsObject().Find("installed");
  if (installed == nullptr || !installed->IsArray()) return "";
  for (const auto& e : installed->AsArray()) {
    if (!e.IsObject()) continue;
    const auto* has = e.AsObject().Find("id");
    const auto* status = e.AsObject().Find("status");
    if (has != nullptr && has->IsString() && has->AsString() == id && status != nullptr &&
        status->IsString()) {
      return status->AsString();
    }
  }
  return "";
}

// "median 12.3 (10.1–15.2)" of what was measured.
std::string spread(std::vector<double> v, const char* unit, int digits) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  char out[128];
  std::snprintf(out, sizeof out, "median %.*f%s (%.*f–%.*f)", digits, v[v.size() / 2], unit, digits,
                v.front(), digits, v.back());
  return out;
}

// One installed plug-in started and stopped n times through the API, after one start that is
// not counted (it makes what later starts reuse).
void pluginStart(const std::string& exe, const std::string& self, int n) {
  std::printf("plug-in starts through the API, %d, each stopped before the next:\n", n);
  program p(exe);
  const std::string id = "bench-start";
  const std::string folder = p.dir + "/data/plugins/" + id;
  const std::string stamp = p.dir + "/hello";
  ::mkdir((p.dir + "/data/plugins").c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  {
    std::ofstream(folder + "/plugin.json")
        << "{\"id\":\"" << id << "\",\"name\":\"Bench Start\",\"command\":\"" << self
        << "\",\"args\":[\"--as-plugin\",\"" << pluginSocket(p) << "\",\"" << stamp << "\"]}";
  }
  int fd = dial(p.port);
  if (fd < 0 || roundTrip(fd, post("/api/plugins/rescan", p.token, "")) != 200) {
    std::printf("  the rescan failed\n");
    return;
  }
  std::this_thread::sleep_for(500ms);
  std::vector<double> postMs, helloMs, postFaults, helloFaults;
  for (int i = 0; i <= n; ++i) {
    std::remove(stamp.c_str());
    const long faults0 = cpuOf(p.pid).second;
    const auto t0 = clk::now();
    const int status = roundTrip(fd, post("/api/plugins/" + id + "/start", p.token, ""));
    const double ms = msSince(t0);
    const long faults1 = cpuOf(p.pid).second;
    if (status != 200) {
      std::printf("  start: status %d\n", status);
      break;
    }
    long long ns = 0;
    for (const auto limit = clk::now() + 10s; ns == 0 && clk::now() < limit;) {
      std::ifstream(stamp) >> ns;
      if (ns == 0) std::this_thread::sleep_for(200us);
    }
    const long faults2 = cpuOf(p.pid).second;
    if (ns == 0) {
      std::printf("  no HELLO within 10 s\n");
      break;
    }
    if (i > 0) {
      postMs.push_back(ms);
      helloMs.push_back(
          double(
              ns -
              std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()) /
          1e6);
      postFaults.push_back(double(faults1 - faults0));
      helloFaults.push_back(double(faults2 - faults0));
    }
    if (roundTrip(fd, post("/api/plugins/" + id + "/stop", p.token, "")) != 200) {
      std::printf("  stop failed\n");
      break;
    }
    for (const auto limit = clk::now() + 10s; clk::now() < limit;) {
      const std::string st = pluginStatus(p, id);
      if (st != "running" && st != "starting") break;
      std::this_thread::sleep_for(2ms);
    }
  }
  ::close(fd);
  std::printf("  POST start: %s\n", spread(postMs, " ms", 2).c_str());
  std::printf("  POST start to HELLO reply: %s\n", spread(helloMs, " ms", 2).c_str());
  std::printf("  page faults of the program during the POST: %s\n",
              spread(postFaults, "", 0).c_str());
  std::printf("  page faults of the program from the POST to the HELLO reply: %s\n",
              spread(helloFaults, "", 0).c_str());
  std::printf("  resident %.0f MiB\n", residentMB(p.pid).first);
  p.terminate();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--as-plugin") return asPlugin(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: http_hostile PROGRAM [case ...] [--value BYTES] [--seconds S] [--starts N]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  const std::string exe = argv[1];
  std::vector<std::string> cases;
  size_t bytes = 15u << 20;
  double seconds = 10;
  int starts = 30;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--value" && i + 1 < argc) {
      bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--starts" && i + 1 < argc) {
      starts = std::atoi(argv[++i]);
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      cases.push_back(a);
    }
  }
  if (cases.empty()) {
    cases = {"pipeliners", "value",     "trickle", "silent",      "mail",        "bombs",
             "store",      "limits",    "cap",     "bodies",      "plugin",      "frames",
             "pages",      "escaped",   "media",   "paced",       "slow-answer", "slow-frames",
             "crawl",      "frame-cpu", "bursts",  "plugin-start"};
  }
  // The cap case holds 4,200 sockets.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  for (const auto& c : cases) {
    if (c == "pipeliners") pipeliners(exe, seconds);
    if (c == "value") value(exe, seconds, bytes);
    if (c == "trickle") trickle(exe, seconds);
    if (c == "silent") silent(exe);
    if (c == "mail") mail(exe);
    if (c == "bombs") bombs(exe);
    if (c == "plugin") pluginBomb(exe);
    if (c == "frames") pluginFrames(exe);
    if (c == "slow-frames") slowFrames(exe);
    if (c == "crawl") crawlingFrames(exe);
    if (c == "frame-cpu") frameCpu(exe);
    if (c == "bursts") bursts(exe);
    if (c == "plugin-start") {
      char self[4096];
      const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
      if (n > 0) pluginStart(exe, std::string(self, size_t(n)), starts);
    }
    if (c == "pages") pageBomb(exe);
    if (c == "store") store(exe, seconds, 2000, 8, 64 << 10, 200);
    if (c == "limits") store(exe, seconds, 1000, 250, (4u << 20) / 1000 - 250, 100);
    if (c == "cap") cap(exe);
    if (c == "escaped") escaped(exe, seconds);
    if (c == "paced") paced(exe);
    if (c == "slow-answer") slowAnswer(exe);
    if (c == "media") mediaTitle(exe, seconds);
    if (c == "bodies") {
      bodies(exe, 24, "blanks");
      bodies(exe, 20, "blanks");
      bodies(exe, 16, "one string");
      bodies(exe, 16, "short strings");
    }
  }
  return 0;
}
