// Reading a request head: each line is tried as it comes and the head is parsed once whole, so a
// head cut anywhere between reads (or many heads in one read) gets the same answer at the same
// byte; the head's limit counts from its first byte, and one deadline runs from there.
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
  const std::string_view in(static_cast<const char*>(buf.data().data()), buf.size());
  // Only the head's limit's worth is looked at: what lies past it never decides.
  const std::string_view within = in.substr(0, kMaxHead);
  while (scanned_ < within.size()) {
    const size_t lf = within.find('\n', scanned_);
    if (lf == std::string_view::npos) {
      scanned_ = within.size();
      break;
    }
    scanned_ = lf + 1;
    const std::string_view line = within.substr(lineAt_, lf + 1 - lineAt_);
    const bool startLine = lineAt_ == 0;
    lineAt_ = lf + 1;
    if (line.size() < 2 || line[line.size() - 2] != '\r') return fail(400);  // a bare LF
    if (!startLine && line.size() == 2) {
      // The blank line: the parser gets the whole head at once, as it would in one read.
      const std::string_view head = in.substr(0, lf + 1);
      beast::error_code ec;
      const size_t used = p_.put(asio::buffer(head.data(), head.size()), ec);
      if (ec || !p_.is_header_done() || used != head.size()) return fail(400);
      blankTE_ = blankAfterTE(head);
      size_ = head.size();
      buf.consume(size_);
      return step::done;
    }
    if (!lineOK(line, startLine)) return fail(400);
  }
  if (in.size() >= kMaxHead) return fail(431);
  return step::more;
}

// A line is tried on a parser of its own that gets a whole head around it, so that it either
// parses or fails, never waits for more.
bool headReader::lineOK(std::string_view line, bool startLine) const {
  // A line that starts with a blank folds onto the one before: the whole head's parse decides.
  if (!startLine && (line.front() == ' ' || line.front() == '\t')) return true;
  std::string head = startLine ? "" : "GET / HTTP/1.1\r\n";
  head.append(line).append("\r\n");
  parser probe;
  probe.header_limit(std::uint32_t(head.size() + 1));
  probe.body_limit(std::numeric_limits<std::uint64_t>::max());
  probe.eager(false);
  beast::error_code ec;
  probe.put(asio::buffer(head), ec);
  return !ec && probe.is_header_done();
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
