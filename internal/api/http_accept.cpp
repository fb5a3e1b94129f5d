// Accepting connections under the cap, their deadlines, and one connection's requests one after
// another: head, guards, body, handler (on the I/O thread, or on the pool when it may wait),
// reply.
#include <fcntl.h>

#include <cstring>
#include <limits>

#include "api/http_backend.h"
#include "base/log.h"
#include "base/text.h"

namespace vantorel::api {

using namespace transport;

// Closes a connection (its coroutine then ends) and takes it off the list at once, so that its
// place is free.
void httpBackend::drop(conn& c) {
  if (c.listed) {
    c.listed = false;
    conns_.erase(c.pos);
  }
  beast::error_code ec;
  if (c.sock != nullptr) c.sock->close(ec);
}

// At the cap, one connection makes room, the oldest of the first kind there is: one that never
// passed the token check goes before one that did; among those, one still reading its first
// head that is younger than kYoung only when no other is left (a client's new connection is not
// the first to go); then one without a whole head (or lingering), one whose reply waits for its
// client, an idle kept-alive one. False when every connection is busy.
bool httpBackend::makeRoom() {
  const base::MonoTime now = s_.clock_.Mono();
  conn* victim = nullptr;
  int best = std::numeric_limits<int>::max();
  for (const auto& c : conns_) {
    int rank = 0;
    switch (c->at) {
      case conn::state::head:
      case conn::state::linger:
        rank = 0;
        break;
      case conn::state::writing:
        rank = 1;
        break;
      case conn::state::idle:
        rank = 2;
        break;
      case conn::state::busy:
        continue;
    }
    if (c->fresh && c->at == conn::state::head && now - c->born < kYoung) rank += 4;
    if (c->trusted) rank += 8;
    if (rank < best) {
      best = rank;
      victim = c.get();
      if (rank == 0) break;
    }
  }
  if (victim == nullptr) return false;
  drop(*victim);
  return true;
}

// A connection's deadline, d from now. Moving it later only stores it: the timer wakes once at
// the old time and goes on to the new one, so a kept-alive connection (or a write that makes
// progress) costs no timer change. Moving it earlier arms the timer again.
void httpBackend::setDeadline(const connRef& c, base::Duration d) {
  c->deadline = steady::now() + std::chrono::duration_cast<steady::duration>(d);
  if (c->deadline < c->armed) arm(c);
}

void httpBackend::arm(const connRef& c) {
  if (c->timer == nullptr) return;
  c->armed = c->deadline;
  c->timer->expires_at(c->deadline);
  c->timer->async_wait([this, weak = std::weak_ptr<conn>(c)](beast::error_code ec) {
    auto c = weak.lock();
    if (ec || !c || c->timer == nullptr) return;  // armed again, or the connection ended
    c->armed = steady::time_point::max();
    if (steady::now() >= c->deadline) {
      beast::error_code closeEc;
      c->sock->close(closeEc);
    } else if (c->deadline != steady::time_point::max()) {
      arm(c);
    }
  });
}

namespace {

void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

base::Result<int> httpBackend::bindPort(int port) {
  beast::error_code ec;
  tcp::acceptor a(io_);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  a.open(ep.protocol(), ec);
  // Asio opens and accepts without close-on-exec: a program a library starts would keep the port.
  if (!ec) closeOnExec(a.native_handle());
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server share the port.
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string why =
        ec.value() != 0 ? base::ToLowerASCII(std::strerror(ec.value())) : "cannot bind";
    return base::Fail("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + why);
  }
  const int bound = a.local_endpoint().port();
  acceptor_ = std::move(a);
  return bound;
}

asio::awaitable<void> httpBackend::acceptLoop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket sock =
        co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor_.is_open()) co_return;
      continue;
    }
    if (conns_.size() >= s_.maxConnections && !makeRoom()) {
      if (!refusing_) base::Logf("api: {} connections are busy; refusing new ones", conns_.size());
      refusing_ = true;
      sock.close(ec);
      continue;
    }
    refusing_ = false;
    closeOnExec(sock.native_handle());
    // Headers and body go out as separate writes: the client's delayed ACK would otherwise
    // hold every larger reply for tens of milliseconds.
    sock.set_option(tcp::no_delay(true), ec);
    // A small send buffer bounds what a client that does not read holds in the kernel.
    sock.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ec);
    // Replies are tried at once without waiting: most fit the socket's buffer.
    sock.non_blocking(true, ec);
    auto c = std::make_shared<conn>();
    c->pos = conns_.insert(conns_.end(), c);
    c->listed = true;
    c->born = s_.clock_.Mono();
    c->deadline = steady::now() + std::chrono::duration_cast<steady::duration>(s_.deadlines.head);
    asio::co_spawn(io_, serveConn(std::move(sock), c), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        base::Logf("api: connection ended: {}", x.what());
      }
    });
  }
}

asio::awaitable<void> httpBackend::serveConn(tcp::socket sock, connRef self) {
  conn& me = *self;
  asio::steady_timer timer(io_);
  // Off the list however the coroutine ends.
  struct unlist {
    httpBackend& b;
    conn& c;
    ~unlist() {
      if (c.listed) {
        c.listed = false;
        b.conns_.erase(c.pos);
      }
      c.sock = nullptr;
      c.timer = nullptr;
    }
  } guard{*this, me};
  if (!me.listed) co_return;  // made room for another before it ran
  me.sock = &sock;
  me.timer = &timer;
  // A new connection is under the head's deadline from its accept.
  arm(self);
  beast::flat_buffer buf;
  for (bool first = true; !closing_; first = false) {
    if (!first && !co_await nextRequest(self, sock, buf)) break;
    if (!co_await serveRequest(self, sock, buf, !first)) break;
  }
  timer.cancel();
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

// Between the requests of a kept-alive connection: a pipelined request's head is due at once,
// else the next one's first bytes are awaited for the idle time. False when the connection
// ended.
asio::awaitable<bool> httpBackend::nextRequest(const connRef& c, tcp::socket& sock,
                                               beast::flat_buffer& buf) {
  c->at = conn::state::idle;
  if (buf.size() > 0) {
    setDeadline(c, s_.deadlines.head);
    co_return true;
  }
  setDeadline(c, s_.deadlines.idle);
  beast::error_code ec;
  const size_t n = co_await sock.async_read_some(buf.prepare(kReadChunk),
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  buf.commit(n);
  co_return true;
}

bool httpBackend::going() const { return closing_ || handlers_.Ctx().Cancelled(); }

// One request from its head to its reply; true when the connection takes another.
asio::awaitable<bool> httpBackend::serveRequest(const connRef& c, tcp::socket& sock,
                                                beast::flat_buffer& buf, bool keptAlive) {
  c->at = conn::state::head;
  headReader head;
  const int headStatus = co_await readHead(c, sock, buf, head, keptAlive);
  if (headStatus != 0) {
    if (headStatus > 0) {
      const Request none;
      Response bad = refusal(headStatus);
      co_await refuse(c, sock, none, bad);
    }
    co_return false;
  }
  c->at = conn::state::busy;
  c->fresh = false;
  // In flight from its whole head on: Shutdown gives it its grace, body and handler included.
  const flightTicket counted(flight_);
  // A head that came once the program was going gets no handler that may wait.
  const bool late = going();
  const auto& h = head.head().get();
  pending p;
  p.req = requestOf(h);
  p.req.ctx = handlers_.Ctx();
  p.close = !h.keep_alive();
  p.chunked = h.count(http::field::transfer_encoding) > 0;
  if (const auto n = head.head().content_length()) p.declared = *n;
  p.hasBody = p.chunked || (p.declared && *p.declared > 0);
  p.headBytes = head.size();
  if (head.blankTE() || !head.framingOK()) {
    Response bad = refusal(400);
    co_await refuse(c, sock, p.req, bad, restOf(p, buf));
    co_return false;
  }
  // Host, route and token are checked on the head: a refused request, or one that no route
  // takes, is answered at once with no byte of its body read.
  Response res;
  Server::Admission plan = s_.Admit(p.req, res);
  if (!plan.answered && plan.route != nullptr && plan.route->access != Access::Open) {
    c->trusted = true;
  }
  if (plan.answered) {
    p.close = p.close || plan.close || p.hasBody;
    p.unread = p.hasBody;
    co_return co_await answer(c, sock, p, res, restOf(p, buf));
  }
  if (late && plan.waits) {
    Response no = refusal(503, kShuttingDown);
    co_await refuse(c, sock, p.req, no, restOf(p, buf));
    co_return false;
  }
  // The budget's share of this request's body, and the room of its parse, given back when it
  // is done.
  bodyLease lease(bodies_, s_.bodyBudget);
  bodyLease parse(parses_, s_.bodyBudget / kParseShare, &parseWaiting_);
  p.unread = p.hasBody && !plan.body;
  if (p.hasBody && plan.body) {
    std::string why;
    const int st = co_await readBody(c, sock, buf, p, lease, parse, why);
    if (st < 0) co_return false;
    if (st > 0) {
      letGo(p, lease, parse);
      Response no = refusal(st, why);
      co_await refuse(c, sock, p.req, no, restOf(p, buf));
      co_return false;
    }
  }
  p.close = p.close || p.unread;
  // A route that never waits is built off this thread too while its replies are big; once the
  // program is going it stays here.
  const bool big = !plan.waits && !late && bigReplies_.contains(plan.route);
  if (plan.waits || big) {
    // On the pool, with no deadline on the connection meanwhile.
    const Route* route = plan.route;
    const bool waits = plan.waits;
    auto job = std::make_shared<exchange>(exchange{std::move(p.req), Response(), std::move(plan)});
    clearDeadline(*c);
    co_await dispatch(job, waits ? pool_ : builder_);
    if (!job->ran && !waits) {
      // The pool did not take it: it is built here after all.
      s_.Run(job->plan, job->req, job->res);
    } else if (!job->ran) {
      job->res = refusal(503, going() ? kShuttingDown : kHandlersBusy);
      p.close = true;
    }
    p.req = std::move(job->req);
    res = std::move(job->res);
    if (!waits) noteReply(route, res);
  } else {
    s_.Run(plan, p.req, res);
    noteReply(plan.route, res);
  }
  letGo(p, lease, parse);
  co_return co_await answer(c, sock, p, res, restOf(p, buf));
}

// The body is done with: its bytes and its parse's room leave the budget before the reply goes
// out.
void httpBackend::letGo(pending& p, bodyLease& lease, bodyLease& parse) {
  std::string().swap(p.req.body);
  p.req.form.clear();
  lease.release();
  parse.release();
}

void httpBackend::noteReply(const Route* route, const Response& res) {
  if (route == nullptr) return;
  const size_t n = res.sharedBody ? res.sharedBody->size() : res.body.size();
  if (n > kBigReply) {
    bigReplies_.insert(route);
  } else {
    bigReplies_.erase(route);
  }
}

// Writes the reply, or runs the stream it opens; true when the connection takes another request.
asio::awaitable<bool> httpBackend::answer(const connRef& c, tcp::socket& sock, pending& p,
                                          Response& res, uint64_t rest) {
  if (res.events) {
    const auto q = res.events;
    const std::string start = streamHead(res);
    co_await writeStream(c, sock, q, start);
    co_return false;
  }
  p.close = p.close || closing_;
  const wire out = replyBytes(p.req, res, p.close);
  const bool wrote = co_await send(c, sock, out);
  if (wrote && p.unread) co_await linger(c, sock, rest);
  co_return wrote && !p.close;
}

namespace {

// Resumes the request's coroutine on the I/O thread once the pool lets go of its job, whether
// the handler ran or the job was refused or dropped unrun: no request is left hanging.
template <class Handler>
struct resumer {
  resumer(Handler handler, const asio::any_io_executor& ex)
      : h(std::move(handler)), guard(asio::make_work_guard(ex)) {}
  resumer(const resumer&) = delete;
  resumer& operator=(const resumer&) = delete;
  ~resumer() { asio::post(guard.get_executor(), std::move(h)); }
  Handler h;
  asio::executor_work_guard<asio::any_io_executor> guard;
};

}  // namespace

// Runs the handler on a worker and resumes on the I/O thread when it is done; job->ran tells
// whether it ran. The exchange lives until then even when the I/O side goes first. (GCC 12
// destroys some temporaries of a co_await expression twice: whatever a co_await needs with a
// destructor is a named local or a reference to one, here and in the other transport files.)
asio::awaitable<void> httpBackend::dispatch(const std::shared_ptr<exchange>& job,
                                            base::WorkerPool& pool) {
  auto ex = co_await asio::this_coro::executor;
  auto onWorker = [this, job, ex, &pool](auto handler) {
    // The completion is move-only; the pool's jobs are copyable functions.
    auto r = std::make_shared<resumer<decltype(handler)>>(std::move(handler), ex);
    // Refused: r goes with the job here, and the coroutine resumes to answer 503.
    (void)pool.Post([this, job, r] {
      s_.Run(job->plan, job->req, job->res);
      job->ran = true;
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(onWorker,
                                                                       asio::use_awaitable);
}

}  // namespace vantorel::api
