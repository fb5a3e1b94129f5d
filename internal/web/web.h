// The web UI's file tree, carried inside the program.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::web {

// Looks a served file up by its path without the leading slash ("index.html", "js/main.js").
using FileTree = std::function<std::optional<std::string_view>(std::string_view name)>;

// The UI's files, read-only.
FileTree FS();

// Every served path, for tests and diagnostics.
std::vector<std::string_view> Names();

}  // namespace vantorel::web
