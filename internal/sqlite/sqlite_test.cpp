/*
 * Checks the read-only SQLite reader against files written by the sqlite3 shell and the SQLite
 * library: header checks, page sizes and text encodings, write-ahead log commits, damaged and
 * hostile files, read limits, CREATE TABLE parsing, and a randomized comparison with the library's
 * own query results. Most tests build a database through Shell or the library, take its bytes,
 * patch chosen offsets, and pass them to DB::Load or DB::Open, expecting either exact rows or an
 * exact error text. Reads that could grow memory run in a forked child through inChild, so their
 * peak resident size can be held under 64 MiB.
 */
#include "sqlite/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <random>

#include "base/file.h"
#include "testutil/temp_dir.h"

namespace vantorel::sqlite {
namespace {

using testutil::TempDir;

// Runs Debian's sqlite3 shell on a database with a script, as a user of the file would.
void Shell(const std::string& db, const std::string& script) {
  // The script is written beside the database and redirected into the shell; stderr is merged into
  // the captured output, and any nonzero exit status fails the assertion.
  std::string sqlPath = db + ".sql";
  ASSERT_TRUE(base::WriteFileAtomic(sqlPath, script, 0600));
  std::string cmd = "sqlite3 -batch '" + db + "' < '" + sqlPath + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string Read(const std::string& path) { return base::ReadFile(path).value(); }

// A missing or non-text column yields "<not text>" instead of throwing as at() would, so a failed
// comparison prints a readable value.
std::string TextOf(const RowMap& r, const std::string& col) {
  auto it = r.find(col);
  if (it == r.end() || it->second.kind != Value::Kind::Text) return "<not text>";
  return it->second.s;
}

TEST(SQLiteHeader, RefusesWhatIsNotADatabase) {
  TempDir dir;
  std::string db = dir.File("a.db");
  Shell(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  std::string good = Read(db);

  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // 99 bytes is one short of the 100-byte database header, so no field past it can be read.
  std::vector<Case> cases = {{"99 bytes", good.substr(0, 99), "not an SQLite database"}};
  for (int i = 0; i < 16; ++i) {
    std::string b = good;
    // Flipping 0x20 changes each byte of the 16-byte magic string in turn; each single change must
    // be refused.
    b[i] ^= 0x20;
    cases.push_back({"magic byte " + std::to_string(i), b, "not an SQLite database"});
  }
  auto withSize = [&](uint16_t v) {
    std::string b = good;
    b[16] = char(v >> 8);
    b[17] = char(v & 0xFF);
    return b;
  };
  // The page size field is big-endian at bytes 16-17 and must be a power of two from 512 to 65536:
  // 1000 is no power of two, and 256 is too small.
  cases.push_back({"size 1000", withSize(1000), "bad page size 1000"});
  cases.push_back({"size 256", withSize(256), "bad page size 256"});
  for (const auto& c : cases) {
    auto r = DB::Load(c.bytes, "");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), c.want) << c.name;
  }
  // The field 1 stands for 65536; the file then holds no whole page, so page 1 is missing.
  auto big = DB::Load(withSize(1), "");
  // The header alone passes; the missing page shows only once a page is read.
  ASSERT_TRUE(big);
  EXPECT_EQ(big->PageSize(), 65536u);
  EXPECT_EQ(big->Tables().error().What(), "page 1 is missing");
}

TEST(SQLiteFiles, ReadsWhatTheShellWrote) {
  struct Case {
    std::string name;
    std::string pragmas;
    uint32_t pageSize;
  };
  std::vector<Case> cases = {
      {"utf8 512", "PRAGMA page_size=512;", 512},
      {"utf8 65536", "PRAGMA page_size=65536;", 65536},
      {"utf16le", "PRAGMA page_size=1024; PRAGMA encoding='UTF-16le';", 1024},
      {"utf16be", "PRAGMA page_size=1024; PRAGMA encoding='UTF-16be';", 1024},
  };
  // Every seventh byte becomes a letter, so the 200,000-byte text is not one repeated byte and a
  // misplaced overflow page would change it.
  std::string longText(200000, 'x');
  for (size_t i = 0; i < longText.size(); i += 7) longText[i] = char('a' + i % 26);
  for (const auto& c : cases) {
    TempDir dir;
    std::string db = dir.File("n.db");
    // The tab and double space in the key declaration test that the rowid alias is found
    // regardless of whitespace; "check" is a quoted keyword, and the CONSTRAINT clause must not
    // count as a column. Id -5 sorts first although inserted third.
    Shell(db, c.pragmas +
                  "CREATE TABLE Note (Id INTEGER  PRIMARY\tKEY, Text TEXT, \"check\" INT,"
                  " CONSTRAINT u UNIQUE (Text));"
                  "INSERT INTO Note(Text, \"check\") VALUES ('héllo 😀 wörld', 7);"
                  "INSERT INTO Note(Text) VALUES (replace(hex(zeroblob(100000)),'0','ab'));"
                  "INSERT INTO Note(Id, Text, \"check\") VALUES (-5, 'neg', x'00ff10');"
                  "ALTER TABLE Note ADD COLUMN Later REAL DEFAULT 2.5;"
                  "INSERT INTO Note(Text, Later) VALUES ('" +
                  longText + "', 1.25);");
    auto d = DB::Open(db);
    ASSERT_TRUE(d) << c.name << ": " << d.error().What();
    EXPECT_EQ(d->PageSize(), c.pageSize) << c.name;
    // The lookups use "note" and "NOTE" while the stored name keeps its declared case "Note".
    auto t = d->Table("note");
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->Name, "Note");
    EXPECT_EQ(t->Columns, (std::vector<std::string>{"Id", "Text", "check", "Later"}));
    auto rows = d->Rows("NOTE");
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().What();
    ASSERT_EQ(rows->size(), 4u) << c.name;
    const auto& r = *rows;
    // Rowid order; the alias reads as the rowid.
    EXPECT_EQ(r[0].at("Id"), Value::Integer(-5)) << c.name;
    // The explicit length 3 is needed because the literal begins with a NUL byte.
    EXPECT_EQ(r[0].at("check"), Value::Bytes(std::string("\x00\xff\x10", 3))) << c.name;
    EXPECT_EQ(r[1].at("Id"), Value::Integer(1)) << c.name;
    EXPECT_EQ(TextOf(r[1], "Text"), "héllo 😀 wörld") << c.name;
    EXPECT_EQ(r[1].at("check"), Value::Integer(7)) << c.name;
    // Rows stored before the column was added carry fewer values: null, not the default.
    EXPECT_TRUE(r[1].at("Later").IsNull()) << c.name;
    // hex(zeroblob(100000)) is 200,000 '0' characters; replacing each with "ab" gives 400,000
    // characters, the same as 200,000 copies of "ab".
    std::string ab;
    for (int i = 0; i < 200000; ++i) ab += "ab";
    EXPECT_TRUE(TextOf(r[2], "Text") == ab) << c.name;
    EXPECT_TRUE(TextOf(r[3], "Text") == longText) << c.name;
    EXPECT_EQ(r[3].at("Later"), Value::Real(1.25)) << c.name;
    EXPECT_FALSE(d->Rows("nope")) << c.name;
    EXPECT_EQ(d->Rows("nope").error().What(), "no table \"nope\"");
  }
}

// The text encoding field is a big-endian 4-byte integer at header offset 56 (1 UTF-8, 2 UTF-16le,
// 3 UTF-16be); the cases also use 0 and 9, outside those codes, and expect the text to read as
// each file was written.
TEST(SQLiteFiles, EncodingFieldChoosesTheTextForm) {
  TempDir dir;
  std::string u8 = dir.File("u8.db"), be = dir.File("be.db");
  Shell(u8, "CREATE TABLE t(a); INSERT INTO t VALUES ('Grüße');");
  Shell(be, "PRAGMA encoding='UTF-16be'; CREATE TABLE t(a); INSERT INTO t VALUES ('Grüße');");
  struct Case {
    std::string file;
    uint8_t field;
  };
  for (const Case& c : {Case{u8, 0}, Case{u8, 1}, Case{be, 3}, Case{be, 9}}) {
    std::string b = Read(c.file);
    // The three high bytes are zeroed so the whole field equals c.field.
    b[56] = b[57] = b[58] = 0;
    b[59] = char(c.field);
    auto d = DB::Load(b, "");
    ASSERT_TRUE(d);
    auto rows = d->Rows("t");
    ASSERT_TRUE(rows) << rows.error().What();
    EXPECT_EQ(TextOf(rows->at(0), "a"), "Grüße") << int(c.field);
  }
}

// A database whose first transactions are in the file and whose later ones stay in the log.
struct WALFixture {
  TempDir dir;
  std::string db = dir.File("w.db");
  std::string main, wal;
  std::vector<size_t> commits;  // frame indexes that carry a commit mark
  size_t frames = 0;
  static constexpr uint32_t kPage = 1024;

  // Switching to WAL after the first insert leaves 'file' in the main file; .dbconfig
  // no_ckpt_on_close stops the shell from copying the log back at close, so the three later
  // commits stay in the log. The 3000-byte random blob becomes 6000 hex characters, which
  // overflows 1024-byte pages, so the last transaction spans several frames.
  WALFixture() {
    Shell(db,
          "PRAGMA page_size=1024; CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('file');"
          "PRAGMA journal_mode=WAL;\n.dbconfig no_ckpt_on_close on\n"
          "INSERT INTO t VALUES ('one');"
          "UPDATE t SET a='file2' WHERE a='file';"
          "BEGIN; INSERT INTO t VALUES ('two'); INSERT INTO t VALUES (hex(randomblob(3000)));"
          "COMMIT;");
    main = Read(db);
    wal = Read(db + "-wal");
    // The log has a 32-byte header, and each frame is a 24-byte frame header plus one page; frame
    // 2 begins at 32 + 2 × 1048 = 2128.
    frames = (wal.size() - 32) / (24 + kPage);
    for (size_t i = 0; i < frames; ++i) {
      size_t o = 32 + i * (24 + kPage);
      // Frame header bytes 4-7 hold the database size after a commit and are zero on every other
      // frame.
      if (wal[o + 4] || wal[o + 5] || wal[o + 6] || wal[o + 7]) commits.push_back(i);
    }
  }
  size_t frameAt(size_t i) const { return 32 + i * (24 + kPage); }
  // Returns the first eight characters of column a for each row, so the long random row compares
  // briefly; EXPECT is used because gtest's ASSERT needs a void function.
  std::vector<std::string> texts(const std::string& w) const {
    auto d = DB::Load(main, w);
    EXPECT_TRUE(d);
    auto rows = d->Rows("t");
    EXPECT_TRUE(rows) << rows.error().What();
    std::vector<std::string> out;
    for (auto& r : *rows) out.push_back(TextOf(r, "a").substr(0, 8));
    return out;
  }
};

TEST(SQLiteWAL, AppliesCommittedTransactionsOnly) {
  WALFixture f;
  ASSERT_EQ(f.commits.size(), 3u);
  ASSERT_GE(f.commits[2] - f.commits[1], 2u) << "the last transaction must span frames";
  using V = std::vector<std::string>;
  V all = f.texts(f.wal);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], "file2");
  EXPECT_EQ(all[1], "one");
  EXPECT_EQ(all[2], "two");
  V upTo2 = {"file2", "one"};

  // The cut ends just before the third commit frame, so the last transaction has no commit mark
  // and only the first two apply.
  std::string noCommit = f.wal.substr(0, f.frameAt(f.commits[2]));
  std::string badSalt = f.wal;
  // Byte 8 of a frame header begins its first salt; a frame inside the third transaction with a
  // wrong salt ends the valid log after the second commit.
  badSalt[f.frameAt(f.commits[1] + 1) + 8] ^= 1;
  std::string badSum = f.wal;
  // Byte 100 of that frame's page is covered by its checksum, so the checksum no longer matches.
  badSum[f.frameAt(f.commits[1] + 1) + 24 + 100] ^= 1;
  std::string badHeader = f.wal;
  // Byte 27 lies in the header checksum at bytes 24-31; with the header refused, none of the log
  // applies and the row reads as the original 'file'.
  badHeader[27] ^= 1;
  std::string otherSize = f.wal;
  otherSize[10] ^= 0x08;  // 1024 → 3072 (the header checksum is also wrong now)
  std::string bigEndianMagic = f.wal;
  bigEndianMagic[3] ^= 1;  // the other magic reads the checksums in the other order

  struct Case {
    std::string name;
    std::string wal;
    V want;
  };
  std::vector<Case> cases = {
      {"uncommitted tail", noCommit, upTo2},    {"wrong salt", badSalt, upTo2},
      {"wrong checksum", badSum, upTo2},        {"header checksum", badHeader, {"file"}},
      {"page size", otherSize, {"file"}},       {"other magic", bigEndianMagic, {"file"}},
      {"short", f.wal.substr(0, 31), {"file"}}, {"header only", f.wal.substr(0, 32), {"file"}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.texts(c.wal), c.want) << c.name;
}

TEST(SQLiteWAL, ReadsLikeTheLibrary) {
  WALFixture f;
  // The library reading the same files (the log kept, read-only) sees what we see.
  sqlite3* h = nullptr;
  // The library opens read-only with the log still beside the file, so it reads the same committed
  // state; substr(a,1,8) matches the eight characters texts keeps.
  ASSERT_EQ(sqlite3_open_v2(f.db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT substr(a,1,8) FROM t ORDER BY rowid", -1, &st, nullptr),
            SQLITE_OK);
  std::vector<std::string> lib;
  while (sqlite3_step(st) == SQLITE_ROW) {
    lib.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  EXPECT_EQ(f.texts(f.wal), lib);
}

// Byte offset of page n.
size_t pageOff(uint32_t n, uint32_t ps) { return size_t(n - 1) * ps; }

TEST(SQLiteDamage, LoopsAndBrokenChainsAreErrors) {
  TempDir dir;
  std::string db = dir.File("d.db");
  // Two hundred rows on 512-byte pages need more than one leaf, so t gets an interior root (type
  // 0x05); the 4000-character row of big needs overflow pages.
  std::string script = "PRAGMA page_size=512; CREATE TABLE t(a); BEGIN;";
  for (int i = 0; i < 200; ++i)
    script += "INSERT INTO t VALUES ('row number " + std::to_string(i) + "');";
  script += "COMMIT; CREATE TABLE big(b); INSERT INTO big VALUES (hex(zeroblob(2000)));";
  Shell(db, script);
  std::string good = Read(db);
  auto d = DB::Load(good, "");
  ASSERT_TRUE(d);
  auto t = d->Table("t");
  auto big = d->Table("big");
  ASSERT_TRUE(t && big);
  ASSERT_EQ(uint8_t(good[pageOff(t->Root, 512)]), 0x05) << "t must have an interior root";

  // The right-most child points back at the root.
  std::string loop = good;
  size_t r = pageOff(t->Root, 512);
  // Bytes 8-11 of an interior page header hold the right-most child, big-endian; the root's own
  // number there makes the descent return to it.
  loop[r + 8] = char(t->Root >> 24);
  loop[r + 9] = char(t->Root >> 16);
  loop[r + 10] = char(t->Root >> 8);
  loop[r + 11] = char(t->Root);
  EXPECT_EQ(DB::Load(loop, "")->Rows("t").error().What(), "the table's pages loop");

  // The big row's first overflow page claims the chain ends there.
  std::string leaf(std::string_view(good).substr(pageOff(big->Root, 512), 512));
  // A leaf table page has an 8-byte header, so bytes 8-9 hold the offset of its first cell.
  size_t cell = (uint8_t(leaf[8]) << 8) | uint8_t(leaf[9]);
  // The payload size takes two varint bytes and the rowid one; then come the local bytes.
  uint32_t U = 512, M = ((U - 12) * 32 / 255) - 23;
  size_t P = ((uint8_t(leaf[cell]) & 0x7F) << 7) | uint8_t(leaf[cell + 1]);
  size_t K = M + ((P - M) % (U - 4));
  size_t localSize = K <= U - 35 ? K : M;
  size_t ptr = cell + 3 + localSize;
  uint32_t first = (uint8_t(leaf[ptr]) << 24) | (uint8_t(leaf[ptr + 1]) << 16) |
                   (uint8_t(leaf[ptr + 2]) << 8) | uint8_t(leaf[ptr + 3]);
  std::string cut = good;
  // The first four bytes of an overflow page name the next page; zero says the chain ends while
  // payload is still owed.
  std::fill_n(cut.begin() + pageOff(first, 512), 4, '\0');
  EXPECT_EQ(DB::Load(cut, "")->Rows("big").error().What(),
            "page " + std::to_string(big->Root) + " cell 0: overflow chain ends early");
  // A chain that points at itself is refused too, long before it could fill memory.
  std::string self = good;
  // The next pointer is set to the page's own number.
  for (int i = 0; i < 4; ++i) self[pageOff(first, 512) + i] = char(first >> (24 - 8 * i));
  EXPECT_EQ(DB::Load(self, "")->Rows("big").error().What(),
            "page " + std::to_string(big->Root) + " cell 0: overflow chain ends early");
  // An index page where a table page belongs.
  std::string kind = good;
  // 0x0A is the type byte of an index leaf page.
  kind[pageOff(big->Root, 512)] = 0x0A;
  EXPECT_EQ(DB::Load(kind, "")->Rows("big").error().What(),
            "page " + std::to_string(big->Root) + " is not a table page (0xa)");
  // The unpatched bytes still read, so each error above comes from its patch alone.
  EXPECT_TRUE(DB::Load(good, "")->Rows("big"));
}

// Runs fn in a child process and returns its exit code and its peak memory in KiB, so a read
// that would take gigabytes shows up as a number instead of ending the test run.
std::pair<int, long> inChild(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  // _exit skips atexit handlers and the test framework's teardown in the child.
  if (pid == 0) ::_exit(fn());
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  // A child ended by a signal reports 128 plus the signal number, as shells do; ru_maxrss counts
  // kilobytes on Linux.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ru.ru_maxrss};
}

// Writes v big-endian, the byte order of page header fields.
void put16(std::string& b, size_t o, uint32_t v) {
  b[o] = char(v >> 8);
  b[o + 1] = char(v);
}

// Hostile files as a person could place at the notes path: one stored row listed many times,
// cells overlapping, a payload length far past the file, a sparse file of gigabytes. Each read
// ends with an error, holding no more than the file.
TEST(SQLiteDamage, HostileFilesAreRefusedWithinTheirSize) {
  TempDir dir;
  const std::string db = dir.File("n.db");
  Shell(db, "PRAGMA page_size=4096; CREATE TABLE Note(Id, Text);"
            "INSERT INTO Note VALUES ('a', hex(randomblob(150000)));");
  const std::string good = Read(db);
  auto d = DB::Load(good, "");
  ASSERT_TRUE(d);
  auto t = d->Table("Note");
  ASSERT_TRUE(t);
  ASSERT_EQ(d->Rows("Note")->size(), 1u);
  const size_t leaf = pageOff(t->Root, 4096);
  // 0x0D is a leaf table page: the one row's text overflows, but the root stays a leaf.
  ASSERT_EQ(uint8_t(good[leaf]), 0x0D);
  const uint32_t cell = (uint8_t(good[leaf + 8]) << 8) | uint8_t(good[leaf + 9]);

  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    std::string want;
  } cases[] = {
      {"one cell listed many times",
       [&](std::string& b) {
         // Pointers fill every slot from offset 8 up to the cell itself, each naming the same
         // cell, and the cell count at header bytes 3-4 is raised to match; a cell at 4000 would
         // give 1996 pointers.
         const uint32_t n = (cell - 8) / 2;
         put16(b, leaf + 3, n);
         for (uint32_t i = 0; i < n; ++i) put16(b, leaf + 8 + 2 * i, cell);
       },
       "page " + std::to_string(t->Root) + ": cells overlap"},
      {"cells overlapping",
       [&](std::string& b) {
         // A second cell starting one byte into the first overlaps all but one of its bytes.
         put16(b, leaf + 3, 2);
         put16(b, leaf + 10, cell + 1);
       },
       "page " + std::to_string(t->Root) + ": cells overlap"},
      {"a payload length past the file",
       [&](std::string& b) {
         // Nine varint bytes: 2^57 bytes of payload, written over the cell's own length.
         for (int i = 0; i < 8; ++i) b[leaf + cell + i] = char(i == 0 ? 0x81 : 0x80);
         b[leaf + cell + 8] = 0;
       },
       "page " + std::to_string(t->Root) + " cell 0: the table holds more bytes than the file can"},
      {"pointers into their own array",
       [&](std::string& b) {
         // The third pointer, at 8 + 2 × 2, names offset 9, inside the pointer array itself.
         put16(b, leaf + 3, 3);
         put16(b, leaf + 12, 9);
       },
       "page " + std::to_string(t->Root) + ": a cell overlaps the cell pointers"},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.patch(bytes);
    // The child exits 0 for the expected error, 2 when the read succeeds and 3 for any other
    // error; the read is repeated in the parent only to print the actual text.
    auto [code, kib] = inChild([&] {
      auto rows = DB::Load(bytes, "")->Rows("Note");
      if (rows) return 2;
      return rows.error().What() == c.want ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << c.name << ": " << DB::Load(bytes, "")->Rows("Note").error().What();
    EXPECT_LT(kib, 64 * 1024) << c.name;
  }

  // A schema rewritten to declare 2000 columns over 9000 one-value rows (within the row limit):
  // each row would become a map of 2000 values.
  const std::string wide = dir.File("wide.db");
  std::string cols;
  for (int i = 0; i < 2000; ++i) cols += (i ? ",c" : "c") + std::to_string(i);
  // writable_schema lets the stored SQL change without touching the rows, so each row still stores
  // one value while the schema declares 2000, which would make 18 million values for 9000 rows.
  Shell(wide, "CREATE TABLE Note(c0); BEGIN;" +
                  std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                              "WHERE i < 9000) INSERT INTO Note SELECT 1 FROM n;") +
                  "COMMIT; PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE "
                  "Note(" +
                  cols + ")' WHERE name='Note';");
  {
    auto [code, kib] = inChild([&] {
      auto rows = DB::Open(wide)->Rows("Note");
      return !rows && rows.error().What() == "the table holds more values than the file can" ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(kib, 64 * 1024);
  }

  // A sparse file of gigabytes is refused before a byte is read.
  const std::string sparse = dir.File("sparse.db");
  ASSERT_TRUE(base::WriteFileAtomic(sparse, good, 0600));
  // truncate extends the file as a hole without writing data, so only the size check can refuse it
  // quickly.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t(3500) << 20), 0);
  auto [code, kib] = inChild([&] { return DB::Open(sparse) ? 2 : 0; });
  EXPECT_EQ(code, 0);
  EXPECT_LT(kib, 64 * 1024);
  EXPECT_EQ(DB::Open(sparse).error().What(), sparse + " is over 256 MiB");
  // So is a write-ahead log of that size beside a good file.
  ASSERT_TRUE(base::WriteFileAtomic(db + "-wal", "", 0600));
  ASSERT_EQ(::truncate((db + "-wal").c_str(), off_t(300) << 20), 0);
  EXPECT_EQ(DB::Open(db).error().What(), db + "-wal is over 256 MiB");

  // Neither a FIFO without a writer nor an endless device is a database: each is refused at
  // once, never waited on or read. A FIFO where the log would be counts as no log.
  const std::string fifo = dir.File("fifo.db");
  // Opening a FIFO with no writer for reading would block, and /dev/zero never ends; both must be
  // refused by file type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    auto opened = DB::Open(path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().What(), path + " is not a regular file");
  }
  ASSERT_EQ(::unlink((db + "-wal").c_str()), 0);
  // The regular log is replaced by a FIFO; the open must still succeed with no log applied.
  ASSERT_EQ(::mkfifo((db + "-wal").c_str(), 0600), 0);
  EXPECT_TRUE(DB::Open(db));
}

// A table made with one column over many empty rows and then widened (ALTER TABLE ADD COLUMN):
// a byte or two stored a row, yet every row reads with every column. A read past its limits is
// refused with the limit in the text, holding far less than 64 MB; the columns not asked for
// cost nothing.
TEST(SQLiteLimits, WidenedTableIsReadWithinItsLimits) {
  TempDir dir;
  const std::string db = dir.File("plum.sqlite");
  // Three thousand rows storing only NULL take a byte or two each; the 18 added columns make 19
  // columns per row.
  std::string script =
      "CREATE TABLE Note(Id); BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
      "WHERE i < 3000) INSERT INTO Note SELECT NULL FROM n; COMMIT;";
  for (int i = 1; i < 19; ++i) script += "ALTER TABLE Note ADD COLUMN c" + std::to_string(i) + ";";
  Shell(db, script);

  // An empty column list asks for every column.
  const std::vector<std::string> all;
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    Limits limits;
    std::string want;  // the error; empty: 3000 rows of the columns asked for
  } cases[] = {
      {"rows", all, {.Rows = 1000}, "table \"Note\" has more than 1000 rows"},
      {"bytes", all, {.Bytes = 2 << 20}, "table \"Note\" takes more than 2 MiB to read"},
      {"two columns", {"Id", "c18"}, {.Bytes = 2 << 20}, ""},
      {"every column", all, {}, ""},
  };
  for (const auto& c : cases) {
    auto d = DB::Open(db);
    ASSERT_TRUE(d);
    if (!c.want.empty()) {
      auto [code, kib] = inChild([&] {
        auto rows = d->Rows("Note", c.columns, c.limits);
        return !rows && rows.error().What() == c.want ? 0 : 3;
      });
      EXPECT_EQ(code, 0) << c.name;
      EXPECT_LT(kib, 64 * 1024) << c.name;
      continue;
    }
    auto rows = d->Rows("Note", c.columns, c.limits);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().What();
    ASSERT_EQ(rows->size(), 3000u) << c.name;
    // Nineteen is Id plus c1 to c18.
    EXPECT_EQ((*rows)[0].size(), c.columns.empty() ? 19u : c.columns.size()) << c.name;
    // The stored value is NULL and the added columns read as null, so whichever key sorts first is
    // null.
    EXPECT_TRUE((*rows)[2999].begin()->second.IsNull()) << c.name;
  }
}

TEST(SQLiteColumns, ReadsDeclarations) {
  struct Case {
    std::string sql;
    std::vector<std::string> cols;
    std::string rowid;
  };
  // Only a column declared INTEGER PRIMARY KEY, in any case and spacing and with an optional DESC,
  // is the rowid alias; INT PRIMARY KEY and a table-level PRIMARY KEY are not. Malformed text
  // gives no columns, and empty pieces from doubled or trailing commas are dropped.
  std::vector<Case> cases = {
      {"CREATE TABLE Note (Id INTEGER PRIMARY KEY, Text TEXT, CONSTRAINT c CHECK (Text <> ''))",
       {"Id", "Text"},
       "Id"},
      {"CREATE TABLE t(\"check\" INT, [primary] TEXT, `unique` BLOB, CHECK (1), "
       "PRIMARY KEY (\"check\"))",
       {"check", "primary", "unique"},
       ""},
      {"CREATE TABLE t(a DECIMAL(10,2), b TEXT DEFAULT 'x,y', c)", {"a", "b", "c"}, ""},
      {"CREATE TABLE t(k integer\n  primary   key desc, v)", {"k", "v"}, "k"},
      {"CREATE TABLE t(k INT PRIMARY KEY, v)", {"k", "v"}, ""},
      {"CREATE TABLE t", {}, ""},
      {"CREATE TABLE t)(", {}, ""},
      {"CREATE TABLE t(a,,b,)", {"a", "b"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Columns(c.sql), c.cols) << c.sql;
    EXPECT_EQ(rowidColumn(c.sql), c.rowid) << c.sql;
  }
  // An empty input still splits into one empty piece; a quoted name loses its quotes and the rest
  // keeps its leading space, while an unclosed bracket stays whole.
  EXPECT_EQ(splitTop(""), std::vector<std::string>{""});
  EXPECT_EQ(firstToken("\"a b\" rest"), (std::pair<std::string, std::string>{"a b", " rest"}));
  EXPECT_EQ(firstToken("[open"), (std::pair<std::string, std::string>{"[open", ""}));
}

// Random tables written through the library and read back both ways.
TEST(SQLiteDifferential, AgreesWithTheLibrary) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    TempDir dir;
    std::string path = dir.File("r.db");
    std::mt19937_64 rng(seed);
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    // Seeds 1 to 6 give page sizes 1024 to 32768, and the encoding cycles through all three forms.
    int ps = 512 << (seed % 8);
    std::string enc = seed % 3 == 0 ? "UTF-16le" : seed % 3 == 1 ? "UTF-8" : "UTF-16be";
    std::string setup = "PRAGMA page_size=" + std::to_string(ps) + "; PRAGMA encoding='" + enc +
                        "'; CREATE TABLE r(id INTEGER PRIMARY KEY, a, b, c);";
    ASSERT_EQ(sqlite3_exec(h, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO r(id,a,b,c) VALUES (?,?,?,?)", -1, &ins, nullptr);
    int n = 300 + int(rng() % 300);
    for (int i = 0; i < n; ++i) {
      // One row in five takes its rowid from the library; explicit ids lie in separate
      // 2,000,000-wide ranges per row index, so they never repeat.
      if (rng() % 5 == 0) {
        sqlite3_bind_null(ins, 1);
      } else {
        sqlite3_bind_int64(ins, 1, int64_t(rng() % 2000000) - 1000000 + i * 3000000LL);
      }
      for (int col = 2; col <= 4; ++col) {
        switch (rng() % 7) {
          case 0:
            sqlite3_bind_null(ins, col);
            break;
          case 1:
            // Shifting right by 0 to 63 bits yields integers of every stored width.
            sqlite3_bind_int64(ins, col, int64_t(rng()) >> (rng() % 64));
            break;
          case 2:
            sqlite3_bind_double(ins, col, double(int64_t(rng())) / 7.0);
            break;
          case 3:
            // Values 0, 1 and 2 cover the serial types that store 0 and 1 with no bytes.
            sqlite3_bind_int64(ins, col, int64_t(rng() % 3));
            break;
          case 4: {
            std::string s;
            // One text in three may reach 40,000 bytes to force overflow; the pieces mix one- to
            // four-byte UTF-8 characters, and in UTF-16 files the emoji becomes a surrogate pair.
            size_t len = rng() % 3 == 0 ? rng() % 40000 : rng() % 30;
            static const char* pieces[] = {"a", "Z", " ", "é", "ß", "中", "😀", "\n"};
            while (s.size() < len) s += pieces[rng() % 8];
            // SQLITE_TRANSIENT makes the library copy the bytes, since s ends with this case.
            sqlite3_bind_text(ins, col, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
            break;
          }
          default: {
            // One blob in three may reach 70,000 bytes, and zero-length blobs occur as well.
            std::string b(rng() % 3 == 0 ? rng() % 70000 : rng() % 20, '\0');
            for (auto& ch : b) ch = char(rng());
            sqlite3_bind_blob(ins, col, b.data(), int(b.size()), SQLITE_TRANSIENT);
          }
        }
      }
      ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);

    std::vector<RowMap> want;
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(h, "SELECT id,a,b,c FROM r ORDER BY id", -1, &sel, nullptr);
    const char* names[] = {"id", "a", "b", "c"};
    while (sqlite3_step(sel) == SQLITE_ROW) {
      RowMap m;
      for (int col = 0; col < 4; ++col) {
        Value v;
        switch (sqlite3_column_type(sel, col)) {
          case SQLITE_INTEGER:
            v = Value::Integer(sqlite3_column_int64(sel, col));
            break;
          case SQLITE_FLOAT:
            v = Value::Real(sqlite3_column_double(sel, col));
            break;
          case SQLITE_TEXT:
            // sqlite3_column_text returns UTF-8 whatever the file's encoding, so the comparison
            // checks that the reader converts UTF-16 text to UTF-8.
            v = Value::Text(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(sel, col)),
                            sqlite3_column_bytes(sel, col)));
            break;
          case SQLITE_BLOB: {
            const char* p = static_cast<const char*>(sqlite3_column_blob(sel, col));
            // The library returns a null pointer for a zero-length blob, hence the empty-string
            // fallback.
            v = Value::Bytes(std::string(p ? p : "", sqlite3_column_bytes(sel, col)));
            break;
          }
          default:
            break;
        }
        m[names[col]] = std::move(v);
      }
      want.push_back(std::move(m));
    }
    sqlite3_finalize(sel);
    sqlite3_close(h);

    // The library connection is closed first, and the comparison uses Value equality, so integer,
    // float, text and blob kinds must all match exactly.
    auto d = DB::Open(path);
    ASSERT_TRUE(d);
    auto got = d->Rows("r");
    ASSERT_TRUE(got) << "seed " << seed << ": " << got.error().What();
    ASSERT_EQ(got->size(), want.size()) << "seed " << seed;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ((*got)[i], want[i]) << "seed " << seed << " row " << i;
    }
  }
}

}  // namespace
}  // namespace vantorel::sqlite
