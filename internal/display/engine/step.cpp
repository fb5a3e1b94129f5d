// The 200 ms step: the pad coming and going, the timers, the first send of a scene and the
// value pushes that keep it up to date.
#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "display/engine/engine.h"
#include "display/fixed_frames.h"
#include "display/grid_frames.h"

namespace vantorel::display {

namespace {
using namespace std::chrono_literals;
}  // namespace

void Engine::step() {
  device::LinkState link;
  if (linkDevice* l = asLink(dev_)) {
    link = l->Link();
  } else {
    link.connected = dev_->Connected();
  }
  const bool connected = link.connected;
  // A session that ended and was followed by the next between two steps is a return too.
  const bool renewed = connected && wasConnected_ && link.session != linkSession_;
  if ((!connected || renewed) && wasConnected_ && applied_ && mode_.Kind == "scene") {
    if (linkSession_ != 0 && link.asked >= linkSession_) {
      padClosedOnRequest();
    } else {
      padDropped();
    }
  }
  // What the session before had is not on the pad now.
  if ((!connected || renewed) && wasConnected_) markSetUp(false);
  if (connected && (!wasConnected_ || renewed)) {
    padBack();
    // Whatever was on the pad is gone, and with it what was due to the session before (its
    // back-off, its pictures' re-shows): the new session gets the scene's whole set-up once.
    applied_ = false;
    retryAt_ = {};
    reapplyAt_ = {};
    dropPictureReshows();
    // The first connection since the start is no return.
    returned_ = padSeen_;
    padSeen_ = true;
    nowPlayingPadReset();
    picturesPadReset();
    graphsPadReset();
  }
  wasConnected_ = connected;
  linkSession_ = link.session;

  const display::Settings set = Settings();
  std::string why;
  if (set.Pictures == "off") {
    why = "off";
  } else if (driveMissing_) {
    why = "drive";
  }
  if (why != noPics_) {
    noPics_ = why;
    updateStatus([&](display::Status& s) { s.NoPictures = why; });
  }

  // Held messages are answered even while the pad is away: it refuses them.
  showHeld();
  // While the pad is away nothing is sent and nothing expires.
  if (!connected) return;
  const base::MonoTime n = now();

  if (mode_.Kind == "notify" && n > notifyUntil_) {
    display::Mode back = prevMode_;
    if (back.Kind.empty()) back.Kind = "idle";
    updateStatus([](display::Status& s) { s.Notification.clear(); });
    if (back.Kind == "scene") {
      if (auto loaded = loadScene(back.SceneID)) scene_ = std::move(*loaded);
    }
    setMode(back);
  }

  if (reapplyAt_ != base::MonoTime{} && n > reapplyAt_) {
    reapplyAt_ = {};
    applied_ = false;
  }

  if (!reshow_.empty() && n > reshow_.front()) {
    std::erase(picReshow_, reshow_.front());
    reshow_.erase(reshow_.begin());
    if (mode_.Kind == "scene") {
      applied_ = false;
    } else if (mode_.Kind == "notify") {
      for (const auto& f : notifyFrames_) (void)sendCus(f);
    }
  }

  if (!applied_ && n < retryAt_) return;

  if (mode_.Kind == "off" || mode_.Kind == "nowplaying") {
    if (applied_) return;
    if (auto st = sendCus(StopFrame()); !st) {
      fail(st.error());
      retryAt_ = n + kRetry;
      return;
    }
    applied_ = true;
    markSetUp(true);
    nowPlayingResend();
    return;
  }
  if (mode_.Kind != "scene" || !scene_) return;

  if (!applied_) {
    const Scene drawn = drawScene();
    if (prep_ && prep_->ready && prep_->key == prepKey(drawn)) {
      if (auto st = applyScene("start"); !st) {
        fail(st.error());
        retryAt_ = n + kRetry;
        return;
      }
      applied_ = true;
      dirty_ = false;
      markSetUp(true);
      const int64_t copied = prepShown();
      if (copied > 0 && set.ReapplyWrites && !canvas_) reshowAfterCopies(copied);
      returned_ = false;
      // A message that waited for this scene goes up over it at once.
      showHeld();
      return;
    }
    startPrep(drawn);
    return;
  }

  if (prepRetry(n) || driveBack()) {
    applied_ = false;
    return;
  }
  if (cover_.busy || graph_.busy) return;
  if (bannerTick()) return;
  coverResend();
  if (coverTick() || graphTick()) return;
  if (animating()) dirty_ = true;
  const bool hurry = !canvas_ && n < hurryUntil_ && n - lastPush_ >= kHurryGap;
  if (dirty_ && (n - lastPush_ >= pushEvery() || hurry)) {
    dirty_ = false;
    if (auto st = pushUpdates(); !st) {
      fail(st.error());
      // The pace is the back-off: a static screen would otherwise keep stale values.
      dirty_ = true;
    }
  }
}

base::Status Engine::pushUpdates() {
  const Scene drawn = drawScene();
  animStep_ = true;
  const PictureFunc pic = picturer(drawn);
  std::vector<Resolved> resolved = Resolve(drawn, values(), pic);
  animStep_ = false;
  hold(drawn, resolved);
  if (canvas_) return pushCanvas(drawn, resolved);
  if (banner_ && banner_->kind == "text" && banner_->widget >= 0 &&
      size_t(banner_->widget) < resolved.size()) {
    resolved[size_t(banner_->widget)].Text = banner_->text;
  }
  auto up = UpdateFrames(drawn, last_, resolved, Settings().ImageUpdate != "redraw");
  if (!up) return base::Fail(up.error());
  if (up->Full) {
    if (now() - lastSetup_ >= kSetupEvery) return applyScene("update");
    dirty_ = true;
    return base::Ok();
  }
  for (const auto& f : up->Frames) {
    if (auto st = sendCus(f); !st) return st;
  }
  last_ = std::move(resolved);
  // Only frames that went out set the pace: a push that sent nothing must not hold back the
  // next real change.
  if (!up->Frames.empty()) lastPush_ = now();
  return base::Ok();
}

void Engine::hold(const Scene& scene, std::vector<Resolved>& resolved) {
  if (resolved.size() != last_.size()) {
    changedAt_.clear();
    return;
  }
  const base::MonoTime n = now();
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (resolved[i] == last_[i]) continue;
    const int64_t every = i < scene.Widgets.size() ? scene.Widgets[i].Every : 0;
    auto it = changedAt_.find(int64_t(i));
    if (every > 0 && it != changedAt_.end() && n - it->second < std::chrono::seconds(every)) {
      resolved[i] = last_[i];
    } else {
      changedAt_[int64_t(i)] = n;
    }
  }
}

base::Duration Engine::pushEvery() const {
  const auto view = drawnView();
  const Scene& drawn = *view;
  const display::Settings set = Settings();
  const base::Duration r(base::SafeInt(drawn.Refresh * 1e9));
  const bool pictures = drawn.HasPictures();
  if (canvas_ && pictures && !drawn.EverySecond) return std::max<base::Duration>(r, 2s);
  if (!canvas_ && pictures) {
    if (set.anim() == "smooth" && r > 500ms) return 500ms;
    return std::max<base::Duration>(r, 400ms);
  }
  return std::max<base::Duration>(r, 1s);
}

void Engine::scheduleReshow() {
  const base::MonoTime n = now();
  reshow_ = {n + 4s, n + 10s, n + 20s, n + 30s};
  picReshow_ = reshow_;
}

void Engine::reshowAfterCopies(int64_t copied) {
  if (!returned_) {
    scheduleReshow();
    return;
  }
  // The pad's return asked for one set-up; the pictures copied for it may show only once the
  // pad has read them, so the scene goes once more, and the log says why.
  reshow_ = {now() + 4s};
  picReshow_ = reshow_;
  log(fmt::format(
      "display: {} goes to the pad once more in 4s: {} pictures were copied to it after it came "
      "back",
      base::QuoteCut(scene_ ? scene_->Name : std::string()), copied));
}

void Engine::dropPictureReshows() {
  for (const base::MonoTime t : picReshow_) {
    if (auto it = std::find(reshow_.begin(), reshow_.end(), t); it != reshow_.end()) {
      reshow_.erase(it);
    }
  }
  picReshow_.clear();
}

bool Engine::screenKept() const { return Settings().Sticky && mode_.Kind == "scene"; }

bool Engine::sticky(const std::string& what) {
  if (!screenKept()) return false;
  log("display: keeping the screen, not showing " + what);
  return true;
}

}  // namespace vantorel::display
