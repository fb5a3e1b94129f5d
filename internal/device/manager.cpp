/*
 * Keeps one link to the pad: Run repeatedly searches serial ports, opens the first that works and
 * runs a session on the calling thread until the port closes, a pause or reconnect kicks it, or
 * the app takes the port. Each session starts a reader thread whose lines pass through handleLine
 * to key listeners or to the replies_ queue that query drains. mu_ guards the Info record and the
 * session fields; session ids, counted from one, let late writes, kicks and closes match only
 * their own session. Each record change goes to OnInfo listeners after the lock is released.
 */
#include "device/manager.h"

#include <fmt/core.h>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "device/line_reader.h"

namespace vantorel::device {

using namespace std::chrono_literals;

namespace {

// Run sleeps kRetry between passes unless woken; a session runs its drive or app check every
// kTick.
constexpr auto kRetry = 2s;
constexpr auto kTick = 5s;
// Each query attempt waits this long for its reply.
constexpr auto kReplyWait = 1200ms;
// logUnknown writes at most kUnknownMax unknown lines within each kUnknownWindow.
constexpr auto kUnknownWindow = 60s;
constexpr int kUnknownMax = 30;

// A whole decimal integer with an optional sign; 0 for anything else.
int64_t parseDecimal(std::string_view s) {
  // A missing or malformed number reads as 0, the same as a real 0.
  return base::ParseInt64(base::TrimSpace(s)).value_or(0);
}

}  // namespace

base::Error NotConnected() { return base::Error(std::string(kErrNotConnected)); }

// Compares the error's text exactly with kErrNotConnected, the text NotConnected builds.
bool IsNotConnected(const base::Error& err) { return err.Text() == kErrNotConnected; }

base::json::Value Info::ToJSON() const {
  base::json::Object o(true);
  o.Append("status", Status);
  o.Append("port", Port);
  o.Append("type", Type);
  o.Append("typeCode", TypeCode);
  o.Append("model", Model);
  o.Append("firmware", Firmware);
  o.Append("id", ID);
  o.Append("drive", Drive);
  o.Append("via", Via);
  // Error, warning and profiles are left out when empty or zero; the other fields are always
  // written.
  if (!Error.empty()) o.Append("error", Error);
  if (!Warning.empty()) o.Append("warning", Warning);
  if (Profiles != 0) o.Append("profiles", Profiles);
  o.Append("since", Since);
  o.Append("nowPlaying", NowPlaying);
  o.Append("customDisplay", CustomDisplay);
  o.Append("keys", Keys);
  o.Append("knobs", Knobs);
  return base::json::Value(std::move(o));
}

Model ModelName(std::string_view code) {
  // Only empty and single-character codes are looked up; any other code, such as "12", gets a
  // generic label with no keys or knobs.
  if (code.empty()) return {};
  if (code.size() == 1) {
    switch (code[0]) {
      case '6':
        return {"Vantorel 12-key + 2 knobs", 12, 2};
      case '1':
      case '7':
        return {"Vantorel 8-key pad", 8, 0};
      case '4':
      case 'a':
        return {"Vantorel 8-key slim pad", 8, 0};
      case '3':
      case '9':
      case 'c':
        return {"Vantorel 4-key pad", 4, 0};
      case '5':
      case 'b':
        return {"Vantorel knob", 0, 1};
      case '2':
      case '8':
        return {"Vantorel hub", 0, 0};
      default:
        break;
    }
  }
  return {"Pad type " + std::string(code), 0, 0};
}

void applyModel(Info& info, bool force) {
  Model m = ModelName(info.TypeCode);
  info.Model = m.Label;
  info.Keys = m.Keys;
  info.Knobs = m.Knobs;
  // Codes 1 and 7 always get the custom display, every other code follows force. Example: code 6
  // with firmware 5 has no now-playing, with firmware 6 it has.
  if (info.TypeCode == "6") {
    info.NowPlaying = info.Firmware >= 6;
    info.CustomDisplay = force;
  } else if (info.TypeCode == "1" || info.TypeCode == "7") {
    info.NowPlaying = info.Firmware >= 36;
    info.CustomDisplay = true;
  } else {
    info.NowPlaying = false;
    info.CustomDisplay = force;
  }
}

// drive_ is built with clock_ and the drive stop context, and its traffic is reported through
// emitLine like the pad's lines.
Manager::Manager(Options opt)
    : opt_(std::move(opt)),
      clock_(opt_.Clock != nullptr ? *opt_.Clock : base::SystemClock()),
      drive_(clock_, drive_stop_.Ctx(),
             [this](const std::string& dir, const std::string& text) { emitLine(dir, text); }) {
  // Missing hooks get defaults here, so later code calls them without checking.
  if (!opt_.Logf) opt_.Logf = [](std::string_view line) { base::Log(line); };
  if (!opt_.FindPorts) opt_.FindPorts = [] { return device::FindPorts(); };
  if (!opt_.OpenPort) opt_.OpenPort = [](const std::string& n) { return device::OpenPort(n); };
  if (!opt_.FindDrive) {
    opt_.FindDrive = [](const std::string& id) { return device::findDrive("", id); };
  }
}

Manager::~Manager() {
  // Drive work is cancelled first; reapReaders(true) then joins every reader thread, waiting for
  // any still running.
  drive_stop_.Cancel();
  reapReaders(true);
}

std::unique_ptr<Manager> New(Options opt) { return std::make_unique<Manager>(std::move(opt)); }

void Manager::log(std::string line) { opt_.Logf(line); }

base::Subscription Manager::OnInfo(InfoListener f) { return on_info_.Add(std::move(f)); }

base::Subscription Manager::OnKey(KeyListener f) { return on_key_.Add(std::move(f)); }

base::Subscription Manager::OnLine(LineListener f) { return on_line_.Add(std::move(f)); }

device::Info Manager::Info() const {
  std::lock_guard lk(mu_);
  return info_;
}

bool Manager::Connected() const {
  // Asked at every engine step and light tick: no copy of the whole record.
  std::lock_guard lk(mu_);
  return info_.Status == kConnected;
}

LinkState Manager::Link() const {
  std::lock_guard lk(mu_);
  // reached_ is the id of the last session that finished identify; asked_ is the id of the last
  // session Pause or Reconnect closed.
  return {info_.Status == kConnected, reached_, asked_};
}

// The edit runs under mu_ and Since is restamped only when Status changes; listeners run after the
// lock is dropped, so they may call Info or Connected, which lock mu_ themselves.
void Manager::setInfo(const std::function<void(device::Info&)>& edit) {
  device::Info copy;
  {
    std::lock_guard lk(mu_);
    const std::string before = info_.Status;
    edit(info_);
    if (info_.Status != before) info_.Since = base::UnixSeconds(clock_.Now());
    copy = info_;
  }
  on_info_.Call(copy);
}

std::string Manager::resting(std::string_view status) const {
  // While paused every status reads kPaused, whatever the caller passes.
  return std::string(paused_ ? kPaused : status);
}

void Manager::emitLine(std::string_view direction, std::string text) {
  const std::string dir(direction);
  on_line_.Call(dir, text);
}

std::string Manager::findDrive(const std::string& id) {
  if (!opt_.Drive.empty()) return opt_.Drive;
  return opt_.FindDrive(id);
}

base::Result<bool> Manager::WriteFile(std::string_view path, std::string_view data) {
  // Each call reads the drive path from the current record; once a session ends it is empty.
  return drive_.WriteFile(Info().Drive, path, data);
}

base::Result<std::map<std::string, uint64_t>> Manager::DriveFiles(std::string_view folder) {
  return drive_.DriveFiles(Info().Drive, folder);
}

base::Status Manager::DeleteFile(std::string_view path) {
  return drive_.DeleteFile(Info().Drive, path);
}

base::Result<DiskSpace> Manager::DriveSpace() { return drive_.DriveSpace(Info().Drive); }

void Manager::Pause() {
  std::shared_ptr<device::Port> p;
  {
    std::lock_guard lk(mu_);
    paused_ = true;
    p = port_;
    // paused_ is set before the close so tryOnce and session see it; asked_ notes that this
    // session was ended on purpose.
    if (p) asked_ = session_;
  }
  if (p) (void)p->Close();
  setInfo([](device::Info& i) { i.Status = kPaused; });
}

void Manager::Resume() {
  {
    std::lock_guard lk(mu_);
    paused_ = false;
  }
  // Reconnect wakes Run now instead of after kRetry.
  Reconnect();
}

void Manager::Reconnect() {
  std::shared_ptr<device::Port> p;
  std::shared_ptr<SessionState> st;
  {
    std::lock_guard lk(mu_);
    p = port_;
    if (p) {
      // Waking the session's state and wake_ gets both the session loop and Run's sleep moving;
      // with no port only Run is woken.
      kick_for_ = asked_ = session_;
      st = cur_;
    }
  }
  if (p) {
    (void)p->Close();
    if (st) st->wake.Send();
  }
  wake_.Send();
}

void Manager::SetWarning(const std::string& text) {
  // An unchanged warning sends no update to listeners.
  if (Info().Warning == text) return;
  setInfo([&](device::Info& i) { i.Warning = text; });
}

void Manager::Run(const base::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    run_ctx_ = ctx;
  }
  for (;;) {
    if (ctx.Cancelled()) {
      Reconnect();
      break;
    }
    bool paused;
    {
      std::lock_guard lk(mu_);
      paused = paused_;
    }
    if (!paused) {
      // A pass either yields to the app or tries the ports; while paused it only reaps readers and
      // sleeps.
      if (wantApp()) {
        tryApp(ctx);
      } else {
        tryOnce(ctx);
      }
    }
    reapReaders(false);
    if (clock_.Sleep(ctx, kRetry, &wake_) == base::WaitResult::Cancelled) break;
  }
  // On the way out every reader is joined before drive work is cancelled.
  reapReaders(true);
  drive_stop_.Cancel();
}

void Manager::reapReaders(bool all) {
  for (auto it = readers_.begin(); it != readers_.end();) {
    // With all set even running readers are joined, blocking until their port reads fail;
    // otherwise only finished ones are joined and dropped.
    if (all || it->second->reader_done.load()) {
      if (it->first.joinable()) it->first.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> Manager::candidates() {
  // A port named in the options is the only candidate; otherwise the search runs on every pass.
  if (!opt_.Port.empty()) return {opt_.Port};
  return opt_.FindPorts();
}

void Manager::tryOnce(const base::Context& ctx) {
  const auto names = candidates();
  if (names.empty()) {
    // With no ports the record is reset to defaults, keeping only Since and Warning.
    setInfo([this](device::Info& i) {
      device::Info fresh;
      fresh.Status = resting(kSearching);
      fresh.Since = i.Since;
      fresh.Warning = i.Warning;
      i = std::move(fresh);
    });
    return;
  }
  // The busy message is logged only when a pass enters the busy state, not on each retry while it
  // lasts.
  const bool began_busy = Info().Status == kBusy;
  std::optional<base::Error> last;
  for (const auto& name : names) {
    {
      std::lock_guard lk(mu_);
      // A pause between attempts ends the pass without touching the status Pause already set.
      if (paused_) return;
    }
    setInfo([&](device::Info& i) {
      i.Status = resting(kConnecting);
      i.Port = name;
      i.Error.clear();
    });
    auto port = opt_.OpenPort(name);
    if (port) {
      // The first port that opens gets the session, and the pass ends when that session does.
      session(name, std::move(*port), ctx);
      return;
    }
    last = port.error();
  }
  // last holds the error from the last name tried, since names is not empty and every open failed;
  // only that error decides busy or searching.
  if (isBusy(*last)) {
    setInfo([this](device::Info& i) {
      i.Status = resting(kBusy);
      i.Error = std::string(PortBusyWords().message);
    });
    if (!began_busy) {
      log(fmt::format("device: ANOTHER PROGRAM IS USING THE PAD ({}). {}", last->What(),
                      PortBusyWords().advice));
    }
    return;
  }
  setInfo([&](device::Info& i) {
    i.Status = resting(kSearching);
    i.Error = last->What();
  });
}

void Manager::session(const std::string& name, std::shared_ptr<device::Port> port,
                      const base::Context& ctx) {
  auto st = std::make_shared<SessionState>();
  uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    // A pause that came while the port was opening would otherwise be lost.
    if (!paused_) {
      port_ = port;
      id = session_ = ++session_seq_;
      cur_ = st;
    }
  }
  // id stays 0 only when a pause won the race, because session ids start at 1.
  if (id == 0) {
    (void)port->Close();
    setInfo([](device::Info& i) { i.Status = kPaused; });
    return;
  }
  // The reader thread shares port and st, so both stay alive until it ends; reapReaders joins the
  // thread later.
  readers_.emplace_back(std::jthread([this, port, st] { readLoop(port, st); }), st);

  // An empty context means nothing cuts this wait short; it ends only when readLoop sets
  // reader_done and sends wake.
  auto waitReader = [&] {
    while (!st->reader_done.load()) st->wake.Wait(base::Context{});
  };

  auto rec = identify(ctx);
  // A pad that answers nothing is closed and its reader waited for before the session fields are
  // cleared, so the next pass can open the port again.
  if (!rec) {
    log(fmt::format("device: {} did not answer: {}", name, rec.error().What()));
    (void)port->Close();
    waitReader();
    {
      std::lock_guard lk(mu_);
      port_.reset();
      session_ = 0;
      cur_.reset();
      write_err_.clear();
    }
    setInfo([&](device::Info& i) {
      i.Status = resting(kSearching);
      i.Error = name + ": " + rec.error().What();
    });
    return;
  }

  device::Info r = std::move(*rec);
  r.Port = name;
  r.Status = std::string(kConnected);
  r.Via = "usb";
  // An explicit drive option wins over looking the drive up by the pad's ID.
  r.Drive = findDrive(r.ID);
  const std::string pad_id = r.ID;
  {
    std::lock_guard lk(mu_);
    link_ = "usb";
    last_usb_ = r;
    reached_ = id;
  }
  setInfo([&](device::Info& i) {
    device::Info next = r;
    next.Status = resting(kConnected);
    // Since and Warning carry over from the old record; everything else comes from identify.
    next.Since = i.Since;
    next.Warning = i.Warning;
    i = std::move(next);
  });
  log(fmt::format("device: connected {} on {} fw={} id={} drive={}", r.Model, name, r.Firmware,
                  r.ID, base::Quote(r.Drive)));
  // The session's length is told from here on the monotonic clock: the status's Since is cut to
  // whole seconds, which would add up to one to it.
  const base::MonoTime began = clock_.Mono();

  bool by_us = false;
  // stopping makes cancellation close the port once while the loop waits for the reader.
  bool stopping = false;
  base::MonoTime next_tick = clock_.Mono() + kTick;
  for (;;) {
    // The kick is looked at first: Reconnect marks it before it closes the port, so the reader's
    // end that the close causes is not taken for the pad going away.
    bool kicked;
    {
      std::lock_guard lk(mu_);
      kicked = kick_for_ == id;
    }
    if (kicked) {
      (void)port->Close();
      by_us = true;
      break;
    }
    // The reader ended by itself: the pad went away or the port failed.
    if (st->reader_done.load()) break;
    if (ctx.Cancelled()) {
      if (!stopping) {
        (void)port->Close();
        stopping = true;
      }
      waitReader();
      continue;
    }
    const base::MonoTime now = clock_.Mono();
    if (now >= next_tick) {
      if (wantApp()) {
        log("device: Vantorel Config is running: handing the USB port over to it");
        // endSession marks this id as kicked, so the next pass closes the port and counts the
        // close as ours.
        endSession(id);
      } else {
        driveCheck(pad_id);
      }
      // After a long stall the next tick is still at least 1 ms away: with next_tick at 10 s and
      // now at 22 s it becomes 22.001 s, not 15 s, so the loop sleeps instead of ticking back to
      // back.
      next_tick = std::max(next_tick + kTick, now + 1ms);
      continue;
    }
    // The sleep ends early when the reader ends, Reconnect wakes it or endSession wakes it.
    clock_.Sleep(ctx, next_tick - now, &st->wake);
  }
  // A reader that ended on its own leaves the port open, and a writer may still hold it: the
  // next pass reopens the port, which must not find this session's lock on it.
  (void)port->Close();

  std::string werr;
  {
    std::lock_guard lk(mu_);
    port_.reset();
    link_.clear();
    session_ = 0;
    cur_.reset();
    werr = std::move(write_err_);
    write_err_.clear();
  }
  // Adding 500 ms rounds to the nearest second: 2.6 s reads as 3 s.
  const auto length =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.Mono() - began + 500ms);
  setInfo([this](device::Info& i) {
    i.Status = resting(kSearching);
    i.Drive.clear();
  });
  std::string reason = "the port was closed";
  // A session closed by us reports no reader error; a saved write error is added either way.
  if (!by_us && st->reader_err) reason = st->reader_err->What();
  if (!werr.empty()) reason += "; last write error: " + werr;
  if (by_us) {
    log(fmt::format("device: Studio closed {} after {}", name, base::FormatDuration(length)));
  } else {
    log(fmt::format(
        "device: {} disconnected after {} ({}). If the pad's screen went black and came back, "
        "the pad restarted.",
        name, base::FormatDuration(length), reason));
  }
}

void Manager::driveCheck(const std::string& id) {
  const std::string cur = Info().Drive;
  // A drive that still exists as a directory is kept without looking it up again.
  if (!cur.empty() && base::IsDir(cur)) return;
  std::string found = findDrive(id);
  if (found != cur) setInfo([&](device::Info& i) { i.Drive = found; });
}

base::Result<device::Info> Manager::identify(const base::Context& ctx) {
  device::Info r;
  // Only the type query must succeed; firmware, ID and profile count keep their defaults when
  // unanswered.
  auto type = query(ctx, "e", 'e');
  if (!type) return base::Fail(type.error());
  r.Type = *type;
  // The type code is the first byte of the type reply: "6x" gives "6".
  r.TypeCode = r.Type.empty() ? "" : r.Type.substr(0, 1);
  if (auto v = query(ctx, "5", 'v')) r.Firmware = parseDecimal(*v);
  if (auto v = query(ctx, "f", 'f')) r.ID = *v;
  if (auto v = query(ctx, "l", 'n')) r.Profiles = parseDecimal(*v);
  applyModel(r, opt_.ForceCustomDisplay);
  return r;
}

base::Result<std::string> Manager::query(const base::Context& ctx, const std::string& q,
                                         char code) {
  auto frame = proto::Tvq(q);
  if (!frame) return base::Fail(frame.error());
  // Two attempts, each writing the frame and waiting kReplyWait, so a silent pad costs about 2.4 s
  // per query; a failed write ends at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto st = writeRaw(*frame, "tvq " + q); !st) return base::Fail(st.error());
    if (auto v = waitReply(ctx, code, kReplyWait)) return *v;
  }
  return base::Fail(fmt::format("no reply to query {}", base::Quote(q)));
}

std::optional<std::string> Manager::waitReply(const base::Context& ctx, char code,
                                              base::Duration timeout) {
  const base::MonoTime deadline = clock_.Mono() + timeout;
  for (;;) {
    // Queued replies with other codes are drained and dropped, so a late answer to an earlier
    // query is never taken for this one.
    while (auto r = replies_.TryReceive()) {
      if (r->Code == code) return std::move(r->Value);
    }
    const base::MonoTime now = clock_.Mono();
    if (now >= deadline || ctx.Cancelled()) return std::nullopt;
    // handleLine sends reply_wake_ for each queued reply, which ends this sleep early.
    clock_.Sleep(ctx, deadline - now, &reply_wake_);
  }
}

void Manager::readLoop(std::shared_ptr<device::Port> port, std::shared_ptr<SessionState> st) {
  LineSplitter lines;
  bool told_cut = false;
  const auto on_line = [this](std::string_view l) { handleLine(l); };
  std::vector<char> buf(4096);
  for (;;) {
    // Bytes that came with an error are fed before the error ends the loop.
    IOResult r = port->Read(buf.data(), buf.size());
    if (r.n > 0) {
      lines.Feed(std::string_view(buf.data(), r.n), on_line);
      // told_cut limits the overflow log to one line per reader.
      if (lines.TakeOverflow() && !told_cut) {
        told_cut = true;
        log(fmt::format("device: the pad sent a line longer than {} bytes; dropped the rest",
                        LineSplitter::kMaxLine));
      }
    }
    if (!r.status) {
      // A last line without a line feed is still handled, then the error is kept as the session's
      // disconnect reason.
      lines.Flush(on_line);
      st->reader_err = r.status.error();
      break;
    }
  }
  // reader_done is set before the wake, so a woken waiter always sees it.
  st->reader_done.store(true);
  st->wake.Send();
}

void Manager::handleLine(std::string_view line) {
  std::string text(line);
  // Every line goes to line listeners first, parsed or not.
  emitLine("rx", text);
  proto::Reply rep;
  if (!proto::ParseReply(text, rep)) {
    logUnknown(text);
    return;
  }
  // Key events go straight to key listeners and never enter replies_.
  if (rep.Code == 'k') {
    on_key_.Call(rep.Key, rep.State);
    return;
  }
  // If replies_ refuses the reply, it is dropped and nothing is woken.
  if (replies_.TrySend(std::move(rep))) reply_wake_.Send();
}

void Manager::logUnknown(const std::string& line) {
  int n;
  {
    std::lock_guard lk(mu_);
    const base::MonoTime now = clock_.Mono();
    // The window opens at the first unknown line and restarts, with its count, once more than
    // kUnknownWindow has passed: the 31st unknown line within one window is not logged.
    if (!unknown_open_ || now - unknown_at_ > kUnknownWindow) {
      unknown_open_ = true;
      unknown_at_ = now;
      unknown_n_ = 0;
    }
    n = ++unknown_n_;
  }
  if (n > kUnknownMax) return;
  // Long lines are cut to their first 200 bytes before quoting.
  std::string shown = line.size() > 200 ? line.substr(0, 200) + "…" : line;
  log("device: the pad sent " + base::Quote(shown));
}

// A failed write belongs to the session it was written in: a writer that waited across a
// reconnect must neither mark nor end the next, healthy session.
bool Manager::noteWriteError(uint64_t session, std::string text) {
  std::lock_guard lk(mu_);
  // Session 0 means none, so it never matches.
  if (session == 0 || session != session_) return false;
  write_err_ = std::move(text);
  return true;
}

void Manager::endSession(uint64_t session) {
  std::shared_ptr<SessionState> st;
  {
    std::lock_guard lk(mu_);
    // Only the live session can be ended; its loop sees kick_for_ on the next pass and closes the
    // port itself.
    if (session == 0 || session != session_) return;
    kick_for_ = session;
    st = cur_;
  }
  if (st) st->wake.Send();
}

}  // namespace vantorel::device
