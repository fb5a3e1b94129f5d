// Event streams: the head and hello, then every frame the stream's queue takes, as chunks, until
// the queue closes or the client goes. Frames are shared with every other stream and go out as
// they are, between their chunk lines. A client that reads nothing for the stall time while
// frames wait, or lets more than the queue's byte budget wait, is dropped.
#include "api/http_backend.h"

namespace vantorel::api {

using namespace transport;

// What the queue's notifications reach: the writer's wake-up timer and its socket, both on the
// I/O thread; sock is cleared when the stream ends.
struct httpBackend::streamWake {
  explicit streamWake(asio::io_context& io) : timer(io, steady::time_point::max()) {}
  asio::steady_timer timer;
  tcp::socket* sock = nullptr;
  bool gone = false;
  std::array<char, 512> sink{};
};

std::string httpBackend::streamHead(Response& res) {
  res.headers.emplace_back("Transfer-Encoding", "chunked");
  return headText(res.status, res, false) + "\r\n" + chunkLine(res.eventsHello.size()) +
         res.eventsHello + "\r\n";
}

asio::awaitable<void> httpBackend::writeStream(const connRef& c, tcp::socket& sock,
                                               const std::shared_ptr<clientQueue>& q,
                                               const std::string& out) {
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
  // However the stream ends, also with its coroutine destroyed by the I/O context's end: the
  // queue no longer posts to this thread, and the stream no longer counts. Only the backend's
  // own members are touched here, never the server.
  struct ended {
    httpBackend& b;
    const std::shared_ptr<clientQueue>& q;
    const std::shared_ptr<streamWake>& w;
    ~ended() {
      q->setNotify(nullptr);
      w->sock = nullptr;
      {
        std::lock_guard lk(b.mu_);
        --b.streams_;
      }
      b.cv_.notify_all();
    }
  } guard{*this, q, wake};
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
  s_.streamEnded(q);
  beast::error_code closeEc;
  sock.shutdown(tcp::socket::shutdown_both, closeEc);
  sock.close(closeEc);
}

// Reads from a stream's client until it goes, dropping what it sends.
void httpBackend::watchClient(const std::shared_ptr<streamWake>& w) {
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

}  // namespace vantorel::api
