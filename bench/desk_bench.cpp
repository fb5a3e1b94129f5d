// Our SQLite reader on a database of 20 MB with 4 MB still in its log (what a busy Sticky Notes
// file can look like), and the conversion of a camera photo into a pad background.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "base/file.h"
#include "gfx/image.h"
#include "gfx/quantize.h"
#include "padbg/padbg.h"
#include "sqlite/sqlite.h"

namespace {
using namespace vantorel;

// The raw bytes of the main database file and of its write-ahead log.
struct Files {
  std::string main, wal;
};

// Written once through the library, the log kept open and unchecked.
const Files& database() {
  // The lambda runs only on the first call; every later caller gets the same bytes.
  static Files f = [] {
    // mkdtemp overwrites the X characters in place, so the array must be writable.
    char tmpl[] = "/tmp/vantorel-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string path = dir + "/plum.sqlite";
    sqlite3* h = nullptr;
    sqlite3_open(path.c_str(), &h);
    // WAL mode with automatic checkpoints off, so commits stay in the log.
    sqlite3_exec(h,
                 "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                 "CREATE TABLE Note(Id TEXT PRIMARY KEY, Text TEXT, Theme TEXT, UpdatedAt INT);",
                 nullptr, nullptr, nullptr);
    // Without this, closing the database would checkpoint the log into the main file and no log
    // would be left to read.
    sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A fixed seed gives the same database on every run.
    std::mt19937 rng(1);
    auto fill = [&](int rows, int from) {
      sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, "INSERT INTO Note VALUES (?,?,?,?)", -1, &st, nullptr);
      for (int i = 0; i < rows; ++i) {
        std::string id = "note-" + std::to_string(from + i);
        // 200 to 3199 random lowercase letters per note.
        std::string text(200 + rng() % 3000, 'x');
        for (auto& c : text) c = char('a' + rng() % 26);
        // TRANSIENT makes SQLite copy id and text, which are destroyed each pass; the literal in
        // the next line can stay STATIC.
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, "Yellow", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, 638400000000000000LL + i);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
      sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    };
    // 8500 rows are checkpointed into the main file and the log is truncated; the later 1700 rows
    // then live only in the log.
    fill(8500, 0);
    sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    fill(1700, 8500);
    sqlite3_close(h);
    // Both files are read into memory and then removed with their folder, so the benchmarks never
    // touch the disk.
    Files out{*base::ReadFile(path), *base::ReadFile(path + "-wal")};
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return out;
  }();
  return f;
}

void BM_SQLiteLoad(benchmark::State& st) {
  const Files& f = database();
  // Sizes are reported in millions of bytes.
  st.counters["db_MB"] = double(f.main.size()) / 1e6;
  st.counters["wal_MB"] = double(f.wal.size()) / 1e6;
  // Both buffers are parsed again on every iteration.
  for (auto _ : st) benchmark::DoNotOptimize(sqlite::DB::Load(f.main, f.wal));
}
BENCHMARK(BM_SQLiteLoad)->Unit(benchmark::kMillisecond);

void BM_SQLiteRows(benchmark::State& st) {
  const Files& f = database();
  // Loaded once outside the loop, so only Rows is timed.
  auto db = sqlite::DB::Load(f.main, f.wal);
  // More rows than the notes board reads: the reader's own pace is measured here.
  const sqlite::Limits wide{.Rows = 100'000, .Bytes = uint64_t(1) << 30};
  for (auto _ : st) benchmark::DoNotOptimize(db->Rows("Note", {}, wide));
}
BENCHMARK(BM_SQLiteRows)->Unit(benchmark::kMillisecond);

// A 4000 × 3000 photo-like picture: smooth gradients with grain.
const std::string& photo() {
  // Built and encoded once, on first use.
  static std::string png = [] {
    gfx::Image img(4000, 3000);
    std::mt19937 rng(2);
    for (int y = 0; y < img.h; ++y) {
      for (int x = 0; x < img.w; ++x) {
        uint8_t* p = img.At(x, y);
        int n = int(rng() % 16);
        // Red rises with x and green with y; at x = 2000 red is 127 plus the grain n, which runs
        // from 0 to 15.
        p[0] = uint8_t(std::min(255, x * 255 / img.w + n));
        p[1] = uint8_t(std::min(255, y * 255 / img.h + n));
        p[2] = uint8_t(std::min(255, ((x + y) / 30) % 256 + n));
        p[3] = 255;
      }
    }
    return *gfx::EncodePNGColors(img, 256);
  }();
  return png;
}

void BM_ConvertPhoto(benchmark::State& st) {
  const std::string& png = photo();
  const bool dither = st.range(0) != 0;
  // Arg 0 converts without dithering and arg 1 with it; everything else stays the same.
  for (auto _ : st) benchmark::DoNotOptimize(padbg::Convert(png, 480, 320, 4, "cover", dither));
}
BENCHMARK(BM_ConvertPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
