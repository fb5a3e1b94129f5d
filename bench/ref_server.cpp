/*
 * Runs a minimal HTTP responder. RefListen binds a loopback socket on a port the kernel picks.
 * RefServe then loops forever on epoll: it accepts every pending connection, reads whatever
 * arrives, and appends one fixed reply for each complete request head. Each connection keeps a
 * buffer of unparsed input and an output buffer with a send offset, so partial reads and partial
 * writes carry over to the next readiness event. A connection is closed on end of stream, on a
 * read error other than EAGAIN, or on a failed send.
 */
#include "ref_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace vantorel::bench {

namespace {

// Per-connection state in the map keyed by descriptor. `in` holds bytes that do not yet make a
// whole head, and `sent` counts the bytes of `out` already written.
struct conn {
  std::string in;
  std::string out;  // what is left to write
  size_t sent = 0;
};

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

int RefListen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is zeroed, so its port is 0 and the kernel picks a free one, which getsockname
  // reads back below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0) {
    std::abort();
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

void RefServe(int listener, const FixedReplies& replies) {
  static const std::string notFound =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  nonBlocking(listener);
  int ep = ::epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  std::unordered_map<int, conn> conns;
  epoll_event events[256];
  char buf[65536];
  auto drop = [&](int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    conns.erase(fd);
  };
  // Writes what waits; false when the connection failed.
  auto flush = [&](int fd, conn& c) {
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      // EAGAIN leaves the unsent tail in `out` for the next EPOLLOUT event; any other error
      // reports failure.
      if (n < 0) return errno == EAGAIN;
      c.sent += size_t(n);
    }
    c.out.clear();
    c.sent = 0;
    return true;
  };
  for (;;) {
    int n = ::epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (;;) {
          int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
          if (c < 0) break;
          int yes = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          epoll_event cev{};
          // Edge-triggered, so each wake-up must drain recv and send until EAGAIN, which the loops
          // below do.
          cev.events = EPOLLIN | EPOLLOUT | EPOLLET;
          cev.data.fd = c;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
          conns[c];
        }
        continue;
      }
      auto it = conns.find(fd);
      if (it == conns.end()) continue;
      conn& c = it->second;
      bool ok = true;
      for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN)) ok = false;
        if (r <= 0) break;
        c.in.append(buf, size_t(r));
      }
      // Every whole head gets its reply; a request line "GET /path HTTP/1.1" names it.
      for (size_t end; ok && (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
        std::string_view line(c.in.data(), c.in.find("\r\n"));
        size_t sp = line.find(' '), sp2 = line.find(' ', sp + 1);
        auto r = replies.find(std::string(line.substr(sp + 1, sp2 - sp - 1)));
        c.out += r != replies.end() ? r->second : notFound;
        c.in.erase(0, end + 4);
      }
      if (ok) ok = flush(fd, c);
      if (!ok) drop(fd);
    }
  }
}

}  // namespace vantorel::bench
