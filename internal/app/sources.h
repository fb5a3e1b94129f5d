// The user's web sources and the example plug-ins written at the first start.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/task_group.h"
#include "data/http_source.h"
#include "data/store.h"

namespace vantorel::app {

// Keeps one fetching task per enabled web source and restarts a source only when its settings
// changed, so saving unchanged settings never clears its values.
class sourceRunner {
 public:
  // The fetching task; tests hand in a recorder.
  using RunFn = std::function<void(const base::Context&, data::Store&, const data::HTTPSource&)>;

  sourceRunner(const base::Context& ctx, data::Store& store, RunFn run = nullptr);
  // Stops every task and waits for them.
  ~sourceRunner();
  sourceRunner(const sourceRunner&) = delete;
  sourceRunner& operator=(const sourceRunner&) = delete;

  void apply(const std::vector<data::HTTPSource>& sources);

 private:
  base::Context ctx_;
  data::Store& store_;
  RunFn run_;
  std::mutex mu_;
  struct running {
    base::CancelSource cancel;
    std::future<void> ended;  // ready once the task has returned, or when it never started
  };
  std::map<std::string, running> running_;
  std::map<std::string, std::string> sig_;
  base::TaskGroup tasks_{4096};
};

// Copies the example plug-ins into pluginDir; a folder that already exists is left alone, and
// nothing is written through a symbolic link or outside pluginDir. Errors are not reported.
void seedExamplePlugin(const std::string& pluginDir);

}  // namespace vantorel::app
