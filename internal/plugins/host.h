// The plug-in host: plug-in processes connect to its pipes, introduce themselves with HELLO and
// then send events and requests in QTLV frames with JSON payloads. It publishes their values,
// forwards their screens to the display engine, feeds their tracks into Now Playing and
// broadcasts pad events to the plug-ins that ask for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/listeners.h"
#include "base/worker_pool.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/card.h"
#include "display/scene.h"
#include "media/hub.h"
#include "media/track.h"
#include "plugins/frame_budget.h"
#include "plugins/pipe.h"
#include "proto/frames.h"

namespace vantorel::base {
class Tickers;
}  // namespace vantorel::base

namespace vantorel::plugins {

using base::json::Value;

inline constexpr std::string_view kOwnPipe = "vantorel-studio";
inline constexpr std::string_view kCompatPipe = "qtl-macropad";
// Why a plug-in's frame was cut off and its connection closed: no byte came for a while, the
// frame came slower than the pace floor of base/pace.h, or the system had no memory for it.
enum class FrameCut { Stalled, TooSlow, NoMemory };
// What the log line ("plugins: <app>: " first) and the activity line say of a cut, with the
// bytes of the frame that had come (got) of its declared length.
std::string frameCutText(FrameCut why, uint64_t got, uint64_t length);

// One connected plug-in as the local API shows it.
struct SessionInfo {
  std::string ID;
  std::string App = "UnknownPlugin";
  std::string Version;
  std::string Role = "unknown";
  std::vector<std::string> Caps;
  int64_t PID = 0;
  std::string Pipe;
  int64_t Since = 0;
  int64_t Events = 0;
  int64_t LastEvent = 0;
  std::string LastError;
  Value ToJSON() const;
};

// One line of the plug-in activity log.
struct Activity {
  int64_t At = 0;
  std::string App;
  std::string Text;
  Value ToJSON() const;
};

// Optional callbacks of the application shell; a missing one makes its request "not available".
struct Extras {
  std::function<void(int)> Step;
  std::function<void(const std::string& agent, const std::string& state, const std::string& detail,
                     const std::string& project)>
      AIStatus;
  std::function<base::Status(const std::string& action)> Action;
};

using Card = display::Card;

// The error of a parse stopped by a bound (depth or values): the text is refused as a whole.
bool pastParseBound(const base::Error& e);
// Moves the text member key (exact match first, else ASCII case folded) out of obj into out;
// absent or null leaves out as it is. False for a member of another kind. A frame's texts are
// taken from its tree, not copied.
bool takeText(Value& obj, std::string_view key, std::string& out);
// FindFold of an object that is ours to change.
Value* findFold(base::json::Object& obj, std::string_view key);

// What the host needs of the display engine.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual base::Status ActivateScene(const std::string& id) = 0;
  virtual base::Status External(const std::string& owner, const std::string& screen,
                                const std::map<std::string, std::string>& pictures) = 0;
  virtual void FlashKeys(const std::string& colour, int times) = 0;
  virtual void HardwarePayload(const std::string& bytes) = 0;
  virtual base::Status Notify(const std::string& text, const std::string& fg, const std::string& bg,
                              double seconds, bool fullscreen) = 0;
  virtual void PulseKeys(const std::string& colour, base::Duration duration) = 0;
  virtual base::Status SetMode(const std::string& mode) = 0;
  virtual base::Status ShowCard(const Card& card) = 0;
  // The engine's status record in its JSON form.
  virtual Value Status() = 0;
  virtual void SweepKeys(const std::string& colour) = 0;
};

// What the host needs of the Now Playing hub.
class MediaHub {
 public:
  virtual ~MediaHub() = default;
  virtual void Update(const std::string& source, int priority,
                      std::shared_ptr<media::Controller> controller, media::Track track) = 0;
  virtual void Remove(const std::string& source) = 0;
  virtual media::CurrentTrack Current() = 0;
  virtual base::Status Command(const std::string& command) = 0;
};

// The program's Now Playing hub behind that interface.
class HubService final : public MediaHub {
 public:
  explicit HubService(media::Hub& hub) : hub_(hub) {}
  void Update(const std::string& source, int priority,
              std::shared_ptr<media::Controller> controller, media::Track track) override {
    hub_.Update(source, priority, std::move(controller), std::move(track));
  }
  void Remove(const std::string& source) override { hub_.Remove(source); }
  media::CurrentTrack Current() override { return hub_.Current(); }
  base::Status Command(const std::string& command) override { return hub_.Command(command); }

 private:
  media::Hub& hub_;
};

class Host;

// One connection. The serving task alone reads it; frames leave through one bounded queue with
// one writer, so a plug-in that stops reading is dropped instead of piling up blocked senders.
class session : public std::enable_shared_from_this<session> {
 public:
  session(Host& host, std::shared_ptr<Conn> conn, SessionInfo info);
  ~session();

  // Queues one frame; a full queue disconnects the plug-in.
  base::Status send(uint8_t type, const Value& value);
  base::Status sendRaw(uint8_t type, std::string payload);
  // Sends a REQUEST and waits for its RESPONSE (the whole payload).
  base::Result<std::string> request(const std::string& command, const Value& params,
                                    base::Duration timeout);
  const std::string& id() const { return id_; }
  std::string key(std::string_view k) const;
  // Closes the connection from any task; a wait for room in the frame budget ends too.
  void closeConn();

  // Protected by the host's mutex.
  SessionInfo info;
  base::MonoTime accepted{};
  std::string ns;
  bool helloOK = false;
  // The large frame being read: its length (0 for none), when its bytes were due from (its
  // start, later by each wait for room) and whether it waits for room now.
  uint64_t frameLength = 0;
  base::MonoTime frameSince{};
  bool frameWaits = false;
  // Bytes of the frame being read so far, and when its last bytes were read (ns of the host's
  // monotonic clock): the serving task alone writes them.
  std::atomic<uint64_t> frameRead{0};
  std::atomic<int64_t> frameLastByte{0};
  // The large frame's lead on the pace floor (Host::kFrameWindow) in bytes, as of when; whether
  // it crawls; and whether the frame budget has it as slow.
  uint64_t frameLead = 0;
  base::MonoTime frameLeadAt{};
  bool frameCrawls = false;
  bool frameSlow = false;
  // That frame's room in the budget while it is read.
  frameBudget::lease* frameRoom = nullptr;

 private:
  friend class Host;
  struct waiter;
  void writeLoop();
  void stopWriter(bool drain);
  void failPending();

  Host& host_;
  std::shared_ptr<Conn> conn_;
  const std::string id_;
  std::atomic<uint32_t> nextID_{0};
  std::mutex pmu_;
  std::map<uint32_t, std::shared_ptr<waiter>> pending_;
  base::Chan<std::string> out_;
  std::thread writer_;
  // Set by a refused HELLO: the serving task ends after the reply has been written.
  bool closing_ = false;
  // A track fetch of this session is under way.
  std::atomic<bool> fetching_{false};
  std::atomic<bool> closed_{false};
  // Woken when the frame budget has room again, or the connection was closed.
  base::Wake room_;
};

class Host {
 public:
  // Frames waiting to be written to one plug-in before it counts as not reading.
  static constexpr size_t kQueueFrames = 512;
  static constexpr size_t kActivityLines = 200;
  // Connections served at once; more are refused at accept.
  static constexpr size_t kMaxSessions = 64;
  // The most kept of any text a plug-in sends (activity, errors, names).
  static constexpr size_t kMaxText = 4096;
  // A plug-in's application name (HELLO), and what an answer or error quotes of a plug-in's text.
  static constexpr size_t kMaxName = 256;
  // Frame bytes read and not yet handled, all sessions together (frameBudget), with two large
  // frames that come past it at most, and frames that stopped coming or crawl holding as much
  // again at most: with the parsed tree of each, a few times that is held at most.
  static constexpr uint64_t kFrameBudget = 64u << 20;
  // A large frame keeps its room only while it comes, from its start on, at the pace of
  // base/pace.h (a wait for room, and bytes waiting unread, do not count): a plug-in that
  // falls behind is disconnected, so none can hold the budget by sending slowly. The watch looks
  // when the first frame read falls due, woken when one starts, and no more often than every
  // kPaceCheck.
  static constexpr std::chrono::milliseconds kPaceCheck{250};
  // A large frame that got no byte for this long (its room not waited for) is stalled: it loses
  // its place past the budget (frameBudget::slow), and is cut off as stalled when slow frames
  // would hold more than the budget. What it sent before does not excuse a stop.
  static constexpr std::chrono::seconds kFrameStall{2};
  // Nor a crawl: a large frame's place past the budget is earned by progress. Its lead on the
  // pace floor grows with each byte that comes, shrinks at the floor's pace, and holds this
  // long's worth at most, so a frame that came fast and then crawls has run out of it a window
  // later. One that has is slow as a stalled one is (cut off as too slow for the pace floor
  // when slow frames would hold more than the budget), until it leads by kFrameRegain again.
  // Bytes that wait unread and waits for room are the host's delay, not the plug-in's: they
  // take no lead away, so a frame that a busy host reads late is never cut for it.
  static constexpr std::chrono::seconds kFrameWindow{2};
  static constexpr uint64_t kFrameRegain = frameBudget::kAhead;
  // A new connection that has not said HELLO by then is closed.
  static constexpr std::chrono::seconds kHelloWithin{5};
  // How often media plug-ins are asked for their track.
  static constexpr std::chrono::seconds kMediaPoll{5};
  // The watch passes at least once a media poll, so a new connection's HELLO time never comes
  // before its next pass and nothing need wake it.
  static_assert(kHelloWithin >= kMediaPoll);

  Host(std::string version, data::Store& store, MediaHub* hub, std::function<device::Info()> device,
       Engine* engine, std::function<std::vector<display::Scene>()> scenes, Extras extras = {},
       base::Clock& clock = base::SystemClock());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string Version;
  bool ServeCompat = true;

  // Opens the pipes and starts the watch (HELLO deadlines and the media poll): on ticks when
  // given (they must end before this host goes), else on a task of its own that ends with ctx.
  void Start(const base::Context& ctx, base::Tickers* ticks = nullptr);
  // Closes the pipes, then every session's connection; a connection served later is closed as
  // it comes.
  void Stop();
  // Called when the sessions, the pipes or the activity change; dropping the handle waits for a
  // call under way.
  base::Subscription OnChange(std::function<void()> fn);
  std::vector<SessionInfo> Sessions() const;
  std::map<std::string, std::string> Pipes() const;
  std::vector<Activity> ActivityLog() const;
  bool CompatPipeOwned() const;
  // How long ago, on the host's clock, a plug-in last asked for values ("values.get"); the
  // time since the clock's epoch when none has.
  base::Duration SinceValuesRead() const;

  base::Status ForwardDisplay(const std::string& owner, std::string_view screen);
  void Broadcast(const std::string& event, Value fields = Value());

  // Serves one connection until it ends (the accepting task runs it on a task of its own;
  // tests hand it a connection directly).
  void serve(std::shared_ptr<Conn> conn, const std::string& pipe);
  // Handles one frame of a session.
  void handle(const std::shared_ptr<session>& s, uint8_t type, proto::Payload payload);
  // Waits for the tasks this host started.
  void wait();
  // Tests lower its limit before they connect.
  frameBudget& frames() { return frames_; }

 private:
  friend class session;
  friend class pluginCtl;
  // Accepts on every listener from one task; names[i] is the pipe of listeners[i].
  void acceptLoop(std::vector<std::shared_ptr<Listener>> listeners, std::vector<std::string> names);
  // One pass of the watch: closes connections that said no HELLO in time and asks media
  // plug-ins for their track every 5 s. Answers the time until the next pass.
  base::Duration watchPass();
  // Closes the connections past their HELLO deadline; answers the next deadline.
  std::optional<base::MonoTime> closeLate(base::MonoTime now);
  // Closes the connections whose large frame falls behind its pace, and marks the frames whose
  // bytes stopped coming or crawl as slow (closing those that would take the slow ones past the
  // budget); answers when the next of those still read falls due, would stall or crawl, or is
  // to be looked at again.
  std::optional<base::MonoTime> closeSlow(base::MonoTime now);
  // Logs why s's frame was cut off (and notes it in the activity log); the caller closes it.
  void logCut(const std::shared_ptr<session>& s, FrameCut why, uint64_t got, uint64_t length);
  // A large frame's pace starts, or goes on after a wait for room: the watch looks again.
  void hurryWatch();
  // Counts k bytes of s's frame read now: its lead on the pace floor grows by them, and a slow
  // frame whose lead is back has its place past the budget again.
  void noteRead(session& s, size_t k);
  // Reads a frame's payload, its room in the budget (kept in room) growing as it comes.
  base::Result<proto::Payload> readFrame(const std::shared_ptr<session>& s, Conn& conn,
                                         uint32_t length, std::optional<frameBudget::lease>& room);
  void hello(const std::shared_ptr<session>& s, std::string_view payload);
  void handleRequest(const std::shared_ptr<session>& s, std::string_view payload);
  // params are the request's own: answers move their texts and values out.
  base::Result<Value> answerRequest(const std::shared_ptr<session>& s, const std::string& command,
                                    base::json::Object& params);
  // The requests a plug-in may send, one row each (host_requests.cpp).
  struct requests;
  void handleEvent(const std::shared_ptr<session>& s, std::string_view payload);
  // The event's tree is its own: values and texts are moved out of it.
  void handleStudioEvent(const std::shared_ptr<session>& s, const std::string& event, Value& obj);
  void applyTrack(const std::shared_ptr<session>& s, Value* track, const std::string& state);
  // ForwardDisplay of a parsed screen.
  base::Status forwardScreen(const std::string& owner, Value screen);
  void fetchTrack(const std::shared_ptr<session>& s);
  // Fetches the track on a task of its own, unless a fetch of this session is under way.
  void askTrack(const std::shared_ptr<session>& s);
  void pollMedia();
  void importHardware(std::string_view payload);
  void setRole(const std::shared_ptr<session>& s, const std::string& role);
  void logActivity(const std::string& app, const std::string& text);
  void changed();
  std::string app(const std::shared_ptr<session>& s) const;

  data::Store& store_;
  MediaHub* hub_;
  std::function<device::Info()> dev_;
  Engine* engine_;
  std::function<std::vector<display::Scene>()> scenes_;
  const Extras extras_;
  base::Clock& clock_;
  std::atomic<int64_t> valuesRead_{0};  // ns of clock_'s monotonic time
  base::Listeners<> onChange_;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<session>> sessions_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::map<std::string, std::string> pipeState_;
  std::vector<Activity> activity_;
  size_t serving_ = 0;         // connections accepted and not yet ended
  bool refusing_ = false;      // past kMaxSessions: logged once per burst
  bool stopped_ = false;       // Stop ran: no session is served any more
  base::MonoTime nextPoll_{};  // the watch's alone
  // Before tasks_, which it outlives: the frames read there give their buffers back to it.
  frameBudget frames_{kFrameBudget, clock_};
  // How hurryWatch reaches the watch: its shared ticks and its handle there, else its own wake.
  // Set by Start before any session is served.
  base::Tickers* ticks_ = nullptr;
  size_t watchTick_ = 0;
  base::Wake watchWake_;

  // Each session's serving task and its one track fetch at a time: two per session. A task
  // that comes while an ended one's thread is still leaving waits for a worker.
  base::WorkerPool tasks_{{.workers = 2 * kMaxSessions, .queued = 2 * kMaxSessions}};
  std::vector<std::jthread> acceptors_;
  base::CancelSource pollStop_;
};

}  // namespace vantorel::plugins
