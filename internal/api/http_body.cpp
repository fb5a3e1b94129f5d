// Reading a request body: under its limit, its deadline, its pace and the budget of body bytes
// held by all connections together (what a body holds follows what it has sent: a body that
// keeps coming is charged as it comes and refused when the budget is full, and one that stops
// is refused for its pace), and the room of a JSON body's parse; and lingering after an answer
// that leaves a body unread, while the rest keeps coming.
#include "api/chunked.h"
#include "api/comma_count.h"
#include "api/forms.h"
#include "api/http_backend.h"
#include "base/text.h"

namespace vantorel::api {

using namespace transport;

namespace {

std::string tooLarge(uint64_t limit) {
  return "the request body is over " + std::to_string(limit >> 20) + " MiB";
}

bool expectsContinue(const Request& req) {
  return base::EqualFoldASCII(req.Header("Expect"), "100-continue");
}

// Counts the commas of what a JSON body took from `from` on; true once it holds more values
// than its parse takes (every comma outside a string is one more value).
bool tooManyValuesIn(commaCount* scan, const std::string& body, size_t from) {
  if (scan == nullptr) return false;
  scan->Feed(std::string_view(body).substr(from));
  return scan->commas >= Server::kMaxBodyValues;
}

// Room in the budget and in out for more bytes of a body of size n: the share grows ahead of
// what came (kBodyStep); when the budget has no room for that, by just what the bytes need.
// False when even that does not fit.
bool roomFor(std::string& out, uint64_t more, uint64_t n, bodyLease& lease) {
  const uint64_t need = out.size() + more;
  if (need <= lease.held()) return true;
  const uint64_t ahead = std::min(n, need + std::max(kBodyStep, need / 4));
  if (!lease.grow(ahead - lease.held()) && !lease.grow(need - lease.held())) return false;
  out.reserve(size_t(lease.held()));
  return true;
}

}  // namespace

// Reads the body of a request that its route takes into p.req (a form's parts into its form):
// 0 when it is in, -1 when the connection failed or its deadline passed, else the status to
// refuse it with and, in why, the JSON error text when there is one. A body the budget has no
// room for at its head is refused before any byte of it is read, one whose bytes find no room
// later as they come; a JSON body is refused as soon as it holds more values than its parse
// would take, and once in, takes room for its parse (kParseShare) or is refused when none comes.
asio::awaitable<int> httpBackend::readBody(const connRef& c, tcp::socket& sock,
                                           beast::flat_buffer& buf, pending& p, bodyLease& lease,
                                           bodyLease& parse, std::string& why) {
  const bool upload =
      base::ToLowerASCII(p.req.Header("Content-Type")).starts_with("multipart/form-data");
  const uint64_t limit = upload ? kMaxUpload : Server::kMaxBody;
  if (!p.chunked && *p.declared > limit && upload) {
    why = tooLarge(limit);
    co_return 413;
  }
  // A JSON body past its limit is cut there, whatever its framing (the route then fails to
  // decode it, as it always has); the rest is never read and the connection closes after the
  // reply.
  const uint64_t size = p.chunked ? 0 : std::min(*p.declared, limit);
  bool room = false;
  if (p.chunked) {
    room = !lease.full();
  } else if (size <= kSmallBody) {
    room = lease.grow(size, s_.bodyBudget / 8);
  } else {
    room = lease.grow(kReadChunk);
  }
  if (!room) {
    why = kBodiesBusy;
    co_return 503;
  }
  if (expectsContinue(p.req)) {
    const wire proceed{"HTTP/1.1 100 Continue\r\n\r\n", {}};
    if (!co_await send(c, sock, proceed)) co_return -1;
  }
  setDeadline(c, kBodyTime);
  commaCount values;
  commaCount* scan = upload ? nullptr : &values;
  int status = 0;
  if (p.chunked) {
    status = co_await readChunked(sock, buf, p, limit, !upload, lease, scan);
  } else {
    pacedBody pace{.sock = sock, .start = s_.clock_.Mono(), .size = size};
    status = co_await readSized(sock, buf, p.req.body, pace, lease, scan);
    if (status == 0 && *p.declared > limit) p.close = p.unread = true;
  }
  p.taken = p.req.body.size();
  if (status == 408) why = kBodyTooSlow;
  if (status == 503) why = kBodiesBusy;
  if (status == 413 && scan != nullptr) why = tooManyValues(Server::kMaxBodyValues);
  if (status != 0) co_return status;
  if (upload) {
    auto form = ParseMultipart(p.req.Header("Content-Type"), p.req.body);
    if (form) {
      // The parts are copies: the text goes at once, and the share keeps what they hold.
      uint64_t parts = 0;
      for (const auto& [name, part] : *form) {
        parts += name.size() + part.filename.size() + part.contentType.size() + part.content.size();
      }
      p.req.form = std::move(*form);
      std::string().swap(p.req.body);
      lease.keep(parts);
    }
    co_return 0;
  }
  if (p.req.body.size() > kSmallBody) {
    const uint64_t tree = p.req.body.size() + (values.commas + 1) * kValueBytes;
    if (!co_await roomToParse(parse, std::min(tree, s_.bodyBudget / kParseShare))) {
      why = kBodiesBusy;
      co_return 503;
    }
  }
  co_return 0;
}

namespace {

// Lists a request's timer among those waiting for room for as long as it waits.
struct waitingFor {
  waitingFor(std::list<asio::steady_timer*>& l, asio::steady_timer& t)
      : list(l), pos(l.insert(l.end(), &t)) {}
  ~waitingFor() { list.erase(pos); }
  waitingFor(const waitingFor&) = delete;
  waitingFor& operator=(const waitingFor&) = delete;
  std::list<asio::steady_timer*>& list;
  std::list<asio::steady_timer*>::iterator pos;
};

}  // namespace

// Takes n bytes of the parses' room for a body, waiting while there is none for another request
// to give some back; false when none came within kParseWait on the server's clock.
asio::awaitable<bool> httpBackend::roomToParse(bodyLease& parse, uint64_t n) {
  if (parse.grow(n)) co_return true;
  // Never due by itself: cancelled by a lease that gave back room, or by the deadline.
  asio::steady_timer timer(io_, steady::time_point::max());
  const waitingFor listed(parseWaiting_, timer);
  const parseWatch watched(*this, timer);
  for (;;) {
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (parse.grow(n)) co_return true;
    if (watched.late()) co_return false;
  }
}

httpBackend::parseWatch::parseWatch(httpBackend& backend, asio::steady_timer& timer)
    : b(backend), wait{timer, backend.s_.clock_.Mono() + kParseWait}, id(++backend.parseSeq_) {
  {
    std::lock_guard lk(b.mu_);
    b.parseWaits_.emplace(id, &wait);
  }
  b.parseChanged_.Send();
  if (!b.parseClock_.joinable()) {
    b.parseClock_ = std::jthread([&bk = b] { bk.parseClock(bk.poolLife_.Ctx()); });
  }
}

httpBackend::parseWatch::~parseWatch() {
  {
    std::lock_guard lk(b.mu_);
    b.parseWaits_.erase(id);
  }
  b.parseChanged_.Send();
}

bool httpBackend::parseWatch::late() const {
  std::lock_guard lk(b.mu_);
  return wait.late;
}

// Sleeps on the server's clock until the first deadline of the bodies waiting for parse room,
// and ends the waits whose deadline passed; without waits, until one comes. A fake clock thus
// decides when a wait is over, as it does for the bodies' pace.
void httpBackend::parseClock(const base::Context& ctx) {
  while (!ctx.Cancelled()) {
    std::vector<uint64_t> late;
    std::optional<base::MonoTime> next;
    {
      std::lock_guard lk(mu_);
      const base::MonoTime now = s_.clock_.Mono();
      for (auto& [id, w] : parseWaits_) {
        if (w->late) continue;
        if (w->deadline <= now) {
          w->late = true;
          late.push_back(id);
        } else if (!next || w->deadline < *next) {
          next = w->deadline;
        }
      }
    }
    if (!late.empty()) {
      // Timers are touched on the I/O thread only; a wait that ended meanwhile is not listed.
      asio::post(io_, [this, late = std::move(late)] {
        std::lock_guard lk(mu_);
        for (uint64_t id : late) {
          if (auto it = parseWaits_.find(id); it != parseWaits_.end()) it->second->timer.cancel();
        }
      });
    }
    if (next) {
      (void)s_.clock_.Sleep(ctx, *next - s_.clock_.Mono(), &parseChanged_);
    } else {
      (void)parseChanged_.Wait(ctx);
    }
  }
}

// Reads a body of known length (pace.size), its share of the budget growing as its bytes come:
// first what buf holds, then the socket, never past its end (a pipelined request may follow).
// 0 when it is in, -1 when the connection failed or the deadline passed, 408 when it fell behind
// its pace, 503 when its bytes find no room in the budget, 413 when scan finds too many values.
asio::awaitable<int> httpBackend::readSized(tcp::socket& sock, beast::flat_buffer& buf,
                                            std::string& out, pacedBody& pace, bodyLease& lease,
                                            commaCount* scan) {
  const size_t n = size_t(pace.size);
  const paceWatch watched(*this, pace);
  beast::error_code ec;
  out.reserve(size_t(std::min<uint64_t>(n, lease.held())));
  for (;;) {
    const size_t have = std::min(buf.size(), n - out.size());
    if (have > 0) {
      if (!roomFor(out, have, n, lease)) co_return 503;
      out.append(static_cast<const char*>(buf.data().data()), have);
      buf.consume(have);
      pace.got = out.size();
      if (tooManyValuesIn(scan, out, out.size() - have)) co_return 413;
    }
    if (out.size() == n) co_return 0;
    const size_t got =
        co_await sock.async_read_some(buf.prepare(std::min(kReadChunk, n - out.size())),
                                      asio::redirect_error(asio::use_awaitable, ec));
    // Cancelled by the pace check, or read before it could be.
    if (pace.late) co_return 408;
    if (ec) co_return -1;
    buf.commit(got);
  }
}

// Marks the bodies that fell behind their pace and cancels their reads. Bytes the kernel holds
// for a body count as come: the client sent them, this thread has not read them yet.
void httpBackend::checkPace() {
  const base::MonoTime now = s_.clock_.Mono();
  for (pacedBody* b : paced_) {
    if (b->late) continue;
    beast::error_code ec;
    const uint64_t waiting = b->sock.available(ec);
    if (now > base::PaceDue(b->start, b->size, b->got + waiting)) {
      b->late = true;
      b->sock.cancel(ec);
    }
  }
}

httpBackend::paceWatch::paceWatch(httpBackend& backend, pacedBody& paced)
    : b(backend), body(paced) {
  body.pos = b.paced_.insert(b.paced_.end(), &body);
  if (!b.pacing_) {
    b.pacing_ = true;
    asio::co_spawn(b.io_, b.paceLoop(), asio::detached);
  }
}

httpBackend::paceWatch::~paceWatch() { b.paced_.erase(body.pos); }

// Runs while declared bodies are being read or dropped, so an idle server keeps no timer.
asio::awaitable<void> httpBackend::paceLoop() {
  asio::steady_timer timer(io_);
  while (!paced_.empty()) {
    timer.expires_after(kPaceCheck);
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    checkPace();
  }
  pacing_ = false;
}

// Reads a chunked body, charging the budget for each piece: 0 when it is whole (or cut at the
// limit, when cut is set), else the status to refuse it with (-1: the connection failed,
// nothing to answer; 413 also when scan finds too many values).
asio::awaitable<int> httpBackend::readChunked(tcp::socket& sock, beast::flat_buffer& buf,
                                              pending& p, uint64_t limit, bool cut,
                                              bodyLease& lease, commaCount* scan) {
  chunkedReader reader(limit, kMaxHead - p.headBytes, cut);
  std::string& out = p.req.body;
  beast::error_code ec;
  for (;;) {
    if (buf.size() > 0) {
      const size_t before = out.size();
      const size_t used =
          reader.Feed({static_cast<const char*>(buf.data().data()), buf.size()}, out);
      if (reader.Failed()) co_return reader.Status();
      buf.consume(used);
      if (!lease.grow(out.size() - before)) co_return 503;
      if (tooManyValuesIn(scan, out, before)) co_return 413;
      if (reader.Done()) {
        if (reader.Cut()) p.close = p.unread = true;
        co_return 0;
      }
    }
    const size_t n = co_await sock.async_read_some(buf.prepare(kReadChunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return -1;
    buf.commit(n);
  }
}

uint64_t httpBackend::restOf(const pending& p, const beast::flat_buffer& buf) {
  if (p.chunked || !p.declared) return kLingerBytes;
  const uint64_t have = p.taken + buf.size();
  return *p.declared > have ? std::min(*p.declared - have, kLingerBytes) : 0;
}

// After an answer that leaves a request body unread: the answer is out, the sending side is
// shut, and what the client still sends (at most rest) is read and dropped while it keeps the
// bodies' pace, so that the close does not reset the connection before the client has read the
// answer, however slowly it writes its whole body first.
asio::awaitable<void> httpBackend::linger(const connRef& c, tcp::socket& sock, uint64_t rest) {
  c->at = conn::state::linger;
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  if (rest == 0) co_return;
  setDeadline(c, kBodyTime);
  pacedBody pace{.sock = sock, .start = s_.clock_.Mono(), .size = rest};
  const paceWatch watched(*this, pace);
  std::array<char, 4096> sink{};
  while (!ec && !pace.late && pace.got < rest) {
    const size_t ask = size_t(std::min<uint64_t>(sink.size(), rest - pace.got));
    pace.got += co_await sock.async_read_some(asio::buffer(sink.data(), ask),
                                              asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace vantorel::api
