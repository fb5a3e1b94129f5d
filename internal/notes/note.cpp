/*
 * Holds the plain note logic shared by the studio notes and the Windows reader: colour names are
 * normalised to the fixed palette list, a pasted line is classified as a check, bullet or plain
 * text, and notes are sorted for display. NoteJSON and NoteFromJSON convert a Note to and from a
 * JSON record. NoteFromJSON keeps the Note defaults for anything absent or of the wrong type.
 */
#include "notes/note.h"

#include <algorithm>

#include "base/text.h"

namespace vantorel::notes {

const std::vector<std::string>& Colors() {
  static const std::vector<std::string> c = {"yellow", "green", "pink",    "purple",
                                             "blue",   "gray",  "charcoal"};
  return c;
}

// Trims and lower-cases first, so " Grey " becomes "gray" and "Teal" becomes "yellow".
std::string normColor(std::string_view name) {
  std::string n = base::ToLowerASCII(base::TrimSpace(name));
  if (n == "grey") n = "gray";
  for (const auto& c : Colors()) {
    if (c == n) return n;
  }
  return "yellow";
}

namespace {

struct CheckPrefix {
  std::string_view prefix;
  bool done;
};
// Checks are tried before bullets, so "- [ ] milk" is an open check "milk" rather than a bullet
// with text "[ ] milk". The longer "- [ ] " forms precede the bare "[ ] " forms.
constexpr CheckPrefix kChecks[] = {
    {"- [ ] ", false}, {"- [x] ", true},  {"* [ ] ", false},  {"* [x] ", true},   {"[ ] ", false},
    {"[x] ", true},    {"[] ", false},    {"\u2610 ", false}, {"\u25A1 ", false}, {"\u2611 ", true},
    {"\u2612 ", true}, {"\u2705 ", true}, {"\u2714 ", true},  {"\u2713 ", true},
};
constexpr std::string_view kBullets[] = {"- ",      "* ",      "\u2022 ", "\u25E6 ",
                                         "\u25AA ", "\u00B7 ", "\u2013 ", "\u2014 "};

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

// A blank or tab-only line is empty text. Otherwise the line is trimmed of leading spaces and tabs
// and trailing spaces, tabs and CRs, and its lower-cased copy is matched against the check
// prefixes, so "  - [X] milk \r" gives ("check", "milk", true). The text is cut from the original
// line, so it keeps its case.
std::tuple<std::string, std::string, bool> ParseLine(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {"text", "", false};
  size_t e = text.find_last_not_of(" \t\r");
  std::string_view line = text.substr(b, e - b + 1);
  std::string lower = base::ToLowerASCII(line);
  for (const auto& c : kChecks) {
    if (std::string_view(lower).starts_with(c.prefix)) {
      return {"check", trimmed(line.substr(c.prefix.size())), c.done};
    }
  }
  // Bullets are matched on the untrimmed-case line, and their text is trimmed again after the
  // marker.
  for (auto p : kBullets) {
    if (line.starts_with(p)) return {"bullet", trimmed(line.substr(p.size())), false};
  }
  return {"text", std::string(line), false};
}

void sortNotes(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.Pinned != b.Pinned) return a.Pinned;
    return a.Updated > b.Updated;
  });
}

base::json::Value NoteJSON(const Note& n) {
  using base::json::Value;
  base::json::RecordBuilder r;
  r.Add("id", n.ID).Add("title", n.Title);
  // A note without lines is written with null lines; NoteFromJSON reads any non-array as no lines,
  // so the round trip still ends with an empty list.
  if (n.Lines.empty()) {
    r.Add("lines", nullptr);
  } else {
    base::json::Array lines;
    for (const auto& l : n.Lines) {
      base::json::RecordBuilder lr;
      lr.Add("kind", l.Kind).Add("text", l.Text).Flag("done", l.Done);
      lines.push_back(lr.Done());
    }
    r.Add("lines", Value(std::move(lines)));
  }
  r.Add("color", n.Color).Flag("pinned", n.Pinned);
  r.Add("updated", base::FormatRFC3339(n.Updated, true)).Add("source", n.Source);
  return r.Done();
}

// Anything but an object yields a default note. Each field is taken only when it has the expected
// JSON type, an unparseable "updated" keeps the zero time, and a line object missing a field keeps
// the Line defaults ("text", "", false).
Note NoteFromJSON(const base::json::Value& v) {
  Note n;
  if (!v.IsObject()) return n;
  const auto& o = v.AsObject();
  auto text = [&](std::string_view key, std::string& out) {
    if (const auto* m = o.FindFold(key); m && m->IsString()) out = m->AsString();
  };
  text("id", n.ID);
  text("title", n.Title);
  text("color", n.Color);
  text("source", n.Source);
  if (const auto* m = o.FindFold("pinned"); m && m->IsBool()) n.Pinned = m->AsBool();
  if (const auto* m = o.FindFold("updated"); m && m->IsString()) {
    if (auto t = base::ParseRFC3339(m->AsString())) n.Updated = *t;
  }
  if (const auto* m = o.FindFold("lines"); m && m->IsArray()) {
    for (const auto& lv : m->AsArray()) {
      // Entries that aren't objects are skipped rather than added as empty lines.
      if (!lv.IsObject()) continue;
      Line l;
      const auto& lo = lv.AsObject();
      if (const auto* k = lo.FindFold("kind"); k && k->IsString()) l.Kind = k->AsString();
      if (const auto* t = lo.FindFold("text"); t && t->IsString()) l.Text = t->AsString();
      if (const auto* d = lo.FindFold("done"); d && d->IsBool()) l.Done = d->AsBool();
      n.Lines.push_back(std::move(l));
    }
  }
  return n;
}

}  // namespace vantorel::notes
