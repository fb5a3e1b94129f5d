// The notes of the Windows Sticky Notes app, read from its database with our own reader.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "notes/note.h"
#include "sqlite/sqlite.h"

namespace vantorel::notes {

// "Windows Sticky Notes isn't on this PC": callers tell it apart with IsNoWindowsNotes.
const base::Error& ErrNoWindowsNotes();
bool IsNoWindowsNotes(const base::Error& e);

// Where the app keeps its database; empty where the app does not exist (the settings' path is
// then the only way to point at a copy of one).
std::string WindowsPath();

// Every live note of the database at path, sorted. Only the columns a note is made of are read,
// within the limits: a database past them is refused with an error naming the limit.
base::Result<std::vector<Note>> ReadWindows(const std::string& path,
                                            const sqlite::Limits& limits = {});

// One note's title and lines from its text and its layout document.
std::pair<std::string, std::vector<Line>> windowsNote(std::string_view text,
                                                      std::string_view layout);
std::set<std::string> bulletIDs(std::string_view layout);
bool listStyled(const base::json::Object& o, int depth = 0);
base::WallTime ticksTime(const sqlite::Value& v);

}  // namespace vantorel::notes
