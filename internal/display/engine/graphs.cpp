// Line graphs that redraw themselves: every period the engine draws new snapshots, a task of
// its own copies the new files to the pad and deletes the ones two redraws old, and the next
// push shows the new pictures.
#include <algorithm>

#include "base/log.h"
#include "display/engine/engine.h"
#include "display/picture_cache.h"

namespace vantorel::display {

namespace {

// This folder on the pad's drive prefixes every graph picture name, both when writing and when
// deleting.
constexpr std::string_view kFolder = "customised/";

// A Refresh of 0 or less turns a spark graphic into a static picture that this code never redraws.
bool isGraph(const Widget& w) {
  return w.Type == "graphic" && w.Graphic && w.Graphic->Kind == "spark" && w.Graphic->Refresh > 0;
}

}  // namespace

// The result travels back to the engine thread through post. task is the number of the tick that
// started the write, so takeGraph can drop a result that no longer matches.
struct Engine::graphResult {
  uint64_t task = 0;
  std::optional<base::Error> err;
  std::vector<std::string> wrote;
  std::vector<std::string> deleted;
  std::map<int64_t, std::string> names;
};

void Engine::graphsPadReset() { graph_ = graphState{}; }

bool Engine::graphTick() {
  const auto view = drawnView();
  const Scene& drawn = *view;
  std::vector<size_t> graphs;
  for (size_t i = 0; i < drawn.Widgets.size(); ++i) {
    if (isGraph(drawn.Widgets[i])) graphs.push_back(i);
  }
  // Moving to another scene discards the deadline, the shown names and the written list, so the
  // first tick on the new scene only schedules.
  if (drawn.ID != graph_.scene) {
    graph_ = graphState{};
    graph_.scene = drawn.ID;
  }
  if (graphs.empty() || !canvas_ || !prep_ || !prep_->ready || pics_ == nullptr) return false;

  // One period for every graph of the scene: the first graph's.
  const base::Duration period = std::chrono::seconds(drawn.Widgets[graphs[0]].Graphic->Refresh);
  const base::MonoTime n = now();
  // The first tick only sets the deadline. With a 5 s period, a tick at 0 s sets next to 5 s, a
  // tick at 4.9 s returns, and one at 5.0 s redraws.
  if (graph_.next == base::MonoTime{}) {
    graph_.next = n + period;
    return false;
  }
  if (n < graph_.next) return false;
  graph_.next = n + period;

  const display::Settings set = Settings();
  const std::vector<Rect> cells = drawn.CellRects();
  const HistoryFunc hist = history();
  std::map<int64_t, std::string> names;
  std::vector<std::string> fresh;
  for (size_t i : graphs) {
    const Widget& w = drawn.Widgets[i];
    const PicSize size = set.pictureSize(i < cells.size() ? cells[i] : Rect{}, w);
    gfx::Spec spec = *w.Graphic;
    // Unlike the preparation, the widget's own background comes first here.
    spec.Bg = pictureBg(drawn, w);
    const gfx::Value v = graphicValue(values(), hist, spec);
    auto name = pics_->Snapshot(size.W, size.H, spec, v);
    // next was already moved, so a failed snapshot is retried one period later, not at once.
    if (!name) {
      log("display: graph: " + name.error().What());
      return false;
    }
    names[int64_t(i)] = *name;
    // Identical values give the same name, so a picture already on the drive or already queued is
    // not copied again.
    if (onDrive_.count(*name) == 0 && std::find(fresh.begin(), fresh.end(), *name) == fresh.end()) {
      fresh.push_back(*name);
    }
  }
  // With nothing to copy, the names are still updated and dirty_ is set, so the next push uses
  // them.
  if (fresh.empty()) {
    graph_.names = std::move(names);
    dirty_ = true;
    return false;
  }

  // Sorting gives the writes a stable order.
  std::sort(fresh.begin(), fresh.end());
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& name : fresh) {
    auto bytes = pics_->Bytes(name);
    if (!bytes) return false;
    files.emplace_back(name, std::move(*bytes));
  }
  // A name still shown, now or after this redraw, is never deleted.
  std::set<std::string> shown;
  for (const auto& [i, name] : graph_.names) shown.insert(name);
  for (const auto& [i, name] : names) shown.insert(name);
  std::vector<std::string> keep;
  std::vector<std::string> drop;
  // Written names no longer shown are deleted. A picture is therefore removed on the redraw after
  // the one that replaced it.
  for (const auto& name : graph_.written) {
    (shown.count(name) != 0 ? keep : drop).push_back(name);
  }
  graph_.written = std::move(keep);
  graph_.busy = true;
  graph_.task = ++graphTasks_;

  const uint64_t task = graph_.task;
  driveSpace* ds = asDriveSpace(dev_);
  const base::Duration settle = set.settle();
  // The task runs off the engine thread. It stops writing at the first error, skips deletions
  // after an error, and waits for the settle time before posting its result.
  const bool started = tasks_.Go([this, task, files = std::move(files), ds, drop = std::move(drop),
                                  settle, names = std::move(names)]() mutable {
    graphResult r;
    r.task = task;
    r.names = std::move(names);
    for (const auto& [name, bytes] : files) {
      auto wrote = dev_->WriteFile(std::string(kFolder) + name, bytes);
      if (!wrote) {
        r.err = wrote.error();
        break;
      }
      r.wrote.push_back(name);
    }
    if (!r.err && ds != nullptr) {
      for (const auto& name : drop) {
        if (ds->DeleteFile(std::string(kFolder) + name)) r.deleted.push_back(name);
      }
    }
    clock_.Sleep(stop_.Ctx(), settle);
    post([this, r = std::move(r)]() mutable { takeGraph(std::move(r)); });
  });
  // If the task could not start, busy is cleared so the next period can try again.
  if (!started) {
    graph_.busy = false;
    return false;
  }
  return true;
}

void Engine::takeGraph(graphResult r) {
  // A result from an older task, or one arriving while no write is busy, is ignored.
  if (!graph_.busy || graph_.task != r.task) return;
  graph_.busy = false;
  // After a failure the previous names stay shown, and onDrive_ records nothing from this task.
  if (r.err) {
    log("display: could not copy the graph to the pad: " + r.err->What());
    return;
  }
  for (const auto& name : r.deleted) onDrive_.erase(name);
  for (const auto& name : r.wrote) {
    onDrive_.insert(name);
    graph_.written.push_back(name);
  }
  graph_.names = std::move(r.names);
  lastWrite_ = now();
  // Setting dirty_ makes the next push show the new pictures.
  dirty_ = true;
}

}  // namespace vantorel::display
