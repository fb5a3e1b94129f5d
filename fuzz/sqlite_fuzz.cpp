// Arbitrary database files and logs through our SQLite reader: loading, the schema, every
// table's rows and the column parser. Run with -rss_limit_mb=256: a hostile cell must end in an
// error, never in a huge allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sqlite/sqlite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  if (size < 2) return 0;
  // The first two bytes say where the database ends and the log begins.
  size_t split = std::min<size_t>(size - 2, (size_t(data[0]) << 8 | data[1]) * 64);
  std::string main(reinterpret_cast<const char*>(data) + 2, split);
  std::string wal(reinterpret_cast<const char*>(data) + 2 + split, size - 2 - split);
  (void)sqlite::Columns(main);
  auto db = sqlite::DB::Load(std::move(main), std::move(wal));
  if (!db) return 0;
  auto tables = db->Tables();
  if (!tables) return 0;
  for (const auto& t : *tables) {
    (void)sqlite::Columns(t.SQL);
    auto rows = db->Rows(t.Name);
    if (rows) {
      for (const auto& r : *rows) {
        if (r.size() > t.Columns.size()) __builtin_trap();
      }
    }
  }
  return 0;
}
