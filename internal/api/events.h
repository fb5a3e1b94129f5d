// The event stream's parts: the hub that fans finished frames out to bounded client queues, the
// display status throttle, the pad traffic line and the shared payload shapes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/services.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/log.h"
#include "base/task_group.h"
#include "display/engine/state.h"
#include "media/track.h"

namespace vantorel::data {
class Store;
}

namespace vantorel::api {

// One line of pad traffic.
struct LogLine {
  int64_t at = 0;   // Unix milliseconds
  std::string dir;  // "tx" or "rx"
  std::string text;

  base::json::Value ToJSON() const;
};

using Frame = std::shared_ptr<const std::string>;

// One stream's queue of finished frames. Offering never waits: a full queue misses the frame.
// Snapshots (a whole state, where a newer one makes an older one useless) are kept apart: at
// most one waits unsent, so a reader one snapshot behind holds one of them, not two.
class clientQueue {
 public:
  static constexpr size_t kCapacity = 64;
  // The bytes that may wait for one stream, queued or being written: a frame that would pass
  // it behind others ends the stream at once (its reader fell behind). Frames are shared by
  // every stream, so this bounds what a client that stopped reading holds back, not a copy of
  // its own.
  static constexpr size_t kBudget = 8u << 20;

  // False when the frame was missed (queue full or closed, or the frame alone is over the
  // budget, which leaves the queue open); a frame past what is left of the budget closes the
  // queue as overflowed.
  bool offer(const Frame& f);
  // A snapshot: it takes the place of one queued and not yet taken, its bytes given back. While
  // one is taken and not yet written whole it waits aside, outside the budget, and is queued
  // when that one is done; a newer one takes its place there too. Past the budget when queued,
  // it closes the queue as overflowed; a full queue does not miss it (there is only ever one).
  // False when the queue is closed or the snapshot alone is over the budget (missed, the queue
  // left open).
  bool offerSnapshot(const Frame& f);
  // The next frame; its bytes wait (count against the budget) until written gives them back.
  std::optional<Frame> take();
  // Gives back bytes of the frames taken, in the order they were taken.
  void written(size_t bytes);
  // The bytes queued or taken and not yet written; a snapshot waiting aside is not counted.
  size_t waiting() const;
  bool overflowed() const;
  void close();
  bool closed() const;
  bool empty() const;
  // Called (outside the lock) after every offer and at close; the writer of the stream sets it.
  void setNotify(std::function<void()> fn);
  // When the next ping is due, on the server's clock; kept by the server's ping task.
  base::MonoTime nextPing{};

 private:
  void notify();
  // Queues f if it fits the budget, else closes the queue as overflowed. The caller holds mu_.
  bool queueSnapshot(const Frame& f);

  mutable std::mutex mu_;
  std::deque<Frame> q_;
  size_t waiting_ = 0;    // bytes queued or taken and not yet written
  size_t unwritten_ = 0;  // of those, the bytes taken and not yet written
  Frame snapQueued_;      // the snapshot in q_, not yet taken
  bool snapOut_ = false;  // a snapshot is taken and not yet written whole
  size_t snapLeft_ = 0;   // the bytes still to be written until it is
  Frame snapAside_;       // the newest snapshot, waiting for the one being written
  bool closed_ = false;
  bool overflowed_ = false;
  std::function<void()> notify_;
};

class sseHub {
 public:
  // Streams open at once; add refuses more.
  static constexpr size_t kMaxStreams = 256;

  // "event: <name>\ndata: <json>\n\n", the JSON with <, > and & escaped.
  static std::string frame(std::string_view name, const base::json::Value& payload);

  // The same frame from JSON text as the routes write it (<, > and & as they are).
  static std::string frame(std::string_view name, std::string_view routeJSON);

  // Builds the frame once and offers it to every client. A frame over a stream's budget is
  // sent to none, and logged once per event name: the program made it, its readers did
  // nothing wrong.
  void publish(std::string_view name, const base::json::Value& payload);
  // A frame from route JSON, offered as a snapshot (clientQueue::offerSnapshot). A queue keeps
  // one snapshot whatever its name, so one name only is published so.
  void publishSnapshot(std::string_view name, std::string_view routeJSON);
  size_t count() const;
  void closeAll();

  // A new stream's queue (closed at once after closeAll); none while kMaxStreams are open.
  std::shared_ptr<clientQueue> add();
  void remove(const std::shared_ptr<clientQueue>& c);
  std::vector<std::shared_ptr<clientQueue>> clients() const;
  // Signalled when a stream opens, so work for streams can sleep while there is none.
  const std::shared_ptr<base::Wake>& joined() const { return joined_; }

 private:
  // Whether f is within a stream's budget; logs it once when not.
  bool fits(std::string_view name, const Frame& f);

  mutable std::mutex mu_;  // guards clients_ only
  base::LogOnce tooLarge_;
  std::set<std::shared_ptr<clientQueue>> clients_;
  bool closed_ = false;  // after closeAll, new streams end at once
  const std::shared_ptr<base::Wake> joined_ = std::make_shared<base::Wake>();
};

// The identity of a display status: what the throttle compares.
std::string statusKey(const display::Status& s);

// Lets a changed display status out at once and an unchanged one at most once per period, the
// newest one last.
class statusThrottle {
 public:
  using Publish = std::function<void(const display::Status&)>;

  // listening says whether anyone would get a report; while no one would, reports are dropped
  // (no timer runs for them) and the next one after that goes out at once.
  statusThrottle(base::Duration every, Publish pub, base::Clock& clock, base::Context ctx,
                 base::TaskGroup& tasks, std::function<bool()> listening = nullptr);
  void push(const display::Status& s);

 private:
  void flush(const std::shared_ptr<base::CancelSource>& timer);
  // Forgets the held report; answers its timer, for the caller to cancel outside the lock. The
  // caller holds mu_.
  std::shared_ptr<base::CancelSource> dropHeld();

  const base::Duration every_;
  const Publish pub_;
  base::Clock& clock_;
  const base::Context ctx_;
  base::TaskGroup& tasks_;
  const std::function<bool()> listening_;

  std::mutex mu_;  // guards the fields below
  base::MonoTime last_{};
  bool published_ = false;
  std::string lastKey_;
  std::optional<display::Status> pending_;
  std::shared_ptr<base::CancelSource> timer_;
};

// Every live key with its bare value, as route JSON: the "values" event and the state's values.
std::string valuesText(const data::Store& store);

// A JSON value encoded as the JSON routes write it (and suffix after it), shared.
std::shared_ptr<const std::string> encodeShared(const base::json::Value& v,
                                                const std::string& suffix);

// A JSON value encoded as the JSON routes write it, made again only when what it is made from
// moved: a page polls the state far more often than the pad, the engine, the values or the
// settings change. Key is a source's version, or the source's own record when it has none.
template <class Key>
class encodedCache {
 public:
  // suffix follows every text (a whole reply's line feed).
  explicit encodedCache(std::string suffix = "") : suffix_(std::move(suffix)) {}

  // The key is taken before make runs, so a text newer than its key is only made once more.
  template <class Make>
  std::shared_ptr<const std::string> Get(const Key& key, Make&& make) {
    return Get(key, 0, std::forward<Make>(make));
  }
  // The same, with the server's count of requests taken (Request::admitted) before the key was
  // read, for Since.
  template <class Make>
  std::shared_ptr<const std::string> Get(const Key& key, uint64_t taken, Make&& make) {
    std::lock_guard lk(mu_);
    if (text_ && key == key_) {
      if (taken > taken_) taken_ = taken;
      return text_;
    }
    if constexpr (std::is_same_v<decltype(make()), std::string>) {
      text_ = std::make_shared<const std::string>(make() + suffix_);  // already JSON text
    } else {
      text_ = encodeShared(make(), suffix_);
    }
    key_ = key;
    taken_ = taken;
    return text_;
  }

  // The last text when what it was made from was read after the request came (its
  // Request::admitted): requests that waited behind one big build share its bytes, and none
  // gets a text older than itself. Null otherwise, at the cost of one load when no text can be.
  std::shared_ptr<const std::string> Since(uint64_t admitted) {
    if (admitted >= taken_.load()) return nullptr;
    std::lock_guard lk(mu_);
    return admitted < taken_ ? text_ : nullptr;
  }

 private:
  const std::string suffix_;
  std::mutex mu_;  // guards the fields below; held while encoding so one request does the work
  Key key_{};
  std::shared_ptr<const std::string> text_;
  std::atomic<uint64_t> taken_{0};  // written under mu_
};

// The Now Playing object of the event stream and GET /api/state; the clock moves the position.
base::json::Value mediaJSON(bool active, const media::Track& t, const base::Clock& clock);

}  // namespace vantorel::api
