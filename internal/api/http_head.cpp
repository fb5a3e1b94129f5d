// Reading a request head: bytes are handed to the parser as they come and what it takes is
// consumed, so a head cut anywhere between reads (or many heads in one read) parses alike; the
// head's limit counts every byte taken, and one deadline runs from its first byte.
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
  return p_.is_header_done() ? step::done : step::more;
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
