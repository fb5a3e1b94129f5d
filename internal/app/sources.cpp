#include "app/sources.h"

#include <sys/stat.h>

#include "app/seed.h"
#include "base/file.h"
#include "base/json.h"
#include "web/examples/example_plugins.h"

namespace vantorel::app {

sourceRunner::sourceRunner(const base::Context& ctx, data::Store& store, RunFn run)
    : ctx_(ctx), store_(store), run_(std::move(run)) {
  if (!run_) {
    run_ = [](const base::Context& c, data::Store& s, const data::HTTPSource& src) {
      data::RunHTTPSource(c, s, src);
    };
  }
}

sourceRunner::~sourceRunner() {
  {
    std::lock_guard lock(mu_);
    for (auto& [id, r] : running_) r.cancel.Cancel();
  }
  tasks_.Wait();
}

void sourceRunner::apply(const std::vector<data::HTTPSource>& sources) {
  std::lock_guard lock(mu_);
  std::map<std::string, const data::HTTPSource*> wanted;
  for (const auto& s : sources) {
    if (s.Enabled && !s.ID.empty() && !s.URL.empty()) wanted[s.ID] = &s;
  }
  // Map keys are encoded sorted, so equal settings always give equal texts.
  auto sigOf = [](const data::HTTPSource& s) { return base::json::Encode(s.ToJSON()); };

  for (auto it = running_.begin(); it != running_.end();) {
    const std::string& id = it->first;
    auto w = wanted.find(id);
    if (w != wanted.end() && sigOf(*w->second) == sig_[id]) {
      ++it;
      continue;
    }
    it->second.cancel.Cancel();
    // A fetch under way writes once more as it ends: its values go after that.
    it->second.ended.wait();
    sig_.erase(id);
    store_.DeleteSource("http:" + id);
    it = running_.erase(it);
  }

  for (const auto& [id, src] : wanted) {
    if (running_.contains(id)) continue;
    running& r = running_.emplace(id, running{base::CancelSource(ctx_), {}}).first->second;
    auto done = std::make_shared<std::promise<void>>();
    r.ended = done->get_future();
    sig_[id] = sigOf(*src);
    data::HTTPSource copy = *src;
    tasks_.Go([this, ctx = r.cancel.Ctx(), copy = std::move(copy), done] {
      run_(ctx, store_, copy);
      done->set_value();
    });
  }
}

namespace {

// A single path element: no separators, no way up or sideways.
bool plainName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\\') == std::string::npos && n.find('\0') == std::string::npos;
}

}  // namespace

void seedPlugins(const std::string& pluginDir, const ExampleSet& examples) {
  for (const auto& [folder, files] : examples) {
    if (!plainName(folder)) continue;
    const std::string target = pluginDir + "/" + folder;
    struct stat st {};
    // Whatever is there (a folder, a file, a link) is the user's.
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (!base::MakeDirs(target, 0755)) continue;
    for (const auto& [name, bytes] : files) {
      if (!plainName(name)) continue;
      (void)base::WriteFileAtomic(target + "/" + name, bytes, 0644);
    }
  }
}

void seedExamplePlugin(const std::string& pluginDir) {
  seedPlugins(pluginDir, web::ExamplePlugins());
}

}  // namespace vantorel::app
