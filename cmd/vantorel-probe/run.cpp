/*
 * Parses the command line and runs the probe. It opens the log, starts the writer and prints the
 * banner. The signal waiter, the serial listener (unless -no-serial) and the knob test then run on
 * their own threads while runInput occupies the main thread. A stop signal cancels the shared
 * context; Main joins the workers, writes the summary and closes the log last.
 */
#include "run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "guided.h"
#include "input.h"
#include "probe.h"
#include "serial.h"

namespace vantorel::probe {
namespace {

void usage() { std::fputs(Usage().c_str(), stderr); }

std::string exeFolder() {
  char buf[4096];
  // readlink adds no terminator, so its count sets the length. "/opt/x/vantorel-probe" gives
  // "/opt/x"; a binary directly under "/" gives "/".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string Usage() {
  return std::string(
             "Usage of vantorel-probe:\n"
             "  -log string\n"
             "    \tlog file (default: next to the program)\n"
             "  -no-serial\n"
             "    \tdon't listen on the pad's serial port\n"
             "  -port string\n"
             "    \tthe pad's serial port (default: find it), e.g. ") +
         std::string(portExample()) + "\n";
}

// "-port=/dev/x" and "--port /dev/x" are equivalent. "--" ends the options, while "-" and bare
// words are errors. Help and every error print usage and return false, which Main turns into exit
// status 0.
bool ParseArgs(int argc, char** argv, Options& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-" || a == "--" || !a.starts_with("-")) {
      if (a == "--") break;
      std::fprintf(stderr, "unexpected argument %s\n", argv[i]);
      usage();
      return false;
    }
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    std::string name(a.substr(0, a.find('=')));
    std::optional<std::string> value;
    if (size_t eq = a.find('='); eq != std::string_view::npos)
      value = std::string(a.substr(eq + 1));
    if (name == "h" || name == "help") {
      usage();
      return false;
    }
    // The value is read only after '=', so "-no-serial false" leaves "false" as an unexpected
    // argument.
    if (name == "no-serial") {
      if (!value || *value == "true" || *value == "1") {
        out.noSerial = true;
      } else if (*value == "false" || *value == "0") {
        out.noSerial = false;
      } else {
        std::fprintf(stderr, "invalid boolean value %s for -no-serial\n", value->c_str());
        usage();
        return false;
      }
      continue;
    }
    if (name != "port" && name != "log") {
      std::fprintf(stderr, "flag provided but not defined: -%s\n", name.c_str());
      usage();
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "flag needs an argument: -%s\n", name.c_str());
        usage();
        return false;
      }
      value = argv[++i];
    }
    (name == "port" ? out.port : out.log) = *value;
  }
  return true;
}

int Main(int argc, char** argv) {
  // The stop signals are taken by one waiting task; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A pad that hangs up must not end the probe through a write.
  signal(SIGPIPE, SIG_IGN);

  Options opt;
  if (!ParseArgs(argc, argv, opt)) return 0;

  base::Clock& clock = base::SystemClock();
  std::string log_path =
      opt.log.empty() ? exeFolder() + "/" + DefaultLogName(clock.Now()) : opt.log;

  base::CancelSource stop;
  Probe p(clock, stop.Ctx(), stdout);
  // A log that can't be opened is only reported; the run continues on the console alone.
  if (auto st = p.openLog(log_path); !st) {
    std::printf("can't write the log file: %s\n", st.error().What().c_str());
    std::fflush(stdout);
  }
  std::jthread writer([&] { p.writeLog(); });

  // The banner goes straight to stdout, bypassing the log queue, so it never reaches the log file.
  for (const auto& line : BannerLines(log_path)) std::puts(line.c_str());
  std::fflush(stdout);
  p.logf("PROBE", "Vantorel Probe {}, log {}", kVersion, log_path);

  // Only a stop signal ends this task, and only the stop signal ends the program.
  std::jthread signals([&] {
    int sig = 0;
    // sigwait reports failure through its return value; the loop retries until a blocked stop
    // signal arrives.
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    p.logf("PROBE", "stopped");
    stop.Cancel();
  });

  std::jthread serial;
  if (!opt.noSerial) {
    serial = std::jthread([&] { serialLoop(p, opt.port, SystemSerial()); });
  }
  std::jthread knobs([&] { runKnobTest(p); });

  runInput(p);

  if (serial.joinable()) serial.join();
  // The knob test is quick to end; waiting for it keeps the summary last in the log.
  knobs.join();
  signals.join();
  // summary queues its lines before closeLog refuses more, so they are the last ones the writer
  // prints.
  p.summary();
  clock.Sleep(base::Context(), std::chrono::milliseconds(300));
  p.closeLog();
  writer.join();
  return 0;
}

}  // namespace vantorel::probe
