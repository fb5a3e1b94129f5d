/*
 * Lets the short command-line modes reach the running program over a loopback HTTP API.
 * readInstance takes the port, token and pid from instance.json. client::call caches these and
 * sends one HTTP/1.1 request carrying the token through exchange, which does non-blocking socket
 * I/O under a single deadline and decodes Content-Length or chunked bodies. A failed exchange
 * clears the cache, so the next call reads the file again. ensureRunning and startSelf launch a
 * detached copy of the executable when no live instance exists, and RunHook and RunStatusLine read
 * stdin with readAll and forward it.
 */
#include "bridge/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/context.h"
#include "base/file.h"
#include "base/http_client.h"
#include "base/json_outside.h"
#include "base/process.h"
#include "base/text.h"
#include "integ/ai_usage.h"
#include "integ/install.h"

namespace vantorel::bridge {

namespace json = base::json;
using Mono = std::chrono::steady_clock;

namespace {

const char* const kUnreachable = "could not reach Vantorel Studio: is it running?";

bool pidAlive(int pid) {
  if (pid <= 0) return true;  // an older file without a pid: cannot tell
  // Signal 0 only probes whether the process exists. EPERM means it exists but belongs to another
  // user, so it still counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

int remainingMs(Mono::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Mono::now()).count();
  // Clamped at 0 because a negative poll timeout would block forever; a passed deadline must
  // return at once instead.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for the events or the deadline passes.
bool waitFd(int fd, short events, Mono::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is recomputed on every pass, so retries after EINTR never stretch the
    // deadline.
    int n = ::poll(&p, 1, remainingMs(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct Answer {
  int status = 0;
  std::string reason;
  std::string body;
};

// One HTTP/1.1 exchange with 127.0.0.1 within the deadline.
base::Result<Answer> exchange(int port, const std::string& request, Mono::time_point deadline) {
  // Non-blocking, so connect, send and recv can all be bounded by the deadline. CLOEXEC keeps the
  // socket out of programs this process later execs.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail("socket");
  // Closes the socket on every return path, including each failure.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect reports EINPROGRESS. Writability then signals the end of the attempt,
    // and SO_ERROR holds its outcome.
    if (errno != EINPROGRESS) return base::Fail("connect");
    if (!waitFd(fd, POLLOUT, deadline)) return base::Fail("timeout");
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return base::Fail("connect");
  }
  size_t sent = 0;
  while (sent < request.size()) {
    if (!waitFd(fd, POLLOUT, deadline)) return base::Fail("timeout");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::Fail("send");
    }
    sent += static_cast<size_t>(n);
  }
  std::string in;
  size_t headEnd = std::string::npos;
  long long contentLength = -1;
  bool chunked = false;
  Answer a;
  char buf[65536];
  // Finished once the header is in and either Content-Length bytes have arrived or the chunked
  // terminator is seen. A body beyond kMaxAnswer plus 64 KiB also stops reading. Otherwise reading
  // runs to EOF, which Connection: close makes the end.
  auto complete = [&]() -> bool {
    if (headEnd == std::string::npos) return false;
    size_t have = in.size() - headEnd;
    if (contentLength >= 0) return have >= static_cast<size_t>(contentLength);
    if (have > kMaxAnswer + 64 * 1024) return true;
    // The search starts at headEnd-2 so an empty chunked body matches. In "...\r\n\r\n0\r\n\r\n",
    // the header's last CRLF followed by "0\r\n" forms the pattern.
    if (chunked) return in.find("\r\n0\r\n", headEnd - 2) != std::string::npos;
    return false;
  };
  bool eof = false;
  while (!complete()) {
    if (!waitFd(fd, POLLIN, deadline)) return base::Fail("timeout");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::Fail("recv");
    }
    if (n == 0) {
      eof = true;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      size_t at = in.find("\r\n\r\n");
      if (at == std::string::npos) {
        // The header is capped at 64 KiB so a peer that never ends it cannot grow the buffer
        // without limit.
        if (in.size() > 64 * 1024) return base::Fail("header too long");
        continue;
      }
      headEnd = at + 4;
      std::string_view head(in.data(), at);
      size_t lineEnd = head.find("\r\n");
      std::string_view status = head.substr(0, lineEnd);
      // "HTTP/1.1 200 OK"
      size_t sp = status.find(' ');
      if (sp == std::string_view::npos) return base::Fail("bad answer");
      std::string_view rest = status.substr(sp + 1);
      // For "HTTP/1.1 200 OK", rest is "200 OK", so status is 200 and reason is "OK". A
      // non-numeric code gives 0.
      a.status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      a.reason = rest.size() > 4 ? std::string(rest.substr(4)) : "";
      for (auto& line :
           base::Split(head.substr(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2),
                       "\r\n")) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = base::ToLowerASCII(line.substr(0, colon));
        std::string value(base::TrimSpace(std::string_view(line).substr(colon + 1)));
        // Names are lowercased because HTTP header names are case-insensitive.
        if (name == "content-length") contentLength = std::atoll(value.c_str());
        if (name == "transfer-encoding" &&
            base::ToLowerASCII(value).find("chunked") != std::string::npos)
          chunked = true;
      }
    }
  }
  // Reaching EOF before a complete header is reported as "closed".
  if (headEnd == std::string::npos) return base::Fail(eof ? "closed" : "bad answer");
  std::string body = in.substr(headEnd);
  if (chunked) {
    std::string plain;
    size_t i = 0;
    while (i < body.size()) {
      size_t le = body.find("\r\n", i);
      if (le == std::string::npos) break;
      // Each chunk size is hex, so "1a\r\n" announces 26 bytes. strtoul stops at any ";"
      // extension.
      size_t size = std::strtoul(body.substr(i, le - i).c_str(), nullptr, 16);
      if (size == 0) break;
      // min keeps a truncated last chunk from reading past the end of the body.
      plain.append(body, le + 2, std::min(size, body.size() - (le + 2)));
      // Skips the chunk data and the CRLF that follows it.
      i = le + 2 + size + 2;
    }
    body = std::move(plain);
  } else if (contentLength >= 0 && body.size() > static_cast<size_t>(contentLength)) {
    body.resize(static_cast<size_t>(contentLength));
  }
  // A 5 MiB answer comes back as exactly kMaxAnswer bytes.
  if (body.size() > kMaxAnswer) body.resize(kMaxAnswer);
  a.body = std::move(body);
  return a;
}

}  // namespace

base::Result<Instance> readInstance(const std::string& dataDir) {
  auto bytes = base::ReadFile(dataDir + "/instance.json", 1u << 20);
  if (!bytes) return base::Fail("Vantorel Studio is not running");
  Instance in;
  auto v = json::Parse(*bytes);
  bool ok = static_cast<bool>(v);
  if (ok) {
    json::Fields f(*v);
    f.Get("port", in.port).Get("token", in.token).Get("pid", in.pid);
    ok = f.ok();
  }
  // Port 0 counts as unreadable because client uses port_ == 0 to mean that nothing is cached.
  if (!ok || in.port == 0) return base::Fail("Vantorel Studio's instance.json is unreadable");
  // A crashed instance leaves its file behind: never send its token to whoever has the port now.
  if (!pidAlive(in.pid)) return base::Fail("Vantorel Studio is not running");
  return in;
}

client::client(std::string dataDir, std::chrono::milliseconds timeout, base::Clock& clock)
    : dataDir_(std::move(dataDir)), timeout_(timeout), clock_(clock) {}

base::Result<std::string> client::call(std::string_view method, std::string_view path,
                                       const Body& body) {
  // The instance is read once and reused until an exchange fails.
  if (port_ == 0) {
    auto in = readInstance(dataDir_);
    if (!in) return base::Fail(in.error());
    port_ = in->port;
    token_ = in->token;
    pid_ = in->pid;
  }
  // One deadline covers connect, send and receive together.
  auto deadline = Mono::now() + timeout_;
  std::string payload;
  bool hasBody = false;
  if (const auto* s = std::get_if<std::string>(&body)) {
    payload = *s;
    hasBody = true;
  } else if (const auto* v = std::get_if<json::Value>(&body)) {
    payload = json::Encode(*v);
    hasBody = true;
  }
  std::string req =
      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: vantorel-bridge\r\n", method,
                  path, port_);
  req += "X-Vantorel-Token: " + token_ + "\r\nContent-Type: application/json\r\n";
  // POST and PUT without a body still send "Content-Length: 0".
  if (hasBody || method == "POST" || method == "PUT") {
    req += fmt::format("Content-Length: {}\r\n", payload.size());
  }
  req += "Connection: close\r\n\r\n";
  req += payload;
  auto a = exchange(port_, req, deadline);
  if (!a) {
    // Any transport failure forgets the instance, so a program restarted on another port is found
    // on the next call. Every such failure reads as kUnreachable.
    port_ = 0;
    token_.clear();
    pid_ = 0;
    return base::Fail(kUnreachable);
  }
  if (a->status == 200) return std::move(a->body);
  std::string msg;
  // The message comes from a JSON "error" string when present, else from status and reason, such
  // as "503 Service Unavailable".
  if (auto v = json::ParseOutside(a->body); v && v->IsObject()) {
    if (const json::Value* e = v->AsObject().Find("error"); e != nullptr && e->IsString())
      msg = e->AsString();
  }
  if (msg.empty()) msg = fmt::format("{} {}", a->status, a->reason);
  return base::Fail(msg);
}

bool startSelf(const std::string& dataDir) {
  char exe[4096];
  // readlink does not NUL-terminate, so one byte is kept free for the terminator written below.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  // Two forks: the program runs in a session of its own, reparented away from this short
  // process, and the middle child is collected at once.
  pid_t mid = ::fork();
  if (mid < 0) return false;
  if (mid == 0) {
    ::setsid();
    pid_t child = ::fork();
    // The middle child exits right away with 1 if the second fork failed, else 0. The grandchild
    // is left without that parent.
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // The program takes nothing else of this short process along.
    base::CloseFrom(3);
    // The data folder goes along, so the new instance writes instance.json where we look.
    std::string data = dataDir;
    // These are writable arrays because execv takes char* rather than const char*.
    char arg0[] = "vantorel-studio";
    char arg1[] = "--background";
    char arg2[] = "--data";
    char* argv[] = {arg0, arg1, arg2, data.data(), nullptr};
    ::execv(exe, argv);
    ::_exit(127);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  // True means the second fork succeeded; it says nothing about whether execv did.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ensureRunning(client& c) {
  // A live instance means nothing is started.
  if (readInstance(c.dataDir())) return;
  bool started = c.start ? c.start() : startSelf(c.dataDir());
  if (!started) return;
  base::Context ctx;
  // 40 polls 250 ms apart give up after 10 s. All sleeps go through the client's clock, so tests
  // see each one.
  for (int i = 0; i < 40; ++i) {
    c.clock().Sleep(ctx, 250ms);
    if (readInstance(c.dataDir())) {
      // Once the file appears, the new instance gets 500 ms more before returning.
      c.clock().Sleep(ctx, 500ms);
      return;
    }
  }
}

std::string readAll(int fd, size_t max, std::chrono::milliseconds wait, bool* timedOut) {
  std::string out;
  auto deadline = Mono::now() + wait;
  char buf[65536];
  if (timedOut != nullptr) *timedOut = false;
  for (;;) {
    // A wait of 0 means plain blocking reads with no deadline.
    if (wait.count() > 0 && !waitFd(fd, POLLIN, deadline)) {
      if (timedOut != nullptr) *timedOut = true;
      return out;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return out;
    }
    if (n == 0) return out;
    // Because the loop returns at the cap, max - out.size() never underflows.
    size_t take = std::min(static_cast<size_t>(n), max - out.size());
    out.append(buf, take);
    // At the cap: the rest is left unread, as a limited reader would.
    if (out.size() >= max) {
      return out;
    }
  }
}

void forwardHook(const std::string& dataDir, const std::string& agent, const std::string& input) {
  // Empty or whitespace-only input sends nothing.
  if (base::TrimSpace(input).empty()) return;
  // The answer is ignored; a hook never fails because of the program.
  client c(dataDir, 2000ms);
  (void)c.call("POST", "/api/ai/hook?agent=" + base::QueryEscape(agent), input);
}

int RunHook(const std::string& dataDir, const std::string& agent) {
  forwardHook(dataDir, agent, readAll(0, kMaxInput));
  return 0;
}

bool StdinIsPipe() {
  struct stat st {};
  if (::fstat(0, &st) != 0) return false;
  // Only a pipe or socket counts; a terminal or regular file does not.
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool SniffHook(const std::string& dataDir, std::chrono::milliseconds wait) {
  // Read with a deadline instead of a reader thread left blocked for the process's life.
  bool timedOut = false;
  std::string in = readAll(0, kMaxInput, wait, &timedOut);
  // On timeout, whatever was read is dropped and the caller goes on as if no hook input came.
  if (timedOut) return false;
  // Only input containing the "hook_event_name" key is taken as a hook and forwarded for
  // claude-code.
  if (in.find("\"hook_event_name\"") == std::string::npos) return false;
  client c(dataDir, 2000ms);
  (void)c.call("POST", "/api/ai/hook?agent=claude-code", in);
  return true;
}

std::string statusLineText(const std::string& input, const std::string& previous) {
  std::string line;
  // The previous command's output wins; our own line is used only when it printed nothing.
  if (!previous.empty()) line = runChained(previous, input);
  if (line.empty()) {
    if (auto d = integ::ParseStatusLineData(input)) {
      // The fields come from the AI tool's input: no terminal sequences reach the terminal.
      line = base::StripControls(integ::StatusLineText(std::chrono::system_clock::now(), *d));
    }
  }
  return line;
}

int RunStatusLine(const std::string& dataDir) {
  std::string input = readAll(0, kMaxInput);
  std::string line;
  // The forward runs beside the printing. It captures input and dataDir by reference, which is
  // valid because the thread is joined before return.
  std::jthread forward([&] {
    if (base::TrimSpace(input).empty()) return;
    client c(dataDir, 800ms);
    (void)c.call("POST", "/api/ai/statusline", input);
  });
  line = statusLineText(input, integ::PreviousStatusLine()) + "\n";
  // Printed before the forward ends: the AI tool gets its line without waiting for the network.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(1, line.data() + off, line.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    off += static_cast<size_t>(n);
  }
  ::fsync(1);
  // Exit waits for the forward, whose exchange is bounded by the 800 ms timeout.
  forward.join();
  return 0;
}

}  // namespace vantorel::bridge
