#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace vantorel::base {

Status ReadFull(Reader& r, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto res = r.Read(buf + got, n - got);
    if (!res) return Fail(res.error());
    if (*res == 0) {
      return Fail(got == 0 ? "EOF" : "unexpected EOF", ErrorKind::EndOfFile);
    }
    got += *res;
  }
  return Ok();
}

Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  if (k > 0) std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace vantorel::base
