// What a test hands the program it starts so that the program reaches nothing beyond the
// loopback: settings that turn the outside look-ups off, and the switch for those that have no
// setting (tests/web/harness.js hands the same).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/file.h"

namespace vantorel::testutil {

// For the program's environment.
inline constexpr const char* kLoopbackOnlyEnv = "VANTOREL_TEST_LOOPBACK_ONLY=1";

// With the switch the cover look-up asks here (a test's service on 127.0.0.1, serving
// /itunes/search and /deezer/search) when a test turns covers on, else a port where nothing
// answers.
inline std::string CoverServiceEnv(const std::string& url) {
  return "VANTOREL_TEST_COVER_SERVICE=" + url;
}

// No online covers, the ping on the loopback, no weather.
inline constexpr const char* kLoopbackOnlySettings =
    R"({"display":{"noOnlineCovers":true},"stats":{"pingHost":"127.0.0.1"},)"
    R"("weather":{"enabled":false}})";

// Writes those settings into the data folder, unless the test put something there itself.
inline void WriteLoopbackOnlySettings(const std::string& data) {
  const std::string path = data + "/config.json";
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
  (void)base::MakeDirs(data, 0700);
  (void)base::WriteFileAtomic(path, kLoopbackOnlySettings, 0600);
}

}  // namespace vantorel::testutil
