// Sessions, HELLO, frames and the pipes of the plug-in host.
#include "plugins/host.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <utility>

#include "base/json_outside.h"
#include "base/log.h"
#include "base/text.h"
#include "base/ticker.h"
#include "display/scene_store.h"
#include "proto/frames.h"

namespace vantorel::plugins {

namespace json = base::json;

namespace {

std::string roleFromApp(const std::string& app) {
  if (app == "TolvaquinMusicPlugin" || app == "Tolvaquin.MusicPlayerPlugin") return "media";
  if (app == "TolvaquinHardwareMonitor") return "hardware";
  if (app == "TolvaquinCustomisedUIPlugin") return "customised-ui";
  return "unknown";
}

// The application name in lower case with every run of other characters than a-z, 0-9 and "_"
// made one "_", trimmed of "_" at both ends.
std::string namespaceFromApp(const std::string& app) {
  std::string out;
  bool gap = false;
  for (char c : app) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_') {
      if (gap) out += '_';
      gap = false;
      out += l;
    } else {
      gap = true;
    }
  }
  if (gap && !out.empty()) out += '_';
  const auto b = out.find_first_not_of('_');
  if (b == std::string::npos) return "";
  const auto e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

int64_t monoNs(base::MonoTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A large frame's lead on the pace floor at most: a window's worth.
constexpr uint64_t kFullLead = base::kPaceRate * Host::kFrameWindow.count();

// What is left of a lead on the pace floor once d has passed.
uint64_t leadAfter(uint64_t lead, base::Duration d) {
  if (d <= base::Duration::zero()) return lead;
  const double used = std::chrono::duration<double>(d).count() * double(base::kPaceRate);
  return used >= double(lead) ? 0 : lead - uint64_t(used);
}

// How long a lead lasts.
base::Duration leadTime(uint64_t lead) {
  return std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(double(lead) / double(base::kPaceRate)));
}

// A connection as the frame reader sees it, telling what each read brought.
class countingReader final : public base::Reader {
 public:
  countingReader(base::Reader& r, const std::function<void(size_t)>& note) : r_(r), note_(note) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    auto k = r_.Read(buf, n);
    if (k && *k > 0) note_(*k);
    return k;
  }

 private:
  base::Reader& r_;
  const std::function<void(size_t)>& note_;
};

}  // namespace

std::string frameCutText(FrameCut why, uint64_t got, uint64_t length) {
  const std::string received =
      fmt::format("({} of {} bytes received); the connection is closed", got, length);
  switch (why) {
    case FrameCut::Stalled:
      return fmt::format("the frame stalled, no byte for {} s {}", Host::kFrameStall.count(),
                         received);
    case FrameCut::TooSlow:
      return fmt::format("the frame came too slowly for the pace floor of {} KiB/s {}",
                         base::kPaceRate / 1024, received);
    case FrameCut::NoMemory:
      return fmt::format("no memory for a frame of {} bytes {}", length, received);
  }
  return received;
}

bool pastParseBound(const base::Error& e) {
  const json::DecodeError* d = json::DecodeErrorOf(e);
  return d != nullptr && d->bound != json::DecodeError::Bound::None;
}

Value* findFold(json::Object& obj, std::string_view key) {
  return const_cast<Value*>(std::as_const(obj).FindFold(key));
}

bool takeText(Value& obj, std::string_view key, std::string& out) {
  Value* v = obj.IsObject() ? findFold(obj.AsObject(), key) : nullptr;
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsString()) return false;
  out = std::move(v->AsString());
  return true;
}

Value SessionInfo::ToJSON() const {
  json::RecordBuilder b;
  b.Add("id", ID).Add("app", App).Add("version", Version).Add("role", Role);
  // A plug-in that named no capabilities shows null, as an absent list reads.
  b.Add("capabilities", Caps.empty() ? Value() : json::Strings(Caps));
  b.Add("pid", PID).Add("pipe", Pipe).Add("since", Since).Add("events", Events);
  b.Add("lastEvent", LastEvent);
  if (!LastError.empty()) b.Text("lastError", LastError);
  return b.Done();
}

Value Activity::ToJSON() const {
  return json::RecordBuilder().Add("at", At).Add("app", App).Add("text", Text).Done();
}

// --- session ---

struct session::waiter {
  std::mutex m;
  std::optional<std::string> payload;
  bool closed = false;
  base::Wake wake;
};

session::session(Host& host, std::shared_ptr<Conn> conn, SessionInfo i)
    : info(std::move(i)),
      host_(host),
      conn_(std::move(conn)),
      id_(info.ID),
      out_(Host::kQueueFrames) {
  writer_ = std::thread([this] { writeLoop(); });
}

session::~session() { stopWriter(false); }

void session::writeLoop() {
  const base::Context never;
  while (auto frame = out_.Receive(never)) {
    if (!conn_->Write(*frame)) {
      // The connection is broken: the serving task sees that on its next read.
      out_.Close();
      closeConn();
      return;
    }
  }
}

void session::stopWriter(bool drain) {
  if (!drain) closeConn();
  out_.Close();
  if (writer_.joinable()) writer_.join();
}

base::Status session::sendRaw(uint8_t type, std::string payload) {
  if (!out_.TrySend(proto::QtlvEncode(type, payload))) {
    // A plug-in that does not read its pipe is dropped rather than buffered without end.
    closeConn();
    return base::Fail("plugin is not reading its pipe");
  }
  return base::Ok();
}

base::Status session::send(uint8_t type, const Value& value) {
  return sendRaw(type, proto::Marshal(value));
}

base::Result<std::string> session::request(const std::string& command, const Value& params,
                                           base::Duration timeout) {
  const uint32_t id = ++nextID_;
  auto w = std::make_shared<waiter>();
  {
    std::lock_guard lk(pmu_);
    pending_[id] = w;
  }
  json::Object msg;
  msg.Set("id", Value(id));
  msg.Set("command", Value(command));
  msg.Set("parameters", params.IsObject() ? params : Value(json::Object()));
  if (auto st = send(proto::kRequest, Value(std::move(msg))); !st) {
    std::lock_guard lk(pmu_);
    pending_.erase(id);
    return base::Fail(st.error());
  }
  // The host's end also ends the wait.
  (void)host_.clock_.Sleep(host_.pollStop_.Ctx(), timeout, &w->wake);
  {
    std::lock_guard lk(w->m);
    if (w->payload) return std::move(*w->payload);
    if (w->closed) return base::Fail("plugin disconnected");
  }
  {
    std::lock_guard lk(pmu_);
    pending_.erase(id);
  }
  std::lock_guard lk(w->m);
  if (w->payload) return std::move(*w->payload);
  return base::Fail("plugin did not answer", base::ErrorKind::Timeout);
}

void session::failPending() {
  std::map<uint32_t, std::shared_ptr<waiter>> old;
  {
    std::lock_guard lk(pmu_);
    old.swap(pending_);
  }
  for (auto& [id, w] : old) {
    {
      std::lock_guard lk(w->m);
      w->closed = true;
    }
    w->wake.Send();
  }
}

void session::closeConn() {
  closed_ = true;
  (void)conn_->Close();
  room_.Send();
}

std::string session::key(std::string_view k) const {
  if (k.starts_with("custom.")) return std::string(k);
  const std::string prefix = ns + ".";
  if (k.starts_with(prefix)) return std::string(k);
  return prefix + std::string(k);
}

// --- host ---

Host::Host(std::string version, data::Store& store, MediaHub* hub,
           std::function<device::Info()> device, Engine* engine,
           std::function<std::vector<display::Scene>()> scenes, Extras extras, base::Clock& clock)
    : Version(std::move(version)),
      store_(store),
      hub_(hub),
      dev_(std::move(device)),
      engine_(engine),
      scenes_(std::move(scenes)),
      extras_(std::move(extras)),
      clock_(clock) {}

Host::~Host() {
  Stop();
  pollStop_.Cancel();
  for (auto& t : acceptors_) {
    if (t.joinable()) t.join();
  }
  tasks_.Close();
}

void Host::Start(const base::Context& ctx, base::Tickers* ticks) {
  std::vector<std::shared_ptr<Listener>> open;
  std::vector<std::string> names;
  for (std::string_view name : {kCompatPipe, kOwnPipe}) {
    const std::string n(name);
    if (name == kCompatPipe && !ServeCompat) {
      std::lock_guard lk(mu_);
      pipeState_[n] = "left to Vantorel Config";
      continue;
    }
    auto l = Listen(name);
    if (!l) {
      base::Logf("plugins: cannot listen on {}: {}", n, l.error().What());
      std::lock_guard lk(mu_);
      pipeState_[n] = l.error().What();
      continue;
    }
    std::shared_ptr<Listener> shared = std::move(*l);
    {
      std::lock_guard lk(mu_);
      pipeState_[n] = "listening";
      listeners_.push_back(shared);
    }
    open.push_back(shared);
    names.push_back(n);
  }
  // The watch first, so every session served finds it to hurry.
  nextPoll_ = clock_.Mono() + kMediaPoll;
  if (ticks != nullptr) {
    ticks_ = ticks;
    watchTick_ = ticks->AddPaced([this] { return watchPass(); });
  } else {
    base::CancelSource linked(ctx);
    auto stop = pollStop_.Ctx();
    // The watch ends with either the caller's context or this host.
    acceptors_.emplace_back([this, linked, stop](std::stop_token) mutable {
      base::CancelSource both(linked.Ctx());
      std::stop_callback cb(stop.Token(), [&] { both.Cancel(); });
      while (!both.Ctx().Cancelled()) clock_.Sleep(both.Ctx(), watchPass(), &watchWake_);
    });
  }
  if (!open.empty()) {
    acceptors_.emplace_back([this, open, names] { acceptLoop(open, names); });
  }
}

void Host::hurryWatch() {
  if (ticks_ != nullptr) {
    ticks_->Hurry(watchTick_);
  } else {
    watchWake_.Send();
  }
}

void Host::acceptLoop(std::vector<std::shared_ptr<Listener>> listeners,
                      std::vector<std::string> names) {
  std::vector<Listener*> ls;
  for (const auto& l : listeners) ls.push_back(l.get());
  for (;;) {
    auto c = AcceptAny(ls);
    if (!c) {
      std::lock_guard lk(mu_);
      for (const auto& name : names) {
        if (pipeState_[name] == "listening") pipeState_[name] = "stopped: " + c.error().What();
      }
      return;
    }
    const std::string& name = names[c->first];
    auto conn = c->second;
    bool full = false, logFull = false;
    {
      std::lock_guard lk(mu_);
      full = serving_ >= kMaxSessions;
      logFull = full && !refusing_;
      refusing_ = full;
      if (!full) ++serving_;
    }
    if (full) {
      if (logFull) {
        base::Logf("plugins: {} connections are open; new ones are refused until some end",
                   kMaxSessions);
      }
      (void)conn->Close();
      continue;
    }
    if (tasks_.Post([this, conn, name] { serve(conn, name); }) ==
        base::WorkerPool::Posted::Refused) {
      (void)conn->Close();
      std::lock_guard lk(mu_);
      --serving_;
    }
  }
}

std::optional<base::MonoTime> Host::closeLate(base::MonoTime now) {
  std::optional<base::MonoTime> next;
  std::vector<std::shared_ptr<session>> late;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) {
      if (s->helloOK || s->closing_) continue;
      const base::MonoTime due = s->accepted + kHelloWithin;
      if (due <= now) {
        late.push_back(s);
      } else if (!next || due < *next) {
        next = due;
      }
    }
  }
  for (auto& s : late) s->closeConn();
  if (!late.empty()) {
    base::Logf("plugins: closed {} connection(s) that said no HELLO within {} s", late.size(),
               kHelloWithin.count());
  }
  return next;
}

std::optional<base::MonoTime> Host::closeSlow(base::MonoTime now) {
  struct cut {
    std::shared_ptr<session> s;
    FrameCut why;
    uint64_t got, length;
  };
  std::vector<cut> cuts;
  std::optional<base::MonoTime> next;
  const auto soonest = [&next](base::MonoTime t) {
    if (!next || t < *next) next = t;
  };
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) {
      if (s->frameLength == 0) continue;
      const uint64_t length = s->frameLength;
      const uint64_t read = s->frameRead.load();
      const base::MonoTime last(std::chrono::nanoseconds(s->frameLastByte.load()));
      // Progress is what the plug-in sent: bytes waiting in the connection count as come.
      const size_t unread = s->conn_->Unread();
      const bool whole = read + unread >= length;
      // While the host holds the frame back or is behind with it, no lead goes.
      const bool held = s->frameWaits || unread > 0;
      if (now > s->frameLeadAt) {
        if (!held) s->frameLead = leadAfter(s->frameLead, now - s->frameLeadAt);
        s->frameLeadAt = now;
      }
      const uint64_t lead = s->frameLead;
      if (whole || std::min(kFullLead, lead + unread) >= kFrameRegain) {
        s->frameCrawls = false;
      } else if (lead == 0 && !held) {
        s->frameCrawls = true;
      }
      if (s->frameWaits) {
        // A wait for room is no stop and no crawl of the plug-in's (a frame that waits is not
        // newly marked); a crawling frame that waits is looked at again, as its bytes may come.
        if (frames_.slow(*s->frameRoom, s->frameCrawls)) s->frameSlow = s->frameCrawls;
        if (s->frameCrawls) soonest(now + kFrameStall);
        continue;
      }
      const base::MonoTime due = base::PaceDue(s->frameSince, length, read);
      const base::MonoTime stallAt = last + kFrameStall;
      // Bytes that wait in the connection are the host's delay, not a stop of the plug-in's.
      const bool stalled = !whole && unread == 0 && now >= stallAt;
      const bool slow = stalled || s->frameCrawls;
      std::optional<FrameCut> why;
      if (now > due && unread == 0) {
        why = FrameCut::TooSlow;
      } else if (!frames_.slow(*s->frameRoom, slow)) {
        why = stalled ? FrameCut::Stalled : FrameCut::TooSlow;
      }
      if (why) {
        s->frameLength = 0;
        cuts.push_back({s, *why, read, length});
        continue;
      }
      s->frameSlow = slow;
      soonest(due);
      // A slow frame is looked at again a stall's time on, as it may have come again.
      soonest(now >= stallAt ? now + kFrameStall : stallAt);
      if (s->frameCrawls || held) {
        soonest(now + kFrameStall);
      } else if (!whole) {
        // When its lead runs out, if no more comes.
        soonest(now + leadTime(lead));
      }
    }
  }
  // The lines go in before the close, so whoever sees the plug-in gone also finds them.
  for (auto& c : cuts) {
    logCut(c.s, c.why, c.got, c.length);
    c.s->closeConn();
  }
  return next;
}

void Host::logCut(const std::shared_ptr<session>& s, FrameCut why, uint64_t got, uint64_t length) {
  const std::string text = frameCutText(why, got, length);
  const std::string name = app(s);
  base::Logf("plugins: {}: {}", name, text);
  logActivity(name, text);
}

base::Duration Host::watchPass() {
  const base::MonoTime now = clock_.Mono();
  if (nextPoll_ <= now) {
    pollMedia();
    nextPoll_ += kMediaPoll;
    if (nextPoll_ <= now) nextPoll_ = now + kMediaPoll;
  }
  frames_.buffers().Trim();
  const auto hello = closeLate(now);
  base::MonoTime next = hello ? std::min(*hello, nextPoll_) : nextPoll_;
  if (const auto due = closeSlow(now)) next = std::min(next, std::max(*due, now + kPaceCheck));
  return next - now;
}

void Host::Stop() {
  std::vector<std::shared_ptr<Listener>> ls;
  std::vector<std::shared_ptr<session>> ss;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    ls.swap(listeners_);
    for (auto& [id, s] : sessions_) ss.push_back(s);
  }
  for (auto& l : ls) (void)l->Close();
  for (auto& s : ss) s->closeConn();
}

void Host::wait() { tasks_.Close(); }

base::Subscription Host::OnChange(std::function<void()> fn) { return onChange_.Add(std::move(fn)); }

void Host::changed() { onChange_.Call(); }

std::vector<SessionInfo> Host::Sessions() const {
  std::vector<SessionInfo> out;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) out.push_back(s->info);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SessionInfo& a, const SessionInfo& b) { return a.Since < b.Since; });
  return out;
}

std::map<std::string, std::string> Host::Pipes() const {
  std::lock_guard lk(mu_);
  return pipeState_;
}

std::vector<Activity> Host::ActivityLog() const {
  std::lock_guard lk(mu_);
  return activity_;
}

bool Host::CompatPipeOwned() const {
  std::lock_guard lk(mu_);
  auto it = pipeState_.find(std::string(kCompatPipe));
  return it != pipeState_.end() && it->second == "listening";
}

base::Duration Host::SinceValuesRead() const {
  return clock_.Mono() - base::MonoTime(std::chrono::nanoseconds(valuesRead_.load()));
}

void Host::logActivity(const std::string& app, const std::string& text) {
  std::lock_guard lk(mu_);
  activity_.push_back({base::UnixMillis(clock_.Now()),
                       base::StripControls(base::CutUTF8(app, kMaxText)),
                       base::StripControls(base::CutUTF8(text, kMaxText))});
  if (activity_.size() > kActivityLines) {
    activity_.erase(activity_.begin(), activity_.end() - kActivityLines);
  }
}

std::string Host::app(const std::shared_ptr<session>& s) const {
  std::lock_guard lk(mu_);
  return s->info.App;
}

void Host::setRole(const std::shared_ptr<session>& s, const std::string& role) {
  {
    std::lock_guard lk(mu_);
    if (s->info.Role != "unknown") return;
    s->info.Role = role;
  }
  changed();
}

void Host::serve(std::shared_ptr<Conn> conn, const std::string& pipe) {
  SessionInfo info;
  info.ID = display::NewID().substr(0, 8);
  info.PID = conn->PID();
  info.Pipe = pipe;
  info.Since = base::UnixSeconds(clock_.Now());
  auto s = std::make_shared<session>(*this, conn, info);
  s->accepted = clock_.Mono();
  bool stopped = false;
  {
    std::lock_guard lk(mu_);
    // Accepted before the stop and served after it took its list of sessions: closed here, or
    // the stop would wait until the peer leaves.
    stopped = stopped_;
    if (!stopped) {
      sessions_[s->id()] = s;
    } else if (serving_ > 0) {
      --serving_;
    }
  }
  if (stopped) {
    (void)conn->Close();
    return;
  }
  changed();
  const auto logEnd = [&](const base::Error& e) {
    if (e.Text() != "EOF") base::Logf("plugins: {}: {}", app(s), e.What());
  };
  for (;;) {
    auto head = proto::QtlvReadHead(*conn);
    if (!head) {
      logEnd(head.error());
      break;
    }
    // Its room in the budget goes once it has been handled.
    std::optional<frameBudget::lease> room;
    // A frame or its handling the system has no memory for ends this session, not the program.
    try {
      auto payload = readFrame(s, *conn, head->length, room);
      if (!payload) {
        // The system had no room for the bytes that came.
        if (payload.error().Is(base::ErrorKind::TooLarge)) {
          logCut(s, FrameCut::NoMemory, s->frameRead.load(), head->length);
        } else {
          logEnd(payload.error());
        }
        break;
      }
      // Moved along, so a large frame is held once.
      handle(s, head->type, std::move(*payload));
    } catch (const std::bad_alloc&) {
      {
        std::lock_guard lk(mu_);
        s->frameLength = 0;
        s->frameRoom = nullptr;
      }
      logCut(s, FrameCut::NoMemory, s->frameRead.load(), head->length);
      break;
    }
    if (s->closing_) break;
  }
  // A refused HELLO still gets its reply before the connection closes.
  if (s->closing_) s->stopWriter(true);
  (void)conn->Close();
  s->stopWriter(false);
  std::string ns;
  {
    std::lock_guard lk(mu_);
    sessions_.erase(s->id());
    ns = s->ns;
    if (serving_ > 0) --serving_;
  }
  s->failPending();
  if (hub_ != nullptr) hub_->Remove("plugin:" + s->id());
  // A namespace's values go with their session. Without one they stay for the pages that show
  // them, but give way first when values from outside need room, so a client that filled the
  // store and left cannot keep the API from storing values.
  if (!ns.empty()) {
    store_.DeleteSource("plugin:" + s->id());
  } else {
    store_.Release("plugin:" + s->id());
  }
  logActivity(app(s), "disconnected");
  changed();
}

base::Result<proto::Payload> Host::readFrame(const std::shared_ptr<session>& s, Conn& conn,
                                             uint32_t length,
                                             std::optional<frameBudget::lease>& room) {
  // A wait for room ends with the connection or the host: the end of the stream, as a read
  // would find it.
  const auto gone = [&] { return s->closed_.load(); };
  const auto ended = [] { return base::Fail("EOF", base::ErrorKind::EndOfFile); };
  s->frameRead = 0;
  // The frame is read once the frames in flight leave room for its start; until then the
  // plug-in's writes wait in its socket while other sessions are served.
  auto taken = frames_.take(length, s->room_, pollStop_.Ctx(), gone);
  if (!taken) return ended();
  room.emplace(std::move(*taken));
  // A large frame is read at a pace the watch checks (closeSlow), from now on.
  const bool large = length > frameBudget::kSmallFrame;
  if (large) {
    const base::MonoTime now = clock_.Mono();
    s->frameLastByte = monoNs(now);
    {
      std::lock_guard lk(mu_);
      s->frameLength = length;
      s->frameSince = now;
      s->frameWaits = false;
      s->frameRoom = &*room;
      s->frameLead = kFullLead;
      s->frameLeadAt = now;
      s->frameCrawls = false;
      s->frameSlow = false;
    }
    hurryWatch();
  }
  // Its room grows as it comes; a wait for more does not count against its pace.
  std::optional<base::MonoTime> waitFrom;
  const auto waiting = [&] {
    waitFrom = clock_.Mono();
    std::lock_guard lk(mu_);
    s->frameWaits = true;
  };
  // Its room in the budget, and its buffer, follow what has come.
  const auto roomFor = [&](size_t n) -> base::Status {
    waitFrom.reset();
    if (!frames_.grow(*room, n, s->room_, pollStop_.Ctx(), gone, waiting)) return ended();
    if (waitFrom) {
      const base::MonoTime now = clock_.Mono();
      // Nor does it count as a stop.
      s->frameLastByte = monoNs(now);
      {
        std::lock_guard lk(mu_);
        s->frameSince += now - *waitFrom;
        s->frameLeadAt = std::max(s->frameLeadAt, now);
        s->frameWaits = false;
      }
      hurryWatch();
    }
    return base::Ok();
  };
  const std::function<void(size_t)> note = [&](size_t k) {
    s->frameRead += k;
    if (large) noteRead(*s, k);
  };
  countingReader counted(conn, note);
  auto payload = proto::QtlvReadPayload(counted, length, roomFor, &frames_.buffers());
  if (large) {
    {
      std::lock_guard lk(mu_);
      s->frameLength = 0;
      s->frameRoom = nullptr;
    }
    // Read whole, it keeps its place until it has been handled.
    (void)frames_.slow(*room, false);
  }
  return payload;
}

void Host::noteRead(session& s, size_t k) {
  const base::MonoTime now = clock_.Mono();
  s.frameLastByte = monoNs(now);
  std::lock_guard lk(mu_);
  if (now > s.frameLeadAt) {
    s.frameLead = leadAfter(s.frameLead, now - s.frameLeadAt);
    s.frameLeadAt = now;
  }
  s.frameLead = std::min(kFullLead, s.frameLead + k);
  // Its bytes came again: no longer stalled, and no longer crawling once it leads again.
  if (s.frameSlow && s.frameLead >= kFrameRegain && s.frameRoom != nullptr &&
      frames_.slow(*s.frameRoom, false)) {
    s.frameSlow = false;
    s.frameCrawls = false;
  }
}

void Host::handle(const std::shared_ptr<session>& s, uint8_t type, proto::Payload payload) {
  switch (type) {
    case proto::kHello:
      hello(s, payload.View());
      return;
    case proto::kRequest:
      handleRequest(s, payload.View());
      return;
    case proto::kResponse: {
      auto v = json::ParseOutside(payload.View());
      if (!v && pastParseBound(v.error())) {
        logActivity(app(s), "response dropped: " + v.error().What());
      }
      if (!v || !v->IsObject()) return;
      int64_t id = 0;
      if (!json::Fields(*v).Get("id", id).ok() || id < 0 || id > UINT32_MAX) return;
      std::shared_ptr<session::waiter> w;
      {
        std::lock_guard lk(s->pmu_);
        auto it = s->pending_.find(static_cast<uint32_t>(id));
        if (it == s->pending_.end()) return;
        w = it->second;
        s->pending_.erase(it);
      }
      {
        std::lock_guard lk(w->m);
        w->payload = std::move(payload).Str();
      }
      w->wake.Send();
      return;
    }
    case proto::kEvent: {
      {
        std::lock_guard lk(mu_);
        s->info.Events++;
        s->info.LastEvent = base::UnixMillis(clock_.Now());
      }
      handleEvent(s, payload.View());
      return;
    }
    case proto::kError:
      logActivity(app(s), "error: " + std::string(base::CutUTF8(payload.View(), kMaxText)));
      return;
    default:
      return;
  }
}

void Host::hello(const std::shared_ptr<session>& s, std::string_view payload) {
  std::string app, version, ns;
  int64_t protocolMin = 0, pid = 0;
  std::vector<std::string> caps;
  // The capabilities kept of a HELLO.
  constexpr size_t kMaxCaps = 64;
  if (auto v = json::ParseOutside(payload); v && v->IsObject()) {
    // Fields that do not fit keep their zero values, as with a payload that does not parse.
    if (!takeText(*v, "app", app)) app.clear();
    if (!takeText(*v, "appVersion", version)) version.clear();
    if (!takeText(*v, "namespace", ns)) ns.clear();
    json::Fields(*v).Get("protocolMin", protocolMin);
    json::Fields(*v).Get("pid", pid);
    if (Value* c = findFold(v->AsObject(), "capabilities"); c != nullptr && c->IsArray()) {
      for (auto& e : c->AsArray()) {
        if (!e.IsString()) {
          caps.clear();
          break;
        }
        if (caps.size() < kMaxCaps) caps.push_back(std::move(e.AsString()));
      }
    }
  }
  // Names are shown, logged and stored: a plug-in cannot make them huge, nor put terminal
  // sequences or other controls in them.
  const auto name = [](std::string_view s) {
    return base::StripControls(base::CutUTF8(s, kMaxName));
  };
  app = name(app);
  version = name(version);
  ns = name(ns);
  for (auto& c : caps) c = name(c);
  if (protocolMin > 1) {
    json::Object r;
    r.Set("status", Value("error"));
    r.Set("reason", Value("Protocol version mismatch"));
    r.Set("supported", Value(json::Array{Value(1)}));
    (void)s->send(proto::kHelloReply, Value(std::move(r)));
    s->closing_ = true;
    return;
  }
  if (app.empty()) app = "UnknownPlugin";
  if (version.empty()) version = "0.0.0";
  std::string role = roleFromApp(app);
  if (role == "unknown") {
    for (const auto& c : caps) {
      if (c == "media") {
        role = "media";
        break;
      }
      if (c.starts_with("vantorel")) {
        role = "studio";
        break;
      }
    }
  }
  if (ns.empty()) ns = namespaceFromApp(app);
  {
    std::lock_guard lk(mu_);
    s->info.App = app;
    s->info.Version = version;
    s->info.Role = role;
    s->info.Caps = caps;
    if (pid != 0) s->info.PID = pid;
    s->ns = ns;
    s->helloOK = true;
  }
  json::Object r;
  r.Set("status", Value("ok"));
  r.Set("acceptedProtocol", Value(1));
  r.Set("server", Value("TolvaquinService"));
  r.Set("serverVersion", Value("1.9.0"));
  r.Set("host", Value("Vantorel Studio"));
  r.Set("hostVersion", Value(Version));
  r.Set("sessionId", Value(s->id()));
  r.Set("namespace", Value(ns));
  r.Set("capabilities", json::Strings({"macros", "hid", "screen", "media", "vantorel.values",
                                       "vantorel.scenes", "vantorel.notify", "vantorel.events"}));
  (void)s->send(proto::kHelloReply, Value(std::move(r)));
  logActivity(app, "connected v" + version + " (" + role + ")");
  changed();
  if (role == "media") askTrack(s);
}

}  // namespace vantorel::plugins
