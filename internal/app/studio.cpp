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
#include "base/context.h"
#include "base/file.h"
#include "base/log.h"
#include "base/task_group.h"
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
#include "data/process_names.h"
#include "data/store.h"
#include "data/system.h"
#include "data/ticker.h"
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

// Each long-running task: a thread of its own, joined when the program ends.
class tasks {
 public:
  void Go(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }
  void Join() { threads_.clear(); }

 private:
  std::vector<std::jthread> threads_;
};

// Waits for the first interrupt or terminate signal; they are blocked in every thread.
void signalWaiter(const base::Context& ctx, const std::function<void()>& quit) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  timespec step{0, 200'000'000};
  while (!ctx.Cancelled()) {
    if (sigtimedwait(&set, nullptr, &step) > 0) {
      quit();
      return;
    }
  }
}

std::unique_ptr<media::OnlineArt> newOnlineArt() { return std::make_unique<media::OnlineArt>(); }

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

int Main(int argc, char** argv) {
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
  config::Store& cfg = *opened.store;
  // The icon the tray and the shortcuts name, written anew at each start.
  std::vector<winui::IconPixmap> trayIcon = WriteIcon(dataDir);

  // 6. A settings copy; the command line wins over it.
  const config::Config first = cfg.Get();
  const std::string serial = opt.serial.empty() ? first.serialPort : opt.serial;
  const std::string drive = opt.drive.empty() ? first.drive : opt.drive;

  ExitSteps exits;
  tasks running;
  // 7. The root context; cancelling it is the last exit step.
  base::CancelSource root;
  const base::Context ctx = root.Ctx();
  exits.Add([&] { root.Cancel(); });

  // 8, 9. Live values and the pad link.
  data::Store values;
  device::Options padOpts;
  padOpts.Port = serial;
  padOpts.Drive = drive;
  padOpts.ForceCustomDisplay = first.forceCustomDisplay;
  padOpts.Logf = [](std::string_view line) { base::Log(line); };
  device::Manager pad(std::move(padOpts));

  // 10. Value sources.
  data::NetView netView;
  running.Go([&] { data::RunClock(ctx, values); });
  running.Go([&] { data::RunSystem(ctx, values); });
  running.Go([&] { data::RunHistory(ctx, values); });
  running.Go([&] {
    data::NetAppsOptions o;
    o.view = &netView;
    data::RunNetApps(ctx, values, std::move(o));
  });
  running.Go([&] { data::RunDeep(ctx, values); });
  running.Go([&] {
    data::RunExtra(ctx, values, [&cfg] {
      config::Config c = cfg.Get();
      return data::ExtraOptions{.PingHost = c.stats.pingHost, .Processes = c.stats.processes};
    });
  });

  // 11. Weather.
  auto weather = data::NewWeather(values, first.weather);
  running.Go([&] { weather->Run(ctx); });

  // 12. The user's web sources; saved settings re-apply them.
  sourceRunner sources(ctx, values);
  sources.apply(first.httpSources);

  // 13. Now Playing.
  auto hub = media::NewHub(values);
  hub->SetStatsDir(dataDir);
  hub->UseOnlineArt(newOnlineArt(), [&cfg] { return !cfg.Get().display.NoOnlineCovers; });
  exits.Add([&] { hub->SaveStats(); });
  running.Go([&] { hub->Run(ctx); });
  auto builtin = std::make_shared<media::Builtin>(*hub);
  if (first.builtinMedia) running.Go([&] { builtin->Run(ctx); });
  if (opt.demo) running.Go([&] { media::RunDemo(ctx, *hub); });

  // 14. Pictures and scenes.
  (void)base::MakeDirs(dataDir + "/images", 0755);
  display::ImageLib images(dataDir + "/images");
  display::PictureCache pictures(dataDir + "/frames");
  exits.Add([&] { pictures.Flush(); });
  (void)base::MakeDirs(dataDir + "/scenes", 0755);
  display::SceneStore scenes(dataDir + "/scenes");

  // 15. Settings migrations.
  Migrate(cfg, scenes, Builders{}, seedExamplePlugin,
          [](std::string_view line) { base::Log(line); });

  // 16. The display engine.
  display::ManagerDevice padDevice(pad);
  display::MediaHub nowPlaying(*hub);
  auto engine = display::NewEngine(&padDevice, &values, &images, &pictures, &scenes, &nowPlaying,
                                   cfg.Get().display);
  netView.OnChange([&engine] { engine->Hurry(); });
  engine->IdleFor = winui::IdleFor;
  engine->OnSettingsChanged = [&cfg](const display::Settings& s) {
    (void)cfg.Update([&s](config::Config& c) { c.display = s; });
  };
  running.Go([&] { engine->Run(ctx); });

  // 17. The controller: shortcuts, the screen switcher and auto-rotation.
  control::EngineDisplay engineView(engine.get());
  control::NetViewNav netNav(&netView);
  control::HubPlayer player(hub.get());
  control::Controller controller(control::Controller::Services{
      &cfg, &engineView, &scenes, &player, &netNav, &hotkey::Default(), nullptr});
  controller.SetProfilePin([&pad, &cfg] { return pinProfile(pad, cfg); });
  controller.Start(ctx);
  // The profile pins of the key wiring run here, never on the pad link's reader.
  base::TaskGroup keyTasks;

  // 18. The agent desk with its usage totals and idle time, ticking every second. Its events
  // and the chat messages light the pad's keys. The controller's screen switches do not exist
  // yet, and cards are refused by the engine view until the engine can show them.
  engineAlerts alertView(*engine);
  integ::AI* aiDesk = nullptr;  // set below; events come only after the desk exists
  auto settingsNow = [&cfg] { return cfg.Get(); };
  auto doAction = [&controller](const std::string& a) { return controller.Do(a); };
  alerts padAlerts(settingsNow, alertView, doAction,
                   [&aiDesk](std::string_view app, std::string_view title, std::string_view body,
                             base::WallTime at) {
                     if (aiDesk != nullptr) aiDesk->AppNotice(app, title, body, at);
                   });
  integ::AI ai(values, &padAlerts, [&cfg] {
    config::Config c = cfg.Get();
    return integ::AIOptions{.ShowPrompts = c.ai.showPrompts,
                            .DoneSeconds = static_cast<int>(c.ai.doneSeconds)};
  });
  ai.SetUsageFile(dataDir + "/ai-usage.json");
  ai.SetIdle(winui::IdleFor);
  running.Go([&] {
    data::runTicker(ctx, base::SystemClock(), std::chrono::seconds(1), [&] { ai.Tick(); });
  });

  // 19. Chat and mail unread state, the window and notification scans, the mail accounts.
  aiDesk = &ai;
  auto messages = integ::NewMessages(values, &padAlerts);
  running.Go([&] {
    integ::RunWindows(ctx, *messages, &ai, [&cfg] {
      config::Config c = cfg.Get();
      return c.messages.enabled || c.ai.watchApps;
    });
  });
  running.Go([&] {
    integ::RunToasts(
        ctx, *messages, [&cfg] { return cfg.Get().messages.enabled; }, dataDir);
  });
  auto mail = integ::NewMailRunner(ctx, values, messages.get(), nullptr);
  mail->Apply(cfg.Get().email);

  // 21-24. The desk: notes and their board, the timer, the status sign, the pet and the
  // screensaver, each ticking on its own task. They outlive the server, which calls them.
  auto notesStore = notes::Store::Open(dataDir + "/notes.json");
  notes::Board board(values, notesStore.get(), [&cfg] {
    config::Config c = cfg.Get();
    return notes::Config{
        .Source = c.notes.source, .Cycle = static_cast<int>(c.notes.cycle), .Path = c.notes.path};
  });
  running.Go([&] { board.Run(ctx); });
  timer::Timer* timerRef = nullptr;
  timerAlerts alarms(
      ctx, settingsNow, alertView, doAction,
      [&timerRef] { return timerRef != nullptr ? timerRef->Snapshot() : timer::State{}; },
      winui::Beep);
  timer::Timer deskTimer(values, &alarms, dataDir + "/timer.json");
  timerRef = &deskTimer;
  running.Go([&] {
    data::runTicker(ctx, base::SystemClock(), std::chrono::milliseconds(250),
                    [&] { deskTimer.Tick(base::SystemClock().Now()); });
  });
  office::Office office(values, dataDir + "/office.json");
  running.Go([&] {
    data::runTicker(ctx, base::SystemClock(), std::chrono::seconds(3),
                    [&] { office.Tick(base::SystemClock().Now()); });
  });
  pet::Pet deskPet(values, dataDir + "/pet.json",
                   pet::Inputs{.Idle = winui::IdleFor, .Music = [&values] {
                                 auto v = values.Get("media.playing");
                                 return v && v->IsBool() && v->AsBool();
                               }});
  running.Go([&] {
    data::runTicker(ctx, base::SystemClock(), std::chrono::seconds(1),
                    [&] { deskPet.Tick(base::SystemClock().Now()); });
  });
  engineScreen saverEngine(*engine);
  padScreen saverScreen(saverEngine, deskTimer);
  saver::Saver screensaver(
      values, saverScreen,
      [&cfg] {
        config::Config c = cfg.Get();
        return saver::Config{.On = c.saver.on,
                             .After = std::chrono::minutes(c.saver.after),
                             .Pick = c.saver.pick.empty() ? "cycle" : c.saver.pick,
                             .Turn = std::chrono::minutes(c.saver.turn > 0 ? c.saver.turn : 1)};
      },
      winui::IdleFor);
  running.Go([&] {
    data::runTicker(ctx, base::SystemClock(), std::chrono::seconds(1),
                    [&] { screensaver.Tick(base::SystemClock().Now()); });
  });

  // The desk features' actions from keys, shortcuts, the API and plug-ins.
  controller.Handle("timer", [&](const std::string& t) { return timerAction(deskTimer, t); });
  controller.Handle("status", [&](const std::string& t) { return statusAction(office, t); });
  controller.Handle("pet", [&](const std::string& t) { return petAction(deskPet, t); });
  controller.Handle("saver", [&](const std::string& t) { return saverAction(screensaver, t); });
  // The knob press on a desk screen and the controller's dismiss.
  controller.OnSelect("timer", [&deskTimer] { deskTimer.Toggle(); });
  controller.OnDismiss([&deskTimer] { deskTimer.Dismiss(); });
  controller.OnSelect("office-status", [&office] { office.Cycle(); });
  controller.OnSelect("pet", [&deskPet] { (void)deskPet.Cuddle(); });
  // A new status brings the sign up, unless the user asked it not to.
  office.OnChange([&cfg, &engine, &controller](const std::string&) {
    if (cfg.Get().office.noSwitch) return;
    auto m = engine->Status().Mode;
    if (m.Kind == "scene" && m.SceneID == "office-status") return;
    if (auto st = controller.Do("screen:office-status"); !st) {
      base::Logf("office: could not show the sign: {}", st.error().What());
    }
  });

  // 25. The program's own path; what the AI tools run of ours follows it.
  const std::string exe = winui::ExePath();
  if (!exe.empty() && !inTempFolder(exe)) running.Go([exe] { refreshClaude(exe); });

  // 26. The plug-in host, with the controller's step and action.
  pluginEngine hostEngine(*engine);
  plugins::HubService hostHub(*hub);
  plugins::Host host(
      kVersion, values, &hostHub, [&pad] { return pad.Info(); }, &hostEngine,
      [&scenes] { return scenes.List(); });
  host.ServeCompat = true;
  host.extras.AIStatus = [&ai](const std::string& agent, const std::string& state,
                               const std::string& detail, const std::string& project) {
    ai.SetStatus(agent, state, detail, project);
  };
  host.extras.Step = [&controller](int n) { controller.Step(n); };
  host.extras.Action = [&controller](const std::string& a) { return controller.Do(a); };
  host.Start(ctx);

  // 27. The pad link.
  running.Go([&] { pad.Run(ctx); });
  running.Go([&] {
    watchVantorelConfig(
        ctx, base::SystemClock(), [] { return data::ProcessRunning("Vantorel Config"); },
        [&pad](const std::string& w) { pad.SetWarning(w); });
  });

  // 28. The plug-in manager. The bound port is written before any plug-in starts.
  std::atomic<int> boundPort{0};
  const std::string pluginDir = dataDir + "/plugins";
  (void)base::MakeDirs(pluginDir, 0755);
  plugins::Manager pluginManager(
      pluginDir,
      [&host, &boundPort, &cfg] {
        const auto pipes = host.Pipes();
        auto compat = pipes.find(std::string(plugins::kCompatPipe));
        const bool compatOn = compat != pipes.end() && compat->second == "listening";
        return std::vector<std::string>{
            "TQLVM_PIPE_NAME=" + std::string(compatOn ? plugins::kCompatPipe : plugins::kOwnPipe),
            "TQLVM_START_HIDDEN=1",
            "VANTOREL_PIPE=" + std::string(plugins::kOwnPipe),
            fmt::format("VANTOREL_API=http://127.0.0.1:{}", boundPort.load()),
            "VANTOREL_TOKEN=" + cfg.Get().token,
        };
      },
      [&cfg](const std::string& id) {
        const config::Config c = cfg.Get();
        auto it = c.plugins.find(id);
        return it == c.plugins.end() ? std::pair{false, false} : std::pair{it->second, true};
      },
      [&cfg](const std::string& id, bool enabled) {
        (void)cfg.Update([&](config::Config& c) { c.plugins[id] = enabled; });
      });
  pluginManager.Scan();

  // 29. Quit and the window.
  std::unique_ptr<api::Server> server;
  std::string uiAddress;  // written once before anything reads it
  Once quit([&] {
    base::Log("quitting");
    pluginManager.StopAll();
    host.Stop();
    root.Cancel();
    if (server) server->Shutdown();
    winui::QuitTray();
  });
  auto openWindow = [&] {
    if (auto st = winui::OpenWindow(uiAddress, dataDir + "/window"); !st) {
      base::Logf("open window: {}", st.error().What());
    }
  };
  std::function<void()> quitFn = [&quit] { quit(); };

  // 30. The local API.
  api::Deps deps;
  deps.Version = kVersion;
  deps.Config = &cfg;
  deps.Store = &values;
  deps.Device = &pad;
  deps.Engine = engine.get();
  deps.Control = &controller;
  deps.Lights = &engineView;
  deps.ScreenNames = [&controller] {
    std::vector<std::string> names;
    for (const auto& s : controller.Rotation()) names.push_back(s.name);
    return names;
  };
  deps.Scenes = &scenes;
  deps.Images = &images;
  deps.Pictures = &pictures;
  deps.Weather = weather.get();
  deps.Hub = hub.get();
  api::HostService hostService(host);
  api::ManagerService managerService(pluginManager);
  deps.Host = &hostService;
  // Screens from the console and POST /api/display take the plug-ins' road: inline pictures
  // are prepared and the rest shows as an external screen.
  deps.ForwardCus = [&host](std::string_view payload, const std::string& source) {
    return host.ForwardDisplay(source, payload);
  };
  deps.Plugins = &managerService;
  deps.Web = web::FS();
  deps.OpenPath = winui::OpenPath;
  deps.Reconfig = [&cfg, &mail, &sources] {
    sources.apply(cfg.Get().httpSources);
    mail->Apply(cfg.Get().email);
    if (auto st = winui::SetAutostart(cfg.Get().startWithWindows); !st) {
      base::Logf("autostart: {}", st.error().What());
    }
  };
  deps.Quit = quitFn;
  deps.OnShow = openWindow;
  deps.Exe = exe;
  deps.AI = &ai;
  deps.Messages = messages.get();
  deps.Mail = mail.get();
  deps.DataDir = dataDir;
  deps.Notes = notesStore.get();
  deps.Board = &board;
  deps.Timer = &deskTimer;
  deps.Office = &office;
  deps.Pet = &deskPet;
  deps.Saver = &screensaver;
  server = api::New(std::move(deps), ctx);
  auto port = server->Listen(static_cast<int>(opt.port != 0 ? opt.port : first.port));
  if (!port) {
    winui::MessageBox("Vantorel Studio", "Could not start the local server: " + port.error().What(),
                      true);
    root.Cancel();
    server.reset();
    running.Join();
    alarms.join();
    return 1;
  }

  // 31. Where the UI is.
  boundPort = *port;
  const std::string token = cfg.Get().token;
  uiAddress = fmt::format("http://127.0.0.1:{}/#token={}", *port, token);
  writeInstance(dataDir, *port, token, ::getpid(), kVersion, exe);
  if (first.startWithWindows) (void)winui::SetAutostart(true);
  exits.Add([&] { ::unlink((dataDir + "/instance.json").c_str()); });

  // 32. Serve.
  running.Go([&] {
    if (auto st = server->Serve(); !st && !ctx.Cancelled()) {
      base::Logf("server: {}", st.error().What());
    }
  });

  // 33. Tell where (without the token).
  base::Logf("UI at http://127.0.0.1:{}/", *port);
  std::printf("Vantorel Studio %s — UI: http://127.0.0.1:%d/\n", kVersion, *port);
  std::fflush(stdout);

  // 34. The plug-ins switched on.
  pluginManager.StartEnabled();

  // 35. What the pad showed last.
  {
    config::Config c = cfg.Get();
    restoreMode(*engine, c.lastMode, c.lastScene);
  }

  // 36. The pad's keys and status, the engine's mode and the controller's actions reach the
  // plug-ins and the controller from here on (after the API's own listeners).
  Wiring wiring;
  wiring.link = &pad;
  wiring.engine = engine.get();
  wiring.eng = &engineView;
  wiring.hub = &player;
  wiring.scenes = &scenes;
  wiring.cfg = &cfg;
  wiring.ctl = &controller;
  wiring.broadcast = [&host](const std::string& event, base::json::Value payload) {
    host.Broadcast(event, std::move(payload));
  };
  wiring.pin = [&pad, &cfg] { return pinProfile(pad, cfg); };
  wiring.tasks = &keyTasks;
  wiring.ctx = ctx;
  auto keyWiring = wireKeys(wiring);

  // 37, 38. The tip and the signals.
  running.Go([&] {
    trayTip(
        ctx, base::SystemClock(), [&pad] { return pad.Info(); },
        [&engine] { return engine->Status(); }, [](const std::string& t) { winui::SetTip(t); });
  });
  running.Go([&] { signalWaiter(ctx, quitFn); });

  // 39. The window.
  if (!opt.background && !opt.noWindow) {
    running.Go([&] {
      if (base::WaitFor(ctx, std::chrono::milliseconds(300))) openWindow();
    });
  }

  // 40, 41. The tray menu and the tray, on this thread.
  auto kindIs = [&engine](std::initializer_list<const char*> kinds) {
    std::string k = engine->Status().Mode.Kind;
    for (const char* want : kinds) {
      if (k == want) return true;
    }
    return false;
  };
  std::vector<winui::MenuItem> menu = {
      {"Open Vantorel Studio", nullptr, openWindow},
      {"", nullptr, nullptr},
      {"Next screen", nullptr, [&controller] { controller.Step(1); }},
      {"Previous screen", nullptr, [&controller] { controller.Step(-1); }},
      {"", nullptr, nullptr},
      {"Screen: designed scene", [&] { return kindIs({"scene"}); },
       [&] {
         std::string id = cfg.Get().lastScene;
         if (!id.empty()) (void)engine->ActivateScene(id);
       }},
      {"Screen: Now Playing", [&] { return kindIs({"nowplaying"}); },
       [&] { (void)engine->SetMode("nowplaying"); }},
      {"Screen: pad default",
       [&] {
         return kindIs({"off", "idle"});
       },
       [&] { (void)engine->SetMode("off"); }},
      {"", nullptr, nullptr},
      {"Start with Windows", [&cfg] { return cfg.Get().startWithWindows; },
       [&cfg] {
         bool on = false;
         (void)cfg.Update([&on](config::Config& c) {
           c.startWithWindows = !c.startWithWindows;
           on = c.startWithWindows;
         });
         (void)winui::SetAutostart(on);
       }},
      {"Quit", nullptr, quitFn},
  };
  (void)winui::RunTray(dataDir + "/studio.ico", "Vantorel Studio", openWindow, menu,
                       std::move(trayIcon));

  // 42. The end.
  quit();
  base::WaitFor(base::Context(), std::chrono::milliseconds(300));
  exits.Run();
  running.Join();
  alarms.join();
  server.reset();
  return 0;
}

}  // namespace vantorel::app
