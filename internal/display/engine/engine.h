// The display engine: one task that alone decides what the pad's screen and key lights show.
// Other tasks reach it through its job queue, or through the few calls that take its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/listeners.h"
#include "base/task_group.h"
#include "display/canvas_frames.h"
#include "display/card.h"
#include "display/engine/device.h"
#include "display/engine/job_queue.h"
#include "display/engine/state.h"
#include "display/picture_size.h"
#include "display/resolve.h"
#include "display/scene.h"
#include "media/track.h"

namespace vantorel::data {
class Resolver;
class Store;
}  // namespace vantorel::data

namespace vantorel::display {

class ImageLib;
class PictureCache;
class SceneStore;

// One test picture of the pad lab.
struct labVariant {
  std::string Letter;  // "A" to "E"
  std::string Name;    // file name on the pad's drive
  std::string What;    // what the user is told it is
  std::string Data;
  int64_t W = 0;
  int64_t H = 0;
};

// What a pad lab test asks of the user. input is empty when a yes or no will do.
struct LabReply {
  bool wrote = false;  // files were copied to the pad's drive for the test
  std::string ask;
  std::string input;
};

// The Now Playing hub as the engine reads it.
class NowPlayingHub {
 public:
  virtual ~NowPlayingHub() = default;
  // The shown source's track; false when no source reports.
  virtual std::pair<media::Track, bool> Current() { return {media::Track{}, false}; }
};

class Engine {
 public:
  using StatusListener = std::function<void(const display::Status&)>;
  using ModeListener = std::function<void(const display::Mode&)>;

  static constexpr auto kStepEvery = std::chrono::milliseconds(200);
  static constexpr auto kHeartbeatEvery = std::chrono::seconds(1);
  static constexpr auto kLightsEvery = std::chrono::milliseconds(60);
  // How long a step may wait for a light frame, and the heartbeat for any other wake-up, so
  // that one wake-up serves both.
  static constexpr auto kStepWaits = std::chrono::milliseconds(40);
  static constexpr auto kHeartbeatWaits = std::chrono::milliseconds(250);
  static constexpr auto kDoWait = std::chrono::seconds(30);
  static constexpr auto kRetry = std::chrono::seconds(5);
  static constexpr auto kSetupEvery = std::chrono::seconds(5);
  static constexpr auto kPrepRetry = std::chrono::seconds(20);
  static constexpr auto kPrepRetryMax = std::chrono::minutes(5);
  static constexpr auto kHurryFor = std::chrono::seconds(1);
  static constexpr auto kHurryGap = std::chrono::milliseconds(250);
  static constexpr size_t kLastPayloadMax = 3999;
  static constexpr size_t kIncidentsKept = 50;
  static constexpr size_t kPadDropsKept = 200;

  // When the loop wakes next, from when its heartbeat, step and light tick fall due (no light
  // tick while no light plays).
  static base::MonoTime LoopDue(base::MonoTime second, base::MonoTime step,
                                std::optional<base::MonoTime> lights);

  // Any service but the device may be null; the clock times every tick, wait and stamp.
  Engine(Device* dev, data::Store* store, ImageLib* lib, PictureCache* pics, SceneStore* scenes,
         NowPlayingHub* hub, const display::Settings& settings,
         base::Clock& clock = base::SystemClock());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The loop; returns when ctx is cancelled, once the tasks it started have ended. Run it once,
  // on a task of its own.
  void Run(const base::Context& ctx);

  // Set by the application before Run: the user's idle time (may be empty), and where the
  // settings the engine changes by itself go (may be empty); a save that fails is logged.
  std::function<base::Duration()> IdleFor;
  std::function<base::Status(const display::Settings&)> OnSettingsChanged;

  // --- calls that take the lock; any task ---
  display::Status Status() const;
  display::Settings Settings() const;
  // Replaces the settings at once; the engine reacts in a job.
  void SetSettings(const display::Settings& s);
  // Listeners must not block; dropping the handle waits for a call of it under way.
  base::Subscription OnStatus(StatusListener f);
  base::Subscription OnMode(ModeListener f);
  // The kept pad-drop incidents, oldest first.
  std::vector<Incident> Incidents() const;

  // --- screen choice; these wait for the engine (up to 30 s) ---
  base::Status ActivateScene(const std::string& id);
  base::Status ShowSceneAgain(const std::string& id);
  base::Status ShowScene(const Scene& scene);
  // The stored scene id in place of an unsaved copy of it that ShowScene put up: nothing goes
  // when the pad has it already, its values when only they differ, else the whole scene. While
  // another screen shows, nothing changes.
  base::Status ShowStored(const std::string& id);
  base::Status SetMode(const std::string& name);
  base::Status TakeBack();
  // The scene being shown; false when none is loaded or the engine did not answer.
  std::pair<Scene, bool> CurrentScene();

  // --- temporary screens; these wait for the engine ---
  // A centred message for seconds (0 or less: 6, at most 600); while the screen is kept, a
  // banner over the scene instead.
  base::Status Notify(const std::string& text, const std::string& fg, const std::string& bg,
                      double seconds, bool fullscreen);
  // A card screen, or a banner over a scene that has room for one.
  base::Status ShowCard(const Card& c);
  // A screen in the pad's own command format from owner, with its pictures; {"cmd":"stop"}
  // ends it.
  base::Status External(const std::string& owner, const std::string& cus,
                        const std::map<std::string, std::string>& pictures);

  // --- the pad lab; these wait for the engine ---
  // The picture test: a check mark, and with swap its change to a heart by id 2.5 s later.
  base::Result<LabReply> LabPicture(bool swap);
  // Every test picture with its letter, in mode "canvas" as panels, else as a grid.
  base::Result<LabReply> LabPictures(const std::string& mode);

  // A title card for the coming screen for 550 ms, then show (run on the caller's task); the
  // result is show's.
  base::Status Transition(const std::string& title, const std::string& subtitle, int64_t index,
                          int64_t count, const std::string& accent,
                          const std::function<base::Status()>& show);

  // --- these only queue their job ---
  void Dismiss();
  void Reassert(base::Duration delay);
  void Reapply();
  void SceneSaved(const std::string& id);
  void ForgetDrive();
  // Changed values of a grid scene go out every 250 ms for the next second.
  void Hurry();
  // A PC status record from a hardware plug-in, sent to the pad as it is while it is fresh.
  void HardwarePayload(std::string_view bytes);

  // --- key-light overlays; they only queue their job ---
  // times flashes of 190 ms on, 150 ms off; white when the colour is unreadable.
  void FlashKeys(const std::string& color, int64_t times);
  // A band of light crossing the columns from left to right in 560 ms.
  void SweepKeys(const std::string& color);
  // A 1.6 s breath for d; d <= 0 ends a running pulse.
  void PulseKeys(const std::string& color, base::Duration d);

 private:
  friend struct EnginePeer;
  using Job = std::function<void()>;

  // --- queue ---
  // What a caller waiting for the engine gets; outlives a caller that gave up.
  struct jobAnswer {
    std::mutex m;
    std::optional<base::Status> result;
    base::Wake done;
    void Give(base::Status st);
  };
  void post(Job job);
  base::Status doJob(std::function<base::Status()> job);
  // The answer once given; the busy error when deadline passes or the engine stops first.
  base::Status awaitAnswer(jobAnswer& a, base::MonoTime deadline);
  bool onEngineTask() const;

  // --- report ---
  void updateStatus(const std::function<void(display::Status&)>& edit);
  void setMode(display::Mode m);
  void fail(const base::Error& err);
  base::Status sendCus(const std::string& payload);
  // The mode's screen went to the pad whole now (done), or the pad no longer has it.
  void markSetUp(bool done);
  base::Status sendCusBatch(const std::vector<std::string>& payloads);
  void log(const std::string& line);
  int64_t unixNow() const;
  base::MonoTime now() const { return clock_.Mono(); }

  // --- settings ---
  void setSettingsLocked(const display::Settings& s);
  // Read-modify-write of the settings under the lock, then the reaction; returns the new record.
  display::Settings editSettings(const std::function<void(display::Settings&)>& edit);
  void saveSettings(const display::Settings& s);
  void saveEdit(const std::function<void(display::Settings&)>& edit);
  void queueSave(display::Settings s);
  void settingsChanged(const display::Settings& old, const display::Settings& cur);

  // --- scenes ---
  base::Result<Scene> loadScene(const std::string& id);
  Scene drawScene() const;
  // The same scene without a copy where none is needed (the stored scene itself, as drawn in
  // the common case): what the steps read several times a second.
  class drawnScene {
   public:
    const Scene& operator*() const { return *p_; }
    const Scene* operator->() const { return p_; }

   private:
    friend class Engine;
    std::unique_ptr<Scene> own_;  // a made form; its address stays when the view moves
    const Scene* p_ = nullptr;
  };
  drawnScene drawnView() const;
  // Whether drawScene gives the scene's text-only form (pictures off, or the drive gone).
  bool drawnAsText(const display::Settings& s) const;
  base::Status applyScene(const std::string& cmd);
  // Sends the drawn scene whole (as canvas panels, or as the drawn scene goes) and remembers it
  // as the screen on the pad.
  base::Status sendWhole(const Scene& drawn, std::vector<Resolved> resolved, const std::string& cmd,
                         bool canvas);
  static bool sameLayout(const Scene& a, const Scene& b);
  base::Status activate(const std::string& id);
  // The stored form of the scene shown takes its place with the least the pad needs (see
  // ShowStored).
  void takeStored(Scene stored);
  // The live value store, or a resolver without values.
  const data::Resolver& values() const;

  // --- step ---
  void step();
  base::Status pushUpdates();
  void hold(const Scene& scene, std::vector<Resolved>& resolved);
  base::Duration pushEvery() const;
  void scheduleReshow();
  // The scene's first whole set-up went out with `copied` pictures just copied: the re-shows
  // that give the pad time to read them (once only on a session the pad came back on).
  void reshowAfterCopies(int64_t copied);
  // A new session of the pad: the re-shows of the pictures copied in the session before go.
  void dropPictureReshows();
  // Whether the user keeps the screen on the scene shown.
  bool screenKept() const;
  // screenKept, and when kept, a log line saying that what was not shown.
  bool sticky(const std::string& what);
  // Puts frames already sent up as the notification screen until the time given.
  void enterNotify(std::vector<std::string> frames, base::MonoTime until, const std::string& label);
  base::Status showTemporary(std::vector<std::string> frames, const std::string& label,
                             double seconds);
  // A message on its way to the pad.
  struct heldMessage {
    std::string text, fg, bg;
    bool fullscreen = false;
    base::MonoTime until{};
    base::MonoTime giveUp{};  // the end of its caller's wait: until, at most kDoWait after it came
    std::shared_ptr<jobAnswer> answer;
    bool answered = false;  // a long message's caller got its ok at giveUp; it still waits
  };
  // What a message does now: shows (as a banner over a kept scene, else as its own screen) or is
  // refused; nullopt while the kept scene it would ride on is not drawn yet.
  std::optional<base::Status> notifyNow(const heldMessage& m);
  // Shows the held messages whose scene is drawn now, and answers those whose time ran out.
  void showHeld();
  // Shows c as a banner over the scene on the pad when it fits; whether it shows.
  std::pair<bool, base::Status> showBanner(const Card& c);
  void resetup();

  // --- pad lab ---
  // A fresh set of test pictures: A to D, and E from the pad's drive when it has one.
  base::Result<std::vector<labVariant>> labVariants();
  // Puts the pictures on the pad's drive behind the copying message when one is missing;
  // whether a file was written.
  base::Result<bool> labScreen(const std::string& message,
                               const std::map<std::string, std::optional<std::string>>& pictures);
  // Sends the frames and holds them as a notification for seconds.
  base::Status showLab(const std::vector<std::string>& frames, double seconds);
  // The return point of a lab screen, unless a notification already holds one.
  void labKeepMode();

  // --- filled by the picture, canvas, animation, banner, cover, graph, heartbeat, key-light
  // and safety code ---
  void padDropped();
  void padClosedOnRequest();
  void padBack();
  void saferAfterDrop();
  // The last steps, on the settings being edited; the log line of the step taken, or empty.
  std::string padRestarted(display::Settings& s, base::WallTime at, int64_t side, bool flashFree);
  // --- incidents ---
  void noteDrop(base::WallTime at);
  void recordIncident(const dropFacts& f, const display::Settings& before,
                      const display::Settings& after);
  void startPrep(const Scene& drawn);
  std::string prepKey(const Scene& drawn) const;
  PictureFunc picturer(const Scene& drawn);
  // Ends the current preparation: a task still running for it stops at its next check.
  void dropPrep();
  // The pad's drive may hold anything now (the pad came back, or the drive was forgotten).
  void picturesPadReset();
  // The scene went up from the ready preparation: a success ends the back-off of earlier
  // failures; answers how many files the preparation copied (counted once).
  int64_t prepShown();
  // Drops a failed preparation whose retry gap has passed; whether it did.
  bool prepRetry(base::MonoTime n);
  // Drops the text-only preparation once the missing drive is there; whether it did.
  bool driveBack();
  struct prepInput;
  struct prepResult;
  void prepare(const prepInput& in);
  void takePrep(uint64_t gen, prepResult r);
  bool prepStale(uint64_t gen) const;
  void cleanDrive(driveSpace* ds, const std::set<std::string>& wanted, uint64_t gen);
  // Copies pictures (name -> bytes, or none to take the cache's) the engine does not know on
  // the drive; whether any file was written.
  std::pair<bool, base::Status> ensureOnDrive(
      const std::map<std::string, std::optional<std::string>>& pictures);
  // The file the album-art widget shows now; empty for none.
  std::string coverShown();
  // --- animation ---
  gfx::Value animatedValue(int64_t i, const gfx::Spec& spec, bool canvas);
  gfx::Value steady(int64_t i, const gfx::Spec& spec, const gfx::Value& v);
  bool hasAnimated() const;
  std::function<std::vector<double>(std::string_view, int64_t)> history() const;
  // Ends a banner whose time is up; true when the step must not go on for the scene.
  bool bannerTick();
  // Redraws the canvas under a finished banner's box.
  base::Status restoreUnder(const Rect& rect);
  void coverResend();
  bool coverTick();
  bool graphTick();
  bool animating();
  base::Status applyCanvas(const Scene& drawn, const std::vector<Resolved>& resolved,
                           const std::string& cmd);
  base::Status pushCanvas(const Scene& drawn, const std::vector<Resolved>& resolved);
  // --- canvas-drawn screens ---
  using shapeSend = std::function<base::Status(int, const std::vector<std::string>&)>;
  std::vector<Rect> canvasRects(const Scene& drawn) const;
  // The boxes of the drawn scene's panels: a canvas layout's widget boxes, else canvasRects.
  std::vector<Rect> panelRects(const Scene& drawn) const;
  base::Status refreshCanvas(const Scene& drawn, const std::vector<Resolved>& resolved);
  base::Status drawCanvas(const Scene& drawn, const std::vector<Resolved>& resolved);
  base::Status pushShapes(const Scene& drawn, const std::vector<Resolved>& resolved,
                          const std::vector<Rect>& rects, const shapeSend& send);
  // Sends widget i's panel from its last value, recording it.
  base::Status keepAlive(const Scene& drawn, const std::vector<Rect>& rects, int i, int64_t n);
  // The same before n new frames for the panels ids.
  base::Status keepAliveFor(const Scene& drawn, const std::vector<Rect>& rects,
                            const std::vector<int>& ids, int64_t n);
  // Sends frames as one batch when the pad's buffer takes it, else one by one, recording each
  // frame's panel id.
  base::Status sendPanels(const std::vector<std::string>& frames, const std::vector<int>& ids);
  void recordPanel(int i);
  bool idleWipeDue() const;
  int64_t padDeleted() const;
  // --- live graphs ---
  struct graphResult;
  void takeGraph(graphResult r);
  // The pad came back without the graphs' files.
  void graphsPadReset();
  void heartbeat();
  void nowPlayingTick();
  // The next tick sends the record even when nothing changed.
  void nowPlayingResend();
  // The pad came back without the record and the cover.
  void nowPlayingPadReset();
  // Whether the light tick has anything to play (an overlay, or a scene's effect).
  bool lightsActive() const;
  // Sends the lights' next frame when one is due; answers when the next can be, or
  // kLightsAtStep when only a live value can change them.
  base::MonoTime ledTick();
  static constexpr base::MonoTime kLightsAtStep = base::MonoTime::max();
  void ledSceneChanged();
  void ledRestore();

  // Services, never replaced.
  Device* dev_;
  data::Store* store_;
  ImageLib* lib_;
  PictureCache* pics_;
  SceneStore* scenes_;
  NowPlayingHub* hub_;
  base::Clock& clock_;

  // Tasks of their own (queue feeder, settings saver, pictures), joined when Run ends (or at
  // destruction when it never ran); the wait of the loop; the stop of every wait.
  base::CancelSource stop_;
  base::TaskGroup tasks_{16};
  base::Wake wake_;
  jobQueue cmds_;
  std::atomic<std::thread::id> engineThread_{};
  std::atomic<uint64_t> steps_{0};  // steps run by the loop, for tests that follow it

  // Guards settings_, status_ and incidents_ only.
  mutable std::mutex mu_;
  display::Settings settings_;
  display::Status status_;
  std::vector<Incident> incidents_;
  base::Listeners<const display::Status&> onStatus_;
  base::Listeners<const display::Mode&> onMode_;

  // The ordered saver of settings changed by the engine: the latest record wins.
  std::mutex saveMu_;
  std::optional<display::Settings> savePending_;
  bool saving_ = false;

  // Screen state (engine task only, as everything below).
  display::Mode mode_;
  display::Mode prevMode_;
  std::optional<Scene> scene_;
  std::vector<Resolved> last_;
  bool applied_ = false;

  // Timers of the step; a zero time point is unset.
  base::MonoTime retryAt_{};
  base::MonoTime reapplyAt_{};
  std::vector<base::MonoTime> reshow_;
  // The times of reshow_ that scheduleReshow set for pictures just copied: they belong to the
  // pad's session that got the set-up, and a new session drops them.
  std::vector<base::MonoTime> picReshow_;
  // The pad came back and its session has not had the scene's whole set-up yet.
  bool returned_ = false;
  bool padSeen_ = false;  // the pad was connected at some step since the start
  std::vector<std::string> notifyFrames_;
  bool dirty_ = false;
  base::MonoTime lastPush_{};
  base::MonoTime lastSetup_{};
  bool wasConnected_ = false;
  uint64_t linkSession_ = 0;  // the link's session at the last step (device::LinkState)
  base::MonoTime notifyUntil_{};

  // Heartbeat.
  static constexpr auto kHwFresh = std::chrono::seconds(5);
  int64_t hbTick_ = 0;

  // Pictures on the pad's drive.
  std::set<std::string> onDrive_;
  base::MonoTime lastWrite_{};
  std::optional<prepState> prep_;
  // Raised whenever the current preparation changes; read by preparation tasks.
  std::atomic<uint64_t> prepGen_{0};
  std::set<std::string> extra_;
  // A preparation that keeps failing waits longer each time.
  base::Duration prepBackoff_{};
  bool prepSlowLogged_ = false;

  // Animation.
  std::map<int64_t, double> ease_;
  std::map<std::string, double> held_;
  std::map<int64_t, int64_t> phase_;
  bool animStep_ = false;

  // Canvas drawing.
  bool canvas_ = false;
  int64_t pushed_ = 0;

  // Update pace.
  std::map<int64_t, base::MonoTime> changedAt_;
  base::MonoTime hurryUntil_{};

  // Pad-drop safety.
  std::vector<base::WallTime> picDrops_;
  base::WallTime dropAt_{};
  int64_t dropSide_ = 0;
  bool dropFree_ = false;
  bool dropCover_ = false;
  bool dropGraph_ = false;
  bool dropLights_ = false;
  bool driveMissing_ = false;
  std::string noPics_;

  // Incidents.
  std::optional<dropFacts> drop_;

  // Canvas panels.
  CanvasStack stack_;
  int64_t canvasTurn_ = 0;

  // Transition.
  std::function<base::Status()> transitionTo_;

  // Now Playing.
  bool npActive_ = false;
  std::string npKey_;
  std::string npState_;
  std::string npArt_;
  coverState cover_;
  base::MonoTime npSent_{};

  // Banner.
  std::optional<bannerState> banner_;
  // Messages that came while a kept scene was still being drawn, oldest first.
  std::vector<heldMessage> heldMessages_;

  // Live graphs.
  graphState graph_;

  // PC status from a plug-in.
  std::string hwPayload_;
  base::MonoTime hwAt_{};

  // Key lights.
  ledState leds_;
  void startOverlay(ledOverlay o);
  uint64_t graphTasks_ = 0;
  uint64_t coverTasks_ = 0;
};

// The twelve key colours of an overlay at now.
std::vector<ledColor> overlayColors(const ledOverlay& o, base::MonoTime now);
// The twelve key colours of the state's effect at now, none for an unknown effect. number gives
// a live value (0 when missing); "sections" moves the state's smoothed zone levels.
std::vector<ledColor> effectColors(ledState& st, base::MonoTime now,
                                   const std::function<double(std::string_view)>& number);
// What a PNG file is, such as "64x64 RGBA 8-bit, 5012 bytes"; "not a PNG" when its header is not
// one.
std::string pngKind(std::string_view data);

// Hue, saturation and value (0..1 each) to a colour.
ledColor hsv(double h, double s, double v);

// The card screen of c (accent colour already filled in), normalised.
Scene cardScene(const Card& c);

std::unique_ptr<Engine> NewEngine(Device* dev, data::Store* store, ImageLib* lib,
                                  PictureCache* pics, SceneStore* scenes, NowPlayingHub* hub,
                                  const display::Settings& settings,
                                  base::Clock& clock = base::SystemClock());

}  // namespace vantorel::display
