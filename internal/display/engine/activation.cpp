// Choosing what the pad shows: stored and unsaved scenes, the modes without a scene, the way
// back from a temporary screen, and the nudges that make the engine send again.
#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "data/store.h"
#include "display/drawn.h"
#include "display/engine/engine.h"
#include "display/grid_frames.h"
#include "display/scene_store.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// Bindings of a scene without a live value store resolve to nothing.
class noValues : public data::Resolver {
 public:
  std::optional<data::Value> Lookup(std::string_view) const override { return std::nullopt; }
};

std::string encoded(const json::Value& v) { return json::Encode(v); }

}  // namespace

const data::Resolver& Engine::values() const {
  static const noValues none;
  if (store_ != nullptr) return *store_;
  return none;
}

base::Status Engine::ActivateScene(const std::string& id) {
  return doJob([this, id]() -> base::Status {
    // The same scene already on the pad is left alone: no reload, no resend, no mode event.
    if (mode_.Kind == "scene" && mode_.SceneID == id && scene_ && applied_) return base::Ok();
    return activate(id);
  });
}

base::Status Engine::activate(const std::string& id) {
  auto loaded = loadScene(id);
  if (!loaded) return base::Fail(loaded.error());
  scene_ = std::move(*loaded);
  last_.clear();
  display::Mode m;
  m.Kind = "scene";
  m.SceneID = id;
  setMode(m);
  ledSceneChanged();
  return base::Ok();
}

base::Status Engine::ShowSceneAgain(const std::string& id) {
  return doJob([this, id]() -> base::Status {
    if (mode_.Kind == "scene" && mode_.SceneID == id && scene_) {
      // A scene that no longer loads keeps the record in memory.
      if (auto loaded = loadScene(id)) scene_ = std::move(*loaded);
      last_.clear();
      applied_ = false;
      retryAt_ = {};
      return base::Ok();
    }
    return activate(id);
  });
}

base::Status Engine::ShowScene(const Scene& scene) {
  Scene copy = scene;
  copy.Normalize();
  return doJob([this, copy = std::move(copy)]() -> base::Status {
    if (mode_.Kind == "scene" && scene_ && applied_ && sameLayout(*scene_, copy)) {
      // Only values changed: the next step pushes them.
      scene_ = copy;
      dirty_ = true;
      lastPush_ = {};
      ledSceneChanged();
      return base::Ok();
    }
    scene_ = copy;
    last_.clear();
    display::Mode m;
    m.Kind = "scene";
    m.SceneID = copy.ID;
    setMode(m);
    ledSceneChanged();
    return base::Ok();
  });
}

base::Status Engine::ShowStored(const std::string& id) {
  return doJob([this, id]() -> base::Status {
    if (mode_.Kind != "scene" || mode_.SceneID != id || !scene_) return base::Ok();
    auto loaded = loadScene(id);
    if (!loaded) return base::Fail(loaded.error());
    takeStored(std::move(*loaded));
    return base::Ok();
  });
}

void Engine::takeStored(Scene stored) {
  // A copy shown unsaved and then stored as it was is already on the pad: the page's save after
  // the program sent that copy on the pad's new session must not set the scene up again.
  Scene shown = scene_ ? *scene_ : Scene{};
  shown.Updated = stored.Updated;
  const bool same = scene_ && shown == stored;
  const bool values = !same && scene_ && applied_ && sameLayout(*scene_, stored);
  const std::string name = stored.Name;
  scene_ = std::move(stored);
  if (same) return;
  if (values) {
    dirty_ = true;
    lastPush_ = {};
  } else {
    applied_ = false;
  }
  updateStatus([&](display::Status& s) { s.SceneName = name; });
  ledSceneChanged();
}

base::Status Engine::SetMode(const std::string& name) {
  if (name != "off" && name != "idle" && name != "nowplaying") {
    return base::Fail("unknown mode " + base::Quote(name), base::ErrorKind::Invalid);
  }
  return doJob([this, name]() -> base::Status {
    display::Mode m;
    m.Kind = name;
    setMode(m);
    nowPlayingResend();
    ledSceneChanged();
    return base::Ok();
  });
}

base::Status Engine::TakeBack() {
  return doJob([this]() -> base::Status {
    display::Mode m = prevMode_;
    if (m.Kind.empty() || m.Kind == "external" || m.Kind == "notify") {
      m = display::Mode();
      m.Kind = "idle";
    }
    if (m.Kind == "scene") {
      auto loaded = loadScene(m.SceneID);
      if (!loaded) return base::Fail(loaded.error());
      scene_ = std::move(*loaded);
    }
    setMode(m);
    return base::Ok();
  });
}

std::pair<Scene, bool> Engine::CurrentScene() {
  // The answer lives apart from the caller, who may have stopped waiting.
  auto out = std::make_shared<std::optional<Scene>>();
  auto st = doJob([this, out]() -> base::Status {
    if (scene_) *out = *scene_;
    return base::Ok();
  });
  if (!st || !out->has_value()) return {Scene{}, false};
  return {std::move(**out), true};
}

void Engine::Dismiss() {
  post([this] {
    if (mode_.Kind == "notify") notifyUntil_ = now();
  });
}

void Engine::Reassert(base::Duration delay) {
  // A negative or absurd delay from a caller cannot wrap the time point.
  const base::Duration d =
      std::clamp<base::Duration>(delay, base::Duration::zero(), std::chrono::hours(24 * 365));
  post([this, d] {
    reshow_.push_back(now() + d);
    std::sort(reshow_.begin(), reshow_.end());
  });
}

void Engine::Reapply() {
  post([this] { applied_ = false; });
}

void Engine::SceneSaved(const std::string& id) {
  post([this, id] {
    if (mode_.Kind != "scene" || mode_.SceneID != id) return;
    auto loaded = loadScene(id);
    if (!loaded) return;
    takeStored(std::move(*loaded));
  });
}

void Engine::ForgetDrive() {
  post([this] {
    picturesPadReset();
    applied_ = false;
  });
}

void Engine::Hurry() {
  post([this] { hurryUntil_ = now() + kHurryFor; });
}

base::Result<Scene> Engine::loadScene(const std::string& id) {
  // Every failure of the store reads the same to the caller.
  if (scenes_ == nullptr) return base::Fail("scene " + base::Quote(id) + " not found");
  auto got = scenes_->Get(id);
  if (!got) {
    return base::Fail("scene " + base::Quote(id) + " not found", base::ErrorKind::NotFound);
  }
  return std::move(*got);
}

bool Engine::drawnAsText(const display::Settings& s) const {
  return scene_ && DrawnAsText(*scene_, s, driveMissing_);
}

Scene Engine::drawScene() const { return *drawnView(); }

Engine::drawnScene Engine::drawnView() const {
  drawnScene v;
  const display::Settings s = Settings();
  if (!scene_) {
    v.own_ = std::make_unique<Scene>();
  } else if (auto form = DrawnForm(*scene_, s, driveMissing_)) {
    v.own_ = std::make_unique<Scene>(std::move(*form));
  } else {
    v.p_ = &*scene_;
    return v;
  }
  v.p_ = v.own_.get();
  return v;
}

base::Status Engine::applyScene(const std::string& cmd) {
  const Scene drawn = drawScene();
  const PictureFunc pic = picturer(drawn);
  std::vector<Resolved> resolved = Resolve(drawn, values(), pic);
  canvas_ = drawn.DrawsAsCanvas();
  // A canvas layout is a pile of panels too, sent whole as its own frames.
  if (canvas_ || drawn.Layout == "canvas") return applyCanvas(drawn, resolved, cmd);
  return sendWhole(drawn, std::move(resolved), cmd, false);
}

base::Status Engine::sendWhole(const Scene& drawn, std::vector<Resolved> resolved,
                               const std::string& cmd, bool canvas) {
  const FrameSink send = [this](int i, const std::string& frame) -> base::Status {
    if (auto st = sendCus(frame); !st) return st;
    if (i >= 0) recordPanel(i);
    return base::Ok();
  };
  const display::Settings set = Settings();
  auto st = canvas ? SendCanvas(drawn, resolved, set, cmd, send)
                   : SendWhole(drawn, resolved, set, cmd, send);
  if (!st) return st;
  last_ = std::move(resolved);
  lastPush_ = lastSetup_ = now();
  if (!Status().LastError.empty()) updateStatus([](display::Status& s) { s.LastError.clear(); });
  return base::Ok();
}

bool Engine::sameLayout(const Scene& a, const Scene& b) {
  if (a.Layout != b.Layout || a.Fullscreen != b.Fullscreen) return false;
  if (a.Widgets.size() != b.Widgets.size()) return false;
  if (a.Layout == "canvas") return false;
  const json::Value ja = SceneToJSON(a);
  const json::Value jb = SceneToJSON(b);
  auto member = [](const json::Value& v, std::string_view key) {
    const json::Value* m = v.Find(key);
    return m == nullptr ? std::string() : encoded(*m);
  };
  if (member(ja, "grid") != member(jb, "grid")) return false;
  const std::string la = a.LEDs ? encoded(LEDsToJSON(*a.LEDs)) : std::string();
  const std::string lb = b.LEDs ? encoded(LEDsToJSON(*b.LEDs)) : std::string();
  if (la != lb) return false;
  if (a.Background != b.Background) return false;
  for (size_t i = 0; i < a.Widgets.size(); ++i) {
    Widget wa = a.Widgets[i];
    Widget wb = b.Widgets[i];
    for (Widget* w : {&wa, &wb}) {
      w->Name.clear();
      w->Text.clear();
      w->Rules.clear();
    }
    if (encoded(WidgetToJSON(wa)) != encoded(WidgetToJSON(wb))) return false;
  }
  return true;
}

}  // namespace vantorel::display
