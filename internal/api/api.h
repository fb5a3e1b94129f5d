// The local API: the guarded HTTP server on 127.0.0.1, its route table and the event stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/events.h"
#include "api/router.h"
#include "api/services.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "display/check/check.h"
#include "display/check/fields.h"

namespace vantorel::config {
class Store;
struct Config;
}  // namespace vantorel::config
namespace vantorel::data {
class Store;
class Weather;
}  // namespace vantorel::data
namespace vantorel::device {
class Manager;
}
namespace vantorel::media {
class Hub;
}
namespace vantorel::integ {
class AI;
class Messages;
class MailRunner;
}  // namespace vantorel::integ
namespace vantorel::control {
class Controller;
class Display;
}  // namespace vantorel::control
namespace vantorel::display {
class Engine;
class SceneStore;
class ImageLib;
class PictureCache;
}  // namespace vantorel::display
namespace vantorel::notes {
class Store;
class Board;
}  // namespace vantorel::notes
namespace vantorel::timer {
class Timer;
}
namespace vantorel::office {
class Office;
}
namespace vantorel::pet {
class Pet;
}
namespace vantorel::saver {
class Saver;
}

namespace vantorel::api {

// The web UI's files by path without the leading slash ("index.html", "js/app.js"); none when
// there is no such file.
using FileTree = std::function<std::optional<std::string_view>(std::string_view name)>;

// The services and callbacks the start-up hands the API once. Any pointer may be null where a
// service is absent; the API keeps this copy and never replaces a field.
struct Deps {
  std::string Version;
  config::Store* Config = nullptr;
  data::Store* Store = nullptr;
  device::Manager* Device = nullptr;
  display::Engine* Engine = nullptr;
  display::SceneStore* Scenes = nullptr;
  display::ImageLib* Images = nullptr;
  media::Hub* Hub = nullptr;
  PluginHost* Host = nullptr;
  PluginManager* Plugins = nullptr;
  data::Weather* Weather = nullptr;
  FileTree Web;
  std::function<base::Status(const std::string& path)> OpenPath;
  std::function<void()> Reconfig;
  std::function<void()> Quit;
  std::function<void()> OnShow;
  // The controller (rotation, actions, bindings) and the engine's cards and key lights as it
  // reaches them.
  control::Controller* Control = nullptr;
  control::Display* Lights = nullptr;
  std::string Exe;
  notes::Store* Notes = nullptr;
  notes::Board* Board = nullptr;
  timer::Timer* Timer = nullptr;
  office::Office* Office = nullptr;
  pet::Pet* Pet = nullptr;
  saver::Saver* Saver = nullptr;
  std::string DataDir;
  // The agent desk, the chat and mail unread state and the mail accounts' pollers.
  integ::AI* AI = nullptr;
  integ::Messages* Messages = nullptr;
  integ::MailRunner* Mail = nullptr;
  // The names of the rotation entries, in order (the controller's rotation).
  std::function<std::vector<std::string>()> ScreenNames;
  // The picture cache the engine renders with; previews share it.
  display::PictureCache* Pictures = nullptr;
  // The plug-in host's path for a pad screen command from outside (source: "api", "console").
  std::function<base::Status(std::string_view payload, const std::string& source)> ForwardCus;
};

// The HTTP side (the library's server), kept out of this header.
class httpBackend;
struct backendDeleter {
  void operator()(httpBackend* b) const;
};

class Server {
 public:
  static constexpr int kPortTries = 20;
  static constexpr auto kReadTimeout = std::chrono::seconds(10);
  static constexpr auto kShutdownGrace = std::chrono::seconds(2);
  static constexpr size_t kMaxBody = 16u << 20;
  // The most handler threads at once (30 s engine waits and 60 s learn requests among them);
  // they are started as requests need them and end when idle.
  static constexpr size_t kWorkers = 128;
  // Connections past this are refused at accept (the process's descriptor limit is raised to
  // hold them).
  static constexpr size_t kMaxConnections = 4096;
  // An event stream whose client reads nothing for this long while frames wait is dropped.
  static constexpr auto kStreamStall = std::chrono::seconds(30);

  // The transport's deadlines (real time); tests shorten them before Serve.
  struct Deadlines {
    base::Duration head = kReadTimeout;  // a request head, from its first byte
    base::Duration idle = std::chrono::seconds(120);  // a keep-alive connection between requests
    base::Duration stall = kStreamStall;
  };
  Deadlines deadlines;

  // Use New.
  Server(Deps d, const base::Context& root, base::Clock& clock);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 at start, start+1 ... start+19 and answers the first port that binds (any
  // free port for start 0), or 0 and the last attempt's error.
  base::Result<int> Listen(int start);
  // Serves on the bound listener until Shutdown; run it on a task of its own.
  base::Status Serve();
  // Stops accepting and closes idle connections, waits up to 2 s for requests in flight (event
  // streams among them), then ends every event stream and the I/O thread.
  void Shutdown();

  // The routes in the index's order, each with its handler, guard and needed service.
  std::vector<Route> routes();
  // The dispatcher the HTTP server calls for every request: guard, router, wrapper.
  void Handle(Request& req, Response& res);
  // The guards on a request's head alone (Host, and the token of the route it names): false
  // with the refusal in res, before any body byte is read.
  bool Admit(const Request& req, Response& res);

  bool authorized(const Request& req) const;
  // Whether the service is there, and the one error a request that needs it gets otherwise.
  bool has(Service s) const;
  base::Status need(Service s) const;
  // When GET /api/state or /api/values last answered (the server's clock); the epoch before.
  base::MonoTime ValuesReadAt() const;
  // The traffic lines kept for GET /api/device/log, oldest first.
  std::vector<LogLine> DevLog() const;
  sseHub& Hub() { return sse_; }
  const Deps& deps() const { return d_; }

 private:
  friend class httpBackend;
  // Every route's handler, by method and path, as the tables below register them.
  std::vector<Route> handlers();
  // Table 1: state, values and scenes.
  void routesState(std::vector<Route>& out);
  void routesEvents(std::vector<Route>& out);
  // Table 2's two routes into the application shell.
  void routesShell(std::vector<Route>& out);
  // The plug-in overview, its buttons and the activity feed.
  void routesPlugins(std::vector<Route>& out);
  // The plug-in activity feed, registered after the pad and settings routes.
  void routesActivity(std::vector<Route>& out);
  base::Result<Reply> pluginAction(const Request& req);
  // Agent reports (hook, status line, state, GET /api/ai).
  void routesAgents(std::vector<Route>& out);
  // Agent installer and settings, the MCP summary, messages and mail.
  void routesMessages(std::vector<Route>& out);
  // Preview, show, mode, take-back and pictures; then opening folders.
  void routesDisplay(std::vector<Route>& out);
  void routesOpen(std::vector<Route>& out);
  // The pad, its console, the ports, the settings and the city search.
  void routesDevice(std::vector<Route>& out);
  void routesMedia(std::vector<Route>& out);
  // Drive report and clean-up, cached pictures, graphic preview, vocabulary and the log.
  void routesDrive(std::vector<Route>& out);
  void serveFrame(const std::string& name, Response& res);
  void graphicPreview(const Request& req, Response& res);
  base::Result<Reply> cleanDrive();
  base::json::Value studioLog() const;
  std::string dataDir() const;
  // The pad lab's tests and answers (registered after the drive clean-up).
  void routesLab(std::vector<Route>& out);
  base::Result<Reply> labTest(const std::string& test);
  base::Result<Reply> labResult(const Request& req);
  // The fourth table: scene checks, pad health, incidents and the guide.
  void routesCheck(std::vector<Route>& out);
  // The health reply of GET /api/pad/health.
  base::json::Value padHealth();
  // The pad's backgrounds, its restart and the pet's picture (routes_background.cpp).
  void routesDesk(std::vector<Route>& out);
  // Timer, pet, screensavers, status sign and notes (routes_desk.cpp).
  void routesDeskFeatures(std::vector<Route>& out);
  // Rotation, bindings, learning, actions, cards and key lights.
  void routesControl(std::vector<Route>& out);
  base::json::Value rotationState();

  // The wrapper around every route.
  void serveRoute(const Route& route, const Request& req, Response& res);
  void serveStatic(const Request& req, Response& res);

  // Event sources.
  void events(const Request& req, Response& res);
  void streamStarted();
  void streamEnded(const std::shared_ptr<clientQueue>& q);
  void feedStreams(const base::Context& ctx);
  void onLine(const std::string& dir, const std::string& text);
  base::json::Value pluginsState() const;
  // Takes the plug-in state and sends it as the "plugins" event in one step.
  void publishPlugins();
  // The agent report of GET /api/ai.
  base::json::Value aiState() const;
  base::json::Value valuesObject() const;
  // The checker's findings for a scene (and the JSON it came as, when given), errors first.
  std::vector<display::Problem> checkScene(std::optional<std::string_view> body,
                                           const display::Scene& scene);

  // Routes of table 1.
  base::Result<Reply> getState(const Request& req, Response& res);
  base::Result<Reply> getValues(const Request& req);
  base::Result<Reply> postValues(const Request& req);
  base::Result<Reply> deleteValues(const Request& req);
  base::Result<Reply> listScenes(const Request& req);
  base::Result<Reply> getScene(const Request& req);
  base::Result<Reply> saveScene(const Request& req);
  base::Result<Reply> deleteScene(const Request& req);
  base::Result<Reply> activateScene(const Request& req);
  base::Result<Reply> duplicateScene(const Request& req);
  base::Result<Reply> templates(const Request& req);

  base::Result<Reply> preview(const Request& req);
  base::Result<Reply> setMode(const Request& req);
  base::Result<Reply> notify(const Request& req);
  base::Result<Reply> openFolder(const Request& req);
  base::Result<Reply> deviceAction(const Request& req);
  base::Result<Reply> saveSettings(const Request& req);

  void requestDone();

  const Deps d_;
  base::Clock& clock_;
  // Cancelled with the root context or when the server goes; every task of the server ends on it.
  base::CancelSource life_;

  sseHub sse_;
  statusThrottle throttle_;
  // GET /api/state's values and settings as encoded the last time they changed.
  encodedCache stateValues_;
  encodedCache stateSettings_;
  // Where plug-ins connect: the socket the plug-in host really listens on.
  const std::string pipe_;

  mutable std::mutex logMu_;  // guards devLog_
  // Held while a plug-in snapshot is taken and queued: the host and the manager report changes
  // from several threads, and an older snapshot sent last would stay on every page.
  std::mutex pluginsOrder_;
  std::deque<LogLine> devLog_;

  std::unique_ptr<Router> router_;
  std::unique_ptr<httpBackend, backendDeleter> srv_;

  std::atomic<int64_t> valuesRead_{0};  // ns of the server's monotonic clock

  // Requests being handled, streams included; Shutdown waits on idle_.
  std::atomic<int64_t> inFlight_{0};
  base::Wake idle_;

  // The throttle's timers; depends on throttle_, so declared after it and joined first.
  base::TaskGroup tasks_{8};
  // The show-window and quit tasks, apart from the throttle's timers so that neither waits.
  base::TaskGroup shellTasks_{8};
  std::jthread streams_;
};

std::unique_ptr<Server> New(Deps d, const base::Context& root,
                            base::Clock& clock = base::SystemClock());

// The settings as the API shows and accepts them.
base::json::Value settingsView(const config::Config& c);

// The body as a scene: readBody's rules, and a decoding error worded for this body.
struct ReadScene {
  std::string body;
  display::Scene scene;
};
base::Result<ReadScene> readScene(const Request& req);
// The check reply of a list of problems.
base::json::Value checkReply(const std::vector<display::Problem>& problems);
// The screen-building guide (Markdown) the program carries.
std::string_view screenGuide();

// The token test on its own: X-Vantorel-Token, else "Bearer " of Authorization, else the query
// key token; lengths must match and the bytes are compared in constant time.
bool tokenMatches(const Request& req, std::string_view stored);
// The Host guard: true for 127.0.0.1, localhost, [::1] and ::1 (port optional), byte-exact.
bool hostAllowed(std::string_view host_header);

// JSON as the routes write it: compact, no HTML escaping.
std::string encodeJSON(const base::json::Value& v);
// JSON route replies: encodeJSON, a line feed, the two headers.
void writeJSON(Response& res, int status, const base::json::Value& v);
// The same reply for a body already encoded that way.
void writeJSONText(Response& res, int status, std::string encoded);
// At most 16 MiB of the body; an empty or blank body fails.
base::Result<std::string> readBody(const Request& req);
// The body as JSON; a decoding error becomes the readable sentence for this body.
base::Result<base::json::Value> readJSON(const Request& req);

// Reads the body as one record through fn (readJSON's rules); a member of the wrong kind is an
// error worded for this body.
template <class F>
base::Status readRecord(const Request& req, F&& fn) {
  auto v = readJSON(req);
  if (!v) return base::Fail(v.error());
  base::json::Fields f(*v);
  fn(f);
  if (auto st = f.Status(); !st) return base::Fail(display::JSONError(req.body, st.error()));
  return base::Ok();
}

}  // namespace vantorel::api
