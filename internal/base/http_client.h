// The one client for every outgoing web request: http and https only (redirects included),
// a time-out for the whole exchange, a body cap and cancellation through the Context.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vantorel::base {

struct HttpOptions {
  // The whole exchange: connection, every redirect and the body. Zero means none.
  std::chrono::milliseconds timeout{15000};
  int max_redirects = 10;
  // A longer body is cut here (HttpResponse::truncated), not refused.
  size_t max_body = 4u << 20;
  // Leave the body unread when the final status is not 200.
  bool body_only_on_200 = false;
};

struct HttpResponse {
  int status = 0;
  std::string status_text;  // "503 Service Unavailable"
  std::string content_type;
  std::string body;
  bool truncated = false;  // the body went on past max_body
};

// Request headers in the order given; names are sent in canonical form ("X-Api-Key").
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  explicit HttpClient(HttpOptions opts = {});

  // GET url. Any status is a response; errors are transport failures (kinds Timeout,
  // Cancelled, Invalid for refused addresses). Error texts name the scheme and host only,
  // never user info, path or query. Header values are never logged. User headers are dropped
  // when a redirect leaves the first origin or moves from https to http.
  Result<HttpResponse> Get(const Context& ctx, std::string_view url,
                           const HttpHeaders& headers = {}) const;

  const HttpOptions& Options() const { return opts_; }

 private:
  HttpOptions opts_;
};

// One key or value in the query form: space as "+", everything but A-Z a-z 0-9 - _ . ~ as %XX.
std::string QueryEscape(std::string_view s);
// The query form: keys sorted, each key and value as QueryEscape writes it.
std::string FormEncode(const std::map<std::string, std::string>& values);

// "X-API-key" → "X-Api-Key"; names with bytes outside the token set stay as they are.
std::string CanonicalHeaderKey(std::string_view name);

// The standard reason phrase of a status code ("Service Unavailable"); empty when unknown.
std::string_view StatusText(int code);

// "scheme://host[:port]" of an address, for error texts; "address" when it does not parse.
std::string RedactedURL(std::string_view url);

}  // namespace vantorel::base
