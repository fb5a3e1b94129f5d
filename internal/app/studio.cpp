#include "app/studio.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/api.h"
#include "api/plugin_services.h"
#include "app/alerts.h"
#include "app/cmdline.h"
#include "app/desk_actions.h"
#include "app/icon.h"
#include "app/instance.h"
#include "app/migrate.h"
#include "app/plugin_engine.h"
#include "app/sources.h"
#include "app/wiring.h"
#include "base/cancel_fd.h"
#include "base/context.h"
#include "base/file.h"
#include "base/heap.h"
#include "base/listeners.h"
#include "base/log.h"
#include "base/process.h"
#include "base/task_group.h"
#include "base/ticker.h"
#include "bridge/bridge.h"
#include "config/store.h"
#include "control/control.h"
#include "data/clock_values.h"
#include "data/deep.h"
#include "data/extra.h"
#include "data/history.h"
#include "data/http_source.h"
#include "data/net_view.h"
#include "data/netwatch.h"
#include "data/store.h"
#include "data/system.h"
#include "data/weather.h"
#include "device/manager.h"
#include "display/engine/device.h"
#include "display/engine/engine.h"
#include "display/engine/media_hub.h"
#include "display/images.h"
#include "display/picture_cache.h"
#include "display/scene_store.h"
#include "hotkey/service.h"
#include "integ/ai.h"
#include "integ/install.h"
#include "integ/messages.h"
#include "integ/run.h"
#include "integ/secret.h"
#include "media/builtin.h"
#include "media/demo.h"
#include "media/hub.h"
#include "media/online_art.h"
#include "notes/board.h"
#include "notes/store.h"
#include "office/office.h"
#include "pet/pet.h"
#include "plugins/host.h"
#include "plugins/manager.h"
#include "saver/saver.h"
#include "timer/timer.h"
#include "web/web.h"
#include "winui/winui.h"

namespace vantorel::app {

namespace {

// How long before its turn a screen of the rotation that shows the socket tables has them read:
// two samples of the per-app watch, so its first frame has rates.
constexpr auto kNetLead = std::chrono::seconds(5);

// Each long-running task: a thread of its own, joined when the program ends.
class tasks {
 public:
  void Go(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }
  void Join() { threads_.clear(); }

 private:
  std::vector<std::jthread> threads_;
};

// Where the first interrupt or terminate signal goes (they are blocked in every thread): to
// what the start-up has reached. Before the services exist the process just ends; while they
// are built, their root context ends and the start-up runs out into the exit order; once they
// run, the quit function. So a signal ends the program at every step, however long one takes.
class signalRoute {
 public:
  // Until the first signal or ctx's end: hands the signal to the handler of the moment.
  void Wait(const base::Context& ctx) {
    if (base::WaitSignal(ctx, {SIGINT, SIGTERM}) <= 0) return;
    std::lock_guard lk(mu_);
    signalled_ = true;
    if (handler_) handler_();
  }
  // The handler from now on (none: the signal is let be); it runs at once when the signal came
  // already. Returns once a handler under way has finished.
  void To(std::function<void()> handler) {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
    if (signalled_ && handler_) handler_();
  }

 private:
  std::mutex mu_;  // held while a handler runs
  bool signalled_ = false;
  std::function<void()> handler_;
};

// A handler of the route for as long as this lives.
class signalHold {
 public:
  signalHold(signalRoute& route, std::function<void()> handler) : route_(route) {
    route_.To(std::move(handler));
  }
  ~signalHold() { route_.To(nullptr); }
  signalHold(const signalHold&) = delete;
  signalHold& operator=(const signalHold&) = delete;
  void To(std::function<void()> handler) { route_.To(std::move(handler)); }

 private:
  signalRoute& route_;
};

// Set by the tests that start the program: the outside services that no setting turns off (the
// network check's resolver and trace, the weather's servers), and the cover look-up in a test
// that turns covers on, are asked on the loopback, so that no test reaches beyond the machine it
// runs on.
bool loopbackOnly() { return base::Getenv("VANTOREL_TEST_LOOPBACK_ONLY") == "1"; }

data::WeatherServices weatherServices() {
  if (!loopbackOnly()) return {};
  return {.forecast = "http://127.0.0.1:9", .geocode = "http://127.0.0.1:9"};
}

// Under the switch: the test's cover service when it is a port on 127.0.0.1, else where nothing
// answers.
std::unique_ptr<media::OnlineArt> newOnlineArt() {
  if (!loopbackOnly()) return std::make_unique<media::OnlineArt>();
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  std::string at = base::Getenv("VANTOREL_TEST_COVER_SERVICE");
  if (!at.starts_with(kLoopback) || at.size() == kLoopback.size() ||
      at.find_first_not_of("0123456789", kLoopback.size()) != std::string::npos) {
    at = "http://127.0.0.1:9";
  }
  return std::make_unique<media::OnlineArt>(media::OnlineArtOptions{
      .ITunesURL = at + "/itunes/search", .DeezerURL = at + "/deezer/search"});
}

// A build run straight from the temporary folder must not point the AI tools' settings at a
// program that is gone tomorrow.
bool inTempFolder(const std::string& exe) {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = env != nullptr && *env != '\0' ? env : "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return exe.rfind(tmp + "/", 0) == 0;
}

// Points what the AI tools have installed of ours at this executable.
void refreshClaude(const std::string& exe) {
  integ::RefreshResult r = integ::RefreshClaude(exe);
  if (!r.status) base::Logf("claude: {}", r.status.error().What());
  for (const auto& m : r.messages) base::Logf("claude: {}", m);
}

}  // namespace

void restoreMode(display::Engine& engine, const std::string& lastMode,
                 const std::string& lastScene) {
  if (lastMode == "off") {
    (void)engine.SetMode("off");
  } else if (lastMode == "nowplaying") {
    (void)engine.SetMode("nowplaying");
  } else if (lastMode == "scene" && !lastScene.empty()) {
    if (auto st = engine.ActivateScene(lastScene); !st) {
      base::Logf("restore scene: {}", st.error().What());
    }
  }
}

// The running program: its services as members in the order they depend on each other, built
// by the constructor in the start-up's order. The destructor is the one exit order, on every
// path out of Run.
class Studio {
 public:
  // The pause between the end of the tray loop and the exit steps: the tasks the cancel woke
  // (the pad link closing its port) end on their own meanwhile; the exit steps' join still
  // waits for any slower one.
  static constexpr auto kExitPause = std::chrono::milliseconds(300);
  // What the exit gives the plug-ins at most, from the quit on: each keeps its grace
  // (plugins::Manager::kStopGrace, asked at the quit's start) within it, and what still runs
  // past it is killed. A newer version taking over waits 15 s for this program to go, so the
  // steps after the plug-ins keep their room in that.
  static constexpr auto kExitBudget = std::chrono::seconds(10);

  Studio(const Options& opt, std::string dataDir, std::unique_ptr<config::Store> cfg,
         base::Clock& clock, signalRoute& signals)
      : opt_(opt),
        dataDir_(std::move(dataDir)),
        clock_(clock),
        cfgStore_(std::move(cfg)),
        cfg_(*cfgStore_),
        first_(cfg_.Get()),
        trayIcon_(WriteIcon(dataDir_)),
        ctx_(root_.Ctx()),
        // A signal from here on ends what the start-up started; Run then skips the rest.
        signals_(signals,
                 [this] {
                   root_.Cancel();
                   winui::QuitTray();
                 }),
        pad_(padOptions()),
        weather_(data::NewWeather(values_, first_.weather, weatherServices())),
        sources_(ctx_, values_),
        hub_(media::NewHub(values_)),
        builtin_(std::make_shared<media::Builtin>(*hub_)),
        images_(imagesDir()),
        pictures_(dataDir_ + "/frames"),
        scenes_(scenesDir()),
        padDevice_(pad_),
        nowPlaying_(*hub_),
        engine_(migrateThenEngine()),
        engineView_(engine_.get()),
        netNav_(&netView_),
        player_(hub_.get()),
        controller_(control::Controller::Services{&cfg_, &engineView_, &scenes_, &player_, &netNav_,
                                                  &hotkey::Default(), nullptr}),
        alertView_(*engine_),
        // Chat messages reach the agent desk only after ai_ exists: the messages come later.
        padAlerts_(settingsNow(), alertView_, doAction(),
                   [this](std::string_view app, std::string_view title, std::string_view body,
                          base::WallTime at) { ai_.AppNotice(app, title, body, at); }),
        ai_(values_, &padAlerts_,
            [this] {
              config::Config c = cfg_.Get();
              return integ::AIOptions{.ShowPrompts = c.ai.showPrompts,
                                      .DoneSeconds = static_cast<int>(c.ai.doneSeconds)};
            }),
        messages_(integ::NewMessages(values_, &padAlerts_)),
        mail_(integ::NewMailRunner(ctx_, values_, messages_.get(), nullptr)),
        notesStore_(notes::Store::Open(dataDir_ + "/notes.json")),
        board_(values_, notesStore_.get(),
               [this] {
                 config::Config c = cfg_.Get();
                 return notes::Config{.Source = c.notes.source,
                                      .Cycle = static_cast<int>(c.notes.cycle),
                                      .Path = c.notes.path};
               }),
        // Only the timer's own events read it, so never before deskTimer_ exists; the exit order
        // joins the alarm before deskTimer_ goes.
        alarms_(
            ctx_, settingsNow(), alertView_, doAction(), [this] { return deskTimer_.Snapshot(); },
            winui::Beep),
        deskTimer_(values_, &alarms_, dataDir_ + "/timer.json"),
        office_(values_, dataDir_ + "/office.json"),
        deskPet_(values_, dataDir_ + "/pet.json",
                 pet::Inputs{.Idle = winui::IdleFor,
                             .Music =
                                 [this] {
                                   auto v = values_.Get("media.playing");
                                   return v && v->IsBool() && v->AsBool();
                                 }}),
        saverEngine_(*engine_),
        saverScreen_(saverEngine_, deskTimer_),
        screensaver_(values_, saverScreen_, saverConfig(), winui::IdleFor, base::SystemClock(),
                     winui::IdleKnown),
        exe_(winui::ExePath()),
        hostEngine_(*engine_),
        hostHub_(*hub_),
        host_(
            kVersion, values_, &hostHub_, [this] { return pad_.Info(); }, &hostEngine_,
            [this] { return scenes_.List(); }, hostExtras()),
        pluginManager_(pluginDir(), pluginEnv(), pluginEnabled(), pluginSave()),
        hostService_(host_),
        managerService_(pluginManager_),
        quit_([this] { quit(); }) {
    startSources();
    startMedia();
    startEngine();
    startDesk();
    wireDesk();
    startPlugins();
    // What a burst of uploads or scene pictures left in the arenas goes back once it is over,
    // looked at on the wake-ups the second ticks share rather than on a thread of its own.
    ticks_.AddOnWholeSeconds([this] { base::KeepHeap(clock_); });
    // Every quick periodic task was added above: one task runs them all from here.
    running_.Go([this] { ticks_.Run(ctx_); });
  }

  // The exit order, written once. Every way out of Run ends here: the tray's Quit, the API's
  // quit route, a signal, a tray loop that ended by itself, and a port that could not be bound.
  ~Studio() {
    // A signal from here on has nothing left to do; one whose quit is under way finishes first.
    signals_.To(nullptr);
    // 42. The quit function (nothing when it ran already), the pause, then the exit steps.
    quit_();
    (void)clock_.Sleep(base::Context(), kExitPause);
    // Every task ends before the exit steps, so that the picture index and the listening totals
    // they write are final, and before the members the tasks use go.
    exitStep("tasks ended", [this] {
      running_.Join();
      alarms_.join();
      // The controller's threads and the key task reach the key wiring's and the server's
      // listeners (announced actions): both end here, before either goes.
      controller_.Stop();
      if (keyWiring_) keyWiring_->Stop();
      // A profile pin reaches the key wiring's status listener.
      keyTasks_.Wait();
      // A plug-in session that ends calls the server's listener: none may be left running.
      host_.wait();
      // The hub's listeners (the server's among them) are called by the online cover look-up's
      // end too: it is cancelled and joined, and the listeners let go.
      hub_->Close();
      // So are the plug-in manager's, as a plug-in ends: each gets its grace within the exit's
      // budget, then the manager's tasks are joined and its listeners let go.
      pluginManager_.Close(exitBy_ - clock_.Mono());
      server_.reset();
      // The ticker task has gone; the timer must not poke it any more.
      deskTimer_.OnChange(nullptr);
    });
    // While this program holds the single-instance lock the file is its own or a stale one,
    // also when the port could not be bound and it was never written.
    exitStep("instance.json removed", [this] { ::unlink((dataDir_ + "/instance.json").c_str()); });
    exitStep("picture index flushed", [this] { pictures_.Flush(); });
    exitStep("listening statistics saved", [this] { hub_->SaveStats(); });
    // The members end last-first, each joining what it still runs.
  }

  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // 30-41. The local API, then the tray on this thread until quit. The exit code; the
  // destructor runs the exit order, also after a port that could not be bound.
  int Run() {
    // A signal during the start-up ended the root context: straight to the exit order.
    if (ctx_.Cancelled()) return 0;
    // 35. The last screen is queued before anyone can ask for another, so a client's first
    // choice after the address line is never overwritten by it.
    {
      config::Config c = cfg_.Get();
      restoreMode(*engine_, c.lastMode, c.lastScene);
    }
    if (ctx_.Cancelled()) return 0;
    if (!startServer()) return 1;
    // 20. The notes board reads on a task of its own once the API listens: a slow or strange
    // database at the notes path never holds up the start.
    running_.Go([this] { board_.Run(ctx_); });
    // Only after the restore above, so a screen chosen right after the address is not overwritten.
    announce();
    pluginManager_.StartEnabled();
    wireKeys();
    startShell();
    (void)winui::RunTray(
        dataDir_ + "/studio.ico", "Vantorel Studio", [this] { openWindow(); }, trayMenu(),
        trayIcon_);
    // 42. The tray loop has ended: the destructor ends the program.
    return 0;
  }

 private:
  // --- helpers for the members' construction ---

  device::Options padOptions() const {
    device::Options o;
    o.Port = opt_.serial.empty() ? first_.serialPort : opt_.serial;
    o.Drive = opt_.drive.empty() ? first_.drive : opt_.drive;
    o.ForceCustomDisplay = first_.forceCustomDisplay;
    o.Logf = [](std::string_view line) { base::Log(line); };
    return o;
  }
  std::string imagesDir() const {
    (void)base::MakeDirs(dataDir_ + "/images", 0755);
    return dataDir_ + "/images";
  }
  std::string scenesDir() const {
    (void)base::MakeDirs(dataDir_ + "/scenes", 0755);
    return dataDir_ + "/scenes";
  }
  std::string pluginDir() const {
    (void)base::MakeDirs(dataDir_ + "/plugins", 0755);
    return dataDir_ + "/plugins";
  }
  // 15, 16. The settings migrations run on the scenes before the engine reads them.
  std::unique_ptr<display::Engine> migrateThenEngine() {
    Migrate(cfg_, scenes_, Builders{}, seedExamplePlugin,
            [](std::string_view line) { base::Log(line); });
    return display::NewEngine(&padDevice_, &values_, &images_, &pictures_, &scenes_, &nowPlaying_,
                              cfg_.Get().display);
  }
  std::function<config::Config()> settingsNow() {
    return [this] { return cfg_.Get(); };
  }
  std::function<base::Status(const std::string&)> doAction() {
    return [this](const std::string& a) { return controller_.Do(a); };
  }
  std::function<saver::Config()> saverConfig() {
    return [this] {
      config::Config c = cfg_.Get();
      return saver::Config{.On = c.saver.on,
                           .After = std::chrono::minutes(c.saver.after),
                           .Pick = c.saver.pick.empty() ? "cycle" : c.saver.pick,
                           .Turn = std::chrono::minutes(c.saver.turn > 0 ? c.saver.turn : 1)};
    };
  }
  // 28. The plug-ins' environment: the bound port is written before any plug-in starts.
  std::function<std::vector<std::string>()> pluginEnv() {
    return [this] {
      const auto pipes = host_.Pipes();
      auto compat = pipes.find(std::string(plugins::kCompatPipe));
      const bool compatOn = compat != pipes.end() && compat->second == "listening";
      return std::vector<std::string>{
          "TQLVM_PIPE_NAME=" + std::string(compatOn ? plugins::kCompatPipe : plugins::kOwnPipe),
          "TQLVM_START_HIDDEN=1",
          "VANTOREL_PIPE=" + std::string(plugins::kOwnPipe),
          fmt::format("VANTOREL_API=http://127.0.0.1:{}", boundPort_.load()),
          "VANTOREL_TOKEN=" + cfg_.Token(),
      };
    };
  }
  // 26. What plug-ins may ask of the shell: a screen step, an agent's status, an action.
  plugins::Extras hostExtras() {
    plugins::Extras x;
    x.Step = [this](int n) { controller_.Step(n); };
    x.AIStatus = [this](const std::string& agent, const std::string& state,
                        const std::string& detail, const std::string& project) {
      ai_.SetStatus(agent, state, detail, project);
    };
    x.Action = [this](const std::string& a) { return controller_.Do(a); };
    return x;
  }
  std::function<std::pair<bool, bool>(const std::string&)> pluginEnabled() {
    return [this](const std::string& id) {
      const config::Config c = cfg_.Get();
      auto it = c.plugins.find(id);
      return it == c.plugins.end() ? std::pair{false, false} : std::pair{it->second, true};
    };
  }
  plugins::Manager::SaveFn pluginSave() {
    return [this](const std::string& id, bool enabled) {
      return cfg_.Update([&](config::Config& c) { c.plugins[id] = enabled; },
                         config::Store::OnFail::Drop);
    };
  }

  // --- the start-up's steps ---

  // 10-12. Value sources, the weather and the user's web sources.
  void startSources() {
    // The periodic ticks run just after whole seconds, so that one wake-up serves them all.
    ticks_.AddOnWholeSeconds(data::ClockTicks(values_));
    ticks_.AddOnWholeSeconds(data::SystemTicks(values_));
    auto history = std::make_shared<data::HistorySampler>(values_);
    ticks_.AddOnWholeSeconds([this, history] { history->tick(clock_.Now()); });
    running_.Go([this] {
      data::NetAppsOptions o;
      o.view = &netView_;
      o.wanted = [this] { return netAppsWanted(); };
      if (loopbackOnly()) o.resolver = "127.0.0.1";
      data::RunNetApps(ctx_, values_, std::move(o));
    });
    ticks_.AddOnWholeSeconds(data::DeepTicks(values_));
    running_.Go([this] {
      data::RunExtra(ctx_, values_, [this] {
        config::Config c = cfg_.Get();
        return data::ExtraOptions{.PingHost = c.stats.pingHost, .Processes = c.stats.processes};
      });
    });
    running_.Go([this] { weather_->Run(ctx_); });
    sources_.apply(first_.httpSources);
  }

  // 13, 14. Now Playing; the exit order saves its listening totals and flushes the picture index.
  void startMedia() {
    hub_->SetStatsDir(dataDir_);
    hub_->UseOnlineArt(newOnlineArt(), [this] { return !cfg_.Get().display.NoOnlineCovers; });
    ticks_.AddOnWholeSeconds([this] { hub_->Tick(); });
    if (first_.builtinMedia) running_.Go([this] { builtin_->Run(ctx_); });
    if (opt_.demo) running_.Go([this] { media::RunDemo(ctx_, *hub_); });
  }

  // 16-19. The engine, the controller, the agent desk, chat and mail.
  void startEngine() {
    netView_.OnChange([this] { engine_->Hurry(); });
    engine_->IdleFor = winui::IdleFor;
    // A failed save is logged by the engine; the change stays for the next save.
    engine_->OnSettingsChanged = [this](const display::Settings& s) {
      return cfg_.Update([&s](config::Config& c) { c.display = s; });
    };
    running_.Go([this] { engine_->Run(ctx_); });
    controller_.SetProfilePin([this] { return pinProfile(pad_, cfg_); });
    controller_.Start(ctx_);
    ai_.SetUsageFile(dataDir_ + "/ai-usage.json");
    ai_.SetIdle(winui::IdleFor);
    ticks_.AddOnWholeSeconds([this] { ai_.Tick(); });
    auto watching = [this] {
      config::Config c = cfg_.Get();
      return c.messages.enabled || c.ai.watchApps;
    };
    ticks_.AddOnWholeSeconds(integ::WindowsTick(*messages_, &ai_, watching),
                             std::chrono::duration_cast<std::chrono::seconds>(integ::kScanPeriod));
    running_.Go([this] {
      integ::RunToasts(
          ctx_, *messages_, [this] { return cfg_.Get().messages.enabled; }, dataDir_);
    });
    mail_->Apply(cfg_.Get().email);
  }

  // 21-24. The desk features; their periodic work runs on the shared ticking task.
  void startDesk() {
    auto tick = [this](std::chrono::seconds every, std::function<void(base::WallTime)> fn) {
      ticks_.AddOnWholeSeconds([this, fn = std::move(fn)] { fn(clock_.Now()); }, every);
    };
    // The timer ticks only while it runs; a standing timer waits for its next change.
    deskTimer_.OnChange([this] { ticks_.Poke(); });
    ticks_.AddPaced([this] {
      deskTimer_.Tick(clock_.Now());
      return deskTimer_.TickEvery();
    });
    tick(std::chrono::seconds(3), [this](base::WallTime t) { office_.Tick(t); });
    tick(std::chrono::seconds(1), [this](base::WallTime t) { deskPet_.Tick(t); });
    tick(std::chrono::seconds(1), [this](base::WallTime t) { screensaver_.Tick(t); });
  }

  // The desk features' actions from keys, shortcuts, the API and plug-ins; the knob press on a
  // desk screen; the sign that comes up on a new status unless the user asked it not to.
  void wireDesk() {
    controller_.Handle("timer",
                       [this](const std::string& t) { return timerAction(deskTimer_, t); });
    controller_.Handle("status", [this](const std::string& t) { return statusAction(office_, t); });
    controller_.Handle("pet", [this](const std::string& t) { return petAction(deskPet_, t); });
    controller_.Handle("saver",
                       [this](const std::string& t) { return saverAction(screensaver_, t); });
    // A change the desk could not save was logged by its file.
    deskHeard_.push_back(controller_.OnSelect("timer", [this] { (void)deskTimer_.Toggle(); }));
    deskHeard_.push_back(controller_.OnDismiss([this] { (void)deskTimer_.Dismiss(); }));
    deskHeard_.push_back(controller_.OnSelect("office-status", [this] { (void)office_.Cycle(); }));
    deskHeard_.push_back(controller_.OnSelect("pet", [this] { (void)deskPet_.Cuddle(); }));
    office_.OnChange([this](const std::string&) {
      if (cfg_.Get().office.noSwitch) return;
      auto m = engine_->Status().Mode;
      if (m.Kind == "scene" && m.SceneID == "office-status") return;
      if (auto st = controller_.Do("screen:office-status"); !st) {
        base::Logf("office: could not show the sign: {}", st.error().What());
      }
    });
  }

  // 25-28. Our path in the AI tools, the plug-in host, the pad link and the plug-in manager.
  void startPlugins() {
    if (!exe_.empty() && !inTempFolder(exe_)) {
      running_.Go([exe = exe_] { refreshClaude(exe); });
    }
    // Its watch (HELLO deadlines, the media poll) is quick: it joins the ticking task.
    host_.Start(ctx_, &ticks_);
    running_.Go([this] { pad_.Run(ctx_); });
    // The first look at once, then every 5 s on the ticking task.
    if (auto running = vantorelConfigRunning()) {
      auto configCheck = vantorelConfigCheck(std::move(running),
                                             [this](const std::string& w) { pad_.SetWarning(w); });
      configCheck();
      ticks_.AddOnWholeSeconds(std::move(configCheck), std::chrono::seconds(5));
    }
    pluginManager_.Scan();
  }

  // Whether anyone reads the per-app network values: the shown screen or a rotating one shows
  // them, an event stream is open, or a client or plug-in polled the values in the last 5 s.
  // (One that reads them now and then gets the totals fresh and the per-app values as of the
  // last such reader.) A plug-in's "vantorel.values" capability is no reader: it publishes.
  bool netAppsWanted() {
    constexpr auto kRecently = std::chrono::seconds(5);
    if (api::Server* srv = serverSeen_.load(); srv != nullptr) {
      if (srv->Hub().count() > 0) return true;
      // GET /api/values or /api/state.
      if (clock_.Mono() - srv->ValuesReadAt() < kRecently) return true;
    }
    if (host_.SinceValuesRead() < kRecently) return true;
    const auto m = engine_->Status().Mode;
    if (m.Kind == "scene" && sceneShowsNetApps(m.SceneID)) return true;
    // A screen of the rotation reads them from shortly before its turn.
    if (auto next = controller_.Next(); next && next->screen.kind == "scene" &&
                                        next->at - clock_.Mono() <= kNetLead &&
                                        sceneShowsNetApps(next->screen.id)) {
      return true;
    }
    return false;
  }

  // A scene reads the socket tables when it is NetWatch or binds one of their keys; the answer is
  // kept until the scene file changes, which a look at the file's stamp tells without reading it.
  bool sceneShowsNetApps(const std::string& id) {
    if (id == "netwatch") return true;
    const std::string stamp = scenes_.Stamp(id);
    if (stamp.empty()) return false;
    auto it = netScenes_.find(id);
    if (it != netScenes_.end() && it->second.first == stamp) return it->second.second;
    auto scene = scenes_.Get(id);
    if (!scene) return false;
    const std::string text = display::EncodeSceneFile(*scene);
    bool uses = false;
    for (const char* key : {"net.col", "net.view", "net.apps", "net.feed", "net.per_app", "net.tcp",
                            "net.udp", "net.listen", "net.peers", "net.spin"}) {
      uses = uses || text.find(key) != std::string::npos;
    }
    netScenes_[id] = {stamp, uses};
    return uses;
  }

  // 29. The quit function's body; quit_ runs it once, for whichever caller comes first. The root
  // context's cancellation ends the engine, the pad link, the value sources and every tick.
  void quit() {
    base::Log("quitting");
    exitBy_ = clock_.Mono() + kExitBudget;
    exitStep("plug-ins stopped", [this] { pluginManager_.StopAll(); });
    exitStep("plug-in host stopped", [this] { host_.Stop(); });
    exitStep("root context cancelled", [this] { root_.Cancel(); });
    exitStep("API server shut down", [this] {
      if (server_) server_->Shutdown();
    });
    exitStep("tray closed", [] { winui::QuitTray(); });
  }

  // One step of the exit order, then its line in the log: a stuck exit shows where.
  static void exitStep(std::string_view done, const std::function<void()>& step) {
    step();
    base::Logf("exit: {}", done);
  }

  void openWindow() {
    if (auto st = winui::OpenWindow(uiAddress_, dataDir_ + "/window"); !st) {
      base::Logf("open window: {}", st.error().What());
    }
  }

  // 30-32. The local API on its port; false (after the box) when it cannot listen.
  bool startServer() {
    api::Deps deps;
    deps.Version = kVersion;
    deps.Config = &cfg_;
    deps.Store = &values_;
    deps.Device = &pad_;
    deps.Engine = engine_.get();
    deps.Control = &controller_;
    deps.Lights = &engineView_;
    deps.ScreenNames = [this] {
      std::vector<std::string> names;
      for (const auto& s : controller_.Rotation()) names.push_back(s.name);
      return names;
    };
    deps.Scenes = &scenes_;
    deps.Images = &images_;
    deps.Pictures = &pictures_;
    deps.Weather = weather_.get();
    deps.Hub = hub_.get();
    deps.Host = &hostService_;
    // Screens from the console and POST /api/display take the plug-ins' road: inline pictures
    // are prepared and the rest shows as an external screen.
    deps.ForwardCus = [this](std::string_view payload, const std::string& source) {
      return host_.ForwardDisplay(source, payload);
    };
    deps.Plugins = &managerService_;
    deps.Web = web::FS();
    deps.OpenPath = winui::OpenPath;
    deps.Reconfig = [this] {
      sources_.apply(cfg_.Get().httpSources);
      mail_->Apply(cfg_.Get().email);
      if (auto st = winui::SetAutostart(cfg_.Get().startWithWindows); !st) {
        base::Logf("autostart: {}", st.error().What());
      }
    };
    deps.Quit = [this] { quit_(); };
    deps.OnShow = [this] { openWindow(); };
    deps.Exe = exe_;
    deps.AI = &ai_;
    deps.Messages = messages_.get();
    deps.Mail = mail_.get();
    deps.DataDir = dataDir_;
    deps.Notes = notesStore_.get();
    deps.Board = &board_;
    deps.Timer = &deskTimer_;
    deps.Office = &office_;
    deps.Pet = &deskPet_;
    deps.Saver = &screensaver_;
    server_ = api::New(std::move(deps), ctx_);
    serverSeen_ = server_.get();
    auto port = server_->Listen(static_cast<int>(opt_.port != 0 ? opt_.port : first_.port));
    if (!port) {
      winui::MessageBox("Vantorel Studio",
                        "Could not start the local server: " + port.error().What(), true);
      return false;
    }
    // 31. Where the UI is.
    boundPort_ = *port;
    const std::string token = cfg_.Token();
    uiAddress_ = fmt::format("http://127.0.0.1:{}/#token={}", *port, token);
    writeInstance(dataDir_, *port, token, ::getpid(), kVersion, exe_);
    if (first_.startWithWindows) (void)winui::SetAutostart(true);
    // 32. Serve.
    running_.Go([this] {
      if (auto st = server_->Serve(); !st && !ctx_.Cancelled()) {
        base::Logf("server: {}", st.error().What());
      }
    });
    return true;
  }

  // 33. Tell where (without the token).
  void announce() {
    base::Logf("UI at http://127.0.0.1:{}/", boundPort_.load());
    std::printf("Vantorel Studio %s — UI: http://127.0.0.1:%d/\n", kVersion, boundPort_.load());
    std::fflush(stdout);
  }

  // 36. The pad's keys and status, the engine's mode and the controller's actions reach the
  // plug-ins and the controller from here on (after the API's own listeners).
  void wireKeys() {
    Wiring w;
    w.link = &pad_;
    w.engine = engine_.get();
    w.eng = &engineView_;
    w.hub = &player_;
    w.scenes = &scenes_;
    w.cfg = &cfg_;
    w.ctl = &controller_;
    w.broadcast = [this](const std::string& event, base::json::Value payload) {
      host_.Broadcast(event, std::move(payload));
    };
    w.pin = [this] { return pinProfile(pad_, cfg_); };
    w.tasks = &keyTasks_;
    w.ctx = ctx_;
    keyWiring_ = app::wireKeys(w);
  }

  // 37-39. The tip, the signals (from here on they run the quit function) and the window.
  void startShell() {
    ticks_.AddOnWholeSeconds(
        trayTipTicks([this] { return pad_.Info(); }, [this] { return engine_->Status(); },
                     [](const std::string& t) { winui::SetTip(t); }),
        std::chrono::seconds(3));
    signals_.To([this] { quit_(); });
    if (!opt_.background && !opt_.noWindow) {
      running_.Go([this] {
        if (clock_.Sleep(ctx_, std::chrono::milliseconds(300)) == base::WaitResult::Elapsed) {
          openWindow();
        }
      });
    }
  }

  // 40. The tray menu.
  std::vector<winui::MenuItem> trayMenu() {
    auto kindIs = [this](std::initializer_list<const char*> kinds) {
      std::string k = engine_->Status().Mode.Kind;
      for (const char* want : kinds) {
        if (k == want) return true;
      }
      return false;
    };
    return {
        {"Open Vantorel Studio", nullptr, [this] { openWindow(); }},
        {"", nullptr, nullptr},
        {"Next screen", nullptr, [this] { controller_.Step(1); }},
        {"Previous screen", nullptr, [this] { controller_.Step(-1); }},
        {"", nullptr, nullptr},
        {"Screen: designed scene", [kindIs] { return kindIs({"scene"}); },
         [this] {
           std::string id = cfg_.Get().lastScene;
           if (!id.empty()) (void)engine_->ActivateScene(id);
         }},
        {"Screen: Now Playing", [kindIs] { return kindIs({"nowplaying"}); },
         [this] { (void)engine_->SetMode("nowplaying"); }},
        {"Screen: pad default",
         [kindIs] {
           return kindIs({"off", "idle"});
         },
         [this] { (void)engine_->SetMode("off"); }},
        {"", nullptr, nullptr},
        // Elsewhere the autostart entry starts Studio when the user logs in.
        {base::PlatformOS() == "windows" ? "Start with Windows" : "Start when I log in",
         [this] { return autorun_.Checked(); }, [this] { (void)autorun_.Click(); },
         [this] { return autorun_.Note(); }},
        {"Quit", nullptr, [this] { quit_(); }},
    };
  }

  // Each member's note: the start-up step that builds it, then the members it uses.
  const Options opt_;                              // step 1
  const std::string dataDir_;                      // step 1
  base::Clock& clock_;                             // step 1, the ticks and waits below
  std::unique_ptr<config::Store> cfgStore_;        // step 5, opened by Main
  config::Store& cfg_;                             // step 5, uses cfgStore_
  const config::Config first_;                     // step 6, uses cfg_
  std::vector<winui::IconPixmap> trayIcon_;        // step 40, uses dataDir_
  base::CancelSource root_;                        // step 7
  const base::Context ctx_;                        // step 7, uses root_
  signalHold signals_;                             // step 7, uses root_; step 38 quit_
  data::Store values_;                             // step 8
  device::Manager pad_;                            // step 9, uses opt_, first_
  data::NetView netView_;                          // step 10
  std::unique_ptr<data::Weather> weather_;         // step 11, uses values_
  sourceRunner sources_;                           // step 12, uses ctx_, values_
  std::unique_ptr<media::Hub> hub_;                // step 13, uses values_
  std::shared_ptr<media::Builtin> builtin_;        // step 13, uses hub_
  display::ImageLib images_;                       // step 14, uses dataDir_
  display::PictureCache pictures_;                 // step 14, uses dataDir_
  display::SceneStore scenes_;                     // step 14, uses dataDir_
  display::ManagerDevice padDevice_;               // step 16, uses pad_
  display::MediaHub nowPlaying_;                   // step 16, uses hub_
  std::unique_ptr<display::Engine> engine_;        // step 16, uses all above (step 15 first)
  control::EngineDisplay engineView_;              // step 17, uses engine_
  control::NetViewNav netNav_;                     // step 17, uses netView_
  control::HubPlayer player_;                      // step 17, uses hub_
  control::Controller controller_;                 // step 17, uses cfg_, engineView_, scenes_,
                                                   //   player_, netNav_
  base::TaskGroup keyTasks_;                       // step 36, the key wiring's profile pins
  engineAlerts alertView_;                         // step 18, uses engine_
  alerts padAlerts_;                               // step 18, uses cfg_, alertView_,
                                                   //   controller_, ai_
  integ::AI ai_;                                   // step 18, uses values_, padAlerts_
  std::unique_ptr<integ::Messages> messages_;      // step 19, uses values_, padAlerts_
  std::unique_ptr<integ::MailRunner> mail_;        // step 19, uses ctx_, values_, messages_
  std::unique_ptr<notes::Store> notesStore_;       // step 20, uses dataDir_
  notes::Board board_;                             // step 20, uses values_, notesStore_, cfg_
  timerAlerts alarms_;                             // step 21, uses ctx_, cfg_, alertView_,
                                                   //   controller_, deskTimer_
  timer::Timer deskTimer_;                         // step 21, uses values_, alarms_
  office::Office office_;                          // step 22, uses values_
  pet::Pet deskPet_;                               // step 23, uses values_
  std::vector<base::Subscription> deskHeard_;      // step 23, the knob and dismiss on the desk
  engineScreen saverEngine_;                       // step 24, uses engine_
  padScreen saverScreen_;                          // step 24, uses saverEngine_, deskTimer_
  saver::Saver screensaver_;                       // step 24, uses values_, saverScreen_
  const std::string exe_;                          // step 25
  pluginEngine hostEngine_;                        // step 26, uses engine_
  plugins::HubService hostHub_;                    // step 26, uses hub_
  plugins::Host host_;                             // step 26, uses values_, hostHub_, pad_,
                                                   //   hostEngine_, scenes_, controller_, ai_
  std::atomic<int> boundPort_{0};                  // step 31, before any plug-in starts
  plugins::Manager pluginManager_;                 // step 28, uses host_, cfg_, boundPort_
  api::HostService hostService_;                   // step 30, uses host_
  api::ManagerService managerService_;             // step 30, uses pluginManager_
  std::string uiAddress_;                          // step 31, before anything reads it
  base::MonoTime exitBy_{};                        // step 29, set by the quit, read after it
  Once quit_;                                      // step 29, uses pluginManager_, host_,
                                                   //   root_, server_, exitBy_
  std::unique_ptr<api::Server> server_;            // step 30, uses every service above
  std::atomic<api::Server*> serverSeen_{nullptr};  // step 30, server_ for the network watch
  // Scene id → (its file's stamp, whether it shows per-app network values).
  std::map<std::string, std::pair<std::string, bool>> netScenes_;  // step 10, the network watch
  std::unique_ptr<KeyWiring> keyWiring_;                           // step 36, uses pad_, engine_,
                                          //   controller_, host_, keyTasks_
  autostartToggle autorun_{cfg_, winui::SetAutostart};  // step 40, the tray's toggle; uses cfg_
  base::Tickers ticks_{clock_};                         // steps 10-37, the quick periodic work
  tasks running_;                                       // every step, the long-running tasks
};

int Main(int argc, char** argv) {
  base::TuneHeap();
  // Signals go to the waiter task alone: blocked here, before any thread exists.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // 1. The command line.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Parsed p = ParseArgs(args);
  if (p.exit >= 0) {
    std::fputs(p.out.c_str(), stdout);
    std::fputs(p.err.c_str(), stderr);
    return p.exit;
  }
  const Options& opt = p.opt;
  const std::string dataDir = opt.data.empty() ? config::AppDir() : opt.data;

  // 2. Bridge modes, before anything is created or logged to a file.
  if (!opt.hook.empty()) return bridge::RunHook(dataDir, opt.hook);
  if (!opt.statusline.empty()) return bridge::RunStatusLine(dataDir);
  if (opt.mcp) {
    // Standard output carries protocol messages only.
    base::SetLogToStderr(true);
    return bridge::RunMCP(dataDir, kVersion);
  }
  const bool piped = args.empty() && bridge::StdinIsPipe();
  if (piped && bridge::SniffHook(dataDir, std::chrono::milliseconds(1500))) return 0;

  // From here a signal ends the program whatever step it is at; until the services exist there
  // is nothing of ours to undo (instance.json is written only once the API listens).
  signalRoute signals;
  signals.To([] {
    base::Log("quitting");
    std::_Exit(0);
  });
  base::CancelSource signalsDone;
  std::jthread signalWaiter([&] { signals.Wait(signalsDone.Ctx()); });
  // Ends the waiter before it is joined, on every way out below.
  struct waiterEnd {
    base::CancelSource& done;
    ~waiterEnd() { done.Cancel(); }
  } endWaiter{signalsDone};

  // 3. Data folder and log.
  (void)base::MakeDirs(dataDir, 0700);
  base::SetupLogging(dataDir);
  // Mail passwords are protected with a key kept in the data folder.
  integ::SetSecretDir(dataDir);
  base::Logf("Vantorel Studio {} starting ({}/{})", kVersion, base::PlatformOS(),
             base::PlatformArch());

  // 4. One program per user.
  if (!winui::SingleInstance()) {
    TakeOverEnv env{kVersion, winui::SingleInstance, [](std::string_view l) { base::Log(l); }};
    SecondStart s = decideSecondStart(dataDir, {opt.background, piped}, env, showExisting);
    if (!s.goOn) {
      if (!s.box.empty()) winui::MessageBox("Vantorel Studio", s.box, false);
      return 0;
    }
  }

  // 5. Settings.
  config::Opened opened = config::Open(dataDir);
  // A store whose first save failed is as fatal as none: the program would run without its
  // settings file and token.
  if (!opened.store || !opened.err) {
    winui::MessageBox("Vantorel Studio", "Could not open settings: " + opened.err.error().What(),
                      true);
    return 1;
  }

  // 6-42. The running program; its destructor is the exit order.
  int code = 0;
  {
    Studio studio(opt, dataDir, std::move(opened.store), base::SystemClock(), signals);
    code = studio.Run();
  }
  // Every thread that made bursts has ended with the studio.
  base::ReleaseHeap();
  return code;
}

}  // namespace vantorel::app
