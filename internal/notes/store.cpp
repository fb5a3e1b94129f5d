/*
 * Keeps the app's own notes in memory and in a JSON file. Open loads the file and cleans each
 * note. Save, Delete and Toggle each build a changed copy under the mutex and write it through
 * saveLocked; only when the write succeeds do they swap the copy in, and they call the change
 * listeners after the lock is released. List hands out a sorted copy, and with an empty path
 * nothing is written.
 */
#include "notes/store.h"

#include <filesystem>

#include "base/file.h"
#include "base/log.h"
#include "base/random.h"
#include "base/state_file.h"
#include "base/text.h"

namespace vantorel::notes {

// Forces the source to studio and makes each line valid. Kinds other than bullet and check become
// text, newlines become spaces, trailing spaces are cut, and Done is cleared unless the line is a
// check. The title keeps its first kMaxTitle runes and the lines their first kMaxLines (80 and 200
// in the tests).
Note clean(Note n) {
  n.Source = "studio";
  n.Color = normColor(n.Color);
  n.Title = base::FirstRunes(base::TrimSpace(n.Title), kMaxTitle);
  for (auto& l : n.Lines) {
    if (l.Kind != "bullet" && l.Kind != "check") l.Kind = "text";
    for (char& c : l.Text) {
      if (c == '\n') c = ' ';
    }
    while (!l.Text.empty() && l.Text.back() == ' ') l.Text.pop_back();
    if (l.Kind != "check") l.Done = false;
  }
  if (n.Lines.size() > kMaxLines) n.Lines.resize(kMaxLines);
  return n;
}

// Eight random bytes, written as 16 lowercase hex characters in the tests.
std::string newID() { return base::RandomHex(8); }

std::string encodeNotes(const std::vector<Note>& notes) {
  base::json::Array arr;
  for (const auto& n : notes) arr.push_back(NoteJSON(n));
  base::json::EncodeOptions o;
  o.escape_html = true;
  o.indent = " ";
  return base::json::Encode(base::json::Value(std::move(arr)), o);
}

// Notes far over what anyone types are refused at save, so the file can always be read back.
constexpr size_t kMaxFile = size_t(64) << 20;

std::unique_ptr<Store> Store::Open(const std::string& path, base::Clock& clock) {
  std::unique_ptr<Store> s(new Store(path, clock));
  // A missing or unloadable file gives an empty store.
  auto bytes = base::LoadState(path, kMaxFile, "notes", clock.Now());
  if (!bytes) return s;
  auto v = base::json::Parse(*bytes);
  if (!v || !v->IsArray()) {
    // A file that does not parse, or that parses to something other than an array, goes to
    // KeepBadState, which sets it aside before any save can overwrite it.
    base::KeepBadState(path, "notes", v ? "not a list of notes" : v.error().What(), clock.Now());
    return s;
  }
  for (const auto& e : v->AsArray()) {
    // Non-object members are skipped, and each object is cleaned as if it were being saved.
    if (e.IsObject()) s->notes_.push_back(clean(NoteFromJSON(e)));
  }
  return s;
}

base::Subscription Store::OnChange(std::function<void()> fn) { return changed_.Add(std::move(fn)); }

std::vector<Note> Store::List() const {
  std::vector<Note> out;
  {
    std::lock_guard lk(mu_);
    out = notes_;
  }
  // Sorted outside the lock, on the caller's own copy.
  sortNotes(out);
  return out;
}

base::Status Store::saveLocked(const std::vector<Note>& notes) {
  if (file_.empty()) return base::Ok();
  std::string dir = std::filesystem::path(file_).parent_path().string();
  // A failure to create the folder is not reported here; the result of SaveState is what gets
  // returned.
  if (!dir.empty()) (void)base::MakeDirs(dir, 0755);
  return base::SaveState(file_, encodeNotes(notes), kMaxFile, "the notes");
}

base::Result<Note> Store::Save(Note note) {
  note = clean(std::move(note));
  base::WallTime now = clock_.Now();
  base::Status st;
  {
    std::lock_guard lk(mu_);
    // Changed in a copy: a save that fails leaves the notes as they were on disk.
    std::vector<Note> next = notes_;
    bool found = false;
    note.Updated = now;
    // A known id replaces every note with that id in place, keeping its position. A caller-given
    // id that matches nothing is appended under that id, and an empty id gets a fresh random one.
    if (!note.ID.empty()) {
      for (auto& n : next) {
        if (n.ID == note.ID) {
          n = note;
          found = true;
        }
      }
    } else {
      note.ID = newID();
    }
    if (!found) next.push_back(note);
    st = saveLocked(next);
    if (!st) return base::Fail(st.error());
    notes_ = std::move(next);
  }
  // Listeners run after the lock is released, so one of them may call back into the store.
  changed_.Call();
  return note;
}

base::Status Store::Delete(std::string_view id) {
  bool removed = false;
  base::Status st;
  {
    std::lock_guard lk(mu_);
    std::vector<Note> next = notes_;
    std::erase_if(next, [&](const Note& n) { return n.ID == id; });
    removed = next.size() != notes_.size();
    // The file is written before the not-found check, so deleting an unknown id still rewrites it
    // with the unchanged notes, while the list in memory and the listeners are left alone.
    st = saveLocked(next);
    if (!removed) return base::Fail("no such note", base::ErrorKind::NotFound);
    if (!st) return st;
    notes_ = std::move(next);
  }
  changed_.Call();
  return st;
}

base::Result<Note> Store::Toggle(std::string_view id, int line) {
  std::optional<Note> flipped;
  base::Status st;
  {
    std::lock_guard lk(mu_);
    base::WallTime now = clock_.Now();
    std::vector<Note> next = notes_;
    for (auto& n : next) {
      // Negative or out-of-range lines and non-check lines are skipped, so they end as not found
      // rather than as an index error.
      if (n.ID != id || line < 0 || size_t(line) >= n.Lines.size()) continue;
      Line& l = n.Lines[size_t(line)];
      if (l.Kind != "check") continue;
      l.Done = !l.Done;
      n.Updated = now;
      flipped = n;
    }
    if (!flipped) return base::Fail("no such checklist item", base::ErrorKind::NotFound);
    st = saveLocked(next);
    if (!st) return base::Fail(st.error());
    notes_ = std::move(next);
  }
  changed_.Call();
  return *flipped;
}

}  // namespace vantorel::notes
