/*
 * Tests the notes board, from its layout and text helpers up to the running loop. The layout cases
 * hand notes straight to Layout, emptyHint, header, bodyText, wrap and clip and read the produced
 * keys back through str. The board cases build a Board on a FakeClock, a data::Store and a studio
 * Store opened with an empty path, then drive it by hand with tick and readWindows and read the
 * published values and Windows(). The config lambda captures cfg by reference, so assigning a new
 * cfg takes effect on the next read or tick. The last case runs the real loop on its own thread
 * and ends it through a CancelSource.
 */
#include "notes/board.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/file.h"
#include "notes/sticky.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::notes {
namespace {

using namespace std::chrono_literals;

// Looks the key up with find rather than at, so an absent or non-string value compares as
// "<missing>" and fails the expectation with a readable value instead of throwing.
std::string str(const data::Batch& b, const std::string& k) {
  auto it = b.find(k);
  return it == b.end() || !it->second.IsString() ? "<missing>" : it->second.AsString();
}

// Builds a note with only title, lines and colour set; every other field keeps its Note default,
// so pinning and update time play no part in these cases.
Note note(std::string title, std::vector<Line> lines = {}, std::string color = "yellow") {
  Note n;
  n.Title = std::move(title);
  n.Lines = std::move(lines);
  n.Color = std::move(color);
  return n;
}

// With no notes the count is 0, page and status are empty strings, slot 1 carries the hint in the
// yellow header colour and slots 2 and 3 hold a single space.
TEST(NotesLayout, EmptyBoard) {
  auto b = Layout({}, 0, "both", std::nullopt);
  EXPECT_EQ(b.at("notes.count").AsDouble(), 0);
  EXPECT_EQ(str(b, "notes.page"), "");
  EXPECT_EQ(str(b, "notes.status"), "");
  EXPECT_EQ(str(b, "notes.s1.title"), "NO NOTES YET");
  // Linux has no Sticky Notes app: the board does not promise its notes.
  EXPECT_EQ(str(b, "notes.s1.body"), "Write notes and checklists\nin Studio's Notes tab.");
  EXPECT_EQ(str(b, "notes.s1.hbg"), "#FFD43B");
  EXPECT_EQ(str(b, "notes.s2.title"), " ");
  EXPECT_EQ(str(b, "notes.s2.body"), " ");
  EXPECT_EQ(str(b, "notes.s3.bg"), "#0D1117");
  // The same empty board with source "windows" and the not-found error switches slot 1 to the
  // missing-file wording.
  auto w = Layout({}, 0, "windows", ErrNoWindowsNotes());
  EXPECT_EQ(str(w, "notes.s1.body"),
            "No Sticky Notes file\nwas found.\n\nAdd notes in Studio's\nNotes tab instead.");
}

TEST(NotesLayout, EmptyHintNamesWindowsStickyNotesOnlyOnWindows) {
  struct row {
    const char* source;
    bool winErr;
    bool windows;
    const char* want;
  };
  // Every case uses width 29. For "both" or "studio" the text is the Studio wording, with the
  // Sticky Notes sentence added only when windows is true; for "windows" the winErr flag picks
  // between the not-found text and the found-but-empty text.
  const row rows[] = {
      {"both", false, true,
       "Write notes and checklists\nin Studio's Notes tab.\n\nYour Windows Sticky Notes\n"
       "show here too."},
      {"windows", true, true,
       "Windows Sticky Notes\nwasn't found on this PC.\n\nAdd notes in Studio's\nNotes tab "
       "instead."},
      {"windows", false, true,
       "Your Windows Sticky Notes\nshow here.\n\nWrite one and it appears\nin a few seconds."},
      {"both", false, false, "Write notes and checklists\nin Studio's Notes tab."},
      {"studio", true, false, "Write notes and checklists\nin Studio's Notes tab."},
      {"windows", true, false,
       "No Sticky Notes file\nwas found.\n\nAdd notes in Studio's\nNotes tab instead."},
      {"windows", false, false,
       "The Sticky Notes file\nhas no notes.\n\nAdd notes in Studio's\nNotes tab instead."},
  };
  for (const row& r : rows) {
    EXPECT_EQ(emptyHint(r.source, r.winErr, 29, r.windows), r.want)
        << r.source << " " << r.winErr << " " << r.windows;
  }
}

// Three slots per page: four notes make two pages, while three notes fit one page, so page is
// empty and status shows only the count.
TEST(NotesLayout, Pages) {
  std::vector<Note> four = {note("a"), note("b", {}, "blue"), note("c"), note("d", {}, "pink")};
  auto p1 = Layout(four, 0, "both", std::nullopt);
  EXPECT_EQ(str(p1, "notes.status"), "4 NOTES   1/2");
  EXPECT_EQ(str(p1, "notes.page"), "1/2");
  EXPECT_EQ(str(p1, "notes.s2.title"), "B");
  EXPECT_EQ(str(p1, "notes.s2.hbg"), "#74C0FC");
  // Page 2 holds only note "d" in slot 1; slot 2 gets the add-a-note hint with the dark header
  // colour and slot 3 is a blank space.
  auto p2 = Layout(four, 1, "both", std::nullopt);
  EXPECT_EQ(str(p2, "notes.status"), "4 NOTES   2/2");
  EXPECT_EQ(str(p2, "notes.s1.title"), "D");
  EXPECT_EQ(str(p2, "notes.s1.bg"), "#FFE0EF");
  EXPECT_EQ(str(p2, "notes.s2.body"), "Add a note in\nStudio's Notes tab");
  EXPECT_EQ(str(p2, "notes.s2.hbg"), "#161B22");
  EXPECT_EQ(str(p2, "notes.s3.body"), " ");
  std::vector<Note> three(four.begin(), four.end() - 1);
  auto t = Layout(three, 0, "both", std::nullopt);
  EXPECT_EQ(str(t, "notes.status"), "3 NOTES");
  EXPECT_EQ(str(t, "notes.page"), "");
  // One note gives the singular "NOTE" in the status.
  EXPECT_EQ(str(Layout({note("x")}, 0, "both", std::nullopt), "notes.status"), "1 NOTE");
  // One note: the hint sits in slot 2 of the only page.
  EXPECT_EQ(str(Layout({note("x")}, 0, "both", std::nullopt), "notes.s2.body"),
            "Add a note in\nStudio's Notes tab");
}

TEST(NotesLayout, SlotTexts) {
  std::vector<Line> five = {{"check", "a", true},
                            {"check", "b", false},
                            {"check", "c", true},
                            {"check", "d", false},
                            {"check", "e", false}};
  // The title is trimmed and upper-cased, and the done count of the check lines follows after
  // three spaces: a and c are done, so 2 of 5.
  EXPECT_EQ(header(29, note("  shopping list ", five)), "SHOPPING LIST   2/5");
  // At width 18 the title keeps 16 characters and ends in "..", which makes 18.
  EXPECT_EQ(header(18, note("a rather long title here")), "A RATHER LONG TI..");
  // An empty title is shown as "NOTE".
  EXPECT_EQ(header(18, note("", five)), "NOTE   2/5");

  std::vector<Line> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({"check", "item " + std::to_string(i), false});
  // Twelve checks in 10 rows: 9 items fill rows 1 to 9, and the last row reports the 3 left as "+3
  // more", so there are 9 newlines. An open check renders as "[  ] ".
  std::string body = bodyText(29, 10, note("", twelve));
  EXPECT_EQ(body.substr(body.rfind('\n') + 1), "+3 more");
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 9);
  EXPECT_EQ(body.substr(0, 10), "[  ] item ");

  std::string forty;
  for (int i = 0; i < 40; ++i) forty += (i ? " " : "") + std::string("word") + std::to_string(i);
  // Rows fill word by word up to 18: "word0 word1 word2" is 17, and adding " word3" would reach
  // 23. The fourth row ends in " ..." because words remain: "word9 word10 ..." is 16, while
  // "word11" would not fit.
  std::string cut = bodyText(18, 4, note("", {{"text", forty, false}}));
  auto rows = base::Split(cut, "\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "word0 word1 word2");
  EXPECT_EQ(rows[3], "word9 word10 ...");
  // A row that is long already is clipped to the slot.
  std::string longWords;
  for (int i = 0; i < 40; ++i) longWords += (i ? " " : "") + std::string("abcdefgh");
  // Every full row is "abcdefgh abcdefgh" (17), so appending " ..." to the last row would reach
  // 21; that row is clipped to 18 as 16 characters plus "..".
  EXPECT_EQ(base::Split(bodyText(18, 4, note("", {{"text", longWords, false}})), "\n")[3],
            "abcdefgh abcdefg..");

  std::vector<Line> mixed = {{"text", " ", false}, {"check", "done", true}, {"text", "a", false},
                             {"text", "", false},  {"text", "  ", false},   {"bullet", "b", false},
                             {"text", "", false}};
  // Blank and whitespace-only lines are dropped at the start and end, and the two blanks between
  // "a" and "- b" collapse into one. The done check comes last, after a blank line.
  EXPECT_EQ(bodyText(29, 10, note("", mixed)), "a\n\n- b\n\n[x] done");
  // A note with no lines renders as a single space.
  EXPECT_EQ(bodyText(29, 10, note("")), " ");

  // Empty text still yields one empty row.
  EXPECT_EQ(wrap("", 10, 2), std::vector<std::string>{""});
  // Continuation rows get the indent of one space, and a word longer than the width is split:
  // "abcdefghij" becomes "abcd", "efgh" and "ij", which then shares a row with "x".
  EXPECT_EQ(wrap("ab abcdefghij x", 4, 1),
            (std::vector<std::string>{"ab", " abcd", " efgh", " ij x"}));
  // Text at exactly n is kept; a longer text falls back to the last word boundary before the dots,
  // and "abcdef" at 2 gives "a..".
  EXPECT_EQ(clip("abc", 3), "abc");
  EXPECT_EQ(clip("abcd ef", 7), "abcd ef");
  EXPECT_EQ(clip("abcd efgh", 7), "abcd..");
  EXPECT_EQ(clip("abcdef", 2), "a..");
}

TEST(NotesBoard, TurnsPagesAndReadsWindowsNotes) {
  testutil::TempDir dir;
  base::FakeClock clock;
  data::Store values(clock);
  auto studio = Store::Open("", clock);
  // Source "studio" with a 5-second cycle, so only the studio store's notes are shown and pages
  // turn every 5 seconds.
  Config cfg{"studio", 5, ""};
  Board board(
      values, studio.get(), [&] { return cfg; }, clock);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(studio->Save(note("n" + std::to_string(i))));
  auto page = [&] { return values.Get("notes.page")->AsString(); };
  // The first tick publishes page 1 and starts the cycle; at 4 seconds the page holds, and at 5 it
  // turns to 2/2.
  board.tick(clock.Now());
  EXPECT_EQ(page(), "1/2");
  clock.Advance(4s);
  board.tick(clock.Now());
  EXPECT_EQ(page(), "1/2");
  clock.Advance(1s);
  board.tick(clock.Now());
  EXPECT_EQ(page(), "2/2");
  // The page that no longer exists falls back to page 1.
  auto l = studio->List();
  // Deleting a note leaves 3, one page, so the page index 1 no longer exists.
  ASSERT_TRUE(studio->Delete(l[0].ID));
  board.tick(clock.Now());
  EXPECT_EQ(values.Get("notes.status")->AsString(), "3 NOTES");

  // Cycle 0 falls back to the default, and the path names a file that doesn't exist yet, so the
  // read yields the no-notes error.
  cfg = {"windows", 0, dir.File("plum.sqlite")};
  board.readWindows();
  EXPECT_TRUE(IsNoWindowsNotes(*board.Windows().second));
  board.tick(clock.Now());
  EXPECT_EQ(values.Get("notes.s1.body")->AsString().substr(0, 20), "No Sticky Notes file");
  // Uses the sqlite3 command-line tool to create a table with only the Id and Text columns. The
  // read still succeeds, and the text "hi" becomes the title "HI".
  ASSERT_EQ(std::system(("sqlite3 '" + cfg.Path +
                         "' \"CREATE TABLE Note(Id, Text); INSERT INTO Note VALUES('w','hi');\"")
                            .c_str()),
            0);
  board.readWindows();
  EXPECT_FALSE(board.Windows().second);
  board.tick(clock.Now());
  EXPECT_EQ(values.Get("notes.s1.title")->AsString(), "HI");
  // A broken database keeps the notes read before and reports the error.
  ASSERT_TRUE(base::WriteFileAtomic(cfg.Path, "garbage", 0644));
  board.readWindows();
  EXPECT_EQ(board.Windows().first.size(), 1u);
  EXPECT_EQ(board.Windows().second->What(), "not an SQLite database");
}

// The loop publishes at once on its own task and ends with its context. A notes path that is
// no regular file (a FIFO nobody writes, an endless device) is refused at once, the reason
// being the board's Windows error, instead of holding the task for ever.
TEST(NotesBoard, RunRefusesWhatIsNoFile) {
  testutil::TempDir dir;
  const std::string fifo = dir.File("plum.sqlite");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    base::FakeClock clock;
    data::Store values(clock);
    Board board(
        values, nullptr, [&] { return Config{"windows", 0, path}; }, clock);
    // Cancelled before the thread is joined, however the case ends.
    struct running {
      base::CancelSource stop;
      std::jthread loop;
      ~running() { stop.Cancel(); }
    } run;
    run.loop = std::jthread([&] { board.Run(run.stop.Ctx()); });
    // The first pass reads, then publishes: the values are its last write.
    ASSERT_TRUE(testutil::Eventually([&] { return values.Get("notes.count").has_value(); }));
    auto [notes, err] = board.Windows();
    EXPECT_TRUE(notes.empty());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->What(), path + " is not a regular file");
    EXPECT_EQ(values.Get("notes.s1.title")->AsString(), "NO NOTES YET");
  }
}

}  // namespace
}  // namespace vantorel::notes
