/*
 * A GET client over libcurl that follows redirects itself, one transfer per hop, so it can check
 * each target's scheme and host and stop sending caller headers once the origin changes. Get
 * checks the headers and the address, then for each hop builds an easy handle inside a multi
 * handle and shares a Hop with the header, body and progress callbacks. It drives the multi loop
 * so that cancelling the context wakes the poll at once. The time left is worked out again before
 * each hop from one deadline, so the timeout covers the whole chain of redirects. The callbacks
 * decide whether the body is kept and cap its size, and the last hop's status, reason, content
 * type and body become the response; the helpers below escape form values, canonicalise header
 * names, name status codes and reduce an address to what error texts show.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/core.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/text.h"

namespace vantorel::base {
namespace {

// call_once runs libcurl's global setup a single time, from whichever thread first builds an
// HttpClient.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlFree>;

// Empty both when the part is absent and when libcurl fails, so callers treat an empty string as
// missing; libcurl's copy is released with curl_free.
std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* s = nullptr;
  if (curl_url_get(u, part, &s, flags) != CURLUE_OK || s == nullptr) return {};
  std::string out(s);
  curl_free(s);
  return out;
}

// What the redirect and header rules look at in an address.
struct Address {
  std::string full;    // normalised, as sent
  std::string scheme;  // lower case
  std::string host;
  std::string port;   // with the scheme's default filled in
  std::string shown;  // scheme://host[:port] for error texts
};

std::optional<Address> readAddress(CURLU* u) {
  Address a;
  a.full = urlPart(u, CURLUPART_URL);
  a.scheme = ToLowerASCII(urlPart(u, CURLUPART_SCHEME));
  a.host = ToLowerASCII(urlPart(u, CURLUPART_HOST));
  a.port = urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (a.full.empty() || a.scheme.empty()) return std::nullopt;
  a.shown = a.scheme + "://" + a.host;
  const std::string explicit_port = urlPart(u, CURLUPART_PORT);
  if (!explicit_port.empty()) a.shown += ":" + explicit_port;
  return a;
}

bool allowedScheme(const std::string& s) { return s == "http" || s == "https"; }

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Lowers the first letter of libcurl's message so it reads on after "get host: ", unless the
// second letter is upper case too: "Could not resolve" becomes "could not resolve", "SSL ..."
// stays.
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' &&
      !(s.size() > 1 && std::isupper(static_cast<unsigned char>(s[1])))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// The state one hop shares with libcurl's callbacks.
struct Hop {
  // Read by onProgress to stop the transfer on cancellation.
  const Context* ctx = nullptr;
  // Most body bytes kept; onBody cuts the body there and marks it truncated.
  size_t cap = 0;
  bool body_only_on_200 = false;
  // From the latest status line; 0 until one is seen, and Get then asks libcurl for the code.
  int status = 0;
  std::string reason;
  std::string location;
  // Set from the final block's status and Location once its headers end.
  bool keep_body = true;
  bool stopped = false;  // the transfer was ended on purpose (cap reached, body not wanted)
  HttpResponse* out = nullptr;
};

// Only these are followed, and only with a Location; 300 and 304 come back as answers.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Called once per header line, status line and closing blank line included. "HTTP/1.1 404 Not
// Found\r\n" gives status 404 and reason "Not Found"; "HTTP/2 200" leaves the reason empty for
// StatusText to fill.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* h = static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new header block (interim 1xx answers come first).
    h->status = 0;
    h->reason.clear();
    h->location.clear();
    std::string_view rest = TrimSpace(line);
    size_t sp = rest.find(' ');
    if (sp != std::string_view::npos) {
      rest = rest.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      int v = 0;
      for (char c : code) {
        // Stops after four digits ("12345" gives 1234), so v cannot overflow.
        if (c < '0' || c > '9' || v > 999) break;
        v = v * 10 + (c - '0');
      }
      h->status = v;
      if (sp2 != std::string_view::npos) h->reason = std::string(TrimSpace(rest.substr(sp2 + 1)));
    }
    return line.size();
  }
  size_t colon = line.find(':');
  // Matched without regard to case; a later Location in the same block replaces an earlier one.
  if (colon != std::string_view::npos && EqualFoldASCII(line.substr(0, colon), "location")) {
    h->location = std::string(TrimSpace(line.substr(colon + 1)));
  }
  // The blank line ends a block; for 1xx blocks the choice waits for the final one. A 302 with a
  // Location, or a 404 when body_only_on_200 is set, drops the body.
  if (TrimSpace(line).empty() && h->status >= 200) {
    h->keep_body = !(isRedirect(h->status) && !h->location.empty()) &&
                   !(h->body_only_on_200 && h->status != 200);
  }
  return line.size();
}

// Returning fewer bytes than given makes libcurl end the transfer with CURLE_WRITE_ERROR; stopped
// tells Get this was intended. With cap 10, 8 bytes held and a 5-byte chunk, room is 2: two bytes
// are appended and truncated is set.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* h = static_cast<Hop*>(user);
  const size_t len = size * n;
  if (!h->keep_body) {
    h->stopped = true;
    return 0;
  }
  std::string& body = h->out->body;
  const size_t room = h->cap - std::min(h->cap, body.size());
  if (len > room) {
    body.append(data, room);
    h->out->truncated = true;
    h->stopped = true;
    return 0;
  }
  body.append(data, len);
  return len;
}

// Curl opens its connections without close-on-exec.
int closeOnExec(void*, curl_socket_t fd, curlsocktype) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // libcurl then connects the socket as usual.
  return CURL_SOCKOPT_OK;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which Get
// reports as cancelled.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* h = static_cast<Hop*>(user);
  return h->ctx->Cancelled() ? 1 : 0;
}

// Loopback addresses never go through a proxy from the environment.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Names must be non-empty token characters; a CR, LF or NUL in a value could end the header line
// early or cut the C string libcurl receives.
Status checkHeaders(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty()) return Fail("invalid header field name \"\"", ErrorKind::Invalid);
    for (unsigned char c : name) {
      if (!isTokenChar(c)) {
        return Fail(fmt::format("invalid header field name {}", Quote(name)), ErrorKind::Invalid);
      }
    }
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == '\0') {
        // The value itself may be a key: name the header only.
        return Fail(fmt::format("invalid header field value for {}", Quote(name)),
                    ErrorKind::Invalid);
      }
    }
  }
  return Ok();
}

}  // namespace

HttpClient::HttpClient(HttpOptions opts) : opts_(opts) { globalInit(); }

Result<HttpResponse> HttpClient::Get(const Context& ctx, std::string_view url,
                                     const HttpHeaders& headers) const {
  // Header errors come first, before the address is parsed.
  if (auto st = checkHeaders(headers); !st) return Fail(st.error());
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  const std::string url_text(url);
  // Any scheme is accepted by the parse so that allowedScheme can name it, as in "unsupported
  // address scheme ftp".
  if (curl_url_set(u.get(), CURLUPART_URL, url_text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return Fail("invalid web address: use an http:// or https:// address", ErrorKind::Invalid);
  }
  auto first = readAddress(u.get());
  if (!first) {
    return Fail("invalid web address: use an http:// or https:// address", ErrorKind::Invalid);
  }
  if (!allowedScheme(first->scheme)) {
    return Fail(
        fmt::format("unsupported address scheme {}: use http or https", Quote(first->scheme)),
        ErrorKind::Invalid);
  }
  if (first->host.empty()) return Fail("web address has no host", ErrorKind::Invalid);

  const auto start = std::chrono::steady_clock::now();
  // One deadline for the whole chain; a timeout of zero or less means none.
  const bool timed = opts_.timeout.count() > 0;
  const auto deadline = start + opts_.timeout;
  const std::string no_proxy = noProxyList();
  Address at = *first;
  // Once false it stays false, even if a later redirect leads back to the first origin.
  bool user_headers = true;

  for (int redirects = 0;; ++redirects) {
    if (ctx.Cancelled())
      return Fail(fmt::format("get {}: cancelled", at.shown), ErrorKind::Cancelled);
    long timeout_ms = 0;
    if (timed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // With a 10 s timeout and a first hop that took 7 s before redirecting, the second hop gets
      // 3000 ms.
      if (left.count() <= 0) {
        return Fail(
            fmt::format("get {}: timed out after {}", at.shown, FormatDuration(opts_.timeout)),
            ErrorKind::Timeout);
      }
      timeout_ms = static_cast<long>(left.count());
    }

    // Fresh handles each hop, freed at the end of the iteration; the multi handle is declared
    // later and so is cleaned up first.
    std::unique_ptr<CURL, EasyFree> e(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> m(curl_multi_init());
    if (!e || !m) return Fail("out of memory");
    std::unique_ptr<curl_slist, SlistFree> list;
    for (const auto& [name, value] : headers) {
      const std::string key = CanonicalHeaderKey(name);
      // After an origin change only User-Agent is still sent.
      if (!user_headers && key != "User-Agent") continue;
      // "Name;" sends an empty value; "Name:" would remove the header.
      std::string line = value.empty() ? key + ";" : key + ": " + value;
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next == nullptr) return Fail("out of memory");
      // curl_slist_append returns the same head for a non-empty list; release before reset keeps
      // reset from freeing the list it is handed. On failure the old list is still owned and
      // freed.
      list.release();
      list.reset(next);
    }

    HttpResponse resp;
    Hop hop;
    hop.ctx = &ctx;
    hop.cap = opts_.max_body;
    hop.body_only_on_200 = opts_.body_only_on_200;
    hop.out = &resp;
    // libcurl writes its detailed message here during the transfer, so it must live until the
    // checks below.
    char errbuf[CURL_ERROR_SIZE] = {0};

    CURL* h = e.get();
    curl_easy_setopt(h, CURLOPT_URL, at.full.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, under the rules above
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // libcurl hands onBody the decoded bytes, so the cap counts the unpacked body.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (timed) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, closeOnExec);

    CURLcode rc = CURLE_OK;
    bool cancelled = false;
    // The multi interface is used so that curl_multi_wakeup can end the wait on cancellation.
    if (curl_multi_add_handle(m.get(), h) != CURLM_OK) return Fail("out of memory");
    {
      CURLM* mh = m.get();
      // Wakes the poll below at once when the context is cancelled.
      std::stop_callback wake(ctx.Token(), [mh] { curl_multi_wakeup(mh); });
      for (bool done = false; !done;) {
        int running = 0;
        if (curl_multi_perform(mh, &running) != CURLM_OK) {
          rc = CURLE_FAILED_INIT;
          break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(mh, &left)) {
          if (msg->msg == CURLMSG_DONE) {
            rc = msg->data.result;
            done = true;
          }
        }
        if (done) break;
        if (ctx.Cancelled()) {
          cancelled = true;
          break;
        }
        // Returns on socket activity or a wakeup; otherwise after at most one second, when
        // cancellation is checked again.
        curl_multi_poll(mh, nullptr, 0, 1000, nullptr);
      }
    }
    curl_multi_remove_handle(m.get(), h);

    // Cancellation wins over any other error, since ending a transfer on cancel can show up as
    // several result codes.
    if (cancelled || rc == CURLE_ABORTED_BY_CALLBACK || (rc != CURLE_OK && ctx.Cancelled())) {
      return Fail(fmt::format("get {}: cancelled", at.shown), ErrorKind::Cancelled);
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return Fail(
          fmt::format("get {}: timed out after {}", at.shown, FormatDuration(opts_.timeout)),
          ErrorKind::Timeout);
    }
    // A write error after onBody stopped on purpose (cap reached or body not wanted) still yields
    // a response.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.stopped)) {
      std::string why = errbuf[0] != '\0' ? std::string(TrimSpace(errbuf)) : curl_easy_strerror(rc);
      return Fail(fmt::format("get {}: {}", at.shown, lowerFirst(why)));
    }

    if (hop.status == 0) {
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      hop.status = static_cast<int>(code);
    }
    if (isRedirect(hop.status) && !hop.location.empty()) {
      // With max_redirects 5, five redirects are followed and the sixth redirect answer fails.
      if (redirects >= opts_.max_redirects) {
        return Fail(
            fmt::format("get {}: stopped after {} redirects", first->shown, opts_.max_redirects));
      }
      // Resolve the target against the address that answered.
      if (curl_url_set(u.get(), CURLUPART_URL, hop.location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
        return Fail(fmt::format("get {}: redirect to an invalid address", at.shown));
      }
      auto next = readAddress(u.get());
      if (!next) return Fail(fmt::format("get {}: redirect to an invalid address", at.shown));
      if (!allowedScheme(next->scheme)) {
        return Fail(fmt::format("get {}: redirect to scheme {} refused: only http and https are "
                                "followed",
                                at.shown, Quote(next->scheme)),
                    ErrorKind::Invalid);
      }
      if (next->host.empty()) {
        return Fail(fmt::format("get {}: redirect to an address without host", at.shown));
      }
      // User headers often carry keys: they go only to the first origin, never in clear text.
      if (next->host != first->host || next->port != first->port ||
          (first->scheme == "https" && next->scheme != "https")) {
        user_headers = false;
      }
      at = std::move(*next);
      continue;
    }

    resp.status = hop.status;
    std::string reason = hop.reason;
    if (reason.empty()) reason = std::string(StatusText(hop.status));
    // "404 Not Found", or just "299" for a code with no reason and no known text.
    resp.status_text =
        reason.empty() ? std::to_string(hop.status) : fmt::format("{} {}", hop.status, reason);
    char* ct = nullptr;
    // The string belongs to the easy handle, so it is copied before the handle is freed at return.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct != nullptr) {
      resp.content_type = ct;
    }
    // Makes the body empty whenever keep_body ended false.
    if (!hop.keep_body) resp.body.clear();
    return resp;
  }
}

// Form style: letters, digits and "-_.~" stay, a space becomes '+', every other byte is %XX in
// upper case: "a b&c" gives "a+b%26c", and UTF-8 "é" gives "%C3%A9".
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Pairs come in key order: {"b":"2","a":"1 x"} gives "a=1+x&b=2".
std::string FormEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {  // std::map: keys already sorted
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

// "content-type" gives "Content-Type" and "X-API-KEY" gives "X-Api-Key"; a name with any character
// outside the token set comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// Unknown codes give an empty view, which Get replaces with the bare number.
std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// Keeps only scheme, host and an explicit port; path, query and user info are dropped, and an
// unparseable address becomes "address".
std::string RedactedURL(std::string_view url) {
  UrlHandle u(curl_url());
  const std::string text(url);
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "address";
  }
  auto a = readAddress(u.get());
  return a ? a->shown : "address";
}

}  // namespace vantorel::base
