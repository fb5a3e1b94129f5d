/*
 * Keeps the table of plug-ins found as folders holding a plugin.json, plus the vendor executables
 * in kVendor, and runs each as a child process. Scan rebuilds states_ from disk and the saved
 * settings while keeping the runtime fields of entries it already had. Start launches a process,
 * registers its stop closure in procs_ through running, and hands it to a watch task that logs its
 * output and calls exited when it ends; exited may schedule a restart. states_, procs_,
 * generation_ and closing_ are shared under mu_, and every change ends in changed(), which bumps
 * generation_ and notifies the OnChange listeners. Close sends every stop request, waits up to its
 * budget, and then waits for all tasks.
 */
#include "plugins/manager.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "base/file.h"
#include "base/json_outside.h"
#include "base/text.h"

namespace vantorel::plugins {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// One output line is held to this many bytes (1 MiB); past it, the first kMaxLine bytes are logged
// and the rest is dropped up to the next newline.
constexpr size_t kMaxLine = 1 << 20;
// What a manifest's names (id, name, version, author, icon, kind) and its longer texts
// (description, homepage) keep.
constexpr size_t kMaxManifestName = 256;
constexpr size_t kMaxManifestText = 4096;
// Counted per watch call: once a process has written 1 GiB, further reads are discarded unlogged.
constexpr uint64_t kMaxOutput = uint64_t(1) << 30;

// Bytes are cast to unsigned char because passing a negative char to std::tolower is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again; "${dir}/x" with "/p" gives "/p/x".
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// A plug-in shipped by another installer: sub is its folder under a vendor root, exe the file that
// must exist there, and envName=envValue the one variable it gets.
struct vendorDef {
  const char* id;
  const char* sub;
  const char* exe;
  const char* name;
  const char* kind;
  const char* envName;
  const char* envValue;
  const char* description;
};

constexpr vendorDef kVendor[] = {
    {"vendor-music", "music", "Tolvaquin.MusicPlayerPlugin.exe", "Music Player (Vantorel Config)",
     "media", "TQLVM_START_HIDDEN", "1",
     "The music plugin installed with Vantorel Config. Studio has its own built-in media "
     "reader, so you only need this if that one misses your player."},
    {"vendor-hwmon", "pc-monitor", "Sensorvane.Windows.exe", "PC Monitor (Vantorel Config)", "data",
     "TQLVM_PC_MONITOR_INTERVAL_SECONDS", "1",
     "LibreHardwareMonitor-based sensors from Vantorel Config: accurate CPU/GPU temperatures for "
     "Studio widgets and the pad's PC monitor screen. Needs administrator rights."},
};

}  // namespace

// A field of the wrong type, or an env value that is not a string, fails the whole manifest; the
// Fields errors are checked once through Status.
base::Result<Manifest> Manifest::Parse(std::string_view bytes) {
  auto v = json::ParseOutside(bytes);
  if (!v) return base::Fail(v.error());
  if (!v->IsObject()) {
    return base::Fail(fmt::format("expected an object, got {}", json::KindName(*v)));
  }
  Manifest m;
  json::Fields f(*v);
  f.Get("id", m.ID).Get("name", m.Name).Get("version", m.Version);
  f.Get("description", m.Description).Get("author", m.Author).Get("homepage", m.Homepage);
  f.Get("command", m.Command).Get("args", m.Args);
  f.Get("autostart", m.Autostart).Get("elevate", m.Elevate).Get("icon", m.Icon).Get("kind", m.Kind);
  f.Object("env", [&](json::Fields& sub) {
    // The members are read from the raw env object, and the first non-string value stops the loop
    // with its path in the error.
    for (const auto& mem : f.Raw("env")->AsObject()) {
      if (!mem.value.IsString()) {
        sub.SetError(json::TypeError(json::JoinPath("env", mem.key), mem.value, "a string"));
        return;
      }
      m.Env[mem.key] = mem.value.AsString();
    }
  });
  if (auto st = f.Status(); !st) return base::Fail(st.error());
  // Shown in the manager and the log, these lose their controls like all outside text and are
  // cut to what a line or a card shows; the command, its arguments and environment are passed
  // on as written.
  for (std::string* t : {&m.ID, &m.Name, &m.Version, &m.Author, &m.Icon, &m.Kind}) {
    *t = base::StripControls(base::CutUTF8(*t, kMaxManifestName));
  }
  for (std::string* t : {&m.Description, &m.Homepage}) {
    *t = base::StripControls(base::CutUTF8(*t, kMaxManifestText));
  }
  return m;
}

// Required fields are always written; author, homepage, args, env, icon and kind only when
// non-empty, and elevate only when true.
void Manifest::AddJSON(json::RecordBuilder& b) const {
  b.Add("id", ID).Add("name", Name).Add("version", Version).Add("description", Description);
  if (!Author.empty()) b.Text("author", Author);
  if (!Homepage.empty()) b.Text("homepage", Homepage);
  b.Add("command", Command);
  if (!Args.empty()) b.Add("args", json::Strings(Args));
  if (!Env.empty()) {
    json::Object env;
    for (const auto& [k, val] : Env) env.Set(k, json::Value(val));
    b.Add("env", json::Value(std::move(env)));
  }
  b.Add("autostart", Autostart);
  if (Elevate) b.Flag("elevate", true);
  if (!Icon.empty()) b.Text("icon", Icon);
  if (!Kind.empty()) b.Text("kind", Kind);
}

// pid and started are left out while zero, that is for a plug-in that has no process or has never
// been started.
json::Value State::ToJSON() const {
  json::RecordBuilder b;
  AddJSON(b);
  b.Add("dir", Dir).Add("source", Source).Add("enabled", Enabled).Add("status", Status);
  if (PID != 0) b.Int("pid", PID);
  if (Started != 0) b.Int("started", Started);
  if (!Exit.empty()) b.Text("exit", Exit);
  b.Add("restarts", Restarts);
  if (!Log.empty()) b.Add("log", json::Strings(Log));
  return b.Done();
}

// env_, enabled_ and save_ may be empty, and each is checked before use; clock_ is held by
// reference, so the clock must outlive the manager.
Manager::Manager(std::string dir, EnvFn env, EnabledFn enabled, SaveFn save,
                 std::vector<std::string> vendor_dirs, base::Clock& clock)
    : dir_(std::move(dir)),
      env_(std::move(env)),
      enabled_(std::move(enabled)),
      save_(std::move(save)),
      vendorDirs_(std::move(vendor_dirs)),
      clock_(clock) {}

// With a zero budget the wait loop ends at once, the graces are cut so the timers kill what still
// runs, and tasks_.Wait still waits for the watchers to see the exits.
Manager::~Manager() { Close(base::Duration::zero()); }

// closed_ makes a second call return at once, even while the first is still waiting.
void Manager::Close(base::Duration budget) {
  const base::MonoTime by = clock_.Mono() + budget;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
  }
  StopAll();
  restarts_.Cancel();
  // The processes end within their graces, side by side; whatever the budget leaves running is
  // killed by its timer once the graces are cut. An end before now says nothing.
  (void)allEnded_.TryReceive();
  // allEnded_ is sent by exited when the last entry leaves procs_, which wakes the sleep before
  // the budget runs out.
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (procs_.empty()) break;
    }
    const base::MonoTime now = clock_.Mono();
    if (now >= by) break;
    (void)clock_.Sleep(base::Context(), by - now, &allEnded_);
  }
  // Cancelling makes each grace timer's Sleep return early, and with its process not done it kills
  // it; tasks_.Wait then waits for the watch, grace and restart tasks.
  graces_.Cancel();
  tasks_.Wait();
  // The listeners are let go here, a call under way waited for: nothing of this manager calls
  // them from now on.
  onChange_.Close();
}

base::Subscription Manager::OnChange(std::function<void()> fn) {
  return onChange_.Add(std::move(fn));
}

void Manager::changed() {
  {
    std::lock_guard lk(mu_);
    // After the change itself: a reader that saw the old count and already the new list only
    // makes its copy once more.
    ++generation_;
  }
  onChange_.Call();
}

// For each definition the roots are tried in order and the first one holding the executable wins;
// later roots are not looked at.
std::vector<State> Manager::vendorPlugins() const {
  std::vector<State> out;
  for (const auto& def : kVendor) {
    for (const auto& root : vendorDirs_) {
      const std::string folder = root + "/" + def.sub;
      const std::string exe = folder + "/" + def.exe;
      if (!base::PathExists(exe)) continue;
      State st;
      st.ID = def.id;
      st.Name = def.name;
      st.Version = "1.0";
      st.Kind = def.kind;
      st.Description = def.description;
      st.Env[def.envName] = def.envValue;
      st.Dir = folder;
      st.Command = exe;
      st.Source = "vendor";
      out.push_back(std::move(st));
      break;
    }
  }
  return out;
}

// Folders are visited in sorted name order, so when two manifests share an ID the later folder
// name wins: with "a" and "b" both declaring "x", "b" is kept. A vendor entry is added only if no
// folder took its ID.
void Manager::Scan() {
  std::vector<std::string> names;
  std::error_code ec;
  // An error while listing ends the listing quietly; the entries read so far are still used.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::map<std::string, State> next;
  for (const auto& name : names) {
    const std::string folder = dir_ + "/" + name;
    // Entries that are not folders, or that have no readable plugin.json, are left out entirely.
    if (!base::IsDir(folder)) continue;
    const std::string shown = base::StripControls(name);
    auto bytes = base::ReadFile(folder + "/plugin.json");
    if (!bytes) continue;
    auto m = Manifest::Parse(*bytes);
    State st;
    // A manifest that does not parse still gets a card, under "bad-" plus the folder name, already
    // in "error" so the fallback to "stopped" leaves it alone.
    if (!m) {
      st.ID = "bad-" + shown;
      st.Name = shown;
      st.Dir = folder;
      st.Source = "folder";
      st.Status = "error";
      st.Exit = "plugin.json is not valid JSON: " + m.error().What();
      next[st.ID] = std::move(st);
      continue;
    }
    // Only the Manifest part of the State is assigned; the runtime fields stay at their defaults
    // until merged below.
    static_cast<Manifest&>(st) = std::move(*m);
    if (st.ID.empty()) st.ID = shown;
    if (st.Name.empty()) st.Name = st.ID;
    st.Dir = folder;
    st.Source = "folder";
    next[st.ID] = std::move(st);
  }
  for (auto& v : vendorPlugins()) {
    if (next.count(v.ID) == 0) next[v.ID] = std::move(v);
  }
  // The settings are read outside the lock.
  std::map<std::string, std::pair<bool, bool>> choice;
  for (const auto& [key, st] : next)
    choice[key] = enabled_ ? enabled_(key) : std::pair{false, false};
  {
    std::lock_guard lk(mu_);
    for (auto& [key, st] : next) {
      // Runtime fields carry over by ID, so a rescan does not lose the status, pid, log or restart
      // count of a plug-in that is running.
      if (auto old = states_.find(key); old != states_.end()) {
        st.Status = old->second.Status;
        st.PID = old->second.PID;
        st.Started = old->second.Started;
        st.Exit = old->second.Exit;
        st.Restarts = old->second.Restarts;
        st.Log = old->second.Log;
      } else if (st.Status.empty()) {
        st.Status = "stopped";
      }
      const auto [value, found] = choice[key];
      st.Enabled = found ? value : st.Autostart;
    }
    // A running plug-in whose folder has gone is kept, so its process stays listed and exited can
    // still update it.
    for (auto& [key, st] : states_) {
      if (next.count(key) == 0 && st.Status == "running") next[key] = st;
    }
    states_ = std::move(next);
  }
  changed();
}

uint64_t Manager::Generation() const {
  std::lock_guard lk(mu_);
  return generation_;
}

std::vector<State> Manager::List() const {
  std::vector<State> out;
  {
    std::lock_guard lk(mu_);
    for (const auto& [k, st] : states_) out.push_back(st);
  }
  // "folder" sorts before "vendor"; within a source, names compare case-insensitively.
  std::sort(out.begin(), out.end(), [](const State& a, const State& b) {
    if (a.Source != b.Source) return a.Source < b.Source;
    return lower(a.Name) < lower(b.Name);
  });
  return out;
}

// An absolute command is returned without checking that it exists; "bin/run" in Dir "/p/x" becomes
// "/p/x/bin/run" if that path exists, and otherwise the PATH lookup is tried.
base::Result<std::string> Manager::resolveCommand(const State& st) const {
  if (st.Command.empty()) return base::Fail("plugin.json has no command");
  if (st.Command.front() == '/') return st.Command;
  const std::string local = st.Dir + "/" + st.Command;
  if (base::PathExists(local)) return local;
  if (auto p = lookPath(st.Command)) return *p;
  return base::Fail(
      fmt::format("cannot find {} (looked in the plugin folder and PATH)", base::Quote(st.Command)),
      base::ErrorKind::NotFound);
}

// A later entry for a name replaces the earlier one in its place: ["A=1","B=2","A=3"] gives
// ["A=3","B=2"]. An entry without '=' has the whole string as its name.
std::vector<std::string> Manager::mergeEnv(const std::vector<std::string>& entries) {
  // Names are compared exactly: Linux environment names are case-sensitive.
  std::vector<std::string> out;
  std::map<std::string, size_t> at;
  for (const auto& e : entries) {
    const std::string name = e.substr(0, e.find('='));
    if (auto it = at.find(name); it != at.end()) {
      out[it->second] = e;
    } else {
      at[name] = out.size();
      out.push_back(e);
    }
  }
  return out;
}

// The time is formatted before the lock is taken; generation_ is bumped but listeners are not
// called, which is left to the caller's changed(). A line for an unknown ID is dropped.
void Manager::appendLog(const std::string& id, const std::string& text) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock_.Now());
  std::tm tm{};
  localtime_r(&t, &tm);
  const std::string line =
      fmt::format("{:02}:{:02}:{:02} {}", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  std::lock_guard lk(mu_);
  auto it = states_.find(id);
  if (it == states_.end()) return;
  auto& log = it->second.Log;
  log.push_back(line);
  // Only the newest kLogLines lines are kept.
  if (log.size() > kLogLines) log.erase(log.begin(), log.end() - kLogLines);
  ++generation_;
}

// Returns the failure itself, so Start can end with `return setExit(...)`.
base::Status Manager::setExit(const std::string& id, const std::string& text) {
  {
    std::lock_guard lk(mu_);
    if (auto it = states_.find(id); it != states_.end()) {
      it->second.Status = "error";
      it->second.Exit = text;
      it->second.PID = 0;
    }
  }
  appendLog(id, text);
  changed();
  return base::Fail(text);
}

base::Status Manager::Start(const std::string& id) {
  State st;
  {
    std::lock_guard lk(mu_);
    auto it = states_.find(id);
    if (it == states_.end()) return base::Fail(fmt::format("no plugin {}", base::Quote(id)));
    // A second Start while one is under way or running succeeds without doing anything.
    if (it->second.Status == "running" || it->second.Status == "starting") return base::Ok();
    if (closing_) return base::Fail("plug-ins are stopping because the program quits");
    it->second.Status = "starting";
    st = it->second;
  }
  changed();
  auto path = resolveCommand(st);
  if (!path) return setExit(id, path.error().What());
  // Merged in this order, the manifest's Env overrides the extra variables, which override the
  // program's own.
  std::vector<std::string> env = ownEnvironment();
  if (env_) {
    auto extra = env_();
    env.insert(env.end(), extra.begin(), extra.end());
  }
  env.push_back("VANTOREL_PLUGIN_ID=" + st.ID);
  env.push_back("VANTOREL_PLUGIN_DIR=" + st.Dir);
  for (const auto& [k, v] : st.Env) env.push_back(k + "=" + v);
  env = mergeEnv(env);
  std::vector<std::string> args;
  // ${dir} is replaced only in the arguments, not in the command or the environment.
  for (const auto& a : st.Args) args.push_back(replaceAll(a, "${dir}", st.Dir));
  auto sp =
      st.Elevate ? startElevated(*path, args, st.Dir) : spawnProcess(*path, args, st.Dir, env);
  if (!sp) return setExit(id, sp.error().What());
  // done is set by watch once the process has been waited for, and ended wakes the grace timer at
  // that moment; timed lets only one timer start.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<base::Wake>();
  const int64_t pid = sp->pid;
  auto ctx = graces_.Ctx();
  auto timed = std::make_shared<std::atomic<bool>>(false);
  // Stored in procs_ and called by Stop: each call sends the non-forced signal to the process
  // group, and the first one also starts the grace timer.
  running(id, pid, [this, pid, done, ended, ctx, timed]() -> base::Status {
    if (done->load()) return base::Fail("process already finished");
    auto st = signalGroup(pid, false);
    if (!st) return st;
    // A plug-in that ignores the request to end is killed after the grace period, counted from
    // the first request: one timer a process, however often it is asked.
    if (timed->exchange(true)) return base::Ok();
    tasks_.Go([this, pid, done, ended, ctx] {
      // Woken means the process ended within the grace; an elapsed or cancelled sleep kills the
      // group unless the process has finished meanwhile.
      if (clock_.Sleep(ctx, kStopGrace, ended.get()) != base::WaitResult::Woken && !done->load()) {
        (void)signalGroup(pid, true);
      }
    });
    return base::Ok();
  });
  const Spawned s = *sp;
  if (!tasks_.Go([this, id, s, done, ended] { watch(id, s, done, ended); })) {
    // No task left to wait: end the process rather than leave it unwatched.
    (void)signalGroup(pid, true);
    // Run inline, the watch blocks this call until the killed process has been reaped.
    watch(id, s, done, ended);
  }
  return base::Ok();
}

// The stop closure is stored with userStop set to closing_, so a late start's exit reads "stopped"
// and is not restarted.
void Manager::running(const std::string& id, int64_t pid, std::function<base::Status()> stop) {
  bool late = false;
  {
    std::lock_guard lk(mu_);
    if (auto it = states_.find(id); it != states_.end()) {
      it->second.Status = "running";
      it->second.PID = pid;
      it->second.Started = base::UnixSeconds(clock_.Now());
      it->second.Exit.clear();
    }
    // A start under way when the program began to quit: StopAll did not find it, so it is asked
    // to end here, as the others were.
    late = closing_;
    procs_[id] = proc{stop, late};
  }
  appendLog(id, fmt::format("started (pid {})", pid));
  changed();
  if (late) (void)stop();
}

// Reads the process output until it closes, logs it line by line, then reaps the process and
// reports the exit. A 3 MiB line without a newline logs its first 1 MiB (cut again to kLineCut by
// emit), then skips everything up to the next '\n'.
void Manager::watch(const std::string& id, Spawned sp, std::shared_ptr<std::atomic<bool>> done,
                    std::shared_ptr<base::Wake> ended) {
  if (sp.out_fd >= 0) {
    std::string line;
    bool skipping = false;  // the rest of a line over the length limit
    uint64_t total = 0;
    std::vector<char> buf(64 * 1024);
    const auto emit = [&](std::string_view l) {
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      // Plug-ins colour their output: escape sequences and other controls are dropped.
      std::string text = base::StripControls(base::CutUTF8(l, kLineCut));
      if (l.size() > kLineCut) text += "…";
      appendLog(id, text);
    };
    for (;;) {
      const long n = readOutput(sp.out_fd, sp.pid_fd, buf.data(), buf.size());
      // Zero or a negative count ends reading, at end of output or on an error alike.
      if (n <= 0) break;
      // Past the limits the output is still read, so the plug-in never blocks on a full pipe.
      if (total >= kMaxOutput) continue;
      total += static_cast<uint64_t>(n);
      std::string_view chunk(buf.data(), static_cast<size_t>(n));
      while (!chunk.empty()) {
        const auto nl = chunk.find('\n');
        const std::string_view part = chunk.substr(0, nl);
        if (!skipping) {
          // Appends at most what is still free below kMaxLine in the current line.
          line.append(part.substr(0, kMaxLine - std::min(kMaxLine, line.size())));
          if (line.size() >= kMaxLine && nl == std::string_view::npos) {
            emit(line);
            line.clear();
            skipping = true;
          }
        }
        if (nl == std::string_view::npos) break;
        if (!skipping) emit(line);
        line.clear();
        skipping = false;
        chunk.remove_prefix(nl + 1);
      }
    }
    // A last line without a newline is still logged, unless it was being skipped.
    if (!line.empty() && !skipping) emit(line);
    closeFd(sp.out_fd);
  }
  // done is stored before ended is sent, so a grace timer that still wakes on its own sees the
  // process as finished and does not kill it.
  const int code = waitProcess(sp.pid);
  closeFd(sp.pid_fd);
  done->store(true);
  ended->Send();
  exited(id, code);
}

// A plug-in is restarted only if it is enabled, has fewer than kMaxRestarts restarts, ran longer
// than kRestartDelay since its start, and the program is not closing; one that crashes sooner
// stays "exited".
void Manager::exited(const std::string& id, int code) {
  // The line goes in before the state turns, so whoever sees "exited" also finds its line.
  appendLog(id, fmt::format("exited (code {})", code));
  bool restart = false;
  bool none = false;
  {
    std::lock_guard lk(mu_);
    bool asked = false;
    if (auto p = procs_.find(id); p != procs_.end()) {
      asked = p->second.userStop;
      procs_.erase(p);
      none = procs_.empty();
    }
    if (auto it = states_.find(id); it != states_.end()) {
      State& st = it->second;
      st.PID = 0;
      // A stop that was asked for reads as "stopped" with no exit text, and it is never restarted.
      if (asked) {
        st.Status = "stopped";
        st.Exit.clear();
      } else {
        st.Status = "exited";
        st.Exit = fmt::format("exited with code {}", code);
        const auto since = clock_.Now() - base::WallTime(std::chrono::seconds(st.Started));
        if (st.Enabled && st.Restarts < kMaxRestarts && since > kRestartDelay && !closing_) {
          st.Restarts++;
          restart = true;
        }
      }
    }
  }
  // Only the exit that empties procs_ wakes Close.
  if (none) allEnded_.Send();
  changed();
  if (restart) {
    auto ctx = restarts_.Ctx();
    tasks_.Go([this, id, ctx] {
      // Close cancels restarts_, which makes the sleep return something other than Elapsed, so no
      // restart follows.
      if (clock_.Sleep(ctx, kRestartDelay) == base::WaitResult::Elapsed) (void)Start(id);
    });
  }
}

// Without a process there is nothing to stop and it succeeds; the stop closure is called outside
// the lock.
base::Status Manager::Stop(const std::string& id) {
  std::function<base::Status()> stop;
  {
    std::lock_guard lk(mu_);
    auto p = procs_.find(id);
    if (p == procs_.end()) return base::Ok();
    p->second.userStop = true;
    stop = p->second.stop;
  }
  return stop();
}

void Manager::StopAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    // Set before the processes are gathered, so Start refuses new ones from now on and running
    // asks any start already under way to end.
    closing_ = true;
    // One asked already keeps the grace it has: it is not asked again.
    for (const auto& [id, p] : procs_) {
      if (!p.userStop) ids.push_back(id);
    }
  }
  for (const auto& id : ids) (void)Stop(id);
}

// The plug-in is looked up again after save_, because the lock is not held while the settings are
// written and a Scan may have dropped it.
base::Status Manager::SetEnabled(const std::string& id, bool enabled) {
  const auto missing = [&] { return base::Fail(fmt::format("no plugin {}", base::Quote(id))); };
  {
    std::lock_guard lk(mu_);
    if (!states_.contains(id)) return missing();
  }
  // Saved first: a switch the settings could not keep is not made.
  if (save_) {
    if (auto st = save_(id, enabled); !st) return st;
  }
  {
    std::lock_guard lk(mu_);
    auto it = states_.find(id);
    if (it == states_.end()) return missing();
    it->second.Enabled = enabled;
  }
  // Stopping a plug-in that is not running changes nothing else: the switch is news of its own.
  changed();
  // Enabling one that is already running or starting is harmless, since Start returns Ok for it.
  return enabled ? Start(id) : Stop(id);
}

// Works on a List snapshot; plug-ins in "starting" are skipped by Start itself.
void Manager::StartEnabled() {
  for (const auto& st : List()) {
    if (st.Enabled && st.Status != "running") (void)Start(st.ID);
  }
}

}  // namespace vantorel::plugins
