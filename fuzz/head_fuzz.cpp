// Arbitrary bytes through the request head reader the transport uses: in one read, and in reads
// cut where the input's first byte says. Both ways must give the same answer (and, when the head
// is whole, the same head), and a head the parser takes whole the reader takes too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_backend.h"

namespace {

using vantorel::api::transport::headReader;
namespace asio = boost::asio;
namespace beast = boost::beast;

struct outcome {
  headReader::step step = headReader::step::more;
  int status = 0;
  size_t size = 0;
  bool blankTE = false;
  bool framingOK = false;
  std::vector<std::string> head;  // the start line's parts, then each field's name and value
  std::string left;               // what stays in the buffer after the head
};

// Feeds in as reads of the lengths a small generator seeded with seed gives (all at once for 0),
// stopping at the first answer.
outcome run(std::string_view in, uint8_t seed) {
  headReader r;
  beast::flat_buffer buf;
  outcome o;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t at = 0;;) {
    size_t n = in.size() - at;
    if (seed != 0) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      n = std::min<size_t>(n, x % (seed % 2 ? 7 : 97) + 1);
    }
    // An empty read gives no buffer at all: memcpy may not be handed its null pointer.
    if (n > 0) std::memcpy(buf.prepare(n).data(), in.data() + at, n);
    buf.commit(n);
    at += n;
    o.step = r.feed(buf);
    if (o.step != headReader::step::more || at == in.size()) break;
  }
  o.status = r.status();
  if (o.step == headReader::step::done) {
    const auto& h = r.head().get();
    o.size = r.size();
    o.blankTE = r.blankTE();
    o.framingOK = r.framingOK();
    o.head = {std::string(h.method_string()), std::string(h.target()), std::to_string(h.version())};
    for (const auto& f : h) {
      o.head.emplace_back(f.name_string());
      o.head.emplace_back(f.value());
    }
    o.left.assign(static_cast<const char*>(buf.data().data()), buf.size());
  }
  return o;
}

// The parser alone, given every byte at once: the head's size when it takes a whole head.
size_t parsedWhole(std::string_view in) {
  headReader::parser p;
  p.header_limit(vantorel::api::transport::kMaxHead);
  p.eager(false);
  beast::error_code ec;
  const size_t used = p.put(asio::buffer(in.data(), in.size()), ec);
  return !ec && p.is_header_done() ? used : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0] == 0 ? 1 : data[0];
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const outcome whole = run(in, 0);
  const outcome split = run(in, seed);
  if (whole.step != split.step || whole.status != split.status) __builtin_trap();
  if (whole.size != split.size || whole.blankTE != split.blankTE ||
      whole.framingOK != split.framingOK || whole.head != split.head) {
    __builtin_trap();
  }
  // What follows the head stays in the buffer, as far as it came.
  if (whole.step == headReader::step::done &&
      (whole.left != in.substr(whole.size) ||
       split.left != in.substr(split.size, split.left.size()))) {
    __builtin_trap();
  }
  if (whole.step == headReader::step::failed && whole.status != 400 && whole.status != 431) {
    __builtin_trap();
  }
  const size_t parsed = parsedWhole(in);
  if (parsed != 0 && (whole.step != headReader::step::done || whole.size != parsed)) {
    __builtin_trap();
  }
  return 0;
}
