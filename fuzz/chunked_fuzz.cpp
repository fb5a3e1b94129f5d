// Arbitrary bytes through the chunked body reader the transport uses: whole, and split where
// the input's first byte says, refusing data past the limit or cutting it there as that byte
// says. Both ways must agree, and the data never passes its limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/chunked.h"

namespace {

struct outcome {
  std::string body;
  size_t used = 0;
  bool done = false;
  int status = 0;
};

outcome run(std::string_view in, size_t step, bool cut) {
  vantorel::api::chunkedReader r(4096, 512, cut);
  outcome o;
  while (o.used < in.size() && !r.Done() && !r.Failed()) {
    const size_t n = r.Feed(in.substr(o.used, step), o.body);
    if (n == 0 && !r.Failed() && !r.Done()) __builtin_trap();  // no progress
    o.used += n;
  }
  o.done = r.Done();
  o.status = r.Status();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t(data[0] % 17) + 1;
  const bool cut = (data[0] & 0x80) != 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const outcome whole = run(in, in.size() + 1, cut);
  const outcome split = run(in, step, cut);
  if (whole.body.size() > 4096 || split.body.size() > 4096) __builtin_trap();
  if (whole.done != split.done || whole.status != split.status) __builtin_trap();
  if (whole.done && (whole.body != split.body || whole.used != split.used)) __builtin_trap();
  if (whole.done && whole.status != 0) __builtin_trap();
  return 0;
}
