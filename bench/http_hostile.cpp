// The real program under clients that misbehave, run by hand (not in CI). Each case starts the
// program in a temporary data folder, measures a well-behaved client while the others misbehave,
// then sends SIGTERM and reports the exit status and how long the exit took.
//
//   build-bench/bench/http_hostile PROGRAM [case ...] [--value BYTES] [--seconds S]
//     pipeliners  100 tokenless sockets with a small receive buffer pipeline 40 GETs of the
//                 110 KB font each and never read: a token client's GET /api/state latency and
//                 the kernel's send queues of the server's sockets
//     value       one value of BYTES (default 15 MiB) stored through POST /api/values while four
//                 token clients poll GET /api/state and /api/values: a tokenless static GET's
//                 latency
//     trickle     16 token connections each declare a 16 MiB body and send a byte a second: the
//                 statuses of a token client's small POSTs
//     mail        300 mail tests against a local server that accepts and never speaks, then
//                 SIGTERM: the exit's time and status
//   Without a case, all four run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    const int status = roundTrip(fd, post("/api/values", p.token,
                                          "{\"big\":\"" + std::string(bytes, 'x') + "\"}"));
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

void trickle(const std::string& exe, double seconds) {
  std::printf("16 token connections trickling 16 MiB bodies:\n");
  program p(exe);
  std::vector<int> socks;
  for (int i = 0; i < 16; ++i) {
    int fd = dial(p.port);
    if (fd < 0) continue;
    (void)SendAll(fd, "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " +
                          p.token + "\r\nContent-Length: 16777216\r\n\r\n{");
    socks.push_back(fd);
  }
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

void mail(const std::string& exe) {
  std::printf("300 mail tests against a server that never speaks, then SIGTERM:\n");
  program p(exe);
  int ln = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(ln, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ln, 1024) != 0) {
    std::abort();
  }
  ::getsockname(ln, reinterpret_cast<sockaddr*>(&a), &len);
  const int mailPort = ntohs(a.sin_port);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_hostile PROGRAM [case ...] [--value BYTES] [--seconds S]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  const std::string exe = argv[1];
  std::vector<std::string> cases;
  size_t bytes = 15u << 20;
  double seconds = 10;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--value" && i + 1 < argc) {
      bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      cases.push_back(a);
    }
  }
  if (cases.empty()) cases = {"pipeliners", "value", "trickle", "mail"};
  for (const auto& c : cases) {
    if (c == "pipeliners") pipeliners(exe, seconds);
    if (c == "value") value(exe, seconds, bytes);
    if (c == "trickle") trickle(exe, seconds);
    if (c == "mail") mail(exe);
  }
  return 0;
}
