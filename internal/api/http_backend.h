// The HTTP side of the server, private to the transport's files (the only ones that see the
// HTTP library): one I/O thread runs every connection as a coroutine; handlers that may wait run
// on a bounded pool.
//   http_server.cpp  the backend's life: listen, serve, shutdown
//   http_accept.cpp  accepting, the connection cap, deadlines and one connection's requests
//   http_head.cpp    reading a request head and turning it into a Request
//   http_body.cpp    reading a body under its limits and the shared budget, lingering
//   http_write.cpp   writing a reply under the write deadline
//   http_streams.cpp event streams
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>  // before asio: its awaitable uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "api/api.h"
#include "api/comma_count.h"
#include "base/pace.h"
#include "base/worker_pool.h"

namespace vantorel::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace transport {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A request head; a chunked body's extensions and trailer share what the head left of it.
constexpr size_t kMaxHead = 64 * 1024;
// Uploads (multipart forms) may be larger than JSON bodies.
constexpr uint64_t kMaxUpload = 64u << 20;
// A body gets this long to arrive once its head is in.
constexpr auto kBodyTime = 60s;
constexpr std::string_view kBodiesBusy = "too many request bodies are being read: try again";
// A declared body up to this size is held whole from its head on and may also take the budget's
// spare (an eighth of it) once the rest is held, so that it always finishes and bodies that fill
// the budget do not lock out small requests. A larger one holds the room of its first read at its
// head, then grows its share ahead of what has come by a quarter of that, at least kBodyStep
// (so that its text is copied only a few times), never past its length: what it holds follows
// what it sent, not what it declared.
constexpr uint64_t kSmallBody = 64 * 1024;
constexpr uint64_t kBodyStep = 64 * 1024;
// A JSON body's parse is a second copy of it: a tree about the size of its text, and a value's
// worth more for each of its values. Before its handler runs, a body over kSmallBody takes that
// much room of its own, apart from the bodies' (a quarter of the budget: bodies still coming keep
// the whole of theirs), and holds it with its share until its reply; one that finds none waits
// for a request to let go of its room, at most kParseWait on the server's clock, then is refused
// as a body the budget has no room for.
constexpr uint64_t kValueBytes = 96;
constexpr uint64_t kParseShare = 4;
constexpr auto kParseWait = 10s;
// A request whose head came once the program was going, or whose handler the pool did not take.
constexpr std::string_view kShuttingDown = "the server is shutting down";
constexpr std::string_view kHandlersBusy = "too many requests are waiting: try again";
// A declared body keeps its place in the budget only while it comes, from its head on, at the
// pace of base/pace.h (the one plug-in frames keep). One that falls behind is answered 408 and
// its connection closes. On the server's clock, looked at every kPaceCheck (real time) while
// bodies are being read.
using base::kPaceRate;
using base::kPaceStart;
using base::kPaceStartBytes;
constexpr auto kPaceCheck = 250ms;
constexpr std::string_view kBodyTooSlow = "the request body came too slowly";
// After an answer that leaves a body unread, what the client still sends of it is dropped
// before the close (a client that writes its whole body before reading then reads the answer,
// not a reset): the rest of a declared body, else until the client stops; while it comes at the
// bodies' pace (kPaceStartBytes, kPaceRate), for at most a body's time (kBodyTime) and this much
// (the largest body the server reads).
constexpr uint64_t kLingerBytes = kMaxUpload;
// What one read from a socket asks for.
constexpr size_t kReadChunk = 16 * 1024;
// The kernel's send buffer of a connection (it doubles it): a client that does not read holds
// at most this much there; the rest of its reply waits in the reply, and no further request of
// it is read meanwhile.
constexpr int kSendBuffer = 64 * 1024;
// The same for an event stream, whose queue holds the rest under its byte budget.
constexpr int kStreamSendBuffer = 256 * 1024;
// A route that never waits is still built off the I/O thread while its last reply passed this:
// building a reply this large would hold every other connection.
constexpr size_t kBigReply = 256 * 1024;
// At the cap, a connection this young that is still reading its first head makes room only
// when no older one can.
constexpr auto kYoung = std::chrono::seconds(1);
// Once the server is going, a reply that the client takes nothing of for this long is given up.
constexpr auto kShutdownWrite = 500ms;
// After the grace, what the streams get to write their last chunk.
constexpr auto kStreamsEnd = 150ms;

// The status's own words ("Not Found").
std::string reason(int status);
// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" over a body of size n: the first and last
// byte, or nothing when the header asks for several ranges or cannot be read (the whole body
// then goes out). unsatisfiable is set for a single range past the end.
std::optional<std::pair<size_t, size_t>> oneRange(std::string_view h, size_t n,
                                                  bool& unsatisfiable);

// Requests from their head to their reply's end, streams to their end. Shared by the backend,
// every request's coroutine and Shutdown, so a coroutine destroyed with the I/O context still
// finds it.
struct flightCount {
  std::atomic<int64_t> n{0};
  base::Wake idle;  // sent when n drops to 0
};

class flightTicket {
 public:
  explicit flightTicket(std::shared_ptr<flightCount> f) : f_(std::move(f)) { f_->n.fetch_add(1); }
  ~flightTicket() {
    if (f_->n.fetch_sub(1) == 1) f_->idle.Send();
  }
  flightTicket(const flightTicket&) = delete;
  flightTicket& operator=(const flightTicket&) = delete;

 private:
  std::shared_ptr<flightCount> f_;
};

// Reads one request head from bytes as they arrive, with the same answer wherever the reads are
// cut: each line is tried once it is whole (a line must end in CRLF, and parse on its own), so a
// malformed one is refused as it comes, and the head is parsed once its blank line is there, from
// all of its bytes at once. The head stays in the buffer until then; its limit counts from its
// first byte.
class headReader {
 public:
  using parser = http::request_parser<http::empty_body>;
  enum class step { more, done, failed };

  headReader();
  // Takes the head's bytes from buf once it is whole (what follows stays); the same buf, only
  // appended to, between calls.
  step feed(beast::flat_buffer& buf);
  parser& head() { return p_; }
  // When failed: 431 past the head's limit, else 400.
  int status() const { return status_; }
  // The head's bytes, once done.
  size_t size() const { return size_; }
  // A Transfer-Encoding line ended in blanks, which the parser would drop.
  bool blankTE() const { return blankTE_; }
  // Transfer-Encoding as this server takes it: absent, or exactly one "chunked" and no
  // Content-Length.
  bool framingOK() const;

 private:
  step fail(int status) {
    status_ = status;
    return step::failed;
  }
  // Whether one whole line (its CRLF included) parses where it stands.
  bool lineOK(std::string_view line, bool startLine) const;

  parser p_;
  // Of the buffer: where the line being read begins, and how far line ends were searched.
  size_t lineAt_ = 0;
  size_t scanned_ = 0;
  size_t size_ = 0;
  int status_ = 0;
  bool blankTE_ = false;
};

// Whether a Transfer-Encoding line of raw head bytes (whole lines) has blanks after its value.
bool blankAfterTE(std::string_view raw);

// The request a complete head names: method, %-decoded path, query, headers.
Request requestOf(const http::request_header<>& h);

// Body bytes held, all connections together, against the server's budget: a declared body
// holds what it has sent and a little ahead (kSmallBody), a chunked one is charged as it comes;
// one whose next bytes find no room is refused. Changed on the I/O thread only.
class bodyLease {
 public:
  // waiting: timers of requests that wait for room, woken whenever this lease gives some back.
  bodyLease(std::atomic<uint64_t>& total, uint64_t budget,
            std::list<asio::steady_timer*>* waiting = nullptr)
      : total_(total), budget_(budget), waiting_(waiting) {}
  ~bodyLease() { release(); }
  bodyLease(const bodyLease&) = delete;
  bodyLease& operator=(const bodyLease&) = delete;
  // Takes n more bytes; false (and nothing taken) past the budget and spare.
  bool grow(uint64_t n, uint64_t spare = 0) {
    const uint64_t total = total_.load();
    const uint64_t allowed = budget_ + spare;
    if (total > allowed || n > allowed - total) return false;
    total_.store(total + n);
    held_ += n;
    return true;
  }
  bool full() const { return total_.load() >= budget_; }
  uint64_t held() const { return held_; }
  void release() { keep(0); }
  // Gives back all it holds past n.
  void keep(uint64_t n) {
    if (held_ <= n) return;
    total_.store(total_.load() - (held_ - n));
    held_ = n;
    if (waiting_ == nullptr) return;
    for (asio::steady_timer* t : *waiting_) t->cancel();
  }

 private:
  std::atomic<uint64_t>& total_;
  const uint64_t budget_;
  std::list<asio::steady_timer*>* const waiting_;
  uint64_t held_ = 0;
};

// A reply with a body of known length as it goes out: its head, then its body (none for
// HEAD), which stays in the response (or the cache it shares) until written.
struct wire {
  std::string head;
  std::string_view body;
};
std::string headText(int status, const Response& res, bool close);
wire replyBytes(const Request& req, Response& res, bool close);
// The reply to a request the transport itself refuses: the status's own words as plain text,
// or a JSON error where the routes' clients expect one.
Response refusal(int status, std::string_view jsonError = {});
std::string chunkLine(size_t n);

}  // namespace transport

class httpBackend {
 public:
  explicit httpBackend(Server& s);
  ~httpBackend();

  base::Result<int> listen(int start);
  base::Status serve();
  // Stops accepting, closes the connections that wait for a request and cancels the handlers'
  // context; requests whose head came go on.
  void stopAccepting();
  // After every stream was told to end: waits a moment for them to write their last bytes,
  // ends the pool's queue and the I/O thread.
  void finish();
  void stop();
  const std::shared_ptr<transport::flightCount>& inFlight() const { return flight_; }
  uint64_t bodyBytes() const { return bodies_.load(); }

 private:
  using steady = transport::steady;

  // A connection as the cap and its deadline see it. Touched on the I/O thread only; its
  // socket and timer live in its coroutine and are cleared when it ends.
  struct conn {
    enum class state {
      head,     // no complete head yet (the first request, or one after a kept-alive pause)
      idle,     // kept alive between requests, nothing of the next one yet
      busy,     // a request is being read or handled, or a stream runs
      writing,  // a reply waits for the client to take it
      linger,   // answered; what the client still sends is dropped before the close
    };
    tcp::socket* sock = nullptr;
    asio::steady_timer* timer = nullptr;
    state at = state::head;
    // Its accept, on the server's clock.
    base::MonoTime born;
    bool fresh = true;     // its first head has not come whole yet
    bool trusted = false;  // a request of it passed the token check
    bool listed = false;
    std::list<std::shared_ptr<conn>>::iterator pos;
    // The connection is closed once this passes (max: never); its timer is armed no later.
    steady::time_point deadline = steady::time_point::max();
    steady::time_point armed = steady::time_point::max();
  };
  using connRef = std::shared_ptr<conn>;

  // One request between its head and its reply.
  struct pending {
    Request req;
    bool close = false;                // the connection closes after the reply
    bool chunked = false;              // the body comes chunked
    std::optional<uint64_t> declared;  // its Content-Length
    bool hasBody = false;              // a body follows the head
    bool unread = false;               // some of the body stays unread: linger after the reply
    size_t headBytes = 0;
    uint64_t taken = 0;  // body bytes read from the connection
  };

  // A declared body being read, or what a linger drops, as the pace check sees it; listed in
  // paced_ meanwhile.
  struct pacedBody {
    tcp::socket& sock;
    base::MonoTime start;  // when its bytes were due from, on the server's clock
    uint64_t size = 0;     // what is read of it
    uint64_t got = 0;
    bool late = false;  // fell behind: its read was cancelled
    std::list<pacedBody*>::iterator pos;
  };
  // Lists a pacedBody for the pace check for its own life, however the read ends, and starts
  // the check when it does not run.
  struct paceWatch {
    paceWatch(httpBackend& b, pacedBody& body);
    ~paceWatch();
    paceWatch(const paceWatch&) = delete;
    paceWatch& operator=(const paceWatch&) = delete;
    httpBackend& b;
    pacedBody& body;
  };

  // A JSON body that waits for parse room, listed in parseWaits_ meanwhile: its timer is
  // cancelled when a lease gives room back or, with late set, when its deadline passes on the
  // server's clock (parseClock, a task that sleeps on that clock while bodies wait).
  struct parseWait {
    asio::steady_timer& timer;
    base::MonoTime deadline;
    bool late = false;
  };
  struct parseWatch {
    parseWatch(httpBackend& b, asio::steady_timer& timer);
    ~parseWatch();
    parseWatch(const parseWatch&) = delete;
    parseWatch& operator=(const parseWatch&) = delete;
    bool late() const;
    httpBackend& b;
    parseWait wait;
    uint64_t id;
  };

  // A request handed to a worker, with what Admit found for it.
  struct exchange {
    Request req;
    Response res;
    Server::Admission plan;
    bool ran = false;  // set on the worker; read on the I/O thread after the resume
  };

  struct streamWake;

  // http_accept.cpp
  base::Result<int> bindPort(int port);
  asio::awaitable<void> acceptLoop();
  void drop(conn& c);
  bool makeRoom();
  void setDeadline(const connRef& c, base::Duration d);
  static void clearDeadline(conn& c) { c.deadline = steady::time_point::max(); }
  void arm(const connRef& c);
  asio::awaitable<void> serveConn(tcp::socket sock, connRef self);
  asio::awaitable<bool> nextRequest(const connRef& c, tcp::socket& sock, beast::flat_buffer& buf);
  asio::awaitable<bool> serveRequest(const connRef& c, tcp::socket& sock, beast::flat_buffer& buf,
                                     bool keptAlive);
  // rest: what a linger after it drops at most (restOf).
  asio::awaitable<bool> answer(const connRef& c, tcp::socket& sock, pending& p, Response& res,
                               uint64_t rest);
  asio::awaitable<void> dispatch(const std::shared_ptr<exchange>& job, base::WorkerPool& pool);
  // Remembers whether a route that never waits made a big reply.
  void noteReply(const Route* route, const Response& res);
  void letGo(pending& p, transport::bodyLease& lease, transport::bodyLease& parse);
  // What the client may still send of a body left unread, as much as a linger drops.
  static uint64_t restOf(const pending& p, const beast::flat_buffer& buf);
  bool going() const;

  // http_head.cpp
  asio::awaitable<int> readHead(const connRef& c, tcp::socket& sock, beast::flat_buffer& buf,
                                transport::headReader& head, bool keptAlive);

  // http_body.cpp
  asio::awaitable<int> readBody(const connRef& c, tcp::socket& sock, beast::flat_buffer& buf,
                                pending& p, transport::bodyLease& lease,
                                transport::bodyLease& parse, std::string& why);
  asio::awaitable<bool> roomToParse(transport::bodyLease& parse, uint64_t n);
  asio::awaitable<int> readSized(tcp::socket& sock, beast::flat_buffer& buf, std::string& out,
                                 pacedBody& pace, transport::bodyLease& lease, commaCount* scan);
  asio::awaitable<int> readChunked(tcp::socket& sock, beast::flat_buffer& buf, pending& p,
                                   uint64_t limit, bool cut, transport::bodyLease& lease,
                                   commaCount* scan);
  asio::awaitable<void> linger(const connRef& c, tcp::socket& sock, uint64_t rest);
  void checkPace();
  asio::awaitable<void> paceLoop();
  void parseClock(const base::Context& ctx);

  // http_write.cpp
  asio::awaitable<bool> send(const connRef& c, tcp::socket& sock, const transport::wire& w);
  // A refusal that ends the connection: written, then the rest of what the client sends dropped.
  asio::awaitable<void> refuse(const connRef& c, tcp::socket& sock, const Request& req,
                               Response& res, uint64_t rest = transport::kLingerBytes);

  // http_streams.cpp
  asio::awaitable<void> writeStream(const connRef& c, tcp::socket& sock,
                                    const std::shared_ptr<clientQueue>& q, const std::string& out);
  static void watchClient(const std::shared_ptr<streamWake>& w);
  static std::string streamHead(Response& res);

  Server& s_;
  // Outlives every request's coroutine: they hold it too.
  const std::shared_ptr<transport::flightCount> flight_ =
      std::make_shared<transport::flightCount>();
  // The handlers' context: cancelled when the server begins to stop, so that waiting calls end.
  base::CancelSource handlers_;
  // The pool's own life: it takes the jobs of requests in flight until the grace is over.
  base::CancelSource poolLife_;
  // Touched on the I/O thread only: the open connections in accept order, and the bytes of
  // request bodies buffered. Declared before io_, like everything a coroutine's end touches: the
  // coroutines that its destruction ends still give back their places.
  std::list<connRef> conns_;
  bool refusing_ = false;
  // Routes that never wait whose last reply was big: their next one is built by builder_.
  std::set<const Route*> bigReplies_;
  // Changed on the I/O thread, read from any (BodyBytes).
  std::atomic<uint64_t> bodies_{0};
  // The room the parses of JSON bodies hold (kParseShare), and the requests waiting for some.
  std::atomic<uint64_t> parses_{0};
  std::list<asio::steady_timer*> parseWaiting_;
  // Declared bodies being read, and whether paceLoop runs.
  std::list<pacedBody*> paced_;
  bool pacing_ = false;
  std::mutex mu_;  // guards stopped_, streams_ and parseWaits_
  std::condition_variable cv_;
  bool stopped_ = false;
  int streams_ = 0;
  // Bodies waiting for parse room by their number (parseSeq_, on the I/O thread), and what
  // tells parseClock that one came or went.
  std::map<uint64_t, parseWait*> parseWaits_;
  uint64_t parseSeq_ = 0;
  base::Wake parseChanged_;
  std::atomic<bool> closing_{false};

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_;

  // Declared last: their workers post into io_, so they end first.
  base::WorkerPool pool_;
  // Big replies of routes that never wait, one at a time: they share cached texts, so the
  // requests behind one built find it made.
  base::WorkerPool builder_;
  // Started with the first wait for parse room; it posts into io_, so it ends first.
  std::jthread parseClock_;
};

}  // namespace vantorel::api
