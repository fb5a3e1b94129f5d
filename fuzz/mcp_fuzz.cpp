// Arbitrary bytes as one MCP line: the reply is empty or one JSON object, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "bridge/mcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  // No instance in this folder and no start: tool calls fail at once with the client's text.
  static bridge::client c("/nonexistent/vantorel-fuzz", std::chrono::milliseconds(100));
  c.start = [] { return false; };
  std::string reply =
      bridge::handleLine(c, std::string_view(reinterpret_cast<const char*>(data), size), "1.0.2");
  if (reply.empty()) return 0;
  auto v = base::json::Parse(reply);
  if (!v || !v->IsObject()) std::abort();
  return 0;
}
