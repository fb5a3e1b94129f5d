#include "testutil/recording_server.h"

#include <httplib.h>
#include <unistd.h>

#include "base/file.h"

namespace vantorel::testutil {

RecordingServer::RecordingServer() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.token = req.get_header_value("X-Vantorel-Token");
    r.contentType = req.get_header_value("Content-Type");
    r.host = req.get_header_value("Host");
    r.body = req.body;
    CannedReply reply{404, R"({"error":"no route"})", false};
    {
      std::unique_lock l(m_);
      requests_.push_back(r);
      if (auto it = replies_.find(req.method + " " + req.path); it != replies_.end())
        reply = it->second;
      // Standing in for a program that does not answer: the bridge's time-out is under test.
      if (reply.hold) cv_.wait(l, [this] { return released_; });
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  };
  srv_.server().Get(".*", handle);
  srv_.server().Post(".*", handle);
}

RecordingServer::~RecordingServer() { Release(); }

void RecordingServer::Release() {
  {
    std::lock_guard l(m_);
    released_ = true;
  }
  cv_.notify_all();
}

void RecordingServer::Reply(const std::string& methodPath, CannedReply r) {
  std::lock_guard l(m_);
  replies_[methodPath] = std::move(r);
}

void RecordingServer::Start() { srv_.Start(); }

std::vector<RecordedRequest> RecordingServer::Requests() const {
  std::lock_guard l(m_);
  return requests_;
}

void RecordingServer::WriteInstance(const std::string& dir, const std::string& token) const {
  (void)base::MakeDirs(dir);
  (void)base::WriteFileAtomic(dir + "/instance.json",
                              "{\"port\":" + std::to_string(port()) + ",\"token\":\"" + token +
                                  "\",\"pid\":" + std::to_string(::getpid()) +
                                  ",\"version\":\"1.0.2\"}",
                              0600);
}

}  // namespace vantorel::testutil
