// The only file that sees the HTTP library: it turns its requests into ours and ours back.
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "api/api.h"
#include "base/text.h"

namespace vantorel::api {

namespace {

// The library's default adds SO_REUSEPORT, which lets a second server share the port.
// TCP_NODELAY (inherited by accepted sockets): headers and body go out as separate writes, and
// the client's delayed ACK would otherwise hold every larger reply for tens of milliseconds.
void socketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

std::string lowerText(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

class sinkWriter : public StreamWriter {
 public:
  explicit sinkWriter(httplib::DataSink& sink) : sink_(sink) {}
  bool Write(std::string_view bytes) override {
    if (!ok_) return false;
    if (!sink_.is_writable() || !sink_.write(bytes.data(), bytes.size())) ok_ = false;
    return ok_;
  }
  bool Alive() override {
    if (ok_ && !sink_.is_writable()) ok_ = false;
    return ok_;
  }

 private:
  httplib::DataSink& sink_;
  bool ok_ = true;
};

}  // namespace

class httpBackend {
 public:
  explicit httpBackend(Server& s) : s_(s) {
    srv_.new_task_queue = [] { return new httplib::ThreadPool(Server::kWorkers); };
    srv_.set_socket_options(socketOptions);
    srv_.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(Server::kReadTimeout));
    // Above the largest upload: JSON routes cut at 16 MiB themselves and then fail to decode.
    srv_.set_payload_max_length(64u << 20);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    for (const char* pattern : {".*"}) {
      srv_.Get(pattern, h);
      srv_.Post(pattern, h);
      srv_.Put(pattern, h);
      srv_.Patch(pattern, h);
      srv_.Delete(pattern, h);
      srv_.Options(pattern, h);
    }
  }

  base::Result<int> listen(int start) {
    if (start == 0) {
      int port = srv_.bind_to_any_port("127.0.0.1");
      if (port > 0) return port;
      return base::Fail(bindError(0, errno));
    }
    int err = 0;
    for (int i = 0; i < Server::kPortTries; ++i) {
      int port = start + i;
      errno = 0;
      if (srv_.bind_to_port("127.0.0.1", port)) return port;
      err = errno;
    }
    return base::Fail(bindError(start + Server::kPortTries - 1, err));
  }

  base::Status serve() {
    if (!srv_.listen_after_bind() && !stopped_) return base::Fail("http server ended");
    return base::Ok();
  }

  void stop() {
    stopped_ = true;
    srv_.stop();
  }

 private:
  static base::Error bindError(int port, int err) {
    std::string why = err != 0 ? lowerText(std::strerror(err)) : "cannot bind";
    return base::Error("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + why);
  }

  void serve(const httplib::Request& hreq, httplib::Response& hres) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    for (const auto& [k, v] : hreq.headers) {
      // The library adds the peer's address as headers of its own.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      req.headers.emplace_back(k, v);
    }
    for (const auto& [k, v] : hreq.params) req.query.emplace(k, v);
    req.body = hreq.body;
    for (const auto& [k, f] : hreq.files) {
      req.form.emplace(k, FormPart{f.filename, f.content_type, f.content});
    }
    req.ctx = s_.life_.Ctx();
    Response res;
    s_.inFlight_.fetch_add(1);
    s_.Handle(req, res);

    hres.status = res.status;
    std::string type;
    for (auto& [k, v] : res.headers) {
      if (k == "Content-Type") {
        type = v;
        continue;
      }
      hres.set_header(k, v);
    }
    if (res.stream) {
      auto fn = std::make_shared<std::function<void(StreamWriter&)>>(std::move(res.stream));
      hres.set_chunked_content_provider(
          type.empty() ? "text/plain" : type.c_str(),
          [fn](size_t, httplib::DataSink& sink) {
            sinkWriter w(sink);
            (*fn)(w);
            sink.done();
            return true;
          },
          [this](bool) { s_.requestDone(); });
      return;
    }
    if (type.empty()) type = "text/plain; charset=utf-8";
    hres.set_content(std::move(res.body), type);
    s_.requestDone();
  }

  Server& s_;
  httplib::Server srv_;
  std::atomic<bool> stopped_{false};
};

void backendDeleter::operator()(httpBackend* b) const { delete b; }

Server::~Server() {
  life_.Cancel();
  if (srv_) srv_->stop();
  sse_.closeAll();
}

base::Result<int> Server::Listen(int start) {
  if (!srv_) srv_.reset(new httpBackend(*this));
  return srv_->listen(start);
}

base::Status Server::Serve() {
  if (!srv_) return base::Fail("not listening");
  return srv_->serve();
}

void Server::Shutdown() {
  if (srv_) {
    srv_->stop();
    auto deadline = clock_.Mono() + kShutdownGrace;
    while (inFlight_.load() > 0) {
      auto left = deadline - clock_.Mono();
      if (left <= base::Duration::zero()) break;
      if (clock_.Sleep(base::Context(), left, &idle_) == base::WaitResult::Elapsed) break;
    }
  }
  sse_.closeAll();
}

}  // namespace vantorel::api
