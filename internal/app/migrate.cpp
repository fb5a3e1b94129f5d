#include "app/migrate.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "base/file.h"
#include "base/text.h"

namespace vantorel::app {

namespace {

using config::Config;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Appends scene id to the rotation unless it is there already; an empty rotation stands for
// every screen and stays empty.
void addToRotation(Config& c, const std::string& id) {
  if (c.rotation.empty()) return;
  for (const auto& r : c.rotation) {
    if (r.kind == "scene" && r.id == id) return;
  }
  c.rotation.push_back({"scene", id});
}

// Undoes automatic safety steps that were taken only because the pad restarted.
void dropRestartCleanups(Config& c) {
  auto& d = c.display;
  if (contains(d.PicturesOffWhy, "restarted")) {
    d.Pictures.clear();
    d.PicturesOffWhy.clear();
  }
  if (d.Cleanup == "regular" && contains(d.CleanupWhy, "restarted")) {
    d.Cleanup.clear();
    d.CleanupWhy.clear();
  }
}

class Run {
 public:
  Run(config::Store& store, display::SceneStore& scenes, const Builders& b, const SeedPlugins& seed,
      const LogLine& log)
      : store_(store), scenes_(scenes), b_(b), seed_(seed), log_(log), c_(store.Get()) {}

  void All() {
    firstStart();
    starterScreens();
    systemMonitor();
    stickyDisplay();
    canvasPictures();
    renameOldPulse();
    dropSmallPictures();
    netWatch();
    knobBindings();
    studioScreenKey();
    padProfileOne();
    padProfileZero();
    nowPlaying();
    smallGraphsOff();
    restartCleanups();
    deepSystem();
    weather();
    stickyNotes();
    deskScreens();
    saverDefaults();
    keyLights();
    nineteen();
    newDesigns();
  }

 private:
  int64_t v() const { return c_.seedVersion; }

  // One settings change, then a fresh copy for the next step's conditions. A failed save keeps
  // the change in memory; the next save writes it.
  void update(const std::function<void(Config&)>& change) {
    (void)store_.Update(change);
    c_ = store_.Get();
  }

  // The stored scene; one that cannot be read counts as missing.
  std::optional<display::Scene> stored(const std::string& id) {
    auto s = scenes_.Get(id);
    if (!s) return std::nullopt;
    return std::move(*s);
  }

  // The current design of a built-in screen id.
  const display::CatalogEntry* design(std::string_view id) const {
    for (const auto& e : b_.catalog) {
      if (e.ID == id && e.Template.find('@') != std::string_view::npos) return &e;
    }
    return nullptr;
  }

  // Saves the built-in design of id when forced, or when its stored copy is missing or carries
  // another tag (a stored scene that cannot be read counts as missing).
  void refresh(std::string_view id, bool force) {
    const display::CatalogEntry* e = design(id);
    if (e == nullptr) return;
    auto old = stored(std::string(id));
    if (!force &&
        display::TemplateRefresh(old ? &*old : nullptr, *e) == display::TemplateAction::Keep) {
      return;
    }
    replace(old.has_value(), e->Build());
  }

  // Saves s; a stored file it replaces is kept beside it first, so a user's edits of a built-in
  // screen survive a new design.
  bool replace(bool exists, const display::Scene& s) {
    if (exists) {
      const std::string file = scenes_.dir() + "/" + s.ID + ".json";
      if (auto bytes = base::ReadFile(file); bytes) {
        auto kept = base::WriteNewFile(
            [&](int n) { return n == 0 ? file + ".old" : fmt::format("{}.old{}", file, n + 1); },
            *bytes, 0644);
        if (!kept) return failed(s.ID, kept.error());
        log_(fmt::format("screens: {} replaced by the built-in design; the old file is kept as {}",
                         base::Quote(s.ID), *kept));
      }
    }
    auto r = scenes_.Save(s);
    if (!r) return failed(s.ID, r.error());
    return true;
  }

  // A scenes folder that refuses writes must not give a silent start without screens.
  bool failed(const std::string& id, const base::Error& e) {
    if (failed_.insert(id).second) {
      log_(fmt::format("screens: could not save {}: {}", base::Quote(id), e.What()));
    }
    return false;
  }

  // 1. A first start seeds the example plug-in.
  void firstStart() {
    if (c_.seeded) return;
    seed_(store_.Dir + "/plugins");
    update([](Config& c) {
      c.seeded = true;
      c.seedVersion = 2;
    });
  }

  // 2. A settings file from before the migrations gets the starter screens.
  void starterScreens() {
    if (v() >= 2) return;
    const std::vector<display::Scene> starters = b_.starters();
    for (const auto& s : starters) {
      if (!stored(s.ID)) replace(false, s);
    }
    update([&](Config& c) {
      c.seedVersion = 2;
      if (c.rotation.empty()) {
        for (const auto& s : starters) c.rotation.push_back({"scene", s.ID});
        c.rotation.push_back({"nowplaying", ""});
      }
      if (c.lastMode.empty() || c.lastScene == "system-monitor") {
        c.lastMode = "scene";
        c.lastScene = "pulse";
      }
    });
  }

  // 3. The system monitor, and the picture settings it was designed for.
  void systemMonitor() {
    refresh("system-monitor", v() < 3);
    if (v() >= 3) return;
    update([](Config& c) {
      c.seedVersion = std::max<int64_t>(c.seedVersion, 3);
      c.rotation = {{"scene", "system-monitor"}};
      c.lastMode = "scene";
      c.lastScene = "system-monitor";
      auto& d = c.display;
      if (d.ImageUpdate.empty() || d.ImageUpdate == "both") d.ImageUpdate = "set";
      if (d.PictureFormat.empty()) d.PictureFormat = "bin";
      if (d.Animation.empty()) d.Animation = "smooth";
      if (d.NowPlaying == "auto") d.NowPlaying = "mode";
      if (d.SettleMs < 2000) d.SettleMs = 2000;
      if (d.PictureLimit == 0 || d.PictureLimit > 25600) d.PictureLimit = 25600;
    });
  }

  // 4. Keep the screen.
  void stickyDisplay() {
    if (v() >= 5) return;
    update([](Config& c) {
      c.display.Sticky = true;
      if (c.seedVersion == 4) c.seedVersion = 5;
    });
  }

  // 5. Canvas pictures unless the pad lab has decided otherwise.
  void canvasPictures() {
    if (v() >= 4) return;
    update([](Config& c) {
      c.seedVersion = 5;
      auto& d = c.display;
      d.Sticky = true;
      if (d.LabSeen.empty()) {
        d.PictureMode = "canvas";
        d.PictureFormat = "png";
        if (d.PictureLimit == 0 || d.PictureLimit > 25600) d.PictureLimit = 25600;
      }
    });
  }

  // 6. The first-run Pulse gives its name to the new system monitor.
  void renameOldPulse() {
    if (v() >= 6) return;
    if (auto p = stored("pulse"); p && p->Name == "Pulse" && p->Template == "pulse") {
      p->Name = "Pulse (old)";
      if (auto r = scenes_.Save(*p); !r)
        log_(fmt::format("rename old Pulse: {}", r.error().What()));
    }
    update([](Config& c) { c.seedVersion = 6; });
  }

  // 7.
  void dropSmallPictures() {
    if (v() >= 7) return;
    update([](Config& c) {
      c.seedVersion = 7;
      if (c.display.Pictures == "small") c.display.Pictures.clear();
    });
  }

  // 8.
  void netWatch() {
    refresh("netwatch", v() < 8);
    if (v() > 7) return;
    update([](Config& c) {
      c.seedVersion = 8;
      addToRotation(c, "netwatch");
    });
  }

  // 9. The second knob's shortcuts, unless the user has bound navigation already.
  void knobBindings() {
    if (v() >= 9) return;
    update([](Config& c) {
      c.seedVersion = 9;
      for (const auto& b : c.bindings) {
        if (startsWith(b.action, "nav-")) return;
      }
      for (const auto& k : config::KnobTwoBindings()) {
        bool taken = std::any_of(c.bindings.begin(), c.bindings.end(), [&](const auto& b) {
          return b.kind == "hotkey" && b.vk == k.vk && b.mods == k.mods;
        });
        if (!taken) c.bindings.push_back(k);
      }
    });
  }

  // 10.
  void studioScreenKey() {
    if (v() >= 10) return;
    update([](Config& c) {
      c.seedVersion = 10;
      for (auto& b : c.bindings) {
        if (b.kind == "hotkey" && b.vk == 121 && b.mods == 7 && b.action == "dismiss") {
          b.action = "studio-screen";
        }
      }
    });
  }

  // 11.
  void padProfileOne() {
    if (v() >= 11) return;
    update([](Config& c) {
      c.seedVersion = 11;
      if (c.padProfile == 0) c.padProfile = 1;
    });
  }

  // 12. Back to leaving the pad's profile alone; the old F10-F12 shortcuts go.
  void padProfileZero() {
    if (v() >= 12) return;
    update([](Config& c) {
      c.seedVersion = 12;
      if (c.padProfile == 1) c.padProfile = 0;
      struct Old {
        const char* action;
        int64_t vk;
      };
      static constexpr Old olds[] = {
          {"next-screen", 123}, {"prev-screen", 122}, {"studio-screen", 121}};
      std::erase_if(c.bindings, [](const config::Binding& b) {
        return std::any_of(std::begin(olds), std::end(olds), [&](const Old& o) {
          return b.kind == "hotkey" && b.vk == o.vk && b.mods == 7 && b.action == o.action;
        });
      });
    });
  }

  // 13. The Now Playing scene replaces the pad's own Now Playing entry.
  void nowPlaying() {
    refresh("now-playing", v() < 13);
    if (v() > 12) return;
    update([](Config& c) {
      c.seedVersion = 13;
      std::erase_if(c.rotation, [](const config::ScreenRef& r) { return r.kind == "nowplaying"; });
      addToRotation(c, "now-playing");
    });
  }

  // 14.
  void smallGraphsOff() {
    if (v() >= 15) return;
    update([](Config& c) {
      c.seedVersion = 15;
      c.display.SmallGraphs = false;
      dropRestartCleanups(c);
    });
  }

  // 15.
  void restartCleanups() {
    if (v() < 15 || v() > 18) return;
    update(dropRestartCleanups);
  }

  // 16.
  void deepSystem() {
    refresh("deep-system", v() < 16);
    if (v() > 15) return;
    update([](Config& c) {
      c.seedVersion = 16;
      addToRotation(c, "deep-system");
    });
  }

  // 17.
  void weather() {
    refresh("weather", v() < 17);
    if (v() > 16) return;
    update([](Config& c) {
      c.seedVersion = 17;
      addToRotation(c, "weather");
    });
  }

  // 18.
  void stickyNotes() {
    // Saved only when missing or outdated, whatever v says.
    refresh("sticky-notes", false);
    if (v() > 19) return;
    update([](Config& c) {
      c.seedVersion = 20;
      addToRotation(c, "sticky-notes");
    });
  }

  // 19. The desk screens and the screensavers; only the desk screens join the rotation.
  void deskScreens() {
    const int64_t before = v();
    struct Desk {
      const char* id;
      bool rotates;
    };
    static constexpr Desk desk[] = {{"timer", true},       {"office-status", true},
                                    {"pet", true},         {"saver-space", false},
                                    {"saver-rain", false}, {"saver-aquarium", false}};
    bool changed = false;
    for (const auto& d : desk) {
      refresh(d.id, false);
      if (d.rotates && before < 21) {
        // Not re-read in between: each change works on the stored record itself.
        (void)store_.Update([&](Config& c) { addToRotation(c, d.id); });
        changed = true;
      }
    }
    if (changed) c_ = store_.Get();
  }

  // 20.
  void saverDefaults() {
    if (v() >= 21) return;
    update([](Config& c) {
      c.seedVersion = 21;
      if (c.saver.after == 0) c.saver = {true, 10, "cycle", 5};
    });
  }

  // 21.
  void keyLights() {
    if (v() >= 22) return;
    update([](Config& c) {
      c.seedVersion = 22;
      c.display.ScreenLights = true;
      c.display.LedFx = true;
    });
  }

  // 22. Kept for files that stopped between the steps above; a raise never lowers.
  void nineteen() {
    if (v() >= 19) return;
    update([](Config& c) { c.seedVersion = std::max<int64_t>(c.seedVersion, 19); });
  }

  // 23. Copies of the AI desk, big clock and network screens get the current design under
  // their own id and name.
  void newDesigns() {
    struct Design {
      const char* id;
      const char* title;
    };
    static constexpr Design designs[] = {
        {"ai-desk", "AI Desk"}, {"big-clock", "Big Clock"}, {"network", "Network"}};
    for (const auto& old : scenes_.List()) {
      for (const auto& d : designs) {
        const display::CatalogEntry* e = design(d.id);
        if (e == nullptr ||
            display::TemplateRefresh(&old, *e) != display::TemplateAction::Upgrade) {
          continue;
        }
        if (replace(true, display::UpgradedScene(old, *e))) {
          log_(fmt::format("screens: {} updated to the new {} design", base::Quote(old.Name),
                           d.title));
        }
        break;
      }
    }
  }

  config::Store& store_;
  display::SceneStore& scenes_;
  const Builders& b_;
  const SeedPlugins& seed_;
  const LogLine& log_;
  Config c_;
  std::set<std::string> failed_;  // ids whose failed save was logged
};

}  // namespace

void Migrate(config::Store& store, display::SceneStore& scenes, const Builders& builders,
             const SeedPlugins& seedExamplePlugin, const LogLine& log) {
  Run(store, scenes, builders, seedExamplePlugin, log).All();
}

}  // namespace vantorel::app
