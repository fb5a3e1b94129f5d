// Our own sticky notes, kept in notes.json in the data folder.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/listeners.h"
#include "notes/note.h"

namespace vantorel::notes {

class Store {
 public:
  // Never fails: a missing or unreadable file gives an empty store. A file that does not parse
  // is moved aside to notes.json.bad before the first write, so no note is lost unseen.
  static std::unique_ptr<Store> Open(const std::string& path,
                                     base::Clock& clock = base::SystemClock());

  // Called after every change; dropping the handle waits for a call under way.
  base::Subscription OnChange(std::function<void()> fn);
  // A sorted copy of every note.
  std::vector<Note> List() const;
  base::Result<Note> Save(Note note);
  base::Status Delete(std::string_view id);
  base::Result<Note> Toggle(std::string_view id, int line);

 private:
  Store(std::string path, base::Clock& clock) : file_(std::move(path)), clock_(clock) {}
  base::Status saveLocked(const std::vector<Note>& notes);

  mutable std::mutex mu_;
  std::string file_;
  base::Clock& clock_;
  std::vector<Note> notes_;
  base::Listeners<> changed_;  // its own lock
};

// One note made valid: source, colour, title and line rules.
Note clean(Note n);
std::string newID();
// The notes.json bytes of a list.
std::string encodeNotes(const std::vector<Note>& notes);

}  // namespace vantorel::notes
