#include "data/process_names.h"

#include "base/unicode_case.h"

namespace vantorel::data {

std::string stripExe(std::string_view name) {
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
  return std::string(name);
}

bool nameRunning(const std::map<uint32_t, std::string>& names, std::string_view name) {
  for (const auto& [pid, n] : names) {
    if (base::EqualFold(n, name)) return true;
  }
  return false;
}

bool ProcessRunning(std::string_view name, const std::string& procRoot) {
  return nameRunning(processNames(procRoot), name);
}

}  // namespace vantorel::data
