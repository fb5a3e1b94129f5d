// One check of an IMAP mailbox over implicit TLS: the unseen count and the sender and subject
// of the newest unseen message, without marking anything seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vantorel::integ {

// What the program keeps of a mail's sender and subject (the screens show a line of each).
inline constexpr size_t kMaxMailText = 1024;

struct MailCheck {
  int64_t Unread = 0;
  int64_t UID = 0;  // the newest unseen message, 0 when none
  std::string From;
  std::string Subject;
};

struct IMAPOptions {
  base::Context ctx;  // cancellation ends waits early (shutdown)
  // A CA certificate trusted beside the system's roots. Set by tests only; the program never
  // reads it from the settings.
  std::string extraCAFile;
  std::chrono::milliseconds dialTimeout{15000};  // TCP connect and TLS handshake together
  std::chrono::milliseconds cmdTimeout{20000};   // each command and the greeting
};

base::Result<MailCheck> CheckIMAP(const std::string& host, int64_t port, const std::string& user,
                                  const std::string& password, const std::string& folder);
base::Result<MailCheck> CheckIMAP(const IMAPOptions& opts, const std::string& host, int64_t port,
                                  const std::string& user, const std::string& password,
                                  const std::string& folder);

// --- the answer reader, shared with the fuzz target ---

inline constexpr size_t kMaxLiteral = 1 << 20;  // one announced literal
inline constexpr size_t kMaxAnswer = 4u << 20;  // one assembled line, and one command's answer

// Reads answer lines from a byte source. read fills up to n bytes and returns how many (0 or
// an error ends the stream).
class LineReader {
 public:
  using ReadFn = std::function<base::Result<size_t>(char* buf, size_t n)>;
  explicit LineReader(ReadFn read) : read_(std::move(read)) {}

  // One answer line without its line end; literals {N} are read and appended after a line feed
  // together with the line that follows them.
  base::Result<std::string> readLine();

 private:
  base::Status fill();
  base::Result<std::string> rawLine(size_t budget);

  ReadFn read_;
  std::string buf_;
  size_t pos_ = 0;
};

// The quoted-string form: backslash and double quote escaped, wrapped in double quotes.
std::string quote(std::string_view s);
// The number of the last untagged STATUS line that names UNSEEN, 0 when none.
int64_t statusUnseen(const std::vector<std::string>& lines);
// The largest UID of the untagged SEARCH lines, 0 when none.
int64_t newestUID(const std::vector<std::string>& lines);
// Sender and subject from a FETCH of the two header fields; empty texts when unreadable.
void fetchedHeader(const std::vector<std::string>& lines, std::string& from, std::string& subject);
// The tagged reply's state: empty when it is OK, else the server's text.
std::string tagResult(std::string_view rest);

}  // namespace vantorel::integ
