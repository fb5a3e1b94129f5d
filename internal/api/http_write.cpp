// Writing a reply: tried at once (most replies fit the socket's buffer), else the rest as the
// client takes it, under the write deadline counted from the last progress. The socket's send
// buffer is small, so a client that does not read holds little of the kernel's memory, and its
// next request is not read until its reply is out.
#include "api/http_backend.h"
#include "base/text.h"

namespace vantorel::api {

using namespace transport;

namespace transport {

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

std::string headText(int status, const Response& res, bool close) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [k, v] : res.headers) h += k + ": " + v + "\r\n";
  if (close) h += "Connection: close\r\n";
  return h;
}

wire replyBytes(const Request& req, Response& res, bool close) {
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

Response refusal(int status, std::string_view jsonError) {
  Response r;
  if (!jsonError.empty()) {
    writeJSON(r, status, base::json::Record({{"error", std::string(jsonError)}}));
  } else {
    r.status = status;
    r.body = reason(status);
  }
  return r;
}

std::string chunkLine(size_t n) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", n);
  return size;
}

}  // namespace transport

// Writes a reply: at once when the socket takes it all, else the rest as the client takes it;
// a reply that the client takes nothing of for the write deadline (shorter once the server is
// going) closes the connection. False when the connection failed.
asio::awaitable<bool> httpBackend::send(const connRef& c, tcp::socket& sock, const wire& w) {
  beast::error_code ec;
  const size_t total = w.head.size() + w.body.size();
  const std::array<asio::const_buffer, 2> both{asio::buffer(w.head), asio::buffer(w.body)};
  size_t done = sock.write_some(both, ec);
  if (!ec && done == total) co_return true;
  if (ec && ec != asio::error::would_block) co_return false;
  if (ec) done = 0;
  ec = {};
  const auto was = c->at;
  c->at = conn::state::writing;
  while (done < total) {
    setDeadline(c, closing_ ? std::min<base::Duration>(s_.deadlines.write, kShutdownWrite)
                            : s_.deadlines.write);
    std::array<asio::const_buffer, 2> rest{asio::const_buffer(), asio::const_buffer()};
    if (done < w.head.size()) {
      rest[0] = asio::buffer(w.head.data() + done, w.head.size() - done);
      rest[1] = asio::buffer(w.body);
    } else {
      rest[1] = asio::buffer(w.body.substr(done - w.head.size()));
    }
    done += co_await sock.async_write_some(rest, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  c->at = was;
  co_return !ec;
}

asio::awaitable<void> httpBackend::refuse(const connRef& c, tcp::socket& sock, const Request& req,
                                          Response& res, uint64_t rest) {
  if (!sock.is_open()) co_return;
  const wire out = replyBytes(req, res, true);
  if (co_await send(c, sock, out)) co_await linger(c, sock, rest);
}

}  // namespace vantorel::api
