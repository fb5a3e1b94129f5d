#include "testutil/recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <stdexcept>

#include "base/file.h"
#include "base/http_client.h"

namespace vantorel::testutil {

namespace http = boost::beast::http;

namespace {

// The path as routes see it: %XX escapes decoded ("+" stays).
std::string decodePath(std::string_view s) {
  // Returns -1 for a non-hex character, so a malformed escape such as "%zz", or "%2" at the end of
  // "/a%2", is copied unchanged; "/a%20b" becomes "/a b".
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      // Skips the two hex digits just used; the loop's ++i then moves past them.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// If eventfd fails, stop_ is -1 and Start throws.
RecordingServer::RecordingServer() : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RecordingServer::~RecordingServer() {
  // Releases held replies first so that serve threads waiting on cv_ wake and can be joined; the
  // write then makes stop_ readable, which ends every ready() wait in acceptLoop and in serve.
  Release();
  const uint64_t one = 1;
  (void)::write(stop_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  // The threads are moved out under the lock and joined outside it, because a serve thread takes
  // m_ to record its request. acceptLoop is already joined, so no thread is added meanwhile.
  std::vector<std::jthread> conns;
  {
    std::lock_guard l(m_);
    conns.swap(connections_);
  }
  conns.clear();  // joins them
  if (listen_ >= 0) ::close(listen_);
  ::close(stop_);
}

void RecordingServer::Release() {
  {
    std::lock_guard l(m_);
    released_ = true;
  }
  cv_.notify_all();
}

void RecordingServer::Reply(const std::string& methodPath, CannedReply r) {
  std::lock_guard l(m_);
  // A later Reply for the same "METHOD /path" replaces the earlier one.
  replies_[methodPath] = std::move(r);
}

void RecordingServer::Start() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 from the zeroed addr lets the kernel pick a free port; getsockname then reads back
  // which one.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_ < 0 || stop_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_, 64) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("recording server: no free port");
  }
  port_ = ntohs(addr.sin_port);
  // port_ is set before the acceptor starts, so port() is valid as soon as Start returns.
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

bool RecordingServer::ready(int fd, short events) const {
  for (;;) {
    // No time-out. A readable stop_ wins even when fd is ready too, so a stopping server does no
    // more I/O.
    pollfd p[2] = {{fd, events, 0}, {stop_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      // Only EINTR retries; any other poll failure returns false, the same as a stop.
      if (errno == EINTR) continue;
      return false;
    }
    return (p[1].revents & POLLIN) == 0;
  }
}

void RecordingServer::acceptLoop() {
  while (ready(listen_, POLLIN)) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop waits again.
    if (fd < 0) continue;
    std::lock_guard l(m_);
    // One thread per accepted connection, kept until the destructor joins it.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void RecordingServer::serve(int fd) {
  // Closes fd on every return path, including the early ones on a read error or a malformed
  // request.
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } closeFd{fd};
  http::request_parser<http::string_body> parser;
  // Makes put parse body bytes in the same call as the header instead of stopping after the
  // header.
  parser.eager(true);
  // A body over 64 MiB makes put fail, and the connection closes without a reply.
  parser.body_limit(64u << 20);
  std::string in;
  char buf[65536];
  while (!parser.is_done()) {
    if (!ready(fd, POLLIN)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    while (!in.empty() && !parser.is_done()) {
      boost::beast::error_code ec;
      const size_t used = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
      // put reports how many bytes it consumed. Only those are dropped, and the rest stays for the
      // next put; need_more asks for another recv.
      in.erase(0, used);
      if (ec == http::error::need_more) break;
      if (ec) return;
      // A put that consumes nothing without an error also waits for more bytes, so this loop
      // cannot spin.
      if (used == 0) break;
    }
  }
  const auto& msg = parser.get();
  RecordedRequest r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.token = std::string(msg["X-Vantorel-Token"]);
  r.contentType = std::string(msg[http::field::content_type]);
  r.host = std::string(msg[http::field::host]);
  r.body = msg.body();
  // Only the part before "?" is decoded and matched, so "GET /a?x=1" gets the reply registered for
  // "GET /a".
  const std::string path = decodePath(r.target.substr(0, r.target.find('?')));
  CannedReply reply{404, R"({"error":"no route"})", false};
  {
    std::unique_lock l(m_);
    requests_.push_back(r);
    // The request is recorded before its reply is held, so Requests() already shows a request
    // whose caller is still waiting.
    if (auto it = replies_.find(r.method + " " + path); it != replies_.end()) reply = it->second;
    // Standing in for a program that does not answer: the caller's time-out is under test.
    if (reply.hold) cv_.wait(l, [this] { return released_; });
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    std::string(base::StatusText(reply.status)) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                    reply.body;
  size_t sent = 0;
  // send may take only part of out. The loop resumes at sent and stops early once the server is
  // stopping.
  while (sent < out.size() && ready(fd, POLLOUT)) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; the
    // thread then ends.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
  std::lock_guard l(m_);
  // Returns a copy, so the caller can read it while serve threads keep appending.
  return requests_;
}

// The token is concatenated unescaped, so it must not contain quotes or backslashes for the JSON
// to stay valid; failures of MakeDirs and WriteFileAtomic are ignored.
void RecordingServer::WriteInstance(const std::string& dir, const std::string& token) const {
  (void)base::MakeDirs(dir);
  (void)base::WriteFileAtomic(dir + "/instance.json",
                              "{\"port\":" + std::to_string(port()) + ",\"token\":\"" + token +
                                  "\",\"pid\":" + std::to_string(::getpid()) +
                                  ",\"version\":\"1.0.2\"}",
                              0600);
}

}  // namespace vantorel::testutil
