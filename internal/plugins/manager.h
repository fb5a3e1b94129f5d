// The plug-in manager: plug-in folders with a plugin.json manifest, their processes with a
// captured output log, restarts of plug-ins that ended by themselves, and stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/listeners.h"
#include "base/task_group.h"

namespace vantorel::plugins {

struct Manifest {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Description;
  std::string Author;
  std::string Homepage;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  bool Autostart = false;
  bool Elevate = false;
  std::string Icon;
  std::string Kind;

  // Reads plugin.json; unknown keys are ignored, a value of the wrong kind is an error.
  static base::Result<Manifest> Parse(std::string_view bytes);
  void AddJSON(base::json::RecordBuilder& b) const;
};

// One plug-in as listed.
struct State : Manifest {
  std::string Dir;
  std::string Source;  // "folder" or "vendor"
  bool Enabled = false;
  std::string Status;  // "stopped", "starting", "running", "exited" or "error"
  int64_t PID = 0;
  int64_t Started = 0;
  std::string Exit;
  int64_t Restarts = 0;
  std::vector<std::string> Log;
  base::json::Value ToJSON() const;
};

// A started process as the platform code hands it over.
struct Spawned {
  int64_t pid = 0;
  int out_fd = -1;  // standard output and error, or -1 when they are not captured
  int pid_fd = -1;  // readable once the process has ended, -1 when the system has none
};

class Manager {
 public:
  static constexpr size_t kLogLines = 80;
  static constexpr size_t kLineCut = 400;
  static constexpr int kMaxRestarts = 5;
  static constexpr std::chrono::seconds kRestartDelay{3};
  // How long a stopped plug-in may take to end before it is killed.
  static constexpr std::chrono::seconds kStopGrace{5};

  using EnvFn = std::function<std::vector<std::string>()>;
  using EnabledFn = std::function<std::pair<bool, bool>(const std::string& id)>;
  // Keeps a plug-in's switch in the settings; a switch it could not keep is not made.
  using SaveFn = std::function<base::Status(const std::string& id, bool enabled)>;

  // vendor_dirs: the companion installs' plugin folders to look into, in order of preference.
  Manager(std::string dir, EnvFn env, EnabledFn enabled, SaveFn save,
          std::vector<std::string> vendor_dirs = {}, base::Clock& clock = base::SystemClock());
  // An owner that did not close it: Close with no budget, so what still runs is killed at once.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const std::string& Dir() const { return dir_; }
  // Called after every change of what List gives; dropping the handle waits for a call under
  // way.
  base::Subscription OnChange(std::function<void()> fn);
  void Scan();
  std::vector<State> List() const;
  // Moves after every change of what List gives (a log line too), so its readers can keep what
  // they made of it until then.
  uint64_t Generation() const;
  void StartEnabled();
  base::Status SetEnabled(const std::string& id, bool enabled);
  base::Status Start(const std::string& id);
  base::Status Stop(const std::string& id);
  // Asks every process not asked yet to end and refuses later starts (restart timers
  // included): the program quits.
  void StopAll();
  // The manager's end, before what its listeners reach goes: StopAll, then each process keeps
  // its grace (kStopGrace from its own request, all side by side) but no more than budget from
  // now, and is killed past it; its tasks are joined and its listeners let go, so it calls
  // nothing afterwards. A later call does nothing.
  void Close(base::Duration budget);

  // Exposed for tests.
  base::Result<std::string> resolveCommand(const State& st) const;
  std::vector<State> vendorPlugins() const;
  // The child's environment: later entries replace earlier ones of the same name.
  static std::vector<std::string> mergeEnv(const std::vector<std::string>& entries);

 private:
  struct proc {
    std::function<base::Status()> stop;
    bool userStop = false;
  };
  void changed();
  void appendLog(const std::string& id, const std::string& text);
  void running(const std::string& id, int64_t pid, std::function<base::Status()> stop);
  base::Status setExit(const std::string& id, const std::string& text);
  void exited(const std::string& id, int code);
  void watch(const std::string& id, Spawned sp, std::shared_ptr<std::atomic<bool>> done,
             std::shared_ptr<base::Wake> ended);

  const std::string dir_;
  const EnvFn env_;
  const EnabledFn enabled_;
  const SaveFn save_;
  const std::vector<std::string> vendorDirs_;
  base::Clock& clock_;
  base::Listeners<> onChange_;

  mutable std::mutex mu_;
  std::map<std::string, State> states_;
  std::map<std::string, proc> procs_;
  uint64_t generation_ = 1;
  bool closing_ = false;  // StopAll ran: nothing starts any more
  bool closed_ = false;   // Close ran or runs

  // Cancelled by Close: the waits for automatic restarts end.
  base::CancelSource restarts_;
  // Cancelled once Close's budget ends: every kill timer still waiting kills at once.
  base::CancelSource graces_;
  // Sent as the last live process ends, for Close's wait.
  base::Wake allEnded_;
  // Threads for plug-in processes, each task one of its own: a process's output watch while it
  // runs, its kill timer once it is asked to stop, an automatic restart's wait (which starts the
  // next watch before it ends): three a plug-in at most. Plug-ins have no cap of their own (the
  // host's 64 sessions bound only those that connect to its pipe), so this is room for 341 at
  // once; past it a start ends the process it could not watch.
  static constexpr size_t kMaxTasks = 1024;
  base::TaskGroup tasks_{kMaxTasks};
};

// --- platform ---

// Starts the program with its own process group, the working folder, the environment and its
// standard output and error on one pipe; where the system allows, it is killed once this
// program ends, however it ends.
base::Result<Spawned> spawnProcess(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& dir, const std::vector<std::string>& env);
// Waits for the process and gives its exit code (-1 when it was killed or the wait failed).
int waitProcess(int64_t pid);
// Sends a signal to the process group; false with errno set when it failed.
base::Status signalGroup(int64_t pid, bool kill);
// Searches PATH (the program's own environment) for an executable.
base::Result<std::string> lookPath(const std::string& command);
// Starting a plug-in with raised rights.
base::Result<Spawned> startElevated(const std::string& command,
                                    const std::vector<std::string>& args, const std::string& dir);
// The program's own environment.
std::vector<std::string> ownEnvironment();
// Waits until the output descriptor has bytes or ends, or the process exits; reads what there
// is into buf. Returns 0 at the end of the output, -1 once the process has exited and the pipe
// holds nothing more (a grandchild may keep the pipe open).
long readOutput(int fd, int pid_fd, char* buf, size_t n);
void closeFd(int fd);

}  // namespace vantorel::plugins
