// The only file that sees the HTTP library: connections on one I/O thread, each a coroutine
// that reads a request head under a deadline, checks Host, route and token before any body
// byte, reads the body under its limits as it arrives, hands the request to a worker and
// writes the reply; event streams are written from their queues on the I/O thread.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <utility>  // before asio: its awaitable uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>

#include "api/api.h"
#include "api/chunked.h"
#include "api/forms.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker_pool.h"

namespace vantorel::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A request head; a chunked body's extensions and trailer share what the head left of it.
constexpr size_t kMaxHead = 64 * 1024;
// Uploads (multipart forms) may be larger than JSON bodies.
constexpr uint64_t kMaxUpload = 64u << 20;
// A body gets this long to arrive once its head is in.
constexpr auto kBodyTime = 60s;
// The request bodies being read at once, all connections together: past it a new body is
// refused with 503.
constexpr uint64_t kBodyBudget = 256u << 20;
constexpr std::string_view kBodiesBusy = "too many request bodies are being read: try again";
// A request whose handler the pool did not take: at exit, or with every worker busy and the
// queue full.
constexpr std::string_view kShuttingDown = "the server is shutting down";
constexpr std::string_view kHandlersBusy = "too many requests are waiting: try again";
// After an answer that leaves a body unread, what the client still sends is dropped for at
// most this long and this much before the close.
constexpr auto kLingerTime = 2s;
constexpr size_t kLingerBytes = 4u << 20;
// What one read from a socket asks for.
constexpr size_t kReadChunk = 16 * 1024;
// The kernel's send buffer of an event stream (it doubles it): a client that stops reading
// holds this much there, the rest waits in its queue under the queue's byte budget.
constexpr int kStreamSendBuffer = 256 * 1024;

// %XX decoding; plus as a space only in query texts.
std::string decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = base::HexDigitValue(s[i + 1]), lo = base::HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

void parseQuery(std::string_view q, std::multimap<std::string, std::string>& out) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
}

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" over a body of size n: the first and last
// byte, or nothing when the header asks for several ranges or cannot be read (the whole body
// then goes out). unsatisfiable is set for a single range past the end.
std::optional<std::pair<size_t, size_t>> oneRange(std::string_view h, size_t n,
                                                  bool& unsatisfiable) {
  unsatisfiable = false;
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view s, uint64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
    return true;
  };
  uint64_t a = 0, b = 0;
  std::string_view first = h.substr(0, dash), last = h.substr(dash + 1);
  if (first.empty()) {
    if (!num(last, b) || b == 0) return std::nullopt;
    if (n == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    return std::make_pair(size_t(n - std::min<uint64_t>(b, n)), n - 1);
  }
  if (!num(first, a)) return std::nullopt;
  if (last.empty()) {
    b = n == 0 ? 0 : n - 1;
  } else if (!num(last, b) || b < a) {
    return std::nullopt;
  }
  if (a >= n) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return std::make_pair(size_t(a), size_t(std::min<uint64_t>(b, n - 1)));
}

std::string reason(int status) {
  auto r = http::obsolete_reason(http::int_to_status(unsigned(status)));
  return r.empty() ? std::string("Unknown") : std::string(r);
}

}  // namespace

class httpBackend {
 public:
  // Only handlers that may wait run on the pool: Server::kWorkers threads at most, started as
  // such requests need them and ended after 30 s idle, so an idle program keeps none. A
  // connection has one request in flight at most, so a queue of the connection cap never
  // fills while the cap holds. Cancelled with the server: what waits then is answered 503.
  // Real time, like the transport's deadlines.
  explicit httpBackend(Server& s)
      : s_(s),
        acceptor_(io_),
        pool_({.workers = Server::kWorkers, .queued = Server::kMaxConnections, .idle = 30s},
              s.life_.Ctx()) {
    // Room for the connection cap: the usual soft limit of 1,024 descriptors would otherwise
    // make accept fail long before it.
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
  }

  ~httpBackend() { stop(); }

  base::Result<int> listen(int start) {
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

  base::Status serve() {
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

  // Stops accepting and closes the connections that wait for a request.
  void stopAccepting() {
    closing_ = true;
    asio::post(io_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      for (auto it = conns_.begin(); it != conns_.end();) {
        auto c = *it++;
        if (c->at != conn::state::busy) drop(*c);
      }
    });
  }

  // After every stream was told to end: waits a moment for them to write their last bytes,
  // then ends the I/O thread.
  void finish() {
    {
      std::unique_lock lk(mu_);
      cv_.wait_for(lk, 500ms, [this] { return streams_ == 0; });
    }
    stop();
  }

  void stop() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
    }
    work_.reset();
    io_.stop();
  }

 private:
  using steady = std::chrono::steady_clock;

  // A connection as the cap and its deadline see it. Touched on the I/O thread only; its
  // socket and timer live in its coroutine and are cleared when it ends.
  struct conn {
    enum class state {
      head,    // no complete head yet (the first request, or one after a kept-alive pause)
      idle,    // kept alive between requests, nothing of the next one yet
      busy,    // a request is being read, handled or answered, or a stream runs
      linger,  // answered; what the client still sends is dropped before the close
    };
    tcp::socket* sock = nullptr;
    asio::steady_timer* timer = nullptr;
    state at = state::head;
    bool listed = false;
    std::list<std::shared_ptr<conn>>::iterator pos;
    // The connection is closed once this passes (max: never); its timer is armed no later.
    steady::time_point deadline = steady::time_point::max();
    steady::time_point armed = steady::time_point::max();
  };

  // Closes a connection (its coroutine then ends) and takes it off the list at once, so that
  // its place is free.
  void drop(conn& c) {
    if (c.listed) {
      c.listed = false;
      conns_.erase(c.pos);
    }
    beast::error_code ec;
    if (c.sock != nullptr) c.sock->close(ec);
  }

  // At the cap: the oldest connection that has sent no complete head (or is lingering), else
  // the oldest idle kept-alive one, makes room; false when every connection is busy.
  bool makeRoom() {
    for (auto want : {conn::state::head, conn::state::idle}) {
      for (const auto& c : conns_) {
        if (c->at == want || (want == conn::state::head && c->at == conn::state::linger)) {
          drop(*c);
          return true;
        }
      }
    }
    return false;
  }

  // A connection's deadline, d from now. Moving it later only stores it: the timer wakes once
  // at the old time and goes on to the new one, so a kept-alive connection costs no timer
  // change per request. Moving it earlier arms the timer again.
  void setDeadline(const std::shared_ptr<conn>& c, base::Duration d) {
    c->deadline = steady::now() + std::chrono::duration_cast<steady::duration>(d);
    if (c->deadline < c->armed) arm(c);
  }
  // No deadline while a handler runs or a stream waits for frames: they have their own.
  static void clearDeadline(conn& c) { c.deadline = steady::time_point::max(); }

  void arm(const std::shared_ptr<conn>& c) {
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

  base::Result<int> bindPort(int port) {
    beast::error_code ec;
    tcp::acceptor a(io_);
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    a.open(ep.protocol(), ec);
    // SO_REUSEADDR only: SO_REUSEPORT would let a second server share the port.
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::string why = ec.value() != 0 ? base::ToLowerASCII(std::strerror(ec.value())) : "cannot bind";
      return base::Fail("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + why);
    }
    const int bound = a.local_endpoint().port();
    acceptor_ = std::move(a);
    return bound;
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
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
      // Headers and body go out as separate writes: the client's delayed ACK would otherwise
      // hold every larger reply for tens of milliseconds.
      sock.set_option(tcp::no_delay(true), ec);
      // Replies are tried at once without waiting: most fit the socket's buffer.
      sock.non_blocking(true, ec);
      auto c = std::make_shared<conn>();
      c->pos = conns_.insert(conns_.end(), c);
      c->listed = true;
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

  // A request handed to a worker, with what Admit found for it.
  struct exchange {
    Request req;
    Response res;
    Server::Admission plan;
    bool ran = false;  // set on the worker; read on the I/O thread after the resume
  };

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

  // Runs the handler on a worker and resumes on the I/O thread when it is done; job->ran tells
  // whether it ran. The exchange lives until then even when the I/O side goes first. (GCC 12
  // destroys some temporaries of a co_await expression twice: whatever a co_await needs with a
  // destructor is a named local or a reference to one, here and below.)
  asio::awaitable<void> dispatch(const std::shared_ptr<exchange>& job) {
    auto ex = co_await asio::this_coro::executor;
    auto onWorker = [this, job, ex](auto handler) {
      // The completion is move-only; the pool's jobs are copyable functions.
      auto r = std::make_shared<resumer<decltype(handler)>>(std::move(handler), ex);
      // Refused: r goes with the job here, and the coroutine resumes to answer 503.
      (void)pool_.Post([this, job, r] {
        s_.Run(job->plan, job->req, job->res);
        job->ran = true;
      });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(onWorker,
                                                                          asio::use_awaitable);
  }

  static std::string headText(int status, const Response& res, bool close) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [k, v] : res.headers) h += k + ": " + v + "\r\n";
    if (close) h += "Connection: close\r\n";
    return h;
  }

  // A reply with a body of known length as it goes out: its head, then its body (none for
  // HEAD), which stays in the response (or the cache it shares) until written.
  struct wire {
    std::string head;
    std::string_view body;
  };

  static wire replyBytes(const Request& req, Response& res, bool close) {
    std::string type;
    for (auto it = res.headers.begin(); it != res.headers.end();) {
      if (base::EqualFoldASCII(it->first, "Content-Type")) {
        type = it->second;
        it = res.headers.erase(it);
      } else {
        ++it;
      }
    }
    if (type.empty()) type = "text/plain; charset=utf-8";
    int status = res.status;
    std::string_view body = res.sharedBody ? std::string_view(*res.sharedBody) : res.body;
    // A route that answers 206 leaves the cutting to the server: one range, else the whole.
    if (status == 206) {
      bool unsatisfiable = false;
      auto r = oneRange(req.Header("Range"), body.size(), unsatisfiable);
      if (unsatisfiable) {
        status = 416;
        res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
        body = {};
      } else if (!r) {
        status = 200;
      } else {
        res.headers.emplace_back("Content-Range", "bytes " + std::to_string(r->first) + "-" +
                                                      std::to_string(r->second) + "/" +
                                                      std::to_string(body.size()));
        body = body.substr(r->first, r->second - r->first + 1);
      }
    }
    wire out;
    out.head = headText(status, res, close);
    out.head += "Content-Type: " + type + "\r\n";
    if (status != 304) out.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out.head += "\r\n";
    if (req.method != "HEAD" && status != 304) out.body = body;
    return out;
  }

  // The reply to a request the transport itself refuses: the status's own words as plain text,
  // or a JSON error where the routes' clients expect one.
  static Response refusal(int status, std::string_view jsonError = {}) {
    Response r;
    if (!jsonError.empty()) {
      writeJSON(r, status, base::json::Record({{"error", std::string(jsonError)}}));
    } else {
      r.status = status;
      r.body = reason(status);
    }
    return r;
  }

  // Writes a reply: at once when the socket takes it all (most replies), else the rest under
  // the body deadline. False when the connection failed.
  asio::awaitable<bool> send(const std::shared_ptr<conn>& c, tcp::socket& sock, const wire& w) {
    beast::error_code ec;
    const std::array<asio::const_buffer, 2> both{asio::buffer(w.head), asio::buffer(w.body)};
    const size_t done = sock.write_some(both, ec);
    if (!ec && done == w.head.size() + w.body.size()) co_return true;
    if (ec && ec != asio::error::would_block) co_return false;
    setDeadline(c, kBodyTime);
    std::array<asio::const_buffer, 2> rest{asio::buffer(w.head), asio::buffer(w.body)};
    if (done < w.head.size()) {
      rest[0] = asio::buffer(w.head.data() + done, w.head.size() - done);
    } else {
      rest[0] = asio::const_buffer();
      rest[1] = asio::buffer(w.body.substr(done - w.head.size()));
    }
    co_await asio::async_write(sock, rest, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // After an answer that leaves a request body unread: the answer is out, the sending side is
  // shut, and what the client still sends is read and dropped for a while, so that the close
  // does not reset the connection before the client has read the answer.
  asio::awaitable<void> linger(const std::shared_ptr<conn>& c, tcp::socket& sock) {
    c->at = conn::state::linger;
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    setDeadline(c, kLingerTime);
    std::array<char, 4096> sink{};
    for (size_t dropped = 0; !ec && dropped < kLingerBytes;) {
      dropped += co_await sock.async_read_some(asio::buffer(sink),
                                               asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Request bodies being read, all connections together, against kBodyBudget; a lease gives
  // back what it took when the request is done. I/O thread only.
  class bodyLease {
   public:
    explicit bodyLease(uint64_t& total) : total_(total) {}
    ~bodyLease() { total_ -= held_; }
    bodyLease(const bodyLease&) = delete;
    bodyLease& operator=(const bodyLease&) = delete;
    bool grow(uint64_t n) {
      if (n > kBodyBudget - total_) return false;
      total_ += n;
      held_ += n;
      return true;
    }

   private:
    uint64_t& total_;
    uint64_t held_ = 0;
  };

  // Reads a body of known length: first what buf holds, then the socket, never past its end
  // (a pipelined request may follow). Memory is taken as bytes come, not for what a head
  // declares. False when the connection failed or the deadline passed.
  asio::awaitable<bool> readSized(tcp::socket& sock, beast::flat_buffer& buf, std::string& out,
                                  size_t n) {
    out.reserve(n);
    beast::error_code ec;
    for (;;) {
      const size_t have = std::min(buf.size(), n - out.size());
      out.append(static_cast<const char*>(buf.data().data()), have);
      buf.consume(have);
      if (out.size() == n) co_return true;
      const size_t got = co_await sock.async_read_some(
          buf.prepare(std::min(kReadChunk, n - out.size())),
          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      buf.commit(got);
    }
  }

  // Reads a chunked body: 0 when it is whole, else the status to refuse it with (-1: the
  // connection failed, nothing to answer).
  asio::awaitable<int> readChunked(tcp::socket& sock, beast::flat_buffer& buf, std::string& out,
                                   uint64_t limit, size_t room, bodyLease& lease) {
    chunkedReader reader(limit, room);
    beast::error_code ec;
    for (;;) {
      if (buf.size() > 0) {
        const size_t before = out.size();
        const size_t used =
            reader.Feed({static_cast<const char*>(buf.data().data()), buf.size()}, out);
        if (reader.Failed()) co_return reader.Status();
        buf.consume(used);
        if (!lease.grow(out.size() - before)) co_return 503;
        if (reader.Done()) co_return 0;
      }
      const size_t n = co_await sock.async_read_some(buf.prepare(kReadChunk),
                                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return -1;
      buf.commit(n);
    }
  }

  static std::string chunkLine(size_t n) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    return size;
  }

  // An event stream: its head and hello, then every frame its queue takes, as chunks, until
  // the queue closes or the client goes. Frames are shared with every other stream and go out
  // as they are, between their chunk lines. A client that reads nothing for kStreamStall while
  // frames wait, or lets more than the queue's byte budget wait, is dropped.
  static std::string streamHead(Response& res) {
    res.headers.emplace_back("Transfer-Encoding", "chunked");
    return headText(res.status, res, false) + "\r\n" + chunkLine(res.eventsHello.size()) +
           res.eventsHello + "\r\n";
  }

  // What the queue's notifications reach: the writer's wake-up timer and its socket, both on
  // the I/O thread; sock is cleared when the stream ends.
  struct streamWake {
    explicit streamWake(asio::io_context& io) : timer(io, steady::time_point::max()) {}
    asio::steady_timer timer;
    tcp::socket* sock = nullptr;
    bool gone = false;
    std::array<char, 512> sink{};
  };

  asio::awaitable<void> writeStream(const std::shared_ptr<conn>& c, tcp::socket& sock,
                                    const std::shared_ptr<clientQueue>& q, const std::string& out) {
    auto wake = std::make_shared<streamWake>(io_);
    wake->sock = &sock;
    auto ex = co_await asio::this_coro::executor;
    std::weak_ptr<streamWake> weak = wake;
    std::weak_ptr<clientQueue> weakQ = q;
    q->setNotify([ex, weak, weakQ] {
      asio::post(ex, [weak, weakQ] {
        auto w = weak.lock();
        if (!w) return;
        w->timer.cancel();
        // Over its budget: the socket goes at once, whatever write is under way.
        auto qq = weakQ.lock();
        beast::error_code ec;
        if (qq && qq->overflowed() && w->sock != nullptr) w->sock->close(ec);
      });
    });
    {
      std::lock_guard lk(mu_);
      ++streams_;
    }
    s_.streamStarted();
    beast::error_code ec;
    sock.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ec);
    clearDeadline(*c);
    co_await asio::async_write(sock, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    // A read that ends tells that the client has gone; what it sends meanwhile is dropped.
    watchClient(wake);
    std::vector<Frame> batch;
    std::string lines;  // the batch's chunk-size lines, one after another
    std::vector<size_t> lineAt;
    std::vector<asio::const_buffer> bufs;
    static constexpr std::string_view kCRLF = "\r\n";
    while (!ec && !wake->gone && !q->overflowed()) {
      batch.clear();
      while (auto f = q->take()) batch.push_back(std::move(*f));
      if (!batch.empty()) {
        lines.clear();
        lineAt.clear();
        size_t bytes = 0;
        for (const auto& f : batch) {
          lineAt.push_back(lines.size());
          lines += chunkLine(f->size());
          bytes += f->size();
        }
        lineAt.push_back(lines.size());
        bufs.clear();
        for (size_t i = 0; i < batch.size(); ++i) {
          bufs.emplace_back(lines.data() + lineAt[i], lineAt[i + 1] - lineAt[i]);
          bufs.emplace_back(batch[i]->data(), batch[i]->size());
          bufs.emplace_back(kCRLF.data(), kCRLF.size());
        }
        setDeadline(c, s_.deadlines.stall);
        co_await asio::async_write(sock, bufs, asio::redirect_error(asio::use_awaitable, ec));
        clearDeadline(*c);
        batch.clear();
        q->written(bytes);
        continue;
      }
      if (q->closed()) {
        co_await asio::async_write(sock, asio::buffer(std::string_view("0\r\n\r\n")),
                                   asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      wake->timer.expires_at(steady::time_point::max());
      beast::error_code waitEc;
      // Frames offered before the timer was armed are taken on the next turn.
      if (q->empty() && !q->overflowed()) {
        co_await wake->timer.async_wait(asio::redirect_error(asio::use_awaitable, waitEc));
      }
    }
    q->setNotify(nullptr);
    wake->sock = nullptr;
    s_.streamEnded(q);
    beast::error_code closeEc;
    sock.shutdown(tcp::socket::shutdown_both, closeEc);
    sock.close(closeEc);
    {
      std::lock_guard lk(mu_);
      --streams_;
    }
    cv_.notify_all();
  }

  // Reads from a stream's client until it goes, dropping what it sends.
  static void watchClient(const std::shared_ptr<streamWake>& w) {
    if (w->sock == nullptr) return;
    w->sock->async_read_some(asio::buffer(w->sink), [w](beast::error_code e, size_t) {
      if (e) {
        w->gone = true;
        w->timer.cancel();
        return;
      }
      watchClient(w);
    });
  }

  // A request from its handler's start to its reply's end (a stream's to its end), however
  // the coroutine ends: Shutdown waits for them.
  class inFlight {
   public:
    explicit inFlight(Server& s) : s_(s) { begin(s_); }
    ~inFlight() { end(s_); }
    inFlight(const inFlight&) = delete;
    inFlight& operator=(const inFlight&) = delete;

   private:
    Server& s_;
  };
  static void begin(Server& s) { s.inFlight_.fetch_add(1); }
  static void end(Server& s) { s.requestDone(); }

  // Transfer-Encoding as this server takes it: absent, or exactly one "chunked" and no
  // Content-Length. Anything else is a framing error.
  static bool framingOK(const http::request_parser<http::empty_body>& head) {
    const auto& h = head.get();
    const size_t te = h.count(http::field::transfer_encoding);
    if (te == 0) return true;
    const auto v = h[http::field::transfer_encoding];
    return te == 1 && head.chunked() && h.count(http::field::content_length) == 0 &&
           base::EqualFoldASCII(std::string_view(v.data(), v.size()), "chunked");
  }

  // Whether a Transfer-Encoding line of the raw head has blanks after its value: the parser
  // drops them, but such a framing is refused rather than guessed at.
  static bool blankAfterTE(std::string_view raw) {
    constexpr std::string_view kName = "transfer-encoding:";
    for (size_t at = 0; at < raw.size();) {
      size_t end = raw.find("\r\n", at);
      if (end == std::string_view::npos) end = raw.size();
      const std::string_view line = raw.substr(at, end - at);
      if (line.size() > kName.size() && base::EqualFoldASCII(line.substr(0, kName.size()), kName) &&
          (line.back() == ' ' || line.back() == '\t')) {
        return true;
      }
      at = end + 2;
    }
    return false;
  }

  // Reads a request head into the parser, from what has arrived and then the socket: 0 when it
  // is whole, -1 when the connection ended or its deadline passed, else the status to refuse it
  // with. used is the head's size. A kept-alive connection gets the head's deadline when its
  // head does not come whole at once.
  asio::awaitable<int> readHead(const std::shared_ptr<conn>& c, tcp::socket& sock,
                                beast::flat_buffer& buf, http::request_parser<http::empty_body>& head,
                                bool keptAlive, size_t& used, bool& blankTE) {
    beast::error_code ec;
    for (;;) {
      if (buf.size() > 0) {
        used = head.put(buf.data(), ec);
        if (head.is_header_done()) {
          blankTE = blankAfterTE({static_cast<const char*>(buf.data().data()), used});
          buf.consume(used);
          co_return 0;
        }
        if (ec && ec != http::error::need_more) {
          co_return ec == http::error::header_limit ? 431 : 400;
        }
        if (keptAlive) {
          setDeadline(c, s_.deadlines.head);
          keptAlive = false;
        }
      }
      const size_t n = co_await sock.async_read_some(buf.prepare(kReadChunk),
                                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return -1;
      buf.commit(n);
    }
  }

  asio::awaitable<void> serveConn(tcp::socket sock, std::shared_ptr<conn> self) {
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
    // A new connection is under the head's deadline from its accept; a kept-alive one waits
    // up to the idle time for its next request, then has the head's deadline from its first
    // byte.
    arm(self);
    beast::flat_buffer buf;
    for (bool first = true;; first = false) {
      if (closing_) break;
      beast::error_code ec;
      if (!first) {
        me.at = conn::state::idle;
        if (buf.size() == 0) {
          setDeadline(self, s_.deadlines.idle);
          size_t n = co_await sock.async_read_some(buf.prepare(kReadChunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          buf.commit(n);
        } else {
          setDeadline(self, s_.deadlines.head);  // a pipelined request: its head is due
        }
      }
      me.at = conn::state::head;
      http::request_parser<http::empty_body> head;
      head.header_limit(kMaxHead);
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      head.eager(false);
      size_t headBytes = 0;
      bool blankTE = false;
      const int headStatus = co_await readHead(self, sock, buf, head, !first, headBytes, blankTE);
      if (headStatus != 0) {
        if (headStatus > 0 && sock.is_open()) {
          Response bad = refusal(headStatus);
          Request none;
          const wire out = replyBytes(none, bad, true);
          if (co_await send(self, sock, out)) co_await linger(self, sock);
        }
        break;
      }
      me.at = conn::state::busy;
      auto& h = head.get();
      Request req;
      req.method = std::string(h.method_string());
      std::string_view target(h.target().data(), h.target().size());
      size_t qm = target.find('?');
      req.path = decode(target.substr(0, qm), false);
      if (qm != std::string_view::npos) parseQuery(target.substr(qm + 1), req.query);
      for (const auto& f : h) {
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      req.ctx = s_.life_.Ctx();
      bool close = !h.keep_alive();
      const bool chunked = h.count(http::field::transfer_encoding) > 0;
      const auto declared = head.content_length();
      // A body follows the head: what is not read of it ends the connection after the reply.
      const bool hasBody = chunked || (declared && *declared > 0);

      Response res;
      if (blankTE || !framingOK(head)) {
        Response bad = refusal(400);
        const wire out = replyBytes(req, bad, true);
        if (co_await send(self, sock, out)) co_await linger(self, sock);
        break;
      }
      // Host, route and token are checked on the head: a refused request, or one that no
      // route takes, is answered at once with no byte of its body read.
      Server::Admission plan = s_.Admit(req, res);
      if (plan.answered) {
        close = close || plan.close || hasBody;
        const wire out = replyBytes(req, res, close);
        const bool wrote = co_await send(self, sock, out);
        if (wrote && hasBody) co_await linger(self, sock);
        if (!wrote || close) break;
        continue;
      }
      // The budget's share of this request's body, given back when it is done.
      bodyLease lease(bodies_);
      bool unread = hasBody && !plan.body;
      if (hasBody && plan.body) {
        const bool upload =
            base::ToLowerASCII(req.Header("Content-Type")).starts_with("multipart/form-data");
        const uint64_t limit = upload ? kMaxUpload : Server::kMaxBody;
        // A JSON body past its limit is cut there (the route then fails to decode it, as it
        // always has); the rest is never read and the connection closes after the reply.
        const bool cut = !upload && !chunked && *declared > limit;
        int refuse = 0;
        if (!chunked && *declared > limit && upload) {
          refuse = 413;
        } else if (!chunked && !lease.grow(std::min(*declared, limit))) {
          refuse = 503;
        }
        if (refuse == 0 && h[http::field::expect].size() > 0 &&
            base::EqualFoldASCII(std::string_view(h[http::field::expect].data(),
                                                  h[http::field::expect].size()),
                                 "100-continue")) {
          const wire proceed{"HTTP/1.1 100 Continue\r\n\r\n", {}};
          if (!co_await send(self, sock, proceed)) break;
        }
        setDeadline(self, kBodyTime);
        if (refuse == 0 && chunked) {
          refuse = co_await readChunked(sock, buf, req.body, limit, kMaxHead - headBytes, lease);
          if (refuse < 0) break;
        } else if (refuse == 0) {
          const size_t n = size_t(std::min(*declared, limit));
          if (!co_await readSized(sock, buf, req.body, n)) break;
          if (cut) {
            close = true;
            unread = true;
          }
        }
        if (refuse != 0) {
          Response no = refuse == 413   ? refusal(413, tooLarge(limit))
                        : refuse == 503 ? refusal(503, kBodiesBusy)
                                        : refusal(refuse);
          const wire out = replyBytes(req, no, true);
          if (co_await send(self, sock, out)) co_await linger(self, sock);
          break;
        }
        if (upload) {
          auto form = ParseMultipart(req.Header("Content-Type"), req.body);
          if (form) {
            req.form = std::move(*form);
            req.body.clear();
          }
        }
      }
      close = close || unread;

      bool wrote = false;
      {
        const inFlight counted(s_);
        // A handler that never waits is answered here, on the I/O thread; one that may wait
        // runs on the pool, with no deadline on the connection meanwhile.
        std::shared_ptr<exchange> job;
        if (plan.waits) {
          job = std::make_shared<exchange>(exchange{std::move(req), Response(), std::move(plan)});
          clearDeadline(me);
          co_await dispatch(job);
          if (!job->ran) {
            job->res = refusal(503, s_.life_.Ctx().Cancelled() ? kShuttingDown : kHandlersBusy);
            close = true;
          }
        } else {
          s_.Run(plan, req, res);
        }
        const Request& answered = job ? job->req : req;
        Response& reply = job ? job->res : res;
        if (reply.events) {
          // A stream counts as in flight until it ends: Shutdown gives it its grace too.
          const auto q = reply.events;
          const std::string streamStart = streamHead(reply);
          co_await writeStream(self, sock, q, streamStart);
          break;
        }
        close = close || closing_;
        const wire out = replyBytes(answered, reply, close);
        wrote = co_await send(self, sock, out);
      }
      if (wrote && unread) co_await linger(self, sock);
      if (!wrote || close) break;
    }
    timer.cancel();
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }

  static std::string tooLarge(uint64_t limit) {
    return "the request body is over " + std::to_string(limit >> 20) + " MiB";
  }

  Server& s_;
  // Touched on the I/O thread only: the open connections in accept order, and the bytes of
  // request bodies being read. Declared before io_: the coroutines it ends at its destruction
  // still give back their places.
  std::list<std::shared_ptr<conn>> conns_;
  bool refusing_ = false;
  uint64_t bodies_ = 0;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_;
  std::atomic<bool> closing_{false};

  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  bool stopped_ = false;
  int streams_ = 0;

  // Declared last: its workers post into io_, so they end first.
  base::WorkerPool pool_;
};

void backendDeleter::operator()(httpBackend* b) const { delete b; }

Server::~Server() {
  life_.Cancel();
  if (srv_) srv_->stop();
  sse_.closeAll();
}

base::Result<int> Server::Listen(int start) {
  if (start < 0 || start > 65535) {
    return base::Fail("listen tcp 127.0.0.1:" + std::to_string(start) + ": invalid port");
  }
  if (!srv_) srv_.reset(new httpBackend(*this));
  return srv_->listen(start);
}

base::Status Server::Serve() {
  if (!srv_) return base::Fail("not listening");
  return srv_->serve();
}

void Server::Shutdown() {
  if (srv_) {
    srv_->stopAccepting();
    auto deadline = clock_.Mono() + kShutdownGrace;
    while (inFlight_.load() > 0) {
      auto left = deadline - clock_.Mono();
      if (left <= base::Duration::zero()) break;
      if (clock_.Sleep(base::Context(), left, &idle_) == base::WaitResult::Elapsed) break;
    }
  }
  sse_.closeAll();
  if (srv_) srv_->finish();
}

}  // namespace vantorel::api
