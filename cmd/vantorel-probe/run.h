// The probe program: command line, start-up in its fixed order, and the shutdown.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::probe {

struct Options {
  std::string port;
  bool noSerial = false;
  std::string log;
};

// The help that -h prints.
std::string Usage();
// A serial port name as the system writes it, for the help (platform file).
std::string_view portExample();

// Parses -port, -no-serial and -log (one or two hyphens, "-name value" or "-name=value").
// False after printing the problem and the usage on standard error.
bool ParseArgs(int argc, char** argv, Options& out);

// The whole program; always returns 0. Stops on SIGINT, SIGTERM or SIGHUP.
int Main(int argc, char** argv);

}  // namespace vantorel::probe
