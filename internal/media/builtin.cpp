#include "media/builtin.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stop_token>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_outside.h"
#include "base/log.h"

namespace vantorel::media {

namespace json = base::json;
using base::Fail;

base::Result<psLine> decodePsLine(std::string_view line) {
  auto doc = json::ParseOutside(line);
  if (!doc) return Fail(doc.error());
  psLine l;
  json::Fields f(*doc);
  f.Get("title", l.title)
      .Get("artist", l.artist)
      .Get("album", l.album)
      .Get("source", l.source)
      .Get("state", l.state)
      .Get("position", l.position)
      .Get("duration", l.duration)
      .Get("artworkBase64", l.artworkBase64)
      .Get("artworkMime", l.artworkMime)
      .Get("error", l.error);
  if (!f.ok()) return Fail(f.Status().error());
  return l;
}

Track trackFromLine(const psLine& l, base::MonoTime at) {
  Track t;
  t.Title = l.title;
  t.Artist = l.artist;
  t.Album = l.album;
  t.Source = l.source;
  t.State = l.state;
  t.PositionMs = l.position;
  t.DurationMs = l.duration;
  t.At = at;
  if (!l.artworkBase64.empty()) {
    if (auto bytes = base::DecodeBase64(l.artworkBase64); bytes) {
      t.Artwork = std::make_shared<const std::string>(std::move(*bytes));
      t.ArtworkMime = l.artworkMime;
    }
  }
  return t;
}

std::string encodePsLine(const psLine& l) {
  json::EncodeOptions o;
  o.escape_html = false;
  if (!l.error.empty()) return json::Encode(json::Record({{"error", l.error}}), o);
  json::RecordBuilder b;
  b.Add("title", l.title)
      .Add("artist", l.artist)
      .Add("album", l.album)
      .Add("source", l.source)
      .Add("state", l.state)
      .Add("position", l.position)
      .Add("duration", l.duration);
  if (!l.artworkBase64.empty()) {
    b.Add("artworkBase64", l.artworkBase64).Add("artworkMime", l.artworkMime);
  }
  return json::Encode(b.Done(), o);
}

base::Duration nextWait(base::Duration wait, base::Duration ran) {
  if (ran > std::chrono::seconds(60)) return std::chrono::seconds(2);
  if (wait < std::chrono::seconds(60)) return wait * 2;
  return wait;
}

Builtin::Builtin(Hub& hub, BuiltinOptions opts, base::Clock& clock)
    : hub_(hub), opts_(std::move(opts)), clock_(clock) {}

std::shared_ptr<Controller> Builtin::self() {
  if (auto p = weak_from_this().lock()) return p;
  // Not owned by a shared pointer: the hub forgets "builtin" when Run ends.
  return std::shared_ptr<Controller>(std::shared_ptr<Controller>(), this);
}

base::Status Builtin::Command(const std::string& cmd) {
  if (cmd.find_first_of("\r\n") != std::string::npos) {
    return Fail("media command must be one line", base::ErrorKind::Invalid);
  }
  std::lock_guard lk(mu_);
  if (commands_ == nullptr) return Fail("media reader is not running");
  if (!commands_->TrySend(cmd + "\n")) return Fail(kBusyError, base::ErrorKind::Busy);
  return base::Ok();
}

base::Status Builtin::runOnce(const base::Context& ctx) {
  base::ProcessSpec spec;
  spec.argv = opts_.argv;
  if (spec.argv.empty()) spec.argv = {"/proc/self/exe", std::string(kReaderOption)};
  spec.env = opts_.env;
  // Ends with the program even when it is killed: its input closing ends it only while it is
  // not waiting on the bus.
  spec.death_signal = SIGKILL;
  auto started = base::Process::Start(spec);
  if (!started) return Fail(started.error());
  std::unique_ptr<base::Process> child = std::move(*started);
  base::Process* proc = child.get();
  // Cancelling the context kills the child, which ends the read below and a write.
  std::stop_callback onCancel(ctx.Token(), [proc] { proc->Kill(); });
  // Commands reach the child's input through a writer of this run's own, which alone waits
  // while the child does not read.
  base::Chan<std::string> commands(kCommandQueue);
  bool writing = false;  // the writer is in a write; under mu_, as stopping
  bool stopping = false;
  std::jthread writer([&] {
    while (auto cmd = commands.Receive(base::Context())) {
      {
        std::lock_guard lk(mu_);
        if (stopping) return;
        writing = true;
      }
      const base::Status st = proc->Write(*cmd);
      std::lock_guard lk(mu_);
      writing = false;
      if (!st) return;
    }
  });
  {
    std::lock_guard lk(mu_);
    commands_ = &commands;
  }
  auto finish = [&] {
    bool stuck = false;
    {
      std::lock_guard lk(mu_);
      commands_ = nullptr;
      stopping = true;
      stuck = writing;
    }
    commands.Close();
    // Its output is over; a child that is not reading its input either would hold the writer.
    if (stuck) proc->Kill();
    writer.join();
    proc->CloseStdin();
    proc->CloseStdout();
    proc->Wait();
  };
  // On every way out, a throw included: a writer left waiting would hold the shutdown.
  struct finishOnExit {
    decltype(finish)& f;
    ~finishOnExit() { f(); }
  } cleanup{finish};

  const auto ctrl = self();
  LineSplitter lines;
  std::optional<base::Error> lineErr;
  auto onLine = [&](std::string_view line) {
    if (lineErr) return;
    auto l = decodePsLine(line);
    if (!l) return;  // not a reading: skipped
    if (!l->error.empty()) {
      lineErr = base::Error(l->error);
      return;
    }
    Track t = trackFromLine(*l, clock_.Mono());
    if (!t.Title.empty() || l->state != "Stopped") {
      hub_.Update("builtin", 1, ctrl, std::move(t));
    } else {
      hub_.Remove("builtin");
    }
  };
  std::string buf(64u << 10, '\0');
  base::Status result = Fail("media reader exited");
  for (;;) {
    auto n = proc->Read(buf.data(), buf.size());
    if (!n) {
      result = Fail(n.error());
      break;
    }
    if (*n == 0) {
      lines.Finish(onLine);
      if (lineErr) result = Fail(*lineErr);
      break;
    }
    if (auto st = lines.Feed(std::string_view(buf.data(), *n), onLine); !st) {
      result = st;
      break;
    }
    if (lineErr) {
      result = Fail(*lineErr);
      break;
    }
  }
  return result;
}

bool SessionBusPresent(const std::vector<std::string>& env) {
  std::string address;
  bool set = false;
  for (const auto& e : env) {
    if (e.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      address = e.substr(25);
      set = true;
    }
  }
  if (!set) {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      address = a;
      set = true;
    }
  }
  std::string path;
  if (!set) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run == nullptr || *run == '\0') return false;
    path = std::string(run) + "/bus";
  } else {
    // The first of several addresses; only a plain socket path can be looked at.
    const std::string first = address.substr(0, address.find(';'));
    if (!first.starts_with("unix:path=")) return !first.empty();
    path = first.substr(
        10, first.find(',') == std::string::npos ? std::string::npos : first.find(',') - 10);
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void Builtin::Run(const base::Context& ctx) {
  base::Duration wait = std::chrono::seconds(2);
  auto busPresent =
      opts_.busPresent ? opts_.busPresent : [env = opts_.env] { return SessionBusPresent(env); };
  bool toldNoBus = false;
  while (!ctx.Cancelled()) {
    // Without a session bus the reader could only fail: it is not started (the whole program
    // would be loaded again each time), and the bus is looked for once a minute.
    if (!busPresent()) {
      if (!toldNoBus) base::Log("media: no session bus; Now Playing waits for one");
      toldNoBus = true;
      if (clock_.Sleep(ctx, std::chrono::seconds(60)) == base::WaitResult::Cancelled) return;
      continue;
    }
    toldNoBus = false;
    const auto start = clock_.Mono();
    const base::Status st = runOnce(ctx);
    hub_.Remove("builtin");
    if (ctx.Cancelled()) return;
    if (!st) base::Logf("media: reader stopped: {}", st.error().What());
    wait = nextWait(wait, clock_.Mono() - start);
    if (clock_.Sleep(ctx, wait) == base::WaitResult::Cancelled) return;
  }
}

}  // namespace vantorel::media
