// The program's command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::app {

struct Options {
  bool background = false;
  int64_t port = 0;
  std::string serial;
  std::string drive;
  bool demo = false;
  std::string data;
  bool noWindow = false;
  std::string hook;
  bool mcp = false;
  std::string statusline;
};

struct Parsed {
  Options opt;
  // -1: go on; else end the process with this code after printing out and err.
  int exit = -1;
  std::string out;
  std::string err;
  // The arguments after the options.
  std::vector<std::string> rest;
};

// Parses the arguments after the program name.
Parsed ParseArgs(const std::vector<std::string>& args);
std::string Usage();

// The help of an option whose words differ by system: "serial", "drive" and "data"
// (cmdline_<system>.cpp); empty for any other.
std::string_view platformHelp(std::string_view option);

}  // namespace vantorel::app
