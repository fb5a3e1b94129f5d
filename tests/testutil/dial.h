// A loopback connection for tests and load tools. Apart from fd.h because <netinet/tcp.h> clashes
// with <linux/tcp.h>, which the socket-table tests need.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vantorel::testutil {

// A TCP connection to 127.0.0.1:port with Nagle off and, when rcvbuf > 0, a receive buffer of
// that size (a client that reads slowly); -1 when the connection is refused.
inline int DialLoopback(int port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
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

// Sends all of s; false when the connection fails first.
inline bool SendAll(int fd, const std::string& s) {
  for (size_t at = 0; at < s.size();) {
    ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// One request on a keep-alive connection, read to the end of its body (by Content-Length); buf
// holds the whole reply afterwards. False when the connection fails or the reply has no length.
inline bool RoundTrip(int fd, const std::string& req, std::string& buf) {
  if (!SendAll(fd, req)) return false;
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

}  // namespace vantorel::testutil
