// Running processes by executable name: the process-name map that the network watch and the
// process check share.
//
// A name is the executable's file name as the user knows it: on Linux the base name of the
// /proc/<pid>/exe target (" (deleted)" removed), else the base name of argv[0], else the
// kernel's short comm (cut to 15 bytes, so used last). A trailing ".exe" is removed only when
// written in lower case, so "Chrome.EXE" keeps its suffix.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::data {

// Process id → name for every running process; processes that exit during the walk are
// skipped. Empty when the process list cannot be read. procRoot is /proc on the real machine.
std::map<uint32_t, std::string> processNames(const std::string& procRoot = "/proc");

// The name of one process; nullopt when it is gone.
std::optional<std::string> processName(const std::string& procRoot, uint32_t pid);

// The name with a lower-case ".exe" suffix removed.
std::string stripExe(std::string_view name);

// Whether any process's name equals the given one (given without ".exe") under Unicode case
// folding.
bool ProcessRunning(std::string_view name, const std::string& procRoot = "/proc");
bool nameRunning(const std::map<uint32_t, std::string>& names, std::string_view name);

}  // namespace vantorel::data
