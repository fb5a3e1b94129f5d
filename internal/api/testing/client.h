// Clients for the API tests: libcurl for ordinary requests, raw sockets where a client must
// misbehave (no Host header, a stream that stops reading).
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vantorel::api::testing {

struct HTTPReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

inline std::string LowerName(std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

inline size_t curlBody(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

inline size_t curlHeader(char* p, size_t s, size_t n, void* out) {
  std::string line(p, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = LowerName(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return s * n;
}

// One request through libcurl; headers as "Name: value".
inline HTTPReply Call(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers = {},
                      const std::string* body = nullptr) {
  HTTPReply r;
  CURL* c = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  if (body != nullptr) list = curl_slist_append(list, "Content-Type: application/json");
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, curlHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

inline HTTPReply Call(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers, const std::string& body) {
  return Call(port, method, target, headers, &body);
}

// A raw TCP connection to 127.0.0.1.
class RawConn {
 public:
  // A small receive buffer (set before connecting, so the kernel does not grow it) makes a
  // client that stops reading stall the sender quickly.
  explicit RawConn(int port, bool small_buffer = false) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (small_buffer) {
      int small = 4096;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~RawConn() {
    if (fd_ >= 0) close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return ok_; }
  // This end's port, which names the connection on the server's side.
  int LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
  }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Sends nothing more (the peer reads the end of the stream); reading goes on.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  // Reads until the text has arrived, the peer closes or the limit passes (real time: a
  // guard against a hung test, not a measurement).
  bool ReadUntil(std::string_view want,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (got_.find(want) == std::string::npos) {
      if (!readSome(end)) return false;
    }
    return true;
  }
  // Reads until the text has arrived n times in all; a failure says how many times it came.
  ::testing::AssertionResult ReadCount(std::string_view want, size_t n,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (size_t at = got_.find(want, scan_); at != std::string::npos;
           at = got_.find(want, scan_)) {
        ++counted_;
        scan_ = at + want.size();
      }
      if (counted_ >= n) return ::testing::AssertionSuccess();
      if (got_.size() >= want.size()) scan_ = std::max(scan_, got_.size() - want.size() + 1);
      if (!readSome(end)) {
        return ::testing::AssertionFailure()
               << base::Quote(want) << " came " << counted_ << " times, waited for " << n
               << (eof_ ? " (the peer closed)" : "");
      }
    }
  }

  // Reads until the peer closes.
  bool ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!eof_) {
      if (!readSome(end)) return eof_;
    }
    return true;
  }
  const std::string& Got() const { return got_; }
  bool Eof() const { return eof_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool ok_ = false;
  bool eof_ = false;
  std::string got_;
  size_t scan_ = 0;     // ReadCount has looked at everything before this
  size_t counted_ = 0;  // what ReadCount found so far (one text per connection)
};

// One request on its own connection, read to the end.
inline std::string RawRequest(int port, std::string_view request) {
  RawConn c(port);
  c.Send(request);
  c.ReadToEnd();
  return c.Got();
}

inline int StatusOf(const std::string& raw) {
  if (raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

}  // namespace vantorel::api::testing
