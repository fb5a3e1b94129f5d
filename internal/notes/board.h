// The notes board: our own notes and the Windows Sticky Notes as live values for the pad's
// Sticky Notes screen, three slots per page, turning pages on a timer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "data/store.h"
#include "notes/note.h"
#include "notes/store.h"

namespace vantorel::notes {

struct Config {
  std::string Source = "both";  // "studio", "windows", anything else both
  int Cycle = 30;               // seconds per page; 0 or less means 30
  std::string Path;             // the Windows notes database; empty: WindowsPath()
};

struct Palette {
  std::string HeadBg, HeadFg, Bg, Fg;
};
const std::map<std::string, Palette>& Palettes();
const Palette& EmptySlotPalette();

class Board {
 public:
  Board(data::Store& store, Store* studio, std::function<Config()> cfg,
        base::Clock& clock = base::SystemClock());

  // The board's loop until ctx ends: a pass at once, then one just after every whole second.
  // A read of the Windows notes runs on this task alone, however long it takes.
  void Run(const base::Context& ctx);
  // One second's work of the board: reads the Windows notes every third pass (when their files
  // changed) and publishes.
  void Pass();
  void Changed();
  // The last Windows notes read and the error of that read.
  std::pair<std::vector<Note>, std::optional<base::Error>> Windows() const;
  std::vector<Note> Notes() const;

  // One pass of the loop's work, for the loop and for tests.
  void readWindows();
  void tick(base::WallTime now);

 private:
  std::string path() const;

  data::Store& store_;
  Store* studio_;
  std::function<Config()> cfg_;
  base::Clock& clock_;

  mutable std::mutex mu_;
  std::vector<Note> win_;
  std::optional<base::Error> winErr_;
  std::optional<std::string> winStamp_;
  int page_ = 0;
  std::optional<base::WallTime> turned_;
  bool dirty_ = true;
  uint64_t passes_ = 0;  // touched by the task that passes only
  base::Subscription studioHeard_;  // last: dropped before what Changed reaches
};

// The live values of one page.
data::Batch Layout(const std::vector<Note>& notes, int page, const std::string& source,
                   const std::optional<base::Error>& winErr);

// Text helpers of the slots (character counts are code points).
std::vector<std::string> wrap(const std::string& text, int width, int indent);
std::string wrapText(const std::string& text, int width, int rows);
std::string clip(const std::string& text, int n);
std::string header(int width, const Note& n);
std::string bodyText(int width, int rows, const Note& n);
// The empty board's words; windows: the platform has the Sticky Notes app.
std::string emptyHint(const std::string& source, bool winErr, int width, bool windows);

}  // namespace vantorel::notes
