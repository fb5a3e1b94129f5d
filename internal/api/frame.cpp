// The handler frame: the Host guard, the token test, JSON replies and request bodies.
#include <fmt/core.h>

#include "api/api.h"
#include "base/json_outside.h"
#include "base/text.h"
#include "display/check/fields.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// A port as a Host header carries it: one to five digits.
bool portDigits(std::string_view port) {
  // Only the characters and their count are checked: "8080" passes, while "" and "123456" fail.
  return !port.empty() && port.size() <= 5 &&
         port.find_first_not_of("0123456789") == std::string_view::npos;
}

// The host of "host:port" or "[host]:port"; none when it does not split. badPort is set when
// it splits but the port is not digits.
std::optional<std::string_view> splitHost(std::string_view hp, bool& badPort) {
  // Cleared first, so a header that does not split never reports a bad port.
  badPort = false;
  if (!hp.empty() && hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // A bracketed host with no ":port" after it, such as "[::1]", does not split.
    if (end + 1 >= hp.size() || hp[end + 1] != ':') return std::nullopt;  // missing port
    std::string_view port = hp.substr(end + 2);
    // "[::1]:8:0" has a colon in its port and does not split.
    if (port.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
    badPort = !portDigits(port);
    // Returns the text inside the brackets: "[::1]:8080" gives "::1".
    return hp.substr(1, end - 1);
  }
  // The last colon splits, so a bare "::1" gives host ":" and is refused just below.
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;  // missing port
  std::string_view host = hp.substr(0, colon);
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  badPort = !portDigits(hp.substr(colon + 1));
  return host;
}

}  // namespace

bool hostAllowed(std::string_view host_header) {
  bool badPort = false;
  // When the header does not split, the whole header is compared, so "localhost" and "[::1]" pass
  // without a port. A split with a non-digit port, such as "localhost:x", is refused even for an
  // allowed host.
  std::string_view host = splitHost(host_header, badPort).value_or(host_header);
  if (badPort) return false;
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

bool tokenMatches(const Request& req, std::string_view stored) {
  // The token is looked for in order: the X-Vantorel-Token header, then a Bearer authorization,
  // then the token query parameter. The first one found is used.
  std::string got = req.Header("X-Vantorel-Token");
  if (got.empty()) {
    std::string auth = req.Header("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) got = auth.substr(7);
  }
  if (got.empty()) got = req.Query("token");
  // An empty token never matches, and a length mismatch fails before any bytes are compared.
  if (got.empty() || got.size() != stored.size()) return false;
  unsigned char diff = 0;
  // Differences are OR-ed over every byte, so the loop runs the full length wherever the first
  // mismatch is.
  for (size_t i = 0; i < got.size(); ++i) {
    diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(stored[i]);
  }
  return diff == 0;
}

void encodeJSONTo(std::string& out, const json::Value& v) {
  json::EncodeOptions o;
  // Reply JSON keeps <, > and & as they are; only the event stream escapes them.
  o.escape_html = false;
  json::EncodeTo(out, v, o);
}

std::string encodeJSON(const json::Value& v) {
  std::string out;
  encodeJSONTo(out, v);
  return out;
}

void writeJSON(Response& res, int status, const json::Value& v) {
  writeJSONText(res, status, encodeJSON(v));
}

namespace {

void jsonHead(Response& res, int status) {
  res.status = status;
  res.SetHeader("Content-Type", "application/json; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
}

}  // namespace

void writeJSONText(Response& res, int status, std::string encoded) {
  jsonHead(res, status);
  res.body = std::move(encoded);
  // Plain replies end with a newline; a shared reply is sent byte for byte.
  res.body += '\n';
}

void writeJSONShared(Response& res, int status, std::shared_ptr<const std::string> reply) {
  jsonHead(res, status);
  res.sharedBody = std::move(reply);
}

namespace {

// readBody's rules without the copy.
base::Result<std::string_view> bodyText(const Request& req) {
  std::string_view body = req.body;
  // A body over kMaxBody is cut to that size here, not refused; a blank or all-space body fails.
  if (body.size() > Server::kMaxBody) body = body.substr(0, Server::kMaxBody);
  if (base::TrimSpace(body).empty()) return base::Fail("the request has no body: send JSON");
  return body;
}

}  // namespace

base::Result<std::string> readBody(const Request& req) {
  auto body = bodyText(req);
  if (!body) return base::Fail(body.error());
  return std::string(*body);
}

base::Result<json::Value> parseBody(std::string_view body) {
  auto v = json::ParseOutside(body);
  if (v) return v;
  // A body past the value bound becomes a 413, too deep a nesting names the depth limit, and any
  // other error is described against the body text.
  if (json::PastValueBound(v.error())) return base::Fail(httpErr(413, v.error().What()));
  const json::DecodeError* d = json::DecodeErrorOf(v.error());
  if (d != nullptr && d->bound == json::DecodeError::Bound::Depth) {
    return base::Fail(fmt::format("the JSON nests more than {} levels deep", d->limit));
  }
  return base::Fail(display::JSONError(body, v.error()));
}

base::Result<json::Value> readJSON(const Request& req) {
  auto body = bodyText(req);
  if (!body) return base::Fail(body.error());
  return parseBody(*body);
}

}  // namespace vantorel::api
