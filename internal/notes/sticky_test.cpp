/*
 * Tests the Sticky Notes reader against real SQLite files made with the sqlite3 command-line tool.
 * It covers which rows become notes and in what order, the errors for a missing file, for a
 * database without the table and for a table past the row limit, the parsing of note text and
 * layout, and the three time units.
 */
#include "notes/sticky.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file.h"
#include "notes/board.h"
#include "testutil/temp_dir.h"

namespace vantorel::notes {
namespace {

using testutil::TempDir;

// Writes the script next to the database and feeds it to the sqlite3 command-line tool, which must
// be on the PATH; a non-zero exit fails the test.
void Shell(const std::string& db, const std::string& script) {
  ASSERT_TRUE(base::WriteFileAtomic(db + ".sql", script, 0600));
  std::string cmd = "sqlite3 -batch '" + db + "' < '" + db + ".sql'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// 1 January 2024 00:00 UTC in the three units the app has used.
constexpr int64_t kUnix = 1704067200;
// Ticks count 100 ns from year 1, and 621,355,968,000,000,000 ticks lie before the Unix epoch, so
// this is the same instant as kUnix seconds and kUnix*1000 milliseconds.
constexpr int64_t kTicks = kUnix * 10'000'000 + 621'355'968'000'000'000LL;

TEST(StickyNotes, ReadsTheAppDatabase) {
  TempDir dir;
  std::string db = dir.File("plum.sqlite");
  // The block ids differ in case from the \id= markers in the text (C3 against c3, 1a2b against
  // 1A2B), so the match must ignore case; only C3 is bulleted.
  std::string layout =
      R"({"blocks":[{"id":"C3","style":{"listStyle":"bullet"}},{"id":"1a2b","style":{}}]})";
  // WAL mode with no_ckpt_on_close leaves the inserted rows in the write-ahead log, not the main
  // file, when sqlite3 exits, so the reader has to see them there. The layout goes in the
  // LastServerVersion column. N3 and N4 carry a DeletedAt, N5's DeletedAt of '0' keeps it, and N6
  // holds only blank lines.
  Shell(db,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE \"Note\" (\"Text\" varchar, \"WindowPosition\" varchar, \"IsOpen\" integer,"
        " \"IsAlwaysOnTop\" integer, \"Theme\" varchar, \"LastServerVersion\" varchar,"
        " \"Id\" varchar primary key not null, \"CreatedAt\" bigint, \"DeletedAt\" bigint,"
        " \"UpdatedAt\" bigint);\n"
        ".dbconfig no_ckpt_on_close on\n"
        "INSERT INTO Note VALUES ('\\id=1A2B Groceries\n\\id=c3 milk\n', '', 1, 0, 'Charcoal', '" +
            layout + "', 'N1', 0, 0, " + std::to_string(kTicks) +
            ");"
            "INSERT INTO Note VALUES ('[x] paid', '', 1, 1, '', NULL, 'N2', " +
            std::to_string(kUnix * 1000) +
            ", NULL, 0);"
            "INSERT INTO Note VALUES ('gone', '', 1, 0, 'Blue', NULL, 'N3', 0, " +
            std::to_string(kTicks) +
            ", 0);"
            "INSERT INTO Note VALUES ('also gone', '', 1, 0, 'Blue', NULL, 'N4', 0, 'yes', 0);"
            "INSERT INTO Note VALUES ('kept', '', 1, 0, 'purple', NULL, 'N5', 0, '0', " +
            std::to_string(kUnix) +
            ");"
            "INSERT INTO Note VALUES ('\n\n', '', 1, 0, 'Blue', NULL, 'N6', 0, '', 0);");
  auto notes = ReadWindows(db);
  ASSERT_TRUE(notes) << notes.error().What();
  // Six rows give three notes: N3 and N4 are deleted, and N6 has nothing left once its blank lines
  // go.
  ASSERT_EQ(notes->size(), 3u);
  const auto& n = *notes;
  // Pinned first; the others keep table order on equal times.
  EXPECT_EQ(n[0].ID, "win-N2");
  EXPECT_TRUE(n[0].Pinned);
  EXPECT_EQ(n[0].Title, "");
  EXPECT_EQ(n[0].Lines, (std::vector<Line>{{"check", "paid", true}}));
  // An empty Theme falls back to yellow, and Charcoal is lower-cased.
  EXPECT_EQ(n[0].Color, "yellow");
  EXPECT_EQ(n[1].ID, "win-N1");
  EXPECT_EQ(n[1].Title, "Groceries");
  EXPECT_EQ(n[1].Lines, (std::vector<Line>{{"bullet", "milk", false}}));
  EXPECT_EQ(n[1].Color, "charcoal");
  EXPECT_EQ(n[1].Source, "windows");
  EXPECT_EQ(n[2].ID, "win-N5");
  for (const auto& note : n) {
    // N2's UpdatedAt is 0, so its time comes from CreatedAt in milliseconds. N1 is in ticks and N5
    // in seconds, and all three land on the same instant.
    EXPECT_EQ(note.Updated, base::WallTime(std::chrono::seconds(kUnix))) << note.ID;
  }

  auto missing = ReadWindows(dir.File("none.sqlite"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNoWindowsNotes(missing.error()));
  EXPECT_EQ(missing.error().What(), "Windows Sticky Notes isn't on this PC");
  // An empty path also counts as no app.
  EXPECT_TRUE(IsNoWindowsNotes(ReadWindows("").error()));

  std::string other = dir.File("other.sqlite");
  Shell(other, "CREATE TABLE x(a);");
  EXPECT_EQ(ReadWindows(other).error().What(), "no table \"Note\"");
}

// The app's table made with one column over many empty rows and widened later, as its updates
// do: past the row limit the read is refused, and the board's state names the limit.
TEST(StickyNotes, WidenedTableOverTheRowLimit) {
  TempDir dir;
  std::string db = dir.File("plum.sqlite");
  std::string script =
      "CREATE TABLE Note(Id); BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
      "WHERE i < 10500) INSERT INTO Note SELECT NULL FROM n; COMMIT;";
  // ALTER TABLE does not rewrite the existing rows, so the 10500 rows hold only Id while the table
  // has every column the reader asks for.
  for (const char* c : {"Text", "WindowPosition", "IsOpen", "IsAlwaysOnTop", "Theme",
                        "LastServerVersion", "CreatedAt", "DeletedAt", "UpdatedAt"}) {
    script += std::string("ALTER TABLE Note ADD COLUMN ") + c + ";";
  }
  Shell(db, script);
  EXPECT_EQ(ReadWindows(db, {.Rows = 1000}).error().What(),
            "table \"Note\" has more than 1000 rows");
  auto within = ReadWindows(db, {.Rows = 20000});
  ASSERT_TRUE(within) << within.error().What();
  // Rows with no text yield no notes, so a read within the limit comes back empty rather than
  // failing.
  EXPECT_TRUE(within->empty());

  base::FakeClock clock;
  data::Store values(clock);
  Config cfg{"windows", 0, db};
  Board board(
      values, nullptr, [&] { return cfg; }, clock);
  board.readWindows();
  ASSERT_TRUE(board.Windows().second);
  // The board reads with a limit of its own, 10000 rows as its message shows, which the 10500 rows
  // pass.
  EXPECT_EQ(board.Windows().second->What(), "table \"Note\" has more than 10000 rows");
}

TEST(StickyNotes, NoteText) {
  struct Case {
    std::string text, layout, title;
    std::vector<Line> lines;
  };
  // In the first case carriage returns and leading blank lines go, the first text line is the
  // title, and a blank line inside the note stays. A bulleted block makes its line a bullet, and
  // then no title is taken. listStyle none is not a list, an ordered list is not a bullet, and a
  // listKind nested deeper in the layout still counts.
  std::vector<Case> cases = {
      {"\r\n\nTitle\r\n- a\n\nplain\n\n",
       "",
       "Title",
       {{"bullet", "a", false}, {"text", "", false}, {"text", "plain", false}}},
      {"\\id=ab-1 Item", R"([{"id":"AB-1","bulleted":true}])", "", {{"bullet", "Item", false}}},
      {"\\id=x Not a list", R"([{"id":"x","listStyle":"none"}])", "Not a list", {}},
      {"\\id=x T\n\\id=y y",
       R"({"id":"y","content":{"listType":"ordered"}})",
       "T",
       {{"text", "y", false}}},
      {"\\id=x T\n\\id=y y",
       R"({"a":[{"id":"y","paraStyle":{"listKind":"dot"}}]})",
       "T",
       {{"bullet", "y", false}}},
  };
  for (const auto& c : cases) {
    auto [title, lines] = windowsNote(c.text, c.layout);
    EXPECT_EQ(title, c.title) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  // Deep layouts end the walk instead of the stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  EXPECT_TRUE(bulletIDs(deep).empty());
}

TEST(StickyNotes, Times) {
  using V = sqlite::Value;
  base::WallTime want{std::chrono::seconds(kUnix)};
  EXPECT_EQ(ticksTime(V::Integer(kTicks)), want);
  EXPECT_EQ(ticksTime(V::Integer(kUnix * 1000)), want);
  EXPECT_EQ(ticksTime(V::Integer(kUnix)), want);
  // A fractional second is dropped: 0.7 s past kUnix still gives kUnix.
  EXPECT_EQ(ticksTime(V::Real(double(kUnix) + 0.7)), want);
  EXPECT_TRUE(base::IsZeroTime(ticksTime(V::Integer(0))));
  EXPECT_TRUE(base::IsZeroTime(ticksTime(V::Integer(-5))));
  // A number stored as text is not read as a time.
  EXPECT_TRUE(base::IsZeroTime(ticksTime(V::Text("1704067200"))));
  // Far-future tick counts do not overflow.
  (void)ticksTime(V::Integer(INT64_MAX));
}

}  // namespace
}  // namespace vantorel::notes
