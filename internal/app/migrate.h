// Start-up migrations: bring the settings and the stored built-in screens up to date, once per
// start, before anything shows a scene.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "display/scene.h"
#include "display/scene_store.h"
#include "display/screens/templates.h"

namespace vantorel::app {

// The built-in screens the migrations store: the catalogue (each current design with its id,
// tag and builder) and the starter set of a settings file from before the migrations.
struct Builders {
  std::span<const display::CatalogEntry> catalog = display::BuiltinCatalog();
  std::function<std::vector<display::Scene>()> starters = display::TemplatesV2;
};

// Copies the example plug-ins into the given plug-in folder.
using SeedPlugins = std::function<void(const std::string& pluginDir)>;
using LogLine = std::function<void(std::string_view)>;

// Runs every settings migration whose turn has come (seedVersion ends at 22) and refreshes the
// built-in screens whose stored copy is missing or carries another template tag. A stored file
// that a built-in design replaces is kept beside it (<id>.json.old) and logged. Failures never
// stop it: a settings save that fails leaves the change in memory, and a scene that cannot be
// saved is logged once.
void Migrate(config::Store& store, display::SceneStore& scenes, const Builders& builders,
             const SeedPlugins& seedExamplePlugin, const LogLine& log);

}  // namespace vantorel::app
