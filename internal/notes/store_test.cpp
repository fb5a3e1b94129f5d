/*
 * Tests the line grammar and the notes store. It covers cleaning on save, replacement by id, sort
 * order, the exact notes.json format and file mode, not-found errors, checklist toggling and
 * change notifications. It also covers an unparsable file kept aside and members of the wrong type
 * skipped.
 */
#include "notes/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::notes {
namespace {

using testutil::TempDir;
using namespace std::chrono_literals;

TEST(ParseLine, Grammar) {
  struct Case {
    std::string in, kind, text;
    bool done;
  };
  // A marker needs a space after it, so -eggs stays text. Spaces, tabs and a trailing carriage
  // return are trimmed, and [X] counts as done. A check box with nothing after it falls back to a
  // bullet whose text is the box itself.
  std::vector<Case> cases = {
      {"  - [X] Buy milk ", "check", "Buy milk", true},
      {"[] call", "check", "call", false},
      {"* [ ]  spaced \r", "check", "spaced", false},
      {"\u2611 paid", "check", "paid", true},
      {"\u2705 done", "check", "done", true},
      {"\u2022 eggs", "bullet", "eggs", false},
      {"\u2014 dash", "bullet", "dash", false},
      {"-eggs", "text", "-eggs", false},
      {"- [ ] ", "bullet", "[ ]", false},
      {"\tplain text\t", "text", "plain text", false},
      {"", "text", "", false},
  };
  for (const auto& c : cases) {
    auto [kind, text, done] = ParseLine(c.in);
    EXPECT_EQ(kind, c.kind) << c.in;
    EXPECT_EQ(text, c.text) << c.in;
    EXPECT_EQ(done, c.done) << c.in;
  }
}

TEST(NotesStore, SaveCleansAndKeepsOrder) {
  TempDir dir;
  base::FakeClock clock;
  std::string path = dir.File("data/notes.json");
  auto s = Store::Open(path, clock);
  int calls = 0;
  auto heard = s->OnChange([&] { ++calls; });

  Note n;
  // 100 T's between spaces: trimmed, then cut to the 80-rune title limit.
  n.Title = "  " + std::string(100, 'T') + " ";
  n.Color = " Grey ";
  // Three lines and then 247 empty ones make 250, which are cut to 200 on save. The heading
  // becomes text with Done cleared, and only the check keeps Done.
  n.Lines = {{"heading", "a\nb  ", true}, {"bullet", "x", true}, {"check", "c", true}};
  for (int i = 0; i < 247; ++i) n.Lines.push_back({"text", "", false});
  auto saved = s->Save(n);
  ASSERT_TRUE(saved);
  // IDs are 16 lowercase hex characters.
  EXPECT_EQ(saved->ID.size(), 16u);
  EXPECT_EQ(saved->ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(saved->Title, std::string(80, 'T'));
  // Colour names are trimmed and lower-cased, and grey is spelled gray.
  EXPECT_EQ(saved->Color, "gray");
  EXPECT_EQ(saved->Source, "studio");
  ASSERT_EQ(saved->Lines.size(), 200u);
  EXPECT_EQ(saved->Lines[0], (Line{"text", "a b", false}));
  EXPECT_EQ(saved->Lines[1], (Line{"bullet", "x", false}));
  EXPECT_EQ(saved->Lines[2], (Line{"check", "c", true}));
  EXPECT_EQ(calls, 1);

  clock.Advance(1s);
  Note orange;
  orange.Color = "orange";
  orange.ID = "given";
  // An unknown colour falls back to yellow. A caller-given id that matches no note is kept, and
  // the note is added.
  ASSERT_EQ(s->Save(orange)->Color, "yellow");
  clock.Advance(1s);
  // Saving a copy of the first note with its id replaces that note rather than adding a third.
  Note again = *saved;
  again.Title = "replaced";
  auto re = s->Save(again);
  ASSERT_TRUE(re);
  // The clock moved two seconds, so Updated is strictly later.
  EXPECT_GT(re->Updated, saved->Updated);
  // Replaced in place in the file; listed newest first.
  auto list = s->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Title, "replaced");
  EXPECT_EQ(list[1].ID, "given");
  // A second store on the same file sees both notes and all 200 lines.
  auto reopened = Store::Open(path, clock);
  auto l2 = reopened->List();
  ASSERT_EQ(l2.size(), 2u);
  EXPECT_EQ(l2[0].ID, saved->ID);
  EXPECT_EQ(l2[0].Lines.size(), 200u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The notes file is written so that only its owner can read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NotesStore, FileFormat) {
  TempDir dir;
  base::FakeClock clock(base::WallTime(std::chrono::seconds(1700000000)));
  // UseUTC fixes the zone, so the written times below are in UTC.
  testutil::UseUTC();
  auto s = Store::Open(dir.File("notes.json"), clock);
  Note n;
  n.ID = "0011223344556677";
  n.Title = "<a & b>";
  n.Lines = {{"check", "x", true}, {"text", "y", false}};
  n.Pinned = true;
  ASSERT_TRUE(s->Save(n));
  Note bare;
  bare.ID = "b";
  ASSERT_TRUE(s->Save(bare));
  // The file uses a one-space indent and HTML escaping. A false done and a false pinned are left
  // out, an empty line list is written as null, and yellow is the default colour.
  EXPECT_EQ(*base::ReadFile(dir.File("notes.json")),
            "[\n {\n  \"id\": \"0011223344556677\",\n  \"title\": \"\\u003ca \\u0026 b\\u003e\",\n"
            "  \"lines\": [\n   {\n    \"kind\": \"check\",\n    \"text\": \"x\",\n"
            "    \"done\": true\n   },\n   {\n    \"kind\": \"text\",\n    \"text\": \"y\"\n"
            "   }\n  ],\n  \"color\": \"yellow\",\n  \"pinned\": true,\n"
            "  \"updated\": \"2023-11-14T22:13:20Z\",\n  \"source\": \"studio\"\n },\n"
            " {\n  \"id\": \"b\",\n  \"title\": \"\",\n  \"lines\": null,\n"
            "  \"color\": \"yellow\",\n  \"updated\": \"2023-11-14T22:13:20Z\",\n"
            "  \"source\": \"studio\"\n }\n]");
  ASSERT_TRUE(s->Delete("0011223344556677"));
  ASSERT_TRUE(s->Delete("b"));
  // With every note deleted, the file holds an empty array.
  EXPECT_EQ(*base::ReadFile(dir.File("notes.json")), "[]");
}

TEST(NotesStore, ErrorsAndToggle) {
  TempDir dir;
  base::FakeClock clock;
  std::string path = dir.File("notes.json");
  auto s = Store::Open(path, clock);
  int calls = 0;
  auto heard = s->OnChange([&] { ++calls; });
  Note n;
  n.Lines = {{"text", "t", false}, {"check", "c", false}};
  auto saved = *s->Save(n);
  // Reset so that only the calls after the first save are counted.
  calls = 0;
  // Overwritten behind the store's back to show whether the next delete writes the file.
  ASSERT_TRUE(base::WriteFileAtomic(path, "stale", 0600));
  auto del = s->Delete("nope");
  EXPECT_EQ(del.error().What(), "no such note");
  EXPECT_NE(*base::ReadFile(path), "stale") << "a failed delete still rewrites the file";
  for (int line : {-1, 0, 2}) {
    EXPECT_EQ(s->Toggle(saved.ID, line).error().What(), "no such checklist item") << line;
  }
  // Failures call no listener.
  EXPECT_EQ(calls, 0);
  clock.Advance(5s);
  auto t = s->Toggle(saved.ID, 1);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->Lines[1].Done);
  EXPECT_GT(t->Updated, saved.Updated);
  EXPECT_EQ(calls, 1);
  // A list handed out earlier is the caller's own copy.
  auto before = s->List();
  ASSERT_TRUE(s->Toggle(saved.ID, 1));
  // The second toggle cleared Done in the store, yet the earlier copy still shows it set.
  EXPECT_TRUE(before[0].Lines[1].Done);
}

TEST(NotesStore, PinnedFirstThenNewest) {
  TempDir dir;
  base::FakeClock clock;
  // An empty path keeps the store in memory only.
  auto s = Store::Open("", clock);
  Note old;
  old.Title = "old pinned";
  old.Pinned = true;
  ASSERT_TRUE(s->Save(old));
  // Being a year newer does not put the unpinned note ahead of the pinned one.
  clock.Advance(24h * 365);
  Note fresh;
  fresh.Title = "today";
  ASSERT_TRUE(s->Save(fresh));
  auto l = s->List();
  EXPECT_EQ(l[0].Title, "old pinned");
  EXPECT_EQ(l[1].Title, "today");
}

TEST(NotesStore, UnreadableFileIsKeptAside) {
  TempDir dir;
  std::string path = dir.File("notes.json");
  ASSERT_TRUE(base::WriteFileAtomic(path, "[{\"id\": \"x\", \"title\": broken", 0600));
  auto s = Store::Open(path);
  EXPECT_TRUE(s->List().empty());
  // Kept aside at once, so no later save can lose it.
  EXPECT_FALSE(base::ReadFile(path));
  EXPECT_EQ(*base::ReadFile(path + ".bad"), "[{\"id\": \"x\", \"title\": broken");
  Note n;
  ASSERT_TRUE(s->Save(n));
  // The save writes notes.json afresh and leaves the kept-aside bytes untouched.
  EXPECT_EQ(*base::ReadFile(path + ".bad"), "[{\"id\": \"x\", \"title\": broken");
  EXPECT_EQ(Store::Open(path)->List().size(), 1u);

  // Members of the wrong kind are skipped, the rest is used.
  ASSERT_TRUE(base::WriteFileAtomic(
      path,
      R"([{"id":"a","title":5,"color":"Blue","updated":"garbage","lines":[{"kind":"check","text":"t","done":"yes"}]}, 7])",
      0600));
  // A numeric title reads as empty and Blue as blue. A non-bool done reads as false, an unparsable
  // updated is ignored, and the bare 7 is dropped.
  auto l = Store::Open(path)->List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].ID, "a");
  EXPECT_EQ(l[0].Title, "");
  EXPECT_EQ(l[0].Color, "blue");
  EXPECT_EQ(l[0].Lines[0], (Line{"check", "t", false}));
}

}  // namespace
}  // namespace vantorel::notes
