// Outside bytes through the message readers: mail server answers (lines, literals, STATUS,
// SEARCH and FETCH), mail headers and addresses, notification and badge payloads, and window
// titles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "integ/imap.h"
#include "integ/mail_header.h"
#include "integ/messages.h"
#include "integ/toast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  using namespace vantorel::integ;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  size_t pos = 0;
  LineReader r([&](char* buf, size_t n) -> base::Result<size_t> {
    size_t k = std::min({n, size_t(13), in.size() - pos});  // chunks straddle lines and literals
    std::memcpy(buf, in.data() + pos, k);
    pos += k;
    return k;
  });
  std::vector<std::string> lines;
  for (;;) {
    auto l = r.readLine();
    if (!l) break;
    if (l->size() > kMaxAnswer) __builtin_trap();
    lines.push_back(std::move(*l));
  }
  (void)statusUnseen(lines);
  if (newestUID(lines) < 0) __builtin_trap();
  std::string from, subject;
  fetchedHeader(lines, from, subject);
  (void)tagResult(in);

  (void)readHeader(in);
  (void)decodeHeader(in);
  (void)senderOf(in);
  (void)parseAddress(in);

  for (const auto& t : ToastTexts(in)) {
    if (t.empty()) __builtin_trap();
  }
  (void)BadgeValue(in);
  int64_t n = titleCount(in);
  if (n < 0 || n > 99999) __builtin_trap();
  (void)classify(in, {std::string(in)});
  (void)appForWindow(in, in, 0);
  return 0;
}
