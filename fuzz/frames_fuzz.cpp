// Arbitrary bytes through the QTLV reader and the reply-line parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "proto/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  std::string in(reinterpret_cast<const char*>(data), size);
  base::StringReader r(in);
  // At most 16 frames are read, stopping at the first that fails to read.
  for (int i = 0; i < 16; ++i) {
    auto f = proto::QtlvRead(r);
    if (!f) break;
    std::string back = proto::QtlvEncode(f->type, f->payload);
    // Re-encoding any frame that was read must give at least a full header.
    if (back.size() < proto::kQtlvHeaderSize) __builtin_trap();
  }
  size_t start = 0;
  // The `<=` lets an empty input, or one ending in a line feed, still give a final empty line:
  // "a\n" gives "a" and then "".
  while (start <= in.size()) {
    size_t nl = in.find('\n', start);
    std::string_view line = std::string_view(in).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    proto::Reply reply;
    (void)proto::ParseReply(line, reply);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  (void)proto::Cus(in);
  (void)proto::SafePNGName(in);
  return 0;
}
