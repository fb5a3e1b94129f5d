// Arbitrary requests through the API's dispatcher without a socket: the Host guard, the token
// sources, the router and the wrapper; and arbitrary bodies through readJSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api.h"

namespace {

// The input's lines: Host, X-Vantorel-Token, Authorization, method, path, query token; the
// rest is the body.
std::string_view nextLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  // No services: every guarded route refuses, which still runs guard, router and wrapper.
  static auto srv = api::New(api::Deps{}, base::Context());
  std::string_view in(reinterpret_cast<const char*>(data), size);
  api::Request req;
  std::string_view host = nextLine(in);
  req.headers.emplace_back("Host", std::string(host));
  req.headers.emplace_back("X-Vantorel-Token", std::string(nextLine(in)));
  req.headers.emplace_back("Authorization", std::string(nextLine(in)));
  req.method = std::string(nextLine(in));
  req.path = std::string(nextLine(in));
  req.query.emplace("token", std::string(nextLine(in)));
  req.body = std::string(in);

  (void)api::hostAllowed(host);
  (void)api::tokenMatches(req, "0123456789abcdef");
  api::Response res;
  srv->Handle(req, res);
  if (res.status < 100 || res.status > 599) __builtin_trap();
  (void)api::readJSON(req);
  return 0;
}
