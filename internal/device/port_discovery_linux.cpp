// Port discovery through sysfs: /sys/class/tty/<name>/device leads to the USB interface, whose
// parent USB device holds idVendor.
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "base/text.h"
#include "device/serial_port.h"

namespace vantorel::device {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPadVendor = "303a";

// Serial ports are ttys backed by a device; virtual consoles and pseudo-terminals have none,
// and platform ttyS entries are placeholders for UARTs that are mostly absent.
std::optional<std::vector<std::string>> serialTtys(const PortRoots& roots) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(roots.sys) / "class" / "tty", ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) {
    fs::path dev = entry.path() / "device";
    if (!fs::exists(dev, ec)) continue;
    fs::path subsystem = fs::canonical(dev / "subsystem", ec);
    if (!ec && subsystem.filename() == "platform") continue;
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string readTrimmed(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return std::string(base::TrimSpace(s));
}

// Walks up from the tty's device to the first folder with idVendor, staying inside sysfs.
bool padVendor(const PortRoots& roots, const std::string& tty) {
  std::error_code ec;
  fs::path top = fs::canonical(roots.sys, ec);
  if (ec) return false;
  fs::path p = fs::canonical(fs::path(roots.sys) / "class" / "tty" / tty / "device", ec);
  if (ec) return false;
  for (int depth = 0; depth < 8; ++depth) {
    auto rel = p.lexically_relative(top);
    if (p == top || rel.empty() || *rel.begin() == "..") return false;
    if (fs::exists(p / "idVendor", ec)) {
      return base::EqualFoldASCII(readTrimmed(p / "idVendor"), kPadVendor);
    }
    p = p.parent_path();
  }
  return false;
}

}  // namespace

std::vector<std::string> FindPorts(const PortRoots& roots) {
  auto ttys = serialTtys(roots);
  if (!ttys) return {};
  std::set<std::string> found;  // byte order, each name once
  for (const auto& t : *ttys) {
    if (padVendor(roots, t)) found.insert((fs::path(roots.dev) / t).string());
  }
  return {found.begin(), found.end()};
}

std::optional<std::vector<std::string>> ListAllPorts(const PortRoots& roots) {
  auto ttys = serialTtys(roots);
  if (!ttys) return std::nullopt;
  std::set<std::string> all;
  for (const auto& t : *ttys) all.insert((fs::path(roots.dev) / t).string());
  return std::vector<std::string>(all.begin(), all.end());
}

}  // namespace vantorel::device
