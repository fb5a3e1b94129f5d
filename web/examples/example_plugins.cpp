/*
 * Groups the embedded example files into a map from the text before the first slash in each name
 * to the rest of the name and the file's contents.
 */
#include "web/examples/example_plugins.h"

#include <optional>
#include <vector>

namespace vantorel::web {
namespace exampledata {
std::optional<std::string_view> EmbeddedFile(std::string_view name);
std::vector<std::string_view> EmbeddedNames();
}  // namespace exampledata

std::map<std::string, std::map<std::string, std::string_view>> ExamplePlugins() {
  std::map<std::string, std::map<std::string, std::string_view>> out;
  for (std::string_view name : exampledata::EmbeddedNames()) {
    const auto slash = name.find('/');
    // Names without a slash are skipped. Only the first slash splits, so "a/b/c" becomes folder
    // "a" and file "b/c".
    if (slash == std::string_view::npos) continue;
    out[std::string(name.substr(0, slash))][std::string(name.substr(slash + 1))] =
        *exampledata::EmbeddedFile(name);
  }
  return out;
}

}  // namespace vantorel::web
