// Reading a request head: bytes are handed to the parser as they come and what it takes is
// consumed, so a head cut anywhere between reads (or many heads in one read) parses alike; the
// head's limit counts every byte taken, and one deadline runs from its first byte.
#include <algorithm>
#include <limits>

#include "api/http_backend.h"
#include "base/text.h"

namespace vantorel::api {

namespace transport {

bool blankAfterTE(std::string_view raw) {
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

headReader::headReader() {
  p_.header_limit(kMaxHead);
  p_.body_limit(std::numeric_limits<std::uint64_t>::max());
  p_.eager(false);
}

headReader::step headReader::feed(beast::flat_buffer& buf) {
  if (buf.size() == 0) return step::more;
  if (taken_ >= kMaxHead) {
    status_ = 431;
    return step::failed;
  }
  // The parser checks its limit within one call only: it gets what is left of the head's.
  p_.header_limit(std::uint32_t(kMaxHead - taken_));
  beast::error_code ec;
  const size_t used = p_.put(buf.data(), ec);
  if (ec && ec != http::error::need_more) {
    status_ = ec == http::error::header_limit ? 431 : 400;
    return step::failed;
  }
  // The parser takes whole lines only (the start line, whole fields, the final blank line).
  blankTE_ = blankTE_ || blankAfterTE({static_cast<const char*>(buf.data().data()), used});
  buf.consume(used);
  taken_ += used;
  if (p_.is_header_done()) return step::done;
  probed_ = probed_ > used ? probed_ - used : 0;
  scanned_ = scanned_ > used ? scanned_ - used : 0;
  if (!linesOK(buf)) {
    status_ = 400;
    return step::failed;
  }
  return step::more;
}

// Once a head has come in pieces, the parser looks at its lines again only when the blank line
// that ends it is there. The lines that are whole meanwhile are tried at once on a parser of
// their own, so a malformed one is refused as it comes, not at the head's deadline.
bool headReader::linesOK(const beast::flat_buffer& buf) {
  const std::string_view in(static_cast<const char*>(buf.data().data()), buf.size());
  // Only what came since the last call is searched for a line end.
  const size_t from = std::max(probed_, scanned_ > 0 ? scanned_ - 1 : 0);
  scanned_ = in.size();
  const size_t at = in.substr(from).rfind("\r\n");
  if (at == std::string_view::npos) return true;
  const size_t crlf = from + at;
  const std::string_view lines = in.substr(probed_, crlf + 2 - probed_);
  // The start line leads only while nothing was taken or tried.
  const bool startLine = taken_ == 0 && probed_ == 0;
  probed_ = crlf + 2;
  // A line that starts with a blank folds onto one tried before: left to the parser.
  if (!startLine && (lines.front() == ' ' || lines.front() == '\t')) return true;
  std::string head = startLine ? "" : "GET / HTTP/1.1\r\n";
  head.append(lines).append("\r\n");
  parser probe;
  probe.header_limit(std::uint32_t(head.size() + 1));
  probe.body_limit(std::numeric_limits<std::uint64_t>::max());
  probe.eager(false);
  beast::error_code ec;
  probe.put(asio::buffer(head), ec);
  return !ec || ec == http::error::need_more || ec == http::error::header_limit;
}

bool headReader::framingOK() const {
  const auto& h = p_.get();
  const size_t te = h.count(http::field::transfer_encoding);
  if (te == 0) return true;
  const auto v = h[http::field::transfer_encoding];
  return te == 1 && p_.chunked() && h.count(http::field::content_length) == 0 &&
         base::EqualFoldASCII(std::string_view(v.data(), v.size()), "chunked");
}

Request requestOf(const http::request_header<>& h) {
  Request req;
  req.method = std::string(h.method_string());
  std::string_view target(h.target().data(), h.target().size());
  size_t qm = target.find('?');
  req.path = DecodeTarget(target.substr(0, qm), false);
  if (qm != std::string_view::npos) ParseQuery(target.substr(qm + 1), req.query);
  for (const auto& f : h) {
    req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  return req;
}

}  // namespace transport

// 0 when the head is whole, -1 when the connection ended or its deadline passed, else the
// status to refuse it with. A kept-alive connection gets the head's deadline when its next head
// does not come whole at once.
asio::awaitable<int> httpBackend::readHead(const connRef& c, tcp::socket& sock,
                                           beast::flat_buffer& buf, transport::headReader& head,
                                           bool keptAlive) {
  using step = transport::headReader::step;
  beast::error_code ec;
  for (;;) {
    const step s = head.feed(buf);
    if (s == step::done) co_return 0;
    if (s == step::failed) co_return head.status();
    if (keptAlive) {
      setDeadline(c, s_.deadlines.head);
      keptAlive = false;
    }
    const size_t n = co_await sock.async_read_some(buf.prepare(transport::kReadChunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return -1;
    buf.commit(n);
  }
}

}  // namespace vantorel::api
