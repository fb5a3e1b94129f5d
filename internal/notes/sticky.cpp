/*
 * Reads the Windows Sticky Notes database into Notes. ReadWindows checks that the path exists,
 * opens the database, reads a fixed set of columns from the Note table under the given limits and
 * skips deleted or empty rows. windowsNote turns each note's text into a title and lines; the
 * layout document in LastServerVersion is parsed for paragraph ids whose style marks a list, and
 * those paragraphs become bullets. Colour, pin flag and update time come from their own columns,
 * and the result is sorted with sortNotes.
 */
#include "notes/sticky.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>

#include "base/json_outside.h"
#include "base/text.h"

namespace vantorel::notes {

namespace {

// Layout documents come from another program: nesting beyond this is not a note's layout.
constexpr int kMaxLayoutDepth = 64;

// An absent column or a non-text value reads as an empty string.
std::string textOf(const sqlite::RowMap& row, const char* col) {
  auto it = row.find(col);
  if (it == row.end() || it->second.kind != sqlite::Value::Kind::Text) return {};
  return it->second.s;
}

// Integers and floats count when non-zero, and text counts unless it is empty or "0"; other value
// kinds count as set. So any DeletedAt value marks the row as deleted.
bool flagSet(const sqlite::RowMap& row, const char* col) {
  auto it = row.find(col);
  if (it == row.end()) return false;
  const auto& v = it->second;
  switch (v.kind) {
    case sqlite::Value::Kind::Null:
      return false;
    case sqlite::Value::Kind::Int:
      return v.i != 0;
    case sqlite::Value::Kind::Float:
      return v.f != 0;
    case sqlite::Value::Kind::Text:
      return !v.s.empty() && v.s != "0";
    default:
      return true;
  }
}

const sqlite::Value& valueOf(const sqlite::RowMap& row, const char* col) {
  static const sqlite::Value null;
  auto it = row.find(col);
  return it == row.end() ? null : it->second;
}

// "\id=ID " at the start of a line: the id and the length of the whole match.
std::pair<std::string, size_t> paragraphID(std::string_view s) {
  if (!s.starts_with("\\id=")) return {{}, 0};
  size_t i = 4;
  while (i < s.size() && (std::isalnum(uint8_t(s[i])) || s[i] == '-')) ++i;
  // Without any id character there is no match and a cut of 0, so the line is parsed whole. For
  // "\id=Ab-1 hello" the id is "ab-1" and the cut is 9, including the single space after the id.
  if (i == 4) return {{}, 0};
  std::string id = base::ToLowerASCII(s.substr(4, i - 4));
  if (i < s.size() && s[i] == ' ') ++i;
  return {id, i};
}

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// Depth-limited like the parse. Any object with a string "id" whose own members mark a list adds
// its lower-cased id, and the walk continues into every member, so nested paragraphs are found
// too.
void walk(const base::json::Value& v, std::set<std::string>& ids, int depth) {
  if (depth > kMaxLayoutDepth) return;
  if (v.IsArray()) {
    for (const auto& e : v.AsArray()) walk(e, ids, depth + 1);
  } else if (v.IsObject()) {
    const auto& o = v.AsObject();
    const auto* id = o.Find("id");
    if (id != nullptr && id->IsString() && listStyled(o))
      ids.insert(base::ToLowerASCII(id->AsString()));
    for (const auto& m : o) walk(m.value, ids, depth + 1);
  }
}

}  // namespace

const base::Error& ErrNoWindowsNotes() {
  static const base::Error e("Windows Sticky Notes isn't on this PC", base::ErrorKind::NotFound);
  return e;
}

// Matches on kind, text and the absence of a cause, so an error of the same text that wraps a
// cause doesn't count.
bool IsNoWindowsNotes(const base::Error& e) {
  return e.Kind() == base::ErrorKind::NotFound && e.Text() == ErrNoWindowsNotes().Text() &&
         e.Cause() == nullptr;
}

// The id, content, blocks and children keys are skipped, so a paragraph's nested contents don't
// make the paragraph itself a list. A key containing "list" or "bullet" marks a list when it is
// true or a non-empty string other than "none"; a key containing "style" holding an object is
// searched the same way. For example, {"style": {"listType": "bullet"}} is true.
bool listStyled(const base::json::Object& o, int depth) {
  if (depth > kMaxLayoutDepth) return false;
  for (const auto& m : o) {
    std::string name = base::ToLowerASCII(m.key);
    if (name == "id" || name == "content" || name == "blocks" || name == "children") continue;
    if (contains(name, "list") || contains(name, "bullet")) {
      if (m.value.IsString() && !m.value.AsString().empty() &&
          !base::EqualFoldASCII(m.value.AsString(), "none")) {
        return true;
      }
      if (m.value.IsBool() && m.value.AsBool()) return true;
    }
    if (contains(name, "style") && m.value.IsObject() &&
        listStyled(m.value.AsObject(), depth + 1)) {
      return true;
    }
  }
  return false;
}

std::set<std::string> bulletIDs(std::string_view layout) {
  std::set<std::string> ids;
  // Text without a brace can't hold an object, so it isn't parsed. A failed parse also gives an
  // empty set, which leaves every paragraph to ParseLine alone.
  if (layout.find('{') == std::string_view::npos) return ids;
  base::json::ParseOptions po;
  po.max_depth = kMaxLayoutDepth;
  auto v = base::json::ParseOutside(layout, po);
  if (!v) return ids;
  walk(*v, ids, 0);
  return ids;
}

std::pair<std::string, std::vector<Line>> windowsNote(std::string_view text,
                                                      std::string_view layout) {
  std::set<std::string> ids = bulletIDs(layout);
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r') clean += c;
  }
  std::string title;
  std::vector<Line> lines;
  bool started = false;
  // The first non-blank line becomes the title when it is plain text; when it is a check or bullet
  // there is no title and it stays as the first line. Blank lines before it are dropped.
  for (const std::string& piece : base::Split(clean, "\n")) {
    auto [id, cut] = paragraphID(piece);
    auto [kind, body, done] = ParseLine(std::string_view(piece).substr(cut));
    // Only non-empty plain text is promoted, so explicit checks and bullets keep their own kind.
    if (!id.empty() && ids.count(id) && kind == "text" && !body.empty()) kind = "bullet";
    if (!started) {
      if (body.empty()) continue;
      started = true;
      if (kind == "text") {
        title = body;
        continue;
      }
    }
    lines.push_back(Line{kind, body, done});
  }
  // Trailing blank text lines are dropped, while blanks inside the body stay.
  while (!lines.empty() && lines.back().Kind == "text" && lines.back().Text.empty()) {
    lines.pop_back();
  }
  return {title, lines};
}

// Only integers and floats give a time. Values above 10^17 are counted in 100-nanosecond steps
// after subtracting a fixed offset, values above 10^12 are milliseconds, smaller positive values
// are seconds, and anything else is the zero time; 5000, for example, is 5000 seconds.
base::WallTime ticksTime(const sqlite::Value& v) {
  int64_t n = 0;
  if (v.kind == sqlite::Value::Kind::Int) {
    n = v.i;
  } else if (v.kind == sqlite::Value::Kind::Float) {
    n = base::SafeInt(v.f);
  } else {
    return base::ZeroTime();
  }
  using namespace std::chrono;
  if (n > 100'000'000'000'000'000LL) {
    // Far-future tick counts would overflow nanoseconds: they stop at the last one we can hold.
    __int128 ns = (__int128(n) - 621'355'968'000'000'000LL) * 100;
    if (ns > INT64_MAX) ns = INT64_MAX;
    return base::WallTime(duration_cast<system_clock::duration>(nanoseconds(int64_t(ns))));
  }
  if (n > 1'000'000'000'000LL) return base::WallTime(milliseconds(n));
  if (n > 0) return base::WallTime(seconds(n));
  return base::ZeroTime();
}

base::Result<std::vector<Note>> ReadWindows(const std::string& path, const sqlite::Limits& limits) {
  struct stat st;
  // An empty path or a failed stat is reported as the not-on-this-PC error. Open and query
  // failures are passed on as they are.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return base::Fail(ErrNoWindowsNotes());
  auto db = sqlite::DB::Open(path);
  if (!db) return base::Fail(db.error());
  // The readers above treat an absent column as empty, unset or zero, so a table holding only Id
  // and Text still reads.
  static const std::vector<std::string> kColumns = {
      "Id",        "Text",      "LastServerVersion", "Theme", "IsAlwaysOnTop",
      "DeletedAt", "UpdatedAt", "CreatedAt"};
  auto rows = db->Rows("Note", kColumns, limits);
  if (!rows) return base::Fail(rows.error());
  std::vector<Note> out;
  for (const auto& row : *rows) {
    if (flagSet(row, "DeletedAt")) continue;
    auto [title, lines] = windowsNote(textOf(row, "Text"), textOf(row, "LastServerVersion"));
    // A row whose text gives neither a title nor lines is not shown.
    if (title.empty() && lines.empty()) continue;
    Note n;
    n.ID = "win-" + textOf(row, "Id");
    n.Title = std::move(title);
    n.Lines = std::move(lines);
    n.Color = normColor(textOf(row, "Theme"));
    n.Pinned = flagSet(row, "IsAlwaysOnTop");
    n.Updated = ticksTime(valueOf(row, "UpdatedAt"));
    // Falls back to CreatedAt when UpdatedAt gives no time.
    if (base::IsZeroTime(n.Updated)) n.Updated = ticksTime(valueOf(row, "CreatedAt"));
    n.Source = "windows";
    out.push_back(std::move(n));
  }
  sortNotes(out);
  return out;
}

}  // namespace vantorel::notes
