// The only file that sees the HTTP library: connections on one I/O thread, each a coroutine
// that reads a request head under a deadline, checks Host and token before any body byte,
// reads the body under its limit as it arrives, hands the request to a worker and writes the
// reply; event streams are written from their queues on the I/O thread.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <utility>  // before asio: its awaitable uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "api/api.h"
#include "api/forms.h"
#include "base/log.h"
#include "base/text.h"

namespace vantorel::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr size_t kMaxHead = 64 * 1024;
// Uploads (multipart forms) may be larger than JSON bodies.
constexpr uint64_t kMaxUpload = 64u << 20;
// A body gets this long to arrive once its head is in.
constexpr auto kBodyTime = 60s;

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

// Workers for handlers: started when a job finds none idle, up to the cap, and ended after
// a while with nothing to do, so an idle program keeps none.
class workPool {
 public:
  explicit workPool(size_t cap) : cap_(cap) {}
  ~workPool() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void post(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    reap();
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size() || threads_.size() - exited_.size() >= cap_) {
      cv_.notify_one();
      return;
    }
    threads_.emplace_back();
    auto it = std::prev(threads_.end());
    *it = std::thread([this, it] { run(it); });
  }

  size_t size() {
    std::lock_guard lk(mu_);
    return threads_.size() - exited_.size();
  }

 private:
  void run(std::list<std::thread>::iterator self) {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      bool woke = cv_.wait_for(lk, 30s, [this] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (stop_ || !woke) break;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
    // Joined by the next post or the pool's end; a thread cannot join itself.
    if (!stop_) exited_.push_back(self);
  }

  // Joins the threads that ended on their own. Called under mu_.
  void reap() {
    for (auto it : exited_) {
      it->join();
      threads_.erase(it);
    }
    exited_.clear();
  }

  const size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> exited_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace

class httpBackend {
 public:
  explicit httpBackend(Server& s) : s_(s), acceptor_(io_), pool_(Server::kWorkers) {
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
    io_.run();
    return base::Ok();
  }

  // Stops accepting and closes the connections that wait for a request.
  void stopAccepting() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    asio::post(io_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      for (auto* c : conns_) {
        if (c->idle) c->sock->close(ec);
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

  // The event streams' pings, on the server's clock.
  void wakeStreams() { streamWake_.Send(); }

 private:
  struct conn {
    tcp::socket* sock = nullptr;
    bool idle = true;  // waiting for (the start of) a request
  };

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
      if (conns_.size() >= Server::kMaxConnections) {
        if (!refusing_) base::Logf("api: {} connections are open; refusing new ones", conns_.size());
        refusing_ = true;
        sock.close(ec);
        continue;
      }
      refusing_ = false;
      // Headers and body go out as separate writes: the client's delayed ACK would otherwise
      // hold every larger reply for tens of milliseconds.
      sock.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io_, serveConn(std::move(sock)), [](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          base::Logf("api: connection ended: {}", x.what());
        }
      });
    }
  }

  using exchange = std::pair<Request, Response>;

  // Runs the handler on a worker and resumes on the I/O thread when it is done. The exchange
  // lives until then even when the I/O side goes first. (GCC 12 destroys some temporaries of a
  // co_await expression twice: whatever a co_await needs with a destructor is a named local or
  // a reference to one, here and below.)
  asio::awaitable<void> dispatch(const std::shared_ptr<exchange>& job) {
    auto ex = co_await asio::this_coro::executor;
    auto onWorker = [this, job, ex](auto handler) {
      // The completion is move-only; the pool's jobs are copyable functions.
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      auto guard = asio::make_work_guard(ex);
      pool_.post([this, job, h, guard, ex] {
        s_.Handle(job->first, job->second);
        asio::post(ex, [h] { (*h)(); });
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

  // The bytes of a reply with a body of known length (the body is left out for HEAD).
  static std::string replyBytes(const Request& req, Response& res, bool close) {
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
    std::string_view body = res.body;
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
    std::string out = headText(status, res, close);
    out += "Content-Type: " + type + "\r\n";
    if (status != 304) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    if (req.method != "HEAD" && status != 304) out.append(body);
    return out;
  }

  // Writes bytes under the body deadline; false when the connection failed.
  asio::awaitable<bool> send(beast::tcp_stream& st, const std::string& bytes) {
    beast::error_code ec;
    st.expires_after(kBodyTime);
    co_await asio::async_write(st, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  static std::string chunk(std::string_view bytes) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string out(size);
    out.append(bytes);
    out += "\r\n";
    return out;
  }

  // An event stream: its head and hello, then every frame its queue takes, as chunks, until
  // the queue closes or the client goes. A client that reads nothing for kStreamStall while its
  // queue is full is dropped.
  static std::string streamHead(Response& res) {
    res.headers.emplace_back("Transfer-Encoding", "chunked");
    return headText(res.status, res, false) + "\r\n" + chunk(res.eventsHello);
  }

  asio::awaitable<void> writeStream(beast::tcp_stream& st, tcp::socket& sock,
                                    const std::shared_ptr<clientQueue>& q, const std::string& out) {
    auto wake = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
    auto ex = co_await asio::this_coro::executor;
    std::weak_ptr<asio::steady_timer> weak = wake;
    q->setNotify([ex, weak] {
      asio::post(ex, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    });
    {
      std::lock_guard lk(mu_);
      ++streams_;
    }
    s_.streamStarted();
    beast::error_code ec;
    st.expires_never();
    co_await asio::async_write(sock, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    // A read that ends tells that the client has gone; what it sends meanwhile is dropped.
    struct watch {
      bool gone = false;
      std::array<char, 512> sink{};
    };
    auto w = std::make_shared<watch>();
    auto reader = std::make_shared<std::function<void()>>();
    *reader = [&sock, w, wake, weakReader = std::weak_ptr<std::function<void()>>(reader)] {
      sock.async_read_some(asio::buffer(w->sink), [w, wake, weakReader](beast::error_code e, size_t) {
        if (e) {
          w->gone = true;
          wake->cancel();
          return;
        }
        if (auto r = weakReader.lock()) (*r)();
      });
    };
    (*reader)();
    auto& gone = w->gone;
    while (!ec && !gone) {
      std::string batch;
      while (auto f = q->take()) batch += chunk(**f);
      if (!batch.empty()) {
        st.expires_after(s_.deadlines.stall);
        co_await asio::async_write(st, asio::buffer(batch), asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (q->closed()) {
        co_await asio::async_write(sock, asio::buffer(std::string_view("0\r\n\r\n")),
                                   asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      wake->expires_at(asio::steady_timer::time_point::max());
      beast::error_code waitEc;
      // Frames offered before the timer was armed are taken on the next turn.
      if (q->empty()) co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, waitEc));
    }
    q->setNotify(nullptr);
    s_.streamEnded(q);
    beast::error_code closeEc;
    sock.shutdown(tcp::socket::shutdown_both, closeEc);
    sock.close(closeEc);
    reader.reset();
    {
      std::lock_guard lk(mu_);
      --streams_;
    }
    cv_.notify_all();
  }

  bool closingNow() {
    std::lock_guard lk(mu_);
    return closing_;
  }

  asio::awaitable<void> serveConn(tcp::socket socket) {
    beast::tcp_stream st(std::move(socket));
    tcp::socket& sock = st.socket();
    conn me;
    me.sock = &sock;
    conns_.insert(&me);
    beast::flat_buffer buf;
    for (;;) {
      me.idle = true;
      if (closingNow()) break;
      beast::error_code ec;
      // The head's deadline runs from its first byte; before that the connection is idle.
      if (buf.size() == 0) {
        st.expires_after(s_.deadlines.idle);
        size_t n = co_await st.async_read_some(buf.prepare(4096),
                                               asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        buf.commit(n);
      }
      me.idle = false;
      st.expires_after(s_.deadlines.head);
      http::request_parser<http::empty_body> head;
      head.header_limit(kMaxHead);
      // The body's limit is the route's, set below once the head is known.
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      head.eager(false);
      co_await http::async_read_header(st, buf, head, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec != beast::error::timeout && ec != http::error::end_of_stream &&
            ec != asio::error::eof && sock.is_open()) {
          Response bad;
          bad.status = 400;
          bad.body = "Bad Request";
          Request none;
          const std::string out = replyBytes(none, bad, true);
          (void)co_await send(st, out);
        }
        break;
      }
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

      // Host and token are checked on the head: a refused request is answered at once and
      // the connection closed, with no byte of its body read.
      Response res;
      if (!s_.Admit(req, res)) {
        const std::string out = replyBytes(req, res, true);
        (void)co_await send(st, out);
        break;
      }
      const bool upload = base::ToLowerASCII(req.Header("Content-Type")).starts_with("multipart/form-data");
      const uint64_t limit = upload ? kMaxUpload : Server::kMaxBody;
      if (h[http::field::expect].size() > 0 &&
          base::EqualFoldASCII(std::string_view(h[http::field::expect].data(), h[http::field::expect].size()), "100-continue")) {
        auto len = head.content_length();
        if (len && *len > limit) {
          writeJSON(res, 413, base::json::Record({{"error", tooLarge(limit)}}));
          const std::string out = replyBytes(req, res, true);
          (void)co_await send(st, out);
          break;
        }
        co_await asio::async_write(sock, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      // A JSON body past its limit is cut there (the route then fails to decode it, as it
      // always has); the rest is never read and the connection closes after the reply.
      auto declared = head.content_length();
      if (!upload && declared && *declared > limit && !head.chunked()) {
        std::string cut;
        cut.reserve(limit);
        const size_t first = std::min<size_t>(buf.size(), limit);
        cut.append(static_cast<const char*>(buf.data().data()), first);
        buf.consume(first);
        st.expires_after(kBodyTime);
        while (cut.size() < limit) {
          std::array<char, 65536> chunk{};
          size_t n = co_await st.async_read_some(
              asio::buffer(chunk.data(), std::min<size_t>(chunk.size(), limit - cut.size())),
              asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          cut.append(chunk.data(), n);
        }
        if (ec) break;
        req.body = std::move(cut);
        close = true;
        auto job = std::make_shared<exchange>(std::move(req), Response());
        s_.inFlight_.fetch_add(1);
        co_await dispatch(job);
        const std::string out = replyBytes(job->first, job->second, true);
        (void)co_await send(st, out);
        s_.requestDone();
        break;
      }
      http::request_parser<http::string_body> body{std::move(head)};
      body.body_limit(limit);
      if (!body.is_done()) {
        st.expires_after(kBodyTime);
        co_await http::async_read(st, buf, body, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
          writeJSON(res, 413, base::json::Record({{"error", tooLarge(limit)}}));
          const std::string out = replyBytes(req, res, true);
          (void)co_await send(st, out);
          break;
        }
        if (ec) break;
      }
      req.body = std::move(body.get().body());
      if (upload) {
        auto form = ParseMultipart(req.Header("Content-Type"), req.body);
        if (form) {
          req.form = std::move(*form);
          req.body.clear();
        }
      }

      auto job = std::make_shared<exchange>(std::move(req), Response());
      s_.inFlight_.fetch_add(1);
      co_await dispatch(job);
      if (job->second.events) {
        // A stream counts as in flight until it ends: Shutdown gives it its grace too.
        const auto q = job->second.events;
        const std::string head = streamHead(job->second);
        co_await writeStream(st, sock, q, head);
        s_.requestDone();
        break;
      }
      close = close || closingNow();
      const std::string out = replyBytes(job->first, job->second, close);
      bool wrote = co_await send(st, out);
      s_.requestDone();
      if (!wrote || close) break;
    }
    conns_.erase(&me);
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }

  static std::string tooLarge(uint64_t limit) {
    return "the request body is over " + std::to_string(limit >> 20) + " MiB";
  }

  Server& s_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_;
  // Touched on the I/O thread only.
  std::set<conn*> conns_;
  bool refusing_ = false;

  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  bool stopped_ = false;
  bool closing_ = false;
  int streams_ = 0;
  base::Wake streamWake_;

  // Declared last: its workers post into io_, so they end first.
  workPool pool_;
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
