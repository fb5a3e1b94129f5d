// Reaches into the engine for its tests: its fields, its internal operations, and a way to run
// queued jobs on the test's thread as if it were the engine task.
#pragma once

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "display/engine/engine.h"

namespace vantorel::display {

// Every member is static and forwards to an Engine member of the same purpose, so tests can drive
// the engine's internals without its loop. The reference-returning accessors act on the same
// fields the engine's own methods use, so setting one changes what the next step or job sees.
struct EnginePeer {
  // Runs the queued jobs on this thread, which counts as the engine task meanwhile.
  static int runJobs(Engine& e) {
    // This is set before any job runs, so the engine's thread id names this thread for the whole
    // drain.
    e.engineThread_ = std::this_thread::get_id();
    int n = 0;
    // Take is called until it returns nothing, so jobs queued by a job during this pass run in the
    // same call. The returned count lets the fixture's settle tell whether anything ran.
    while (auto job = e.cmds_.Take()) {
      (*job)();
      ++n;
    }
    return n;
  }
  // Calls f (which waits for the engine) on a thread of its own while this thread serves jobs.
  template <class F>
  static auto call(Engine& e, F f) {
    using R = decltype(f());
    std::optional<R> out;
    std::atomic<bool> done{false};
    // f runs on a separate thread because it waits for the engine, that is, for this thread to run
    // the job it queues; calling f directly here would block before that job could ever be taken.
    std::jthread t([&] {
      out.emplace(f());
      done = true;
    });
    // The serving thread, not the one running f, is marked as the engine, so f acts as an outside
    // caller.
    e.engineThread_ = std::this_thread::get_id();
    // Jobs are served until f has returned; an empty queue only yields, so this spins while f is
    // waiting.
    while (!done) {
      if (auto job = e.cmds_.Take()) {
        (*job)();
      } else {
        std::this_thread::yield();
      }
    }
    // Joining before reading out ensures the thread has finished writing it.
    t.join();
    return std::move(*out);
  }

  // This thread counts as the engine task from now on.
  static void engineThreadHere(Engine& e) { e.engineThread_ = std::this_thread::get_id(); }
  static void post(Engine& e, std::function<void()> j) { e.post(std::move(j)); }
  static base::Status doJob(Engine& e, std::function<base::Status()> j) {
    return e.doJob(std::move(j));
  }
  // Returns the live queue, whose Size() the fixture's settle checks before returning.
  static jobQueue& queue(Engine& e) { return e.cmds_; }
  // steps_ is atomic, so it is read with load().
  static uint64_t loopSteps(Engine& e) { return e.steps_.load(); }

  static void step(Engine& e) { e.step(); }
  static base::Duration pushEvery(Engine& e) { return e.pushEvery(); }
  static void scheduleReshow(Engine& e) { e.scheduleReshow(); }
  static bool sticky(Engine& e, const std::string& what) { return e.sticky(what); }
  static bool sameLayout(const Scene& a, const Scene& b) { return Engine::sameLayout(a, b); }
  static Scene drawScene(Engine& e) { return e.drawScene(); }
  static void setMode(Engine& e, Mode m) { e.setMode(std::move(m)); }
  static void updateStatus(Engine& e, const std::function<void(Status&)>& edit) {
    e.updateStatus(edit);
  }
  static void fail(Engine& e, const base::Error& err) { e.fail(err); }
  static base::Status sendCus(Engine& e, const std::string& p) { return e.sendCus(p); }
  static base::Status sendCusBatch(Engine& e, const std::vector<std::string>& p) {
    return e.sendCusBatch(p);
  }
  static void saveSettings(Engine& e, const Settings& s) { e.saveSettings(s); }
  static void saveEdit(Engine& e, const std::function<void(Settings&)>& f) { e.saveEdit(f); }
  static void setSettingsLocked(Engine& e, const Settings& s) { e.setSettingsLocked(s); }

  // The accessors in this block return references, so tests can both read and set these fields.
  static Mode& mode(Engine& e) { return e.mode_; }
  static Mode& prevMode(Engine& e) { return e.prevMode_; }
  static std::optional<Scene>& scene(Engine& e) { return e.scene_; }
  static std::vector<Resolved>& last(Engine& e) { return e.last_; }
  static bool& applied(Engine& e) { return e.applied_; }
  static bool& dirty(Engine& e) { return e.dirty_; }
  static bool& canvas(Engine& e) { return e.canvas_; }
  static bool& driveMissing(Engine& e) { return e.driveMissing_; }
  static base::MonoTime& retryAt(Engine& e) { return e.retryAt_; }
  static base::MonoTime& reapplyAt(Engine& e) { return e.reapplyAt_; }
  static base::MonoTime& lastSetup(Engine& e) { return e.lastSetup_; }
  static base::MonoTime& notifyUntil(Engine& e) { return e.notifyUntil_; }
  static base::MonoTime& hurryUntil(Engine& e) { return e.hurryUntil_; }
  static base::MonoTime& npSent(Engine& e) { return e.npSent_; }
  static std::vector<base::MonoTime>& reshow(Engine& e) { return e.reshow_; }
  static std::vector<std::string>& notifyFrames(Engine& e) { return e.notifyFrames_; }
  static std::optional<prepState>& prep(Engine& e) { return e.prep_; }
  static std::optional<bannerState>& banner(Engine& e) { return e.banner_; }
  // Only the number of held messages is exposed, not the messages themselves.
  static size_t heldMessages(Engine& e) { return e.heldMessages_.size(); }
  static std::map<int64_t, double>& ease(Engine& e) { return e.ease_; }
  static std::set<std::string>& onDrive(Engine& e) { return e.onDrive_; }
  static ledState& leds(Engine& e) { return e.leds_; }

  // Pictures and animation.
  static std::string prepKey(Engine& e, const Scene& s) { return e.prepKey(s); }
  static void dropPrep(Engine& e) { e.dropPrep(); }
  static PictureFunc picturer(Engine& e, const Scene& s) { return e.picturer(s); }
  static void cleanDrive(Engine& e, const std::set<std::string>& wanted) {
    // Supplies the drive view of the engine's own device and the current value of prepGen_, both
    // of which the engine method takes as arguments.
    e.cleanDrive(asDriveSpace(e.dev_), wanted, e.prepGen_.load());
  }
  static std::pair<bool, base::Status> ensureOnDrive(
      Engine& e, const std::map<std::string, std::optional<std::string>>& p) {
    return e.ensureOnDrive(p);
  }
  static gfx::Value animatedValue(Engine& e, int64_t i, const gfx::Spec& s, bool canvas) {
    return e.animatedValue(i, s, canvas);
  }
  static bool animating(Engine& e) { return e.animating(); }
  static bool& animStep(Engine& e) { return e.animStep_; }
  static std::map<int64_t, int64_t>& phase(Engine& e) { return e.phase_; }
  static std::map<std::string, double>& held(Engine& e) { return e.held_; }
  static std::set<std::string>& extra(Engine& e) { return e.extra_; }
  static coverState& cover(Engine& e) { return e.cover_; }
  static graphState& graph(Engine& e) { return e.graph_; }
  // The fixture's settle returns only when this is zero and the queue is empty.
  static size_t tasksRunning(Engine& e) { return e.tasks_.Running(); }

  // Canvas-drawn screens.
  static std::vector<Rect> canvasRects(Engine& e, const Scene& s) { return e.canvasRects(s); }
  static base::Status drawCanvas(Engine& e, const Scene& s, const std::vector<Resolved>& r) {
    return e.drawCanvas(s, r);
  }
  static base::Status pushCanvas(Engine& e, const Scene& s, const std::vector<Resolved>& r) {
    return e.pushCanvas(s, r);
  }
  static int64_t& pushed(Engine& e) { return e.pushed_; }
  static int64_t& canvasTurn(Engine& e) { return e.canvasTurn_; }
  // Returns a copy of the panel list, unlike the reference accessors above.
  static std::vector<int> stack(Engine& e) { return e.stack_.panels(); }

  // Now Playing and album covers.
  static void nowPlayingTick(Engine& e) { e.nowPlayingTick(); }
  static bool coverTick(Engine& e) { return e.coverTick(); }
  static std::string coverShown(Engine& e) { return e.coverShown(); }
  static bool& npActive(Engine& e) { return e.npActive_; }
  static std::string& npArt(Engine& e) { return e.npArt_; }

  // Banners.
  static void recordPanel(Engine& e, int i) { e.recordPanel(i); }

  // Heartbeat.
  static void heartbeat(Engine& e) { e.heartbeat(); }
  static int64_t& hbTick(Engine& e) { return e.hbTick_; }
  static std::string& hwPayload(Engine& e) { return e.hwPayload_; }
  static base::MonoTime& hwAt(Engine& e) { return e.hwAt_; }

  // Key lights and graphs.
  static void ledTick(Engine& e) { e.ledTick(); }
  static void ledSceneChanged(Engine& e) { e.ledSceneChanged(); }
  static bool graphTick(Engine& e) { return e.graphTick(); }

  // Pad drops and incidents.
  static void noteDrop(Engine& e, base::WallTime at) { e.noteDrop(at); }
  static void recordIncident(Engine& e, const dropFacts& f, const Settings& before,
                             const Settings& after) {
    e.recordIncident(f, before, after);
  }
  static std::optional<dropFacts>& drop(Engine& e) { return e.drop_; }
  static bool& dropCover(Engine& e) { return e.dropCover_; }
  static bool& dropGraph(Engine& e) { return e.dropGraph_; }
  static bool& dropLights(Engine& e) { return e.dropLights_; }
  static std::vector<base::WallTime>& picDrops(Engine& e) { return e.picDrops_; }
  static base::MonoTime& lastWrite(Engine& e) { return e.lastWrite_; }

  // The pad lab.
  static base::Result<std::vector<labVariant>> labVariants(Engine& e) { return e.labVariants(); }
};

}  // namespace vantorel::display
