// Sticky notes: the records shared by our own notes, the Windows Sticky Notes reader and the
// board on the pad, the note colours and the grammar of a pasted line.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"

namespace vantorel::notes {

struct Line {
  std::string Kind = "text";  // "text", "bullet" or "check"
  std::string Text;
  bool Done = false;
  bool operator==(const Line&) const = default;
};

struct Note {
  std::string ID;
  std::string Title;
  std::vector<Line> Lines;
  std::string Color = "yellow";
  bool Pinned = false;
  base::WallTime Updated = base::ZeroTime();
  std::string Source = "studio";
};

inline constexpr size_t kMaxTitle = 80;
inline constexpr size_t kMaxLines = 200;

// The note colours, in the order the UI offers them.
const std::vector<std::string>& Colors();
// The note colour for any name: "grey" is "gray", unknown names are "yellow".
std::string normColor(std::string_view name);

// One pasted line: (kind, text, done).
std::tuple<std::string, std::string, bool> ParseLine(std::string_view text);

// Pinned first, then the later update first; equal keys keep their order.
void sortNotes(std::vector<Note>& notes);

base::json::Value NoteJSON(const Note& n);
// Reads one note; members of the wrong kind are skipped.
Note NoteFromJSON(const base::json::Value& v);

}  // namespace vantorel::notes
