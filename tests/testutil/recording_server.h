// A loopback HTTP server standing in for the running program: it records every request and
// answers with canned replies, so the bridge modes can be tested without the program.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testutil/http_server.h"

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
  ~RecordingServer();
  // Replies to "METHOD /path" (query ignored); unknown ones get 404 {"error":"no route"}.
  void Reply(const std::string& methodPath, CannedReply r);
  void Start();
  int port() const { return srv_.port(); }
  std::vector<RecordedRequest> Requests() const;
  // Lets held replies go.
  void Release();
  // Writes instance.json for this server into dir, with this process as its pid.
  void WriteInstance(const std::string& dir, const std::string& token) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, CannedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::condition_variable cv_;
  bool released_ = false;
  // Last, so it stops (joining its handlers) before the state they use goes.
  LoopbackServer srv_;
};

}  // namespace vantorel::testutil
