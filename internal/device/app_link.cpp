// The route through the maker's companion app: while the app holds the pad's serial port, this
// program joins it as one of its display plug-ins and sends its screen commands there as QTLV
// frames for the app to pass on.
#include <fmt/core.h>

#include "base/json.h"
#include "base/json_outside.h"
#include "base/text.h"
#include "device/app_conn.h"
#include "device/manager.h"

namespace vantorel::device {

using namespace std::chrono_literals;

namespace {

// How long the hello reply may take. The timeout log text says 5 s and must change with this
// value.
constexpr auto kHelloWait = 5s;
// How often a session rechecks the route setting and the drive.
constexpr auto kAppTick = 5s;
// Only the first 30 frames of a session are logged; after that, only error frames are.
constexpr uint64_t kLoggedFrames = 30;
// Logged payloads longer than 400 bytes are cut to 400 and end with "…".
constexpr size_t kShownBytes = 400;
// Shown as Info().Port while the route goes through the app.
constexpr std::string_view kAppPort = "Vantorel Config";

// One frame as the hello reader got it.
struct qtlvMsg {
  uint8_t typ = 0;
  std::string payload;
  // Set when reading the frame failed; typ and payload are then unset.
  std::optional<base::Error> err;
};

struct HelloReply {
  std::string status, reason, server, serverVersion;
  std::vector<std::string> capabilities;
};

// The same record on every connect except appVersion and pid. Protocol version 1 is both the
// minimum and the maximum.
std::string helloPayload(const std::string& version) {
  return proto::Marshal(base::json::Record({
      {"app", "TolvaquinCustomisedUIPlugin"},
      {"appVersion", version},
      {"capabilities", base::json::Array{"screen"}},
      {"pid", processID()},
      {"product", "Vantorel Studio"},
      {"protocolMax", 1},
      {"protocolMin", 1},
  }));
}

// Each member on its own, so one of an odd type leaves the others readable; a payload that is no
// JSON object leaves everything empty.
HelloReply parseHelloReply(std::string_view payload) {
  HelloReply r;
  auto v = base::json::ParseOutside(payload);
  if (!v) return r;
  base::json::Fields(*v).Get("status", r.status);
  base::json::Fields(*v).Get("reason", r.reason);
  base::json::Fields(*v).Get("server", r.server);
  base::json::Fields(*v).Get("serverVersion", r.serverVersion);
  base::json::Fields(*v).Get("capabilities", r.capabilities);
  return r;
}

// A list as the log shows it: [screen keys].
std::string listText(const std::vector<std::string>& items) {
  // For example, {"screen","keys"} gives "[screen keys]" and an empty list gives "[]".
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

template <class T>
void readMember(std::string_view payload, std::string_view key, T& out) {
  // A payload that does not parse, or a missing or odd member, leaves out as it was.
  if (auto v = base::json::ParseOutside(payload)) base::json::Fields(*v).Get(key, out);
}

base::Duration sessionLength(base::WallTime now, int64_t since) {
  const auto elapsed = now.time_since_epoch() - std::chrono::seconds(since);
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed + 500ms);
}

}  // namespace

void Manager::SetAppLink(AppLink hooks) {
  std::lock_guard lk(mu_);
  app_ = std::move(hooks);
}

// Returns a copy, so callers can run the hooks without holding mu_.
AppLink Manager::appLink() const {
  std::lock_guard lk(mu_);
  return app_;
}

// The hooks run outside the lock: they may look at processes or settings.
std::string Manager::Via() const {
  const AppLink app = appLink();
  // Without both a Via and a Dial hook the answer is always "usb". Any value other than "app" or
  // "usb" is treated as "auto".
  if (!app.Via || !app.Dial) return "usb";
  std::string v = app.Via();
  return v == "app" || v == "usb" ? v : "auto";
}

bool Manager::appRunning() const {
  const AppLink app = appLink();
  return app.Running ? app.Running() : false;
}

bool Manager::wantApp() const {
  const std::string v = Via();
  // "auto" takes the app route only while the Running hook reports the app running.
  return v == "app" || (v == "auto" && appRunning());
}

bool Manager::viaApp() const {
  std::lock_guard lk(mu_);
  return link_ == "app";
}

void Manager::tryApp(const base::Context& ctx) {
  const AppLink app = appLink();
  // Marks the attempt as connecting through the app before dialling, and clears the previous
  // error.
  setInfo([this](device::Info& i) {
    i.Status = resting(kConnecting);
    i.Port = std::string(kAppPort);
    i.Via = "app";
    i.Error.clear();
  });
  // With no Dial hook the attempt fails with a fixed message and goes through the normal failure
  // path.
  auto conn = app.Dial ? app.Dial()
                       : base::Result<std::shared_ptr<device::Port>>(
                             base::Fail("no way to reach it is configured"));
  if (!conn) {
    const std::string why = conn.error().What();
    const std::string text =
        "Vantorel Config is not running, or its plugin connection is busy: " + why;
    bool fresh;
    {
      std::lock_guard lk(mu_);
      // The failure is logged only when its text differs from the last one, so repeated attempts
      // with the same error log once.
      fresh = last_app_err_ != text;
      last_app_err_ = text;
    }
    if (fresh) {
      log(fmt::format("device: cannot reach Vantorel Config: {} (trying again every 2 s)", why));
    }
    setInfo([&](device::Info& i) {
      i.Status = resting(kSearching);
      i.Error = text;
    });
    return;
  }
  {
    std::lock_guard lk(mu_);
    // Cleared after a successful dial, so the next failure is logged even if its text matches an
    // earlier one.
    last_app_err_.clear();
  }
  appSession(std::move(*conn), app, ctx);
}

// Runs a whole app session on the caller's thread. It sends the hello, waits for the reply, and
// registers the connection as the current session. It then starts a reader thread and ticks until
// the session ends, then resets the shared state. Every path that returns early closes conn.
void Manager::appSession(std::shared_ptr<device::Port> conn, const AppLink& app,
                         const base::Context& ctx) {
  if (IOResult w = conn->Write(proto::QtlvEncode(proto::kHello, helloPayload(app.Version)));
      !w.status) {
    (void)conn->Close();
    const std::string why = w.status.error().What();
    log(fmt::format("device: Vantorel Config handshake failed: {}", why));
    setInfo([&](device::Info& i) {
      i.Status = resting(kSearching);
      i.Error = "Vantorel Config handshake failed: " + why;
    });
    return;
  }

  // The reply is read on a task of its own so the wait can end on time or on shutdown.
  base::Chan<qtlvMsg> replies(1);
  base::Wake arrived;
  // The reader holds its own shared_ptr to conn. Each early return below closes conn first, which
  // ends a blocked QtlvRead, so the jthread's destructor can join.
  std::jthread reader([conn, &replies, &arrived] {
    ConnReader r(*conn);
    qtlvMsg m;
    if (auto f = proto::QtlvRead(r)) {
      m.typ = f->type;
      m.payload = std::move(f->payload);
    } else {
      m.err = f.error();
    }
    replies.TrySend(std::move(m));
    arrived.Send();
  });
  // The deadline uses the monotonic clock, so changes to the wall clock do not stretch or shorten
  // the wait.
  const base::MonoTime deadline = clock_.Mono() + kHelloWait;
  std::optional<qtlvMsg> msg;
  for (;;) {
    if ((msg = replies.TryReceive())) break;
    if (ctx.Cancelled()) {
      (void)conn->Close();
      return;
    }
    const base::MonoTime now = clock_.Mono();
    if (now >= deadline) {
      (void)conn->Close();
      log("device: Vantorel Config did not answer the handshake within 5 s");
      setInfo([this](device::Info& i) {
        i.Status = resting(kSearching);
        i.Error = "Vantorel Config did not answer";
      });
      return;
    }
    clock_.Sleep(ctx, deadline - now, &arrived);
  }
  // The message was received, so the reader has sent it and is finishing.
  reader.join();

  HelloReply reply;
  bool accepted = false;
  if (!msg->err && msg->typ == proto::kHelloReply) {
    reply = parseHelloReply(msg->payload);
    // Accepted only when the read succeeded, the frame is a hello reply, and the status is "ok" or
    // absent.
    accepted = reply.status.empty() || reply.status == "ok";
  }
  if (!accepted) {
    (void)conn->Close();
    const std::string reason =
        msg->err ? msg->err->What()
                 : fmt::format("type 0x{:02x} {}", msg->typ, base::TrimSpace(msg->payload));
    log(fmt::format("device: Vantorel Config refused the connection: {}", reason));
    setInfo([&](device::Info& i) {
      i.Status = resting(kSearching);
      i.Error = "Vantorel Config refused the connection: " + reason;
    });
    return;
  }

  // Shared with the reader thread, which reports its end through reader_err, reader_done and wake.
  auto st = std::make_shared<SessionState>();
  uint64_t id = 0;
  device::Info last;
  {
    std::lock_guard lk(mu_);
    // While paused the session is not registered and id stays 0. Because ++session_seq_ is used,
    // any registered session has a nonzero id.
    if (!paused_) {
      port_ = conn;
      link_ = "app";
      id = session_ = reached_ = ++session_seq_;
      cur_ = st;
      last = last_usb_;
    }
  }
  if (id == 0) {
    (void)conn->Close();
    setInfo([](device::Info& i) { i.Status = kPaused; });
    return;
  }

  // The pad's identity is what the last serial session learnt; the app does not tell it.
  device::Info r;
  r.Status = std::string(kConnected);
  r.Port = std::string(kAppPort);
  r.Via = "app";
  r.CustomDisplay = true;
  r.NowPlaying = false;
  r.Type = last.Type;
  r.TypeCode = last.TypeCode.empty() ? "6" : last.TypeCode;
  r.Firmware = last.Firmware;
  r.ID = last.ID;
  const Model model = ModelName(r.TypeCode);
  r.Model = model.Label + " (through Vantorel Config)";
  r.Keys = model.Keys;
  r.Knobs = model.Knobs;
  r.Drive = findDrive(r.ID);
  setInfo([&](device::Info& i) {
    device::Info next = r;
    next.Status = resting(kConnected);
    // Since is carried over from the current info, so the session length below covers the whole
    // connected period.
    next.Since = i.Since;
    i = std::move(next);
  });
  log(fmt::format(
      "device: connected through Vantorel Config ({} {}, offers {}): Studio sends its screens to "
      "Vantorel Config, which passes them to the pad; Studio leaves the USB port to it. drive={}",
      reply.server, reply.serverVersion, listText(reply.capabilities), base::Quote(r.Drive)));

  // The reader stores its error before setting reader_done and then wakes the loop, so a loop that
  // sees done also sees the error.
  readers_.emplace_back(std::jthread([this, conn, st] {
                          st->reader_err = appReadLoop(*conn);
                          st->reader_done.store(true);
                          st->wake.Send();
                        }),
                        st);

  std::optional<base::Error> end;
  bool stopping = false;
  base::MonoTime next_tick = clock_.Mono() + kAppTick;
  for (;;) {
    bool kicked;
    {
      std::lock_guard lk(mu_);
      // kick_for_ matching this id means the session was asked to drop. Its connection is closed
      // and the session ends with a failure message.
      kicked = kick_for_ == id;
    }
    if (kicked) {
      (void)conn->Close();
      end = base::Error("the connection to Vantorel Config failed");
      break;
    }
    if (st->reader_done.load()) {
      end = st->reader_err;
      break;
    }
    // On shutdown the connection is closed once. The loop then waits on an uncancellable context
    // until the reader finishes, and the next pass leaves through reader_done.
    if (ctx.Cancelled()) {
      if (!stopping) {
        (void)conn->Close();
        stopping = true;
      }
      while (!st->reader_done.load()) st->wake.Wait(base::Context{});
      continue;
    }
    const base::MonoTime now = clock_.Mono();
    if (now >= next_tick) {
      // A change of the setting to "usb" only closes the connection. The reader then fails, and
      // the session ends through reader_done.
      if (Via() == "usb") {
        log("device: switching to the USB port (setting changed)");
        (void)conn->Close();
      } else {
        driveCheck(r.ID);
      }
      // Skips missed ticks and stays at least 1 ms ahead. For example, with next_tick at 10 s and
      // now at 17 s, the next tick is max(15 s, 17.001 s) = 17.001 s.
      next_tick = std::max(next_tick + kAppTick, now + 1ms);
      continue;
    }
    clock_.Sleep(ctx, next_tick - now, &st->wake);
  }

  {
    // Clears the shared session state so writers no longer use this port.
    std::lock_guard lk(mu_);
    port_.reset();
    link_.clear();
    session_ = 0;
    cur_.reset();
    write_err_.clear();
  }
  const auto length = sessionLength(clock_.Now(), Info().Since);
  setInfo([this](device::Info& i) {
    i.Status = resting(kSearching);
    i.Drive.clear();
  });
  std::string reason = "Vantorel Config closed the connection";
  // A plain EOF keeps the default reason; any other error, or an EndOfFile with other text, is
  // shown as is.
  if (end && !(end->Is(base::ErrorKind::EndOfFile) && end->Text() == "EOF")) reason = end->What();
  log(fmt::format("device: the Vantorel Config connection ended after {} ({})",
                  base::FormatDuration(length), reason));
}

// Numbers frames from 1 for appFrame's logging limit, and returns only when a read fails.
base::Error Manager::appReadLoop(device::Port& conn) {
  ConnReader r(conn);
  for (uint64_t n = 1;; ++n) {
    auto f = proto::QtlvRead(r);
    if (!f) return f.error();
    appFrame(conn, *f, n);
  }
}

// Logs and echoes each frame, and answers requests with an error. It maps events whose names
// mention the pad coming or going onto the device status.
void Manager::appFrame(device::Port& conn, const proto::QtlvFrame& f, uint64_t n) {
  std::string text(base::TrimSpace(f.payload));
  if (text.size() > kShownBytes) text = text.substr(0, kShownBytes) + "…";
  if (n <= kLoggedFrames || f.type == proto::kError) {
    log(fmt::format("device: Vantorel Config says (type 0x{:02x}): {}", f.type, text));
  }
  emitLine("rx", "app " + text);

  if (f.type == proto::kRequest) {
    int64_t id = 0;
    std::string command;
    // A missing id is answered as 0 and a missing command as an empty name.
    readMember(f.payload, "id", id);
    readMember(f.payload, "command", command);
    const std::string resp = proto::Marshal(base::json::Record({
        {"error", "Vantorel Studio is a display plugin; " + command + " is not supported"},
        {"id", id},
        {"status", "error"},
    }));
    // Under the write lock so the answer never lands inside a screen frame; no pacing, as
    // nothing of it reaches the pad.
    std::lock_guard wl(write_mu_);
    (void)conn.Write(proto::QtlvEncode(proto::kResponse, resp));
    return;
  }
  if (f.type != proto::kEvent) return;

  std::string name;
  readMember(f.payload, "event", name);
  const std::string low = base::ToLowerASCII(name);
  const auto has = [&](std::string_view word) { return low.find(word) != std::string::npos; };
  // Checked before "connect", because "disconnect" contains it. A name like "DeviceDisconnected"
  // would otherwise count as connected.
  if (has("disconnect") || has("removed") || has("detached")) {
    log(fmt::format("device: Vantorel Config says the pad went away ({})", name));
    setInfo([this](device::Info& i) {
      i.Status = resting(kSearching);
      i.Error = "Vantorel Config says the pad is not connected";
    });
  } else if (has("connect") || has("attached")) {
    log(fmt::format("device: Vantorel Config says the pad is connected ({})", name));
    // The status returns to connected only while the info still shows the app route.
    if (Info().Via == "app") {
      setInfo([this](device::Info& i) {
        i.Status = resting(kConnected);
        i.Error.clear();
      });
    }
  }
}

}  // namespace vantorel::device
