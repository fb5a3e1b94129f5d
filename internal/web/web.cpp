/*
 * Serves the UI files built into the program: FS returns a lookup over them and Names lists every
 * path.
 */
#include "web/web.h"

namespace vantorel::web {
namespace files {
std::optional<std::string_view> EmbeddedFile(std::string_view name);
std::vector<std::string_view> EmbeddedNames();
}  // namespace files

FileTree FS() {
  return [](std::string_view name) { return files::EmbeddedFile(name); };
}

std::vector<std::string_view> Names() { return files::EmbeddedNames(); }

}  // namespace vantorel::web
