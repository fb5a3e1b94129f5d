// A loopback HTTP server standing in for the running program: it records every request and
// answers with canned replies, so the bridge modes and the take-over can be tested without the
// program. Bodies are read whatever the method, as the program's own server reads them.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::testutil {

struct RecordedRequest {
  std::string method;
  std::string target;  // path with its query
  std::string token;   // X-Vantorel-Token
  std::string contentType;
  std::string host;
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string body = "{\"ok\":true}";
  bool hold = false;  // answers only after Release (time-out tests)
};

class RecordingServer {
 public:
  RecordingServer();
  // Lets held replies go, stops listening and ends every connection.
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Replies to "METHOD /path" (query ignored); unknown ones get 404 {"error":"no route"}.
  void Reply(const std::string& methodPath, CannedReply r);
  // Binds a free port on 127.0.0.1 and serves, one thread per connection.
  void Start();
  int port() const { return port_; }
  std::vector<RecordedRequest> Requests() const;
  // Lets held replies go.
  void Release();
  // Writes instance.json for this server into dir, with this process as its pid.
  void WriteInstance(const std::string& dir, const std::string& token) const;

 private:
  void acceptLoop();
  void serve(int fd);
  // Waits until fd is ready for events; false once the server stops or the wait fails.
  bool ready(int fd, short events) const;

  mutable std::mutex m_;
  std::map<std::string, CannedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::jthread> connections_;
  int listen_ = -1;
  int stop_ = -1;  // readable once the server stops
  int port_ = 0;
  std::jthread acceptor_;
};

}  // namespace vantorel::testutil
