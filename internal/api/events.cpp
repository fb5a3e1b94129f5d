#include "api/events.h"

#include <fmt/core.h>

#include <algorithm>

#include "api/api.h"
#include "data/store.h"

namespace vantorel::api {

namespace json = base::json;

json::Value LogLine::ToJSON() const {
  return json::Record({{"at", at}, {"dir", dir}, {"text", text}});
}

bool clientQueue::offer(const Frame& f) {
  bool queued = false;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    // A frame no stream could hold is its maker's fault (sseHub logs it): missed, not a reason
    // to end the stream.
    if (f->size() > kBudget) return false;
    if (f->size() > kBudget - waiting_) {
      closed_ = overflowed_ = true;
    } else if (q_.size() < kCapacity) {
      q_.push_back(f);
      waiting_ += f->size();
      queued = true;
    } else {
      return false;
    }
  }
  notify();
  return queued;
}

bool clientQueue::offerSnapshot(const Frame& f) {
  bool queued = false;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (f->size() > kBudget) return false;
    if (snapOut_) {
      // Nothing to take before the one being written is done. A snapshot is independent of
      // every other event, so this one may go out after frames offered later than it.
      snapAside_ = f;
      return true;
    }
    if (snapQueued_ != nullptr) {
      auto old = std::find(q_.begin(), q_.end(), snapQueued_);
      waiting_ -= (*old)->size();
      q_.erase(old);
      snapQueued_.reset();
    }
    queued = queueSnapshot(f);
  }
  notify();
  return queued;
}

bool clientQueue::queueSnapshot(const Frame& f) {
  if (f->size() > kBudget - waiting_) {
    closed_ = overflowed_ = true;
    return false;
  }
  q_.push_back(f);
  waiting_ += f->size();
  snapQueued_ = f;
  return true;
}

void clientQueue::written(size_t bytes) {
  {
    std::lock_guard lk(mu_);
    waiting_ -= std::min(bytes, waiting_);
    unwritten_ -= std::min(bytes, unwritten_);
    if (!snapOut_) return;
    snapLeft_ -= std::min(bytes, snapLeft_);
    if (snapLeft_ > 0) return;
    snapOut_ = false;
    if (snapAside_ == nullptr || closed_) return;
    queueSnapshot(snapAside_);
    snapAside_.reset();
  }
  notify();  // also when it did not fit: the writer then ends the stream
}

size_t clientQueue::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

bool clientQueue::overflowed() const {
  std::lock_guard lk(mu_);
  return overflowed_;
}

void clientQueue::notify() {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = notify_;
  }
  if (fn) fn();
}

void clientQueue::setNotify(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  notify_ = std::move(fn);
}

bool clientQueue::empty() const {
  std::lock_guard lk(mu_);
  return q_.empty();
}

std::optional<Frame> clientQueue::take() {
  std::lock_guard lk(mu_);
  if (q_.empty()) return std::nullopt;
  Frame f = std::move(q_.front());
  q_.pop_front();
  unwritten_ += f->size();
  if (f == snapQueued_) {
    snapQueued_.reset();
    snapOut_ = true;
    snapLeft_ = unwritten_;  // the frames taken before it go out first
  }
  return f;
}

void clientQueue::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    snapAside_.reset();
  }
  notify();
}

bool clientQueue::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::string sseHub::frame(std::string_view name, const json::Value& payload) {
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  json::EncodeTo(out, payload);
  out += "\n\n";
  return out;
}

std::string sseHub::frame(std::string_view name, std::string_view routeJSON) {
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  out.reserve(out.size() + routeJSON.size() + 2);
  // In JSON text these three only stand inside strings, where an escape means the same.
  for (const char ch : routeJSON) {
    switch (ch) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += ch;
    }
  }
  out += "\n\n";
  return out;
}

bool sseHub::fits(std::string_view name, const Frame& f) {
  if (f->size() <= clientQueue::kBudget) return true;
  // Once per name: a value that stays this large would otherwise log every event.
  tooLarge_.Log(fmt::format("events: a {} event was over a stream's {} MiB and was not sent", name,
                            clientQueue::kBudget >> 20));
  return false;
}

void sseHub::publish(std::string_view name, const json::Value& payload) {
  // With no stream open (most of the time) nothing is encoded.
  if (count() == 0) return;
  auto f = std::make_shared<const std::string>(frame(name, payload));
  if (!fits(name, f)) return;
  std::lock_guard lk(mu_);
  for (const auto& c : clients_) c->offer(f);
}

void sseHub::publishSnapshot(std::string_view name, std::string_view routeJSON) {
  if (count() == 0) return;
  auto f = std::make_shared<const std::string>(frame(name, routeJSON));
  if (!fits(name, f)) return;
  std::lock_guard lk(mu_);
  for (const auto& c : clients_) c->offerSnapshot(f);
}

size_t sseHub::count() const {
  std::lock_guard lk(mu_);
  return clients_.size();
}

void sseHub::closeAll() {
  std::set<std::shared_ptr<clientQueue>> all;
  {
    std::lock_guard lk(mu_);
    all.swap(clients_);
    closed_ = true;
  }
  for (const auto& c : all) c->close();
}

std::shared_ptr<clientQueue> sseHub::add() {
  auto c = std::make_shared<clientQueue>();
  {
    std::lock_guard lk(mu_);
    if (closed_) {
      c->close();
      return c;
    }
    if (clients_.size() >= kMaxStreams) return nullptr;
    clients_.insert(c);
  }
  joined_->Send();
  return c;
}

void sseHub::remove(const std::shared_ptr<clientQueue>& c) {
  std::lock_guard lk(mu_);
  clients_.erase(c);
}

std::vector<std::shared_ptr<clientQueue>> sseHub::clients() const {
  std::lock_guard lk(mu_);
  return {clients_.begin(), clients_.end()};
}

std::string statusKey(const display::Status& s) {
  std::string k;
  for (const std::string* part : {&s.Mode.Kind, &s.Mode.SceneID, &s.Mode.Owner, &s.SceneName,
                                  &s.Notification, &s.Preparing, &s.LastError}) {
    k += *part;
    k += '|';
  }
  k += s.NowPlaying ? "true" : "false";
  k += '|';
  k += std::to_string(s.PadDrops.size());
  // The screen's set-up landing (or gone with the pad) is news the pages wait for.
  k += s.SetUpAt != 0 ? "|set-up" : "|";
  return k;
}

statusThrottle::statusThrottle(base::Duration every, Publish pub, base::Clock& clock,
                               base::Context ctx, base::TaskGroup& tasks,
                               std::function<bool()> listening)
    : every_(every),
      pub_(std::move(pub)),
      clock_(clock),
      ctx_(std::move(ctx)),
      tasks_(tasks),
      listening_(std::move(listening)) {}

void statusThrottle::push(const display::Status& s) {
  if (listening_ && !listening_()) {
    // A held report and its timer would only start a task to tell no one.
    std::shared_ptr<base::CancelSource> stop;
    {
      std::lock_guard lk(mu_);
      published_ = false;
      stop = dropHeld();
    }
    if (stop != nullptr) stop->Cancel();
    return;
  }
  std::string key = statusKey(s);
  bool now_out = false;
  std::shared_ptr<base::CancelSource> stop;
  std::shared_ptr<base::CancelSource> start;
  base::Duration wait{};
  {
    std::lock_guard lk(mu_);
    auto now = clock_.Mono();
    if (!published_ || key != lastKey_ || now - last_ >= every_) {
      now_out = true;
      published_ = true;
      last_ = now;
      lastKey_ = std::move(key);
      stop = dropHeld();
    } else {
      pending_ = s;
      if (timer_ == nullptr) {
        timer_ = std::make_shared<base::CancelSource>(ctx_);
        start = timer_;
        wait = every_ - (now - last_);
      }
    }
  }
  if (now_out) {
    if (stop != nullptr) stop->Cancel();
    pub_(s);
    return;
  }
  if (start != nullptr) {
    bool ok = tasks_.Go([this, start, wait] {
      if (clock_.Sleep(start->Ctx(), wait) == base::WaitResult::Elapsed) flush(start);
    });
    if (!ok) flush(start);  // shutting down: let the newest report out now
  }
}

std::shared_ptr<base::CancelSource> statusThrottle::dropHeld() {
  pending_.reset();
  std::shared_ptr<base::CancelSource> timer = std::move(timer_);
  timer_.reset();
  return timer;
}

void statusThrottle::flush(const std::shared_ptr<base::CancelSource>& timer) {
  std::optional<display::Status> s;
  {
    std::lock_guard lk(mu_);
    if (timer_ != timer) return;  // replaced by a report that went out at once
    timer_.reset();
    s = std::move(pending_);
    pending_.reset();
    if (s) {
      last_ = clock_.Mono();
      lastKey_ = statusKey(*s);
    }
  }
  if (s) pub_(*s);
}

std::string valuesText(const data::Store& store) {
  // Written straight from the store in key order: no copy of it, and no object of them built
  // and sorted again.
  std::string out = "{";
  store.ForEachSorted([&out](const std::string& k, const data::Entry& e) {
    if (out.size() > 1) out += ',';
    json::EncodeString(out, k, false);
    out += ':';
    encodeJSONTo(out, e.value);
  });
  out += '}';
  return out;
}

std::shared_ptr<const std::string> encodeShared(const json::Value& v, const std::string& suffix) {
  std::string text;
  encodeJSONTo(text, v);
  text += suffix;
  return std::make_shared<const std::string>(std::move(text));
}

json::Value mediaJSON(bool active, const media::Track& t, const base::Clock& clock) {
  return json::Record({
      {"playing", active && t.State == "Playing"},
      {"active", active},
      {"title", t.Title},
      {"artist", t.Artist},
      {"album", t.Album},
      {"state", t.State},
      {"source", media::FriendlySource(t.Source)},
      {"pos", t.Pos(clock) / 1000},
      {"dur", t.DurationMs / 1000},
      {"hasArt", t.HasArtwork()},
      {"artHash", t.ArtHash},
      {"artFrom", t.ArtFrom},
      {"artPending", t.ArtPending},
  });
}

}  // namespace vantorel::api
