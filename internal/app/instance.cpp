/*
 * Keeps one running program per user. writeInstance records the running program's port, token,
 * pid, version and executable in instance.json, and a second start reads that file back to reach
 * the program's local HTTP API through callInstance. decideSecondStart first runs takeOver, which
 * asks an older version to quit and then polls env.single until the lock frees. Failing that, it
 * asks the running program to show its window or returns message box text. Versions compare as
 * three numeric parts from parseVersion.
 */
#include "app/instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "base/file.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/json_outside.h"
#include "base/log.h"
#include "base/text.h"
#include "winui/winui.h"

namespace vantorel::app {

namespace json = base::json;

namespace {
// Each connect, read and write waits up to 3 s. Replies and instance.json are capped at 1 MiB. A
// take-over polls the lock up to 50 times, 300 ms apart, which is about 15 s.
constexpr auto kRequestTimeout = std::chrono::seconds(3);
constexpr size_t kMaxReply = 1u << 20;
constexpr int kTakeOverTries = 50;
constexpr auto kTakeOverWait = std::chrono::milliseconds(300);
}  // namespace

std::string encodeInstance(const Instance& in) {
  json::RecordBuilder b;
  b.Add("port", in.port).Add("token", in.token).Add("pid", in.pid);
  b.Text("version", in.version).Text("exe", in.exe);
  return json::Encode(b.Done());
}

base::Result<Instance> readInstance(const std::string& dataDir) {
  auto text = base::ReadFile(dataDir + "/instance.json", kMaxReply);
  if (!text) return base::Fail(text.error());
  auto v = json::Parse(*text);
  if (!v) return base::Fail(v.error());
  if (!v->IsObject()) return base::Fail("instance.json: not an object");
  Instance in;
  // Missing keys and wrongly typed fields keep their defaults, so a file without a port reads as
  // port 0, which callers treat as no instance.
  if (auto* p = v->Find("port"); p != nullptr && p->type() == json::Type::Int) in.port = p->AsInt();
  if (auto* p = v->Find("token"); p != nullptr && p->type() == json::Type::String)
    in.token = p->AsString();
  if (auto* p = v->Find("pid"); p != nullptr && p->type() == json::Type::Int) in.pid = p->AsInt();
  if (auto* p = v->Find("version"); p != nullptr && p->type() == json::Type::String)
    in.version = p->AsString();
  if (auto* p = v->Find("exe"); p != nullptr && p->type() == json::Type::String)
    in.exe = p->AsString();
  return in;
}

void writeInstance(const std::string& dataDir, int64_t port, const std::string& token, int64_t pid,
                   const std::string& version, const std::string& exe) {
  const std::string path = dataDir + "/instance.json";
  const std::string text = encodeInstance({port, token, pid, version, exe});
  // O_TRUNC rewrites the file in place; the mode argument only applies when the file is newly
  // created.
  auto opened = base::OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!opened) {
    // Other failures go unsaid as before; this one the user has to clear away.
    if (opened.error().Is(base::ErrorKind::Invalid))
      base::Logf("instance: {}", opened.error().What());
    return;
  }
  const int fd = *opened;
  ::fchmod(fd, 0600);  // a file left by an older start may carry other bits
  size_t done = 0;
  // write may store fewer bytes than asked, hence the loop; a zero or negative return ends it
  // quietly.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::optional<std::array<int64_t, 3>> parseVersion(std::string_view text) {
  text = base::TrimSpace(text);
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Drops a pre-release or build suffix or trailing words, so "1.0.2-beta" becomes "1.0.2".
  text = text.substr(0, text.find_first_of("-+ "));
  std::array<int64_t, 3> out{0, 0, 0};
  size_t part = 0;
  while (true) {
    if (part == 3) return std::nullopt;
    size_t dot = text.find('.');
    std::string_view p = text.substr(0, dot);
    if (p.empty()) return std::nullopt;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), out[part]);
    if (ec != std::errc()) return std::nullopt;
    ++part;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

bool olderVersion(std::string_view a, std::string_view b) {
  auto x = parseVersion(a), y = parseVersion(b);
  if (!x || !y) return false;
  // std::array compares element by element, so 1.0.10 counts as newer than 1.0.2.
  return *x < *y;
}

base::Result<std::string> callInstance(const Instance& in, const std::string& method,
                                       const std::string& path, bool readBody) {
  httplib::Client cli("127.0.0.1", static_cast<int>(in.port));
  cli.set_connection_timeout(kRequestTimeout);
  cli.set_read_timeout(kRequestTimeout);
  cli.set_write_timeout(kRequestTimeout);
  // One request form for every method: the GET carries the body "{}" too.
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = {{"X-Vantorel-Token", in.token}, {"Content-Type", "application/json"}};
  req.body = "{}";
  std::string body;
  bool tooLong = false;
  // Keeps at most kMaxReply bytes. An overflowing chunk is cut to fit, and returning false aborts
  // the transfer; send then reports an error, which tooLong excuses below. With readBody false,
  // the body is consumed but not kept.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (!readBody) return true;
    if (body.size() + n > kMaxReply) {
      body.append(data, kMaxReply - body.size());
      tooLong = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  int status = 0;
  // The status is recorded before any body arrives, so it is known even when the receiver aborts.
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  httplib::Result res = cli.send(req);
  // A reply cut at the limit ends the exchange early; its status still counts.
  if (!res && !tooLong) {
    return base::Fail(fmt::format("{} http://127.0.0.1:{}{}: {}", method, in.port, path,
                                  httplib::to_string(res.error())));
  }
  // A 401 reply, for example, becomes the error "401 Unauthorized".
  if (status != 200) return base::Fail(fmt::format("{} {}", status, base::StatusText(status)));
  return body;
}

TakenOver takeOver(const std::string& dataDir, const TakeOverEnv& env) {
  TakenOver r;
  auto in = readInstance(dataDir);
  if (!in || in->port == 0) return r;
  r.old = *in;
  // A file without a version field is asked over the API. Any failure leaves the version empty,
  // and an empty version never leads to a quit request.
  if (r.old.version.empty()) {
    if (auto body = callInstance(r.old, "GET", "/api/state")) {
      if (auto v = json::ParseOutside(*body); v && v->IsObject()) {
        if (auto* ver = v->Find("version"); ver != nullptr && ver->type() == json::Type::String)
          r.old.version = ver->AsString();
      }
    }
  }
  if (r.old.version.empty() || !olderVersion(r.old.version, env.version)) return r;
  env.log(fmt::format("Vantorel Studio {} is running (pid {}): asking it to quit so {} takes over",
                      r.old.version, r.old.pid, env.version));
  if (auto q = callInstance(r.old, "POST", "/api/quit"); !q) {
    env.log(fmt::format("take over: {}", q.error().What()));
    return r;
  }
  base::Clock& clock = env.clock != nullptr ? *env.clock : base::SystemClock();
  base::Context never;
  // Each round sleeps once and then checks the lock; after single() succeeds, one more wait passes
  // before took is set.
  for (int i = 0; i < kTakeOverTries; ++i) {
    clock.Sleep(never, kTakeOverWait);
    if (env.single()) {
      clock.Sleep(never, kTakeOverWait);
      r.took = true;
      return r;
    }
  }
  return r;
}

bool showExisting(const std::string& dataDir) {
  auto in = readInstance(dataDir);
  if (!in || in->port == 0) return false;
  winui::AllowForeground();
  // Only the status matters here, so the reply body is not kept.
  return callInstance(*in, "POST", "/api/show-window", false).has_value();
}

SecondStart decideSecondStart(const std::string& dataDir, const SecondStartIn& in,
                              const TakeOverEnv& env,
                              const std::function<bool(const std::string&)>& show) {
  SecondStart s;
  TakenOver t = takeOver(dataDir, env);
  if (t.took) {
    env.log(fmt::format("took over from Vantorel Studio {} (pid {})", t.old.version, t.old.pid));
    s.goOn = true;
    return s;
  }
  // Showing the window is tried only in the foreground. Background or piped starts end without a
  // box. Otherwise the box names the older version that did not close, or gives the generic
  // message.
  if (!in.background && show(dataDir)) return s;
  if (in.background || in.piped) return s;
  if (!t.old.version.empty() && olderVersion(t.old.version, env.version)) {
    s.box = fmt::format(
        "An older Vantorel Studio ({}) is still running and didn't close.\n\nRight-click its "
        "icon next to the clock and choose Quit, then start this one ({}) again.",
        t.old.version, env.version);
    return s;
  }
  s.box = "Vantorel Studio is already running. Look for its icon next to the clock.";
  return s;
}

}  // namespace vantorel::app
