// A read-only reader of SQLite database files and their write-ahead log: enough to list the
// tables of a schema and read every row of one table, without a database engine and without
// taking any lock on the files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vantorel::sqlite {

// One column value of a record.
struct Value {
  enum class Kind : uint8_t { Null, Int, Float, Text, Blob };
  Kind kind = Kind::Null;
  int64_t i = 0;
  double f = 0;
  std::string s;  // text (UTF-8) or blob bytes

  static Value Integer(int64_t v) { return Value{Kind::Int, v, 0, {}}; }
  static Value Real(double v) { return Value{Kind::Float, 0, v, {}}; }
  static Value Text(std::string v) { return Value{Kind::Text, 0, 0, std::move(v)}; }
  static Value Bytes(std::string v) { return Value{Kind::Blob, 0, 0, std::move(v)}; }
  bool IsNull() const { return kind == Kind::Null; }
  bool operator==(const Value& o) const = default;
};

struct Table {
  std::string Name;
  uint32_t Root = 0;
  std::string SQL;
  std::vector<std::string> Columns;
};

struct Row {
  int64_t RowID = 0;
  std::vector<Value> Values;
};

// The largest database (and write-ahead log) read: the notes a person keeps are far smaller.
inline constexpr uint64_t kMaxFile = uint64_t(256) << 20;

// Column name → value; one map per row in rowid order.
using RowMap = std::map<std::string, Value>;

// What one read may build, beside what the file holds: a few stored bytes can stand for many
// values (a table widened by ALTER TABLE gives every old row its new columns as nulls). The
// notes board shows a few notes; these are far above what a person keeps.
struct Limits {
  uint64_t Rows = 10'000;
  uint64_t Bytes = uint64_t(64) << 20;  // rows, values, texts and maps in memory
};

class DB {
 public:
  // Reads path and path + "-wal" whole; a missing or unreadable log counts as none. Either file
  // over kMaxFile is refused before a byte of it is read, and so is a path that is no regular
  // file (a FIFO, a device), without waiting on it.
  static base::Result<DB> Open(const std::string& path);
  // Checks the header, then applies the committed transactions of the log.
  static base::Result<DB> Load(std::string main, std::string wal);

  base::Result<std::vector<sqlite::Table>> Tables() const;
  // The first table whose name equals name under Unicode case folding.
  base::Result<sqlite::Table> Table(std::string_view name) const;
  base::Result<std::vector<RowMap>> Rows(std::string_view name) const;
  // Only the named columns (every column when none are named), within the limits: past them
  // the read ends with an error naming the limit.
  base::Result<std::vector<RowMap>> Rows(std::string_view name,
                                         const std::vector<std::string>& columns,
                                         const Limits& limits = {}) const;

  uint32_t PageSize() const { return pageSize_; }
  // How many pages the log supplies (committed copies).
  size_t WALPages() const { return wal_.size(); }

 private:
  DB() = default;
  void readWAL();
  base::Result<std::string_view> page(uint32_t n) const;
  struct scanState;
  // keep: the values wanted by position (the rest are left null, and none past the last wanted
  // one is decoded); what names the table in the errors of the limits.
  base::Result<std::vector<Row>> scan(uint32_t root, const std::vector<bool>& keep,
                                      const Limits& limits, std::string_view what,
                                      uint64_t& budget) const;
  base::Result<std::vector<sqlite::Table>> tables(const Limits& limits) const;
  base::Status visit(uint32_t n, int depth, scanState& st, std::vector<Row>& out) const;
  base::Status leafPage(uint32_t n, std::string_view p, size_t h, scanState& st,
                        std::vector<Row>& out) const;
  struct cellSpan;
  base::Result<cellSpan> span(std::string_view pg, size_t offset) const;
  base::Result<Row> leafCell(std::string_view pg, const cellSpan& c, scanState& st) const;
  base::Result<std::vector<Value>> record(std::string_view payload, scanState& st) const;
  std::string text(std::string_view bytes) const;
  // Pages the file and the log hold together: no overflow chain can be longer.
  uint64_t pagesHeld() const;

  // Buffers are shared so that copies of a DB stay cheap and its views stay valid.
  std::shared_ptr<const std::string> file_;
  std::shared_ptr<const std::string> walBuf_;
  uint32_t pageSize_ = 0;
  uint32_t usable_ = 0;
  uint32_t enc_ = 1;
  std::unordered_map<uint32_t, std::string_view> wal_;
};

// Column names of a CREATE TABLE text, in declaration order; table constraints are skipped.
std::vector<std::string> Columns(std::string_view createSQL);

// Exposed for tests.
std::pair<uint32_t, uint32_t> walSum(bool bigEndian, std::string_view data, uint32_t s1,
                                     uint32_t s2);
std::pair<std::string, std::string> firstToken(std::string_view s);
std::vector<std::string> splitTop(std::string_view s);
std::string rowidColumn(std::string_view createSQL);

}  // namespace vantorel::sqlite
