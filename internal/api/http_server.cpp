// The backend's life: the listener, the I/O thread, the handler pool, and the one shutdown:
// stop accepting, close what waits for a request, cancel the handlers' context, give requests
// in flight their grace, end the streams, then the I/O thread. Nothing a connection's coroutine
// runs when the I/O context destroys it reaches the server: the in-flight count is shared, and
// the rest belongs to the backend.
#include <sys/resource.h>

#include "api/http_backend.h"
#include "base/log.h"

namespace vantorel::api {

using namespace transport;

// Only handlers that may wait run on the pool: Server::kWorkers threads at most, started as such
// requests need them and ended after 30 s idle, so an idle program keeps none. A connection has
// one request in flight at most, so a queue of the connection cap never fills while the cap
// holds. The pool takes jobs until the shutdown's grace is over, so a request whose head came
// before is served; its handler's context is cancelled by then. Big replies of routes that never
// wait are built by one thread of their own under the same terms. Real time, like the
// transport's deadlines.
httpBackend::httpBackend(Server& s)
    : s_(s),
      handlers_(s.life_.Ctx()),
      acceptor_(io_),
      pool_({.workers = Server::kWorkers, .queued = Server::kMaxConnections, .idle = 30s},
            poolLife_.Ctx()),
      builder_({.workers = 1, .queued = Server::kMaxConnections, .idle = 30s}, poolLife_.Ctx()) {
  // Room for the connection cap: the usual soft limit of 1,024 descriptors would otherwise make
  // accept fail long before it.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

httpBackend::~httpBackend() {
  handlers_.Cancel();
  poolLife_.Cancel();
  stop();
}

base::Result<int> httpBackend::listen(int start) {
  if (start == 0) return bindPort(0);
  base::Error last;
  for (int i = 0; i < Server::kPortTries; ++i) {
    const int port = start + i;
    if (port > 65535) break;
    auto r = bindPort(port);
    if (r) return r;
    last = r.error();
  }
  return base::Fail(last);
}

base::Status httpBackend::serve() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return base::Ok();
    if (!acceptor_.is_open()) return base::Fail("not listening");
  }
  asio::co_spawn(io_, acceptLoop(), asio::detached);
  // Whatever a handler throws ends that operation, never the loop: the others keep being
  // served.
  for (;;) {
    try {
      io_.run();
      break;
    } catch (const std::exception& e) {
      base::Logf("api: an operation failed: {}", e.what());
    } catch (...) {
      base::Logf("api: an operation failed");
    }
  }
  return base::Ok();
}

void httpBackend::stopAccepting() {
  closing_ = true;
  handlers_.Cancel();
  asio::post(io_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto c = *it++;
      switch (c->at) {
        case conn::state::busy:
          break;
        case conn::state::writing:
          // A reply its client does not take holds the exit no longer than this.
          if (steady::now() + kShutdownWrite < c->deadline) setDeadline(c, kShutdownWrite);
          break;
        default:
          drop(*c);
      }
    }
  });
}

void httpBackend::finish() {
  {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, kStreamsEnd, [this] { return streams_ == 0; });
  }
  poolLife_.Cancel();
  stop();
}

void httpBackend::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  work_.reset();
  io_.stop();
}

void backendDeleter::operator()(httpBackend* b) const { delete b; }

// The backend goes first, while every member its handlers may reach is still there.
Server::~Server() {
  // Before anything the listeners reach goes; waits for a call under way.
  heard_.clear();
  life_.Cancel();
  srv_.reset();
  sse_.closeAll();
}

base::Result<int> Server::Listen(int start) {
  if (start < 0 || start > 65535) {
    return base::Fail("listen tcp 127.0.0.1:" + std::to_string(start) + ": invalid port");
  }
  if (!srv_) srv_.reset(new httpBackend(*this));
  return srv_->listen(start);
}

uint64_t Server::BodyBytes() const { return srv_ ? srv_->bodyBytes() : 0; }

base::Status Server::Serve() {
  if (!srv_) return base::Fail("not listening");
  return srv_->serve();
}

void Server::Shutdown() {
  if (srv_) {
    srv_->stopAccepting();
    const auto flight = srv_->inFlight();
    const auto deadline = clock_.Mono() + kShutdownGrace;
    // Streams are in flight until closeAll: they see the grace's events, so one open waits it out.
    while (flight->n.load() > 0) {
      const auto left = deadline - clock_.Mono();
      if (left <= base::Duration::zero()) break;
      if (clock_.Sleep(base::Context(), left, &flight->idle) == base::WaitResult::Elapsed) break;
    }
  }
  sse_.closeAll();
  if (srv_) srv_->finish();
}

}  // namespace vantorel::api
