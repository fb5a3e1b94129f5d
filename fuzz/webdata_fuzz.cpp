// Web answers come from anywhere: the forecast decoder and the dotted paths of user web sources
// must take any bytes, and every picked value must come out as a number, boolean or text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "data/forecast.h"
#include "data/http_source.h"

namespace {
using namespace vantorel;

void checkScalar(const base::json::Value& v) {
  if (!(v.IsNumber() || v.IsBool() || v.IsString())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The input is "path\nbody"; without a line feed it is all body.
  std::string_view path;
  std::string_view body = in;
  if (size_t nl = in.find('\n'); nl != std::string_view::npos) {
    path = in.substr(0, nl);
    body = in.substr(nl + 1);
  }

  data::WeatherConfig cfg;
  cfg.units = (size & 1) ? "imperial" : "metric";
  cfg.city = std::string(path);
  const auto now =
      base::WallTime(std::chrono::seconds(1'741'940'400 + static_cast<int64_t>(size) * 977));
  auto fc = data::ParseForecast(body, cfg, now);
  if (fc) {
    for (const auto& [k, v] : *fc) checkScalar(v);
  }

  base::json::ParseOptions po;
  po.allow_trailing = true;
  if (auto doc = base::json::Parse(body, po)) {
    if (auto v = data::JSONPath(*doc, path)) checkScalar(*v);
    checkScalar(data::scalar(*doc));
  }
  return 0;
}
