// The seeding step behind seedExamplePlugin, taking the plug-ins to write.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vantorel::app {

using ExampleSet = std::map<std::string, std::map<std::string, std::string_view>>;

void seedPlugins(const std::string& pluginDir, const ExampleSet& examples);

}  // namespace vantorel::app
