#include "integ/imap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "integ/mail_header.h"

namespace vantorel::integ {

using Clock = std::chrono::steady_clock;

// ---------- answer reading ----------

base::Status LineReader::fill() {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  char tmp[4096];
  auto n = read_(tmp, sizeof tmp);
  if (!n) return base::Fail(n.error());
  if (*n == 0) return base::Fail("EOF", base::ErrorKind::EndOfFile);
  buf_.append(tmp, *n);
  return base::Ok();
}

base::Result<std::string> LineReader::rawLine(size_t budget) {
  std::string line;
  for (;;) {
    size_t nl = buf_.find('\n', pos_);
    size_t take = (nl == std::string::npos ? buf_.size() : nl + 1) - pos_;
    if (line.size() + take > budget) return base::Fail("mail server sent an oversized reply");
    line.append(buf_, pos_, take);
    pos_ += take;
    if (nl != std::string::npos) break;
    if (auto st = fill(); !st) return base::Fail(st.error());
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

namespace {

// The N of a literal announcement "{N}" closing the line, or -1.
int64_t literalSize(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return -1;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos || open + 2 > line.size() - 1) return -1;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.empty() || digits.size() > 18) return -1;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

base::Result<std::string> LineReader::readLine() {
  auto first = rawLine(kMaxAnswer);
  if (!first) return first;
  std::string line = std::move(*first);
  std::string_view tail = line;
  for (;;) {
    int64_t n = literalSize(tail);
    if (n < 0) break;
    if (size_t(n) > kMaxLiteral || line.size() + size_t(n) + 1 > kMaxAnswer) {
      return base::Fail("mail server sent an oversized reply");
    }
    line.push_back('\n');
    size_t want = size_t(n);
    while (want > 0) {
      if (pos_ == buf_.size()) {
        if (auto st = fill(); !st) return base::Fail(st.error());
      }
      size_t take = std::min(want, buf_.size() - pos_);
      line.append(buf_, pos_, take);
      pos_ += take;
      want -= take;
    }
    auto next = rawLine(kMaxAnswer - line.size());
    if (!next) return next;
    size_t at = line.size();
    line += *next;
    tail = std::string_view(line).substr(at);
  }
  return line;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

bool startsFold(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && base::EqualFoldASCII(s.substr(0, p.size()), p);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool decimal(std::string_view s, int64_t& n) {
  if (s.empty() || s.size() > 18) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

}  // namespace

int64_t statusUnseen(const std::vector<std::string>& lines) {
  int64_t found = 0;
  for (const auto& l : lines) {
    if (!startsFold(l, "*")) continue;
    // "UNSEEN", white space, digits, anywhere in the line.
    for (size_t p = 0; p + 6 <= l.size(); ++p) {
      if (!base::EqualFoldASCII(std::string_view(l).substr(p, 6), "unseen")) continue;
      size_t j = p + 6, ws = j;
      while (j < l.size() && (l[j] == ' ' || l[j] == '\t')) ++j;
      if (j == ws) continue;
      size_t d = j;
      int64_t n = 0;
      while (j < l.size() && l[j] >= '0' && l[j] <= '9' && j - d < 18) n = n * 10 + (l[j++] - '0');
      if (j == d) continue;
      found = n;
      break;
    }
  }
  return found;
}

int64_t newestUID(const std::vector<std::string>& lines) {
  int64_t best = 0;
  for (const auto& l : lines) {
    if (!startsFold(l, "* SEARCH")) continue;
    auto f = fields(l);
    for (size_t i = 2; i < f.size(); ++i) {
      int64_t n;
      if (decimal(f[i], n)) best = std::max(best, n);
    }
  }
  return best;
}

void fetchedHeader(const std::vector<std::string>& lines, std::string& from, std::string& subject) {
  from.clear();
  subject.clear();
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += lines[i];
  }
  size_t nl = joined.find('\n');
  std::string_view block =
      nl == std::string::npos ? std::string_view() : std::string_view(joined).substr(nl + 1);
  auto h = readHeader(block);
  if (!h) return;
  if (auto it = h->find("subject"); it != h->end()) {
    auto d = decodeHeader(it->second);
    if (d) subject = base::StripControls(*d);
  }
  // Shown by the UI and on the pad: no control characters (terminal escapes among them).
  if (auto it = h->find("from"); it != h->end()) from = base::StripControls(senderOf(it->second));
}

std::string tagResult(std::string_view rest) {
  if (startsFold(rest, "OK")) return "";
  std::string t(base::TrimSpace(rest));
  return t.empty() ? std::string("mail server refused the command") : t;
}

// ---------- the TLS session ----------

namespace {

struct SSLFree {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

std::string sslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "tls handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string errnoText(int e) { return base::ToLowerASCII(std::strerror(e)); }

bool isIPLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

class Session {
 public:
  Session(const IMAPOptions& opts)
      : opts_(opts), reader_([this](char* b, size_t n) { return read(b, n); }) {}
  ~Session() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  base::Status dial(const std::string& host, int64_t port) {
    deadline_ = Clock::now() + opts_.dialTimeout;
    std::string addr = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    addr += ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0)
      return base::Fail(fmt::format("dial tcp {}: lookup {}: {}", addr, host, gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(res, freeaddrinfo);
    std::string lastErr = "no address";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      int fd =
          ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        lastErr = errnoText(errno);
        continue;
      }
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        lastErr = "connect: " + errnoText(errno);
        ::close(fd);
        continue;
      }
      auto st = waitFd(fd, POLLOUT);
      int soerr = 0;
      socklen_t len = sizeof soerr;
      if (st) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (!st || soerr != 0) {
        lastErr = st ? "connect: " + errnoText(soerr) : st.error().Text();
        ::close(fd);
        if (!st && (st.error().Kind() == base::ErrorKind::Timeout ||
                    st.error().Kind() == base::ErrorKind::Cancelled)) {
          break;
        }
        continue;
      }
      fd_ = fd;
      break;
    }
    if (fd_ < 0) return base::Fail(fmt::format("dial tcp {}: {}", addr, lastErr));
    return handshake(host);
  }

  // Sends one command and collects its untagged lines.
  base::Result<std::vector<std::string>> cmd(const std::string& text,
                                             std::vector<std::string>* untagged) {
    ++count_;
    std::string tag = "n" + std::to_string(count_);
    deadline_ = Clock::now() + opts_.cmdTimeout;
    std::string out = tag + " " + text + "\r\n";
    if (auto st = writeAll(out); !st) return base::Fail(st.error());
    std::vector<std::string> lines;
    size_t total = 0;
    for (;;) {
      auto l = reader_.readLine();
      if (!l) {
        if (untagged) *untagged = lines;
        return base::Fail(l.error());
      }
      if (l->size() > tag.size() && l->compare(0, tag.size() + 1, tag + " ") == 0) {
        std::string res = tagResult(std::string_view(*l).substr(tag.size() + 1));
        if (untagged) *untagged = lines;
        if (!res.empty()) return base::Fail(res);
        return lines;
      }
      total += l->size();
      if (total > kMaxAnswer) return base::Fail("mail server sent an oversized reply");
      lines.push_back(std::move(*l));
    }
  }

  base::Result<std::string> greeting() {
    deadline_ = Clock::now() + opts_.cmdTimeout;
    return reader_.readLine();
  }

 private:
  // Waits until fd is ready for events, the deadline passes or the context ends.
  base::Status waitFd(int fd, short events) {
    for (;;) {
      if (opts_.ctx.Cancelled()) return base::Fail("cancelled", base::ErrorKind::Cancelled);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return base::Fail("i/o timeout", base::ErrorKind::Timeout);
      pollfd p{fd, events, 0};
      // Short slices so a cancelled context is seen soon.
      int rc = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 200)));
      if (rc > 0) return base::Ok();
      if (rc < 0 && errno != EINTR) return base::Fail(errnoText(errno));
    }
  }

  base::Status sslWait(int rc) {
    int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ) return waitFd(fd_, POLLIN);
    if (e == SSL_ERROR_WANT_WRITE) return waitFd(fd_, POLLOUT);
    if (e == SSL_ERROR_ZERO_RETURN) return base::Fail("EOF", base::ErrorKind::EndOfFile);
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return base::Fail(errno ? errnoText(errno) : std::string("unexpected EOF"),
                        base::ErrorKind::EndOfFile);
    }
    return base::Fail(sslErrorText());
  }

  base::Status handshake(const std::string& host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return base::Fail(sslErrorText());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx_);
    if (!opts_.extraCAFile.empty() &&
        SSL_CTX_load_verify_locations(ctx_, opts_.extraCAFile.c_str(), nullptr) != 1) {
      return base::Fail("tls: could not load the extra CA: " + sslErrorText());
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return base::Fail(sslErrorText());
    bool ip = isIPLiteral(host);
    // The server's name is checked against the certificate; OpenSSL does not do it unasked.
    if (ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, host.c_str());
      SSL_set1_host(ssl_, host.c_str());
    }
    SSL_set_fd(ssl_, fd_);
    for (;;) {
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) return base::Ok();
      long vr = SSL_get_verify_result(ssl_);
      if (vr != X509_V_OK) {
        return base::Fail(std::string("tls: certificate verify failed: ") +
                          X509_verify_cert_error_string(vr));
      }
      int e = SSL_get_error(ssl_, rc);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        auto st = sslWait(rc);
        return base::Fail("tls: " + st.error().Text());
      }
      if (auto st = sslWait(rc); !st) return st;
    }
  }

  base::Result<size_t> read(char* buf, size_t n) {
    for (;;) {
      ERR_clear_error();
      int rc = SSL_read(ssl_, buf, int(n));
      if (rc > 0) return size_t(rc);
      if (auto st = sslWait(rc); !st) return base::Fail(st.error());
    }
  }

  base::Status writeAll(std::string_view s) {
    while (!s.empty()) {
      ERR_clear_error();
      int rc = SSL_write(ssl_, s.data(), int(s.size()));
      if (rc > 0) {
        s.remove_prefix(size_t(rc));
        continue;
      }
      if (auto st = sslWait(rc); !st) return st;
    }
    return base::Ok();
  }

  const IMAPOptions& opts_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  Clock::time_point deadline_{};
  int count_ = 0;
  LineReader reader_;
};

// A server that echoes the sign-in line must not carry the password into an error text.
// Every form it travels in counts: as typed, and escaped inside the quoted LOGIN argument.
std::string redact(std::string text, std::string_view password) {
  if (password.empty()) return text;
  const std::string quoted = quote(password);
  const std::string escaped = quoted.substr(1, quoted.size() - 2);
  for (const std::string_view form : {std::string_view(escaped), password}) {
    for (size_t p = text.find(form); p != std::string::npos; p = text.find(form, p + 3)) {
      text.replace(p, form.size(), "***");
    }
  }
  return text;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

base::Result<MailCheck> CheckIMAP(const std::string& host, int64_t port, const std::string& user,
                                  const std::string& password, const std::string& folder) {
  return CheckIMAP(IMAPOptions{}, host, port, user, password, folder);
}

base::Result<MailCheck> CheckIMAP(const IMAPOptions& opts, const std::string& host, int64_t port,
                                  const std::string& user, const std::string& password,
                                  const std::string& folder) {
  // A line break inside a quoted string would end the command and start another one.
  if (hasLineBreak(user) || hasLineBreak(password) || hasLineBreak(folder)) {
    return base::Fail("the user name, password and folder cannot hold line breaks");
  }
  if (port == 0) port = 993;
  Session s(opts);
  if (auto st = s.dial(host, port); !st) {
    return base::Fail(fmt::format("could not connect to {}: {}", host, st.error().What()));
  }
  if (auto g = s.greeting(); !g) return base::Fail(g.error());
  if (auto r = s.cmd("LOGIN " + quote(user) + " " + quote(password), nullptr); !r) {
    return base::Fail(fmt::format("sign-in failed (for Gmail, use an app password): {}",
                                  redact(r.error().What(), password)));
  }
  // Signed in: every way out says goodbye first.
  struct Logout {
    Session& s;
    ~Logout() { (void)s.cmd("LOGOUT", nullptr); }
  } logout{s};

  std::string box = quote(folder.empty() ? std::string("INBOX") : folder);
  MailCheck out;
  auto st = s.cmd("STATUS " + box + " (UNSEEN)", nullptr);
  if (!st) return base::Fail(redact(st.error().What(), password));
  out.Unread = statusUnseen(*st);
  if (out.Unread == 0) return out;
  if (!s.cmd("EXAMINE " + box, nullptr)) return out;
  auto search = s.cmd("UID SEARCH UNSEEN", nullptr);
  if (!search) return out;
  out.UID = newestUID(*search);
  if (out.UID == 0) return out;
  auto fetch = s.cmd(fmt::format("UID FETCH {} (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])", out.UID),
                     nullptr);
  if (!fetch) return out;
  fetchedHeader(*fetch, out.From, out.Subject);
  return out;
}

}  // namespace vantorel::integ
