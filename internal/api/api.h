// The local API: the guarded HTTP server on 127.0.0.1, its route table and the event stream.
#pragma once

#include <array>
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
#include "base/json_outside.h"
#include "base/listeners.h"
#include "base/task_group.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/check/check.h"
#include "display/check/fields.h"
#include "media/hub.h"

namespace vantorel::config {
class Store;
struct Config;
}  // namespace vantorel::config
namespace vantorel::data {
class Store;
class Weather;
}  // namespace vantorel::data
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
struct PreviewResult;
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

// Sends a pad screen command on behalf of a source ("api", "console").
using CusForwarder =
    std::function<base::Status(std::string_view payload, const std::string& source)>;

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
  CusForwarder ForwardCus;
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
  // The values a body's JSON may hold: the bound of every JSON from outside, so that a body of
  // small values (8 M zeros in 16 MiB) cannot take gigabytes. Far above any body the web UI
  // sends (a full scene or the settings hold a few thousand).
  static constexpr size_t kMaxBodyValues = base::json::kMaxOutsideValues;
  // One live value's text (a text, or an object's or list's JSON): far more than any screen
  // shows, and small enough that the replies carrying every value stay quick to build and send.
  static constexpr size_t kMaxValue = data::Store::kMaxValue;
  // Request body bytes held at once, all connections together: what each body has sent and a
  // little ahead (a small declared body whole from its head on, kSmallBody in http_backend.h).
  // A body that would pass it is refused with 503: at its head when there is no room for its
  // first bytes, else when its next bytes find none. A declared body must keep coming
  // (kPaceStart and kPaceRate in http_backend.h): one that falls behind gets 408.
  static constexpr uint64_t kBodyBudget = 256u << 20;
  // The most handler threads at once: the pool runs only the routes that may wait (30 s engine
  // waits and 60 s learn requests among them); they are started as requests need them and end
  // when idle.
  static constexpr size_t kWorkers = 128;
  // Connections open at once (the process's descriptor limit is raised to hold them); at the
  // cap an old one that is not busy makes room for a new one, one that never sent the token
  // before one that did, and while every one is busy new ones are refused.
  static constexpr size_t kMaxConnections = 4096;
  // An event stream whose client reads nothing for this long while frames wait is dropped.
  static constexpr auto kStreamStall = std::chrono::seconds(30);

  // The transport's deadlines (real time); tests shorten them before Serve.
  struct Deadlines {
    base::Duration head = kReadTimeout;               // a request head, from its first byte
    base::Duration idle = std::chrono::seconds(120);  // a keep-alive connection between requests
    base::Duration stall = kStreamStall;
    // A reply its client takes nothing of for this long closes the connection.
    base::Duration write = std::chrono::seconds(10);
  };
  Deadlines deadlines;
  // The connection cap and the body budget; tests lower them before Serve.
  size_t maxConnections = kMaxConnections;
  uint64_t bodyBudget = kBodyBudget;
  // The request body bytes the budget holds now.
  uint64_t BodyBytes() const;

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
  // Stops accepting, closes idle connections and cancels the handlers' context, waits up to 2 s
  // for requests in flight (each from its whole head on, event streams among them), then ends
  // every event stream and the I/O thread.
  void Shutdown();

  // The routes in the index's order, each with its handler, guard and needed service.
  std::vector<Route> routes();
  // The dispatcher the HTTP server calls for every request: guard, router, wrapper.
  void Handle(Request& req, Response& res);
  // What the transport does with a request once its head is in, before any body byte.
  struct Admission {
    // res holds the whole answer (a guard's refusal, or 405 for a method no route takes): no
    // handler runs and no body is read.
    bool answered = false;
    // The connection closes after the answer (the guards' refusals).
    bool close = false;
    // The route reads a body; a body sent to any other request is never read.
    bool body = false;
    // The handler may wait (its route runs on the pool); static files and routes that never
    // wait are answered on the I/O thread.
    bool waits = false;
    // What the router found, for Run: the route (none for the static files) and the values
    // of its pattern.
    const Route* route = nullptr;
    std::map<std::string, std::string> values;
    uint64_t admitted = 0;  // for the request's admitted
  };
  // The guards and the router on a request's head alone: Host, the route it names and that
  // route's token.
  Admission Admit(const Request& req, Response& res);
  // Handle for a request that Admit took, with what it found.
  void Run(Admission& a, Request& req, Response& res);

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
  friend std::span<const RouteRow> RouteIndex();

  // What the optional services report, or their defaults while they are absent.
  device::Info padInfo() const;
  display::Status engineStatus() const;
  config::Config settingsNow() const;
  // The scene as the pad would show it now: the engine's picture budget, the live values.
  display::PreviewResult previewScene(const display::Scene& scene);

  void serveFrame(const std::string& name, Response& res);
  void graphicPreview(const Request& req, Response& res);
  base::json::Value studioLog() const;
  std::string dataDir() const;
  base::Result<Reply> labTest(const std::string& test);
  base::Result<Reply> labResult(const Request& req);
  // The health reply of GET /api/pad/health.
  base::json::Value padHealth();
  base::json::Value rotationState();
  // The desk features' state replies.
  base::json::Value timerState();
  base::json::Value petState();
  base::json::Value saverState();
  base::json::Value officeState();
  base::json::Value notesState();

  // Route handlers; RouteIndex names each beside its method and path.
  // The shell and the event stream (server.cpp).
  base::Result<Reply> getEvents(const Request& req, Response& res);
  base::Result<Reply> postQuit(const Request&, Response&);
  base::Result<Reply> postShowWindow(const Request&, Response&);
  // State, values and scenes (routes_state.cpp).
  base::Result<Reply> getState(const Request& req, Response& res);
  base::Result<Reply> getValues(const Request& req, Response& res);
  base::Result<Reply> postValues(const Request& req);
  base::Result<Reply> deleteValues(const Request& req);
  base::Result<Reply> listScenes(const Request& req);
  base::Result<Reply> getScene(display::SceneStore& scenes, const Request& req);
  base::Result<Reply> saveScene(display::SceneStore& scenes, const Request& req);
  base::Result<Reply> deleteScene(display::SceneStore& scenes, const Request& req);
  base::Result<Reply> activateScene(display::Engine& engine, const Request& req);
  base::Result<Reply> duplicateScene(display::SceneStore& scenes, const Request& req);
  base::Result<Reply> templates(const Request& req);
  // Preview, show, modes, pictures and folders (routes_display.cpp).
  base::Result<Reply> preview(const Request& req);
  base::Result<Reply> setMode(display::Engine& engine, const Request& req);
  base::Result<Reply> notify(const Request& req);
  base::Result<Reply> openFolder(const Request& req);
  base::Result<Reply> postShow(display::Engine& engine, const Request& req, Response&);
  base::Result<Reply> deleteShow(display::Engine& engine, const Request& req);
  base::Result<Reply> postDisplay(const CusForwarder& forward, const Request& req);
  base::Result<Reply> postTakeback(display::Engine& engine, const Request&, Response&);
  base::Result<Reply> getImages(const Request&, Response&);
  base::Result<Reply> postImages(display::ImageLib& images, const Request& req, Response&);
  base::Result<Reply> deleteImagesName(display::ImageLib& images, const Request& req, Response&);
  base::Result<Reply> getImagesName(const Request& req, Response& res);
  // Plug-ins and their activity (routes_plugins.cpp).
  base::Result<Reply> pluginAction(const Request& req);
  base::Result<Reply> getActivity(const Request&, Response&);
  base::Result<Reply> getPlugins(const Request&, Response&);
  base::Result<Reply> postPluginsRescan(const Request&, Response&);
  // The pad, its console, ports, settings, city search and media (routes_device.cpp).
  base::Result<Reply> deviceAction(const Request& req);
  base::Result<Reply> saveSettings(config::Store& store, const Request& req);
  base::Result<Reply> postMediaCmd(const Request& req, Response&);
  base::Result<Reply> getMediaArt(const Request&, Response& res);
  base::Result<Reply> getDevice(const Request&, Response&);
  base::Result<Reply> getDeviceLog(const Request&, Response&);
  base::Result<Reply> getPorts(const Request&, Response&);
  base::Result<Reply> getSettings(const Request&, Response&);
  base::Result<Reply> getWeatherSearch(const Request& req, Response&);
  // Agents, their installer, the MCP summary, messages and mail (routes_agents.cpp).
  base::Result<Reply> postAiInstall(const Request& req);
  base::Result<Reply> postAiSettings(const Request& req);
  base::Result<Reply> getMcpStatus(const Request&);
  base::Result<Reply> getMessages(const Request&);
  base::Result<Reply> postMessagesSettings(const Request& req);
  base::Result<Reply> postMessagesClear(const Request& req);
  base::Result<Reply> postMessagesTest(const Request& req);
  base::Result<Reply> getEmail(const Request&);
  base::Result<Reply> postEmail(const Request& req);
  base::Result<Reply> postEmailTest(const Request& req);
  base::Result<Reply> postAiHook(integ::AI& agents, const Request& req);
  base::Result<Reply> postAiStatusline(integ::AI& agents, const Request& req);
  base::Result<Reply> postAiStatus(const Request& req);
  base::Result<Reply> getAi(const Request&);
  // Rotation, bindings, learning, actions, cards and key lights (routes_control.cpp).
  base::Result<Reply> getRotation(const Request&);
  base::Result<Reply> postRotation(const Request& req);
  base::Result<Reply> postRotationStep(control::Controller& ctl, const Request& req);
  base::Result<Reply> postRotationShow(control::Controller& ctl, const Request& req);
  base::Result<Reply> getBindings(const Request&);
  base::Result<Reply> postBindings(const Request& req);
  base::Result<Reply> postLearn(control::Controller& ctl, const Request& req);
  base::Result<Reply> postLearnCancel(control::Controller& ctl, const Request&);
  base::Result<Reply> postAction(const Request& req);
  base::Result<Reply> postCard(control::Display& lights, const Request& req);
  base::Result<Reply> postLeds(control::Display& lights, const Request& req);
  // Timer, pet, screensavers, status sign and notes (routes_desk.cpp).
  base::Result<Reply> getTimer(const Request&);
  base::Result<Reply> postTimer(timer::Timer& t, const Request& req);
  base::Result<Reply> getPet(const Request&);
  base::Result<Reply> postPet(pet::Pet& companion, const Request& req);
  base::Result<Reply> getSaver(const Request&);
  base::Result<Reply> postSaver(const Request& req);
  base::Result<Reply> getOffice(const Request&);
  base::Result<Reply> postOffice(office::Office& sign, const Request& req);
  base::Result<Reply> getNotes(const Request&);
  base::Result<Reply> postNotes(notes::Store& board, const Request& req);
  base::Result<Reply> deleteNotesId(notes::Store& board, const Request& req);
  base::Result<Reply> postNotesIdToggle(notes::Store& board, const Request& req);
  base::Result<Reply> postNotesSettings(const Request& req);
  // The pad's backgrounds, its restart and the pet's picture (routes_background.cpp).
  base::Result<Reply> getBackground(const Request&, Response&);
  base::Result<Reply> getBackgroundNamePng(const Request& req, Response& res);
  base::Result<Reply> postBackgroundName(const Request& req, Response& res);
  base::Result<Reply> postBackgroundNameRestore(const Request& req, Response&);
  base::Result<Reply> postPadRestart(const Request&, Response&);
  base::Result<Reply> getPetPicture(const Request& req, Response& res);
  // Drive, cached pictures, graphic preview, vocabulary and the log (routes_drive.cpp).
  base::Result<Reply> cleanDrive();
  base::Result<Reply> getFramesName(const Request& req, Response& res);
  base::Result<Reply> postGraphicPreview(const Request& req, Response& res);
  base::Result<Reply> getGfxMeta(const Request&, Response&);
  base::Result<Reply> getDrive(const Request&, Response&);
  base::Result<Reply> getStudioLog(const Request&, Response&);
  base::Result<Reply> getStudioLogDownload(const Request&, Response& res);
  // The pad lab (routes_lab.cpp).
  base::Result<Reply> postLabTest(const Request& req, Response&);
  // Scene checks, pad health, incidents and the guide (routes_check.cpp).
  base::Result<Reply> postScenesCheck(const Request& req, Response&);
  base::Result<Reply> getScenesIdCheck(display::SceneStore& scenes, const Request& req, Response&);
  base::Result<Reply> getPadHealth(const Request&, Response&);
  base::Result<Reply> getIncidents(const Request&, Response&);
  base::Result<Reply> getGuide(const Request&, Response& res);
  base::Result<Reply> getGuidePage(const Request&, Response& res);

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
  // Every live key with its bare value as route JSON, encoded once per store version for the
  // "values" event and the state.
  std::shared_ptr<const std::string> valuesObject();
  // The checker's findings for a scene (and the JSON it came as, when given), errors first.
  std::vector<display::Problem> checkScene(std::optional<std::string_view> body,
                                           const display::Scene& scene);

  const Deps d_;
  base::Clock& clock_;
  // Cancelled with the root context or when the server goes; every task of the server ends on it.
  base::CancelSource life_;

  sseHub sse_;
  statusThrottle throttle_;
  // GET /api/state's values (the "values" event's too) and settings, and GET /api/values's list,
  // as encoded the last time they changed.
  encodedCache<uint64_t> stateValues_;
  encodedCache<uint64_t> stateSettings_;
  encodedCache<uint64_t> valuesList_{"\n"};
  // The state's live parts, encoded again only when their records change (the media's with
  // the position in seconds it shows).
  encodedCache<device::Info> stateDevice_;
  encodedCache<display::Status> stateDisplay_;
  encodedCache<std::pair<media::CurrentTrack, int64_t>> stateMedia_;
  // The plug-in manager's count, and the text of what keeps none.
  using pluginsKey = std::pair<uint64_t, std::string>;
  encodedCache<pluginsKey> statePlugins_;
  // The whole state reply, kept while every part's text is the same one (and the plug-ins'
  // text equal): most polls are sent from here without a copy.
  using stateParts = std::array<std::shared_ptr<const std::string>, 6>;
  encodedCache<stateParts> stateReply_{"\n"};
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
  std::atomic<uint64_t> admitted_{0};   // requests taken so far (Request::admitted)

  // The throttle's timers; depends on throttle_, so declared after it and joined first.
  base::TaskGroup tasks_{8};
  // The show-window and quit tasks, apart from the throttle's timers so that neither waits.
  base::TaskGroup shellTasks_{8};
  std::jthread streams_;
  // The listeners on the services, dropped first (also if the constructor throws).
  std::vector<base::Subscription> heard_;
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
// The Host guard: true for 127.0.0.1, localhost, [::1] and ::1 (port optional, digits only),
// byte-exact.
bool hostAllowed(std::string_view host_header);

// A plain-text reply: the text and a line feed, not to be sniffed as anything else.
void plainText(Response& res, int status, std::string_view text);
// JSON as the routes write it: compact, no HTML escaping.
std::string encodeJSON(const base::json::Value& v);
// The same, appended to out.
void encodeJSONTo(std::string& out, const base::json::Value& v);
// JSON route replies: encodeJSON, a line feed, the two headers.
void writeJSON(Response& res, int status, const base::json::Value& v);
// The same reply for a body already encoded that way.
void writeJSONText(Response& res, int status, std::string encoded);
// The same reply for a whole body kept elsewhere (encoded, line feed included), shared as it is.
void writeJSONShared(Response& res, int status, std::shared_ptr<const std::string> reply);
// At most 16 MiB of the body; an empty or blank body fails.
base::Result<std::string> readBody(const Request& req);
// The body as JSON; a decoding error becomes the readable sentence for this body.
base::Result<base::json::Value> readJSON(const Request& req);
// A body's JSON within Server::kMaxBodyValues values and the default depth: past either, an
// error naming the limit (413 for the values); else the readable sentence for this body.
base::Result<base::json::Value> parseBody(std::string_view body);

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
