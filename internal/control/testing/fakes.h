// A display engine, network view, player and shortcut service that record what they are asked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "control/ports.h"
#include "hotkey/service.h"

namespace vantorel::control::testing {

// Records each call as a string and keeps a mode that scene and mode changes update, so controller
// code reading Status sees its own switches.
class FakeDisplay : public Display {
 public:
  display::Status Status() override {
    std::lock_guard lk(mu);
    display::Status s;
    s.Mode = mode;
    return s;
  }
  bool LedFx() override { return ledFx; }
  // The call is recorded even when it fails; an empty id or missing fails with the message tests
  // compare against and leaves the mode as it was.
  base::Status ActivateScene(const std::string& id) override {
    record("activate " + id);
    std::lock_guard lk(mu);
    if (id.empty() || id == "missing") return base::Fail("unknown scene " + id);
    mode = {"scene", id, "", 0};
    return base::Ok();
  }
  base::Status SetMode(const std::string& kind) override {
    record("mode " + kind);
    std::lock_guard lk(mu);
    mode = {kind, "", "", 0};
    return base::Ok();
  }
  // Records the card first, then runs the switch and returns its status, so a transition line
  // always comes before the activate or mode line it wraps.
  base::Status Transition(const std::string& title, const std::string& subtitle, int64_t index,
                          int64_t count, const std::string& accent,
                          const std::function<base::Status()>& run) override {
    record("transition " + title + " / " + subtitle + " " + std::to_string(index) + "/" +
           std::to_string(count) + " " + accent);
    return run();
  }
  void SweepKeys(const std::string& color) override { record("sweep " + color); }
  void FlashKeys(const std::string& color, int64_t times) override {
    record("flash " + color + " " + std::to_string(times));
  }
  // Durations are recorded cut to whole seconds; Notify does the same and Reassert records
  // milliseconds.
  void PulseKeys(const std::string& color, base::Duration d) override {
    record("pulse " + color + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  }
  base::Status ShowCard(const Card& c) override {
    record("card " + c.App + "|" + c.Title + "|" + c.Body + "|" + c.Icon + "|" + c.Color + "|" +
           std::to_string(static_cast<int64_t>(c.Seconds)) + "|" + (c.Flash ? "flash" : "") +
           (c.Force ? "force" : ""));
    return base::Ok();
  }
  base::Status Notify(const std::string& text, base::Duration d) override {
    record("notify " + text + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    return base::Ok();
  }
  void Dismiss() override { record("dismiss"); }
  void Reapply() override { record("reapply"); }
  void Reassert(base::Duration d) override {
    record("reassert " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  }

  // Sets the mode without recording a call, for test setup.
  void SetModeNow(display::Mode m) {
    std::lock_guard lk(mu);
    mode = std::move(m);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu);
    return calls;
  }
  void Clear() {
    std::lock_guard lk(mu);
    calls.clear();
  }

  // Read by LedFx without the lock; tests set it before driving the controller.
  bool ledFx = false;

 private:
  void record(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  display::Mode mode{"idle", "", "", 0};
  std::vector<std::string> calls;
};

// Records navigation and leave calls in order; Picking returns whatever the test set.
class FakeNet : public NetNav {
 public:
  bool Picking() override { return picking; }
  void Nav(const std::string& c) override { calls.push_back("nav " + c); }
  void Leave() override { calls.push_back("leave"); }
  bool picking = false;
  std::vector<std::string> calls;
};

class FakePlayer : public Player {
 public:
  base::Status Command(const std::string& cmd) override {
    calls.push_back(cmd);
    return base::Ok();
  }
  std::vector<std::string> calls;
};

// Start stores the handler even when it then reports startErr, so tests can call it directly.
// Learn stores the callback, and Learner returns a copy of the last one set.
class FakeKeys : public hotkey::Service {
 public:
  base::Status Start(hotkey::Handler h) override {
    std::lock_guard lk(mu);
    handler = std::move(h);
    return startErr.empty() ? base::Ok() : base::Status(base::Fail(startErr));
  }
  void SetCombos(std::vector<hotkey::Combo> c) override {
    std::lock_guard lk(mu);
    combos = std::move(c);
  }
  std::vector<std::string> Failures() override {
    std::lock_guard lk(mu);
    return failures;
  }
  void Learn(hotkey::Handler cb) override {
    std::lock_guard lk(mu);
    learn = std::move(cb);
  }
  hotkey::Handler Learner() {
    std::lock_guard lk(mu);
    return learn;
  }
  // Public so that tests can copy handler under the same lock that Start uses.
  std::mutex mu;
  std::string startErr;
  hotkey::Handler handler;
  hotkey::Handler learn;
  std::vector<hotkey::Combo> combos;
  std::vector<std::string> failures;
};

}  // namespace vantorel::control::testing
