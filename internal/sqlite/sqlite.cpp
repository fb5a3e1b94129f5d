/*
 * Reads SQLite database files directly by parsing their bytes. DB::Open reads the main file and
 * its write-ahead log whole, Load checks the header, and readWAL lays the log's committed pages
 * over the file's. A table read walks the table's b-tree from its root through visit, leafPage,
 * leafCell and record. scanState carries the counters that bound rows and bytes against both the
 * file's size and the caller's Limits. Tables reads the schema from page 1. Rows finds a table by
 * name, takes its column names and integer primary key alias from the CREATE statement, and builds
 * one map per row.
 */
#include "sqlite/sqlite.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/file.h"
#include "base/state_file.h"
#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::sqlite {
namespace {

using base::Fail;

// The 16 bytes every database file begins with, including the final zero byte.
constexpr std::string_view kMagic("SQLite format 3\0", 16);
// The two accepted log-header magic values; matching kWALMagicBE makes walSum read its words
// big-endian.
constexpr uint32_t kWALMagicLE = 0x377F0682;
constexpr uint32_t kWALMagicBE = 0x377F0683;
// A cap on one overflow chain's length, whatever the file's size.
constexpr uint64_t kMaxOverflowPages = 1'048'576;

uint32_t be16(std::string_view b, size_t o) {
  return (uint32_t(uint8_t(b[o])) << 8) | uint8_t(b[o + 1]);
}
uint32_t be32(std::string_view b, size_t o) {
  return (uint32_t(uint8_t(b[o])) << 24) | (uint32_t(uint8_t(b[o + 1])) << 16) |
         (uint32_t(uint8_t(b[o + 2])) << 8) | uint8_t(b[o + 3]);
}
uint32_t le32(std::string_view b, size_t o) {
  return (uint32_t(uint8_t(b[o + 3])) << 24) | (uint32_t(uint8_t(b[o + 2])) << 16) |
         (uint32_t(uint8_t(b[o + 1])) << 8) | uint8_t(b[o]);
}

// A varint cut short yields what was gathered and counts the bytes there were (at least 1).
std::pair<uint64_t, size_t> varint(std::string_view b, size_t o) {
  uint64_t v = 0;
  size_t avail = o < b.size() ? b.size() - o : 0;
  // Each byte adds 7 bits while its top bit is set, and a ninth byte adds all 8, so a varint is 1
  // to 9 bytes long. For example, 0x81 0x00 reads as 128 in 2 bytes.
  for (size_t i = 0; i < 9; ++i) {
    if (i >= avail) return {v, std::max<size_t>(std::min<size_t>(avail, 9), 1)};
    uint8_t c = uint8_t(b[o + i]);
    if (i == 8) return {(v << 8) | c, 9};
    v = (v << 7) | (c & 0x7F);
    if ((c & 0x80) == 0) return {v, i + 1};
  }
  return {v, 9};
}

int64_t signedBE(std::string_view b, size_t o, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(b[o + i]);
  // Sign-extends an n-byte big-endian integer; for example, n 1 with byte 0xFF gives -1.
  if (n < 8 && (v >> (n * 8 - 1)) & 1) v |= ~uint64_t(0) << (n * 8);
  return int64_t(v);
}

// Serial types 0 to 11 have fixed body sizes. From 12 up, even types are blobs of (t-12)/2 bytes
// and odd types are text of (t-13)/2 bytes; for example, type 19 is 3 bytes of text.
size_t serialSize(uint64_t t) {
  static constexpr size_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (t < 12) return sizes[t];
  return size_t((t - (t % 2 == 0 ? 12 : 13)) / 2);
}

// Reads a file whole without locking it; other programs keep it open for writing. The file is
// opened without waiting and looked at before a byte is read: a FIFO or a device at the path is
// refused at once, and a huge (or sparse) file costs nothing.
base::Result<std::string> readShared(const std::string& path) {
  auto opened = base::OpenRegular(path, O_RDONLY);
  if (!opened) return Fail(opened.error());
  const int fd = *opened;
  // The descriptor is closed on every return path, including errors.
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } closeFd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(base::ErrnoError("stat " + path, errno));
  const auto tooLarge = [&] {
    return Fail(path + " is over " + std::to_string(kMaxFile >> 20) + " MiB",
                base::ErrorKind::TooLarge);
  };
  // The size from fstat is checked before any byte is read.
  if (uint64_t(st.st_size) > kMaxFile) return tooLarge();
  std::string out;
  out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return Fail(base::ErrnoError("read " + path, errno));
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the same limit.
    if (out.size() + size_t(n) > kMaxFile) return tooLarge();
    out.append(buf, size_t(n));
  }
  return out;
}

std::string errf(std::string_view fmt_head, uint64_t n, std::string_view tail = {}) {
  return std::string(fmt_head) + std::to_string(n) + std::string(tail);
}

// What a map entry costs beside its key's bytes: the tree node and the pair.
constexpr uint64_t kMapEntry = sizeof(RowMap::value_type) + 32;

base::Error overRows(std::string_view what, const Limits& limits) {
  return base::Error(fmt::format("{} has more than {} rows", what, limits.Rows),
                     base::ErrorKind::TooLarge);
}

base::Error overBytes(std::string_view what, const Limits& limits) {
  return base::Error(
      fmt::format("{} takes more than {} to read", what, base::ByteSize(limits.Bytes)),
      base::ErrorKind::TooLarge);
}

}  // namespace

// Checksums data in 8-byte steps of two 32-bit words, read in the byte order the log header chose.
// s1 and s2 carry the sum in from earlier data, which is how readWAL chains it through every
// frame. A tail shorter than 8 bytes adds nothing.
std::pair<uint32_t, uint32_t> walSum(bool bigEndian, std::string_view data, uint32_t s1,
                                     uint32_t s2) {
  for (size_t o = 0; o + 8 <= data.size(); o += 8) {
    uint32_t x1 = bigEndian ? be32(data, o) : le32(data, o);
    uint32_t x2 = bigEndian ? be32(data, o + 4) : le32(data, o + 4);
    s1 += x1 + s2;
    s2 += x2 + s1;
  }
  return {s1, s2};
}

base::Result<DB> DB::Open(const std::string& path) {
  auto main = readShared(path);
  if (!main) return Fail(main.error());
  auto wal = readShared(path + "-wal");
  // A missing or unreadable log is treated as no log. Only a log over the size limit fails the
  // open.
  if (!wal && wal.error().Is(base::ErrorKind::TooLarge)) return Fail(wal.error());
  return Load(std::move(*main), wal ? std::move(*wal) : std::string());
}

base::Result<DB> DB::Load(std::string main, std::string wal) {
  // At least 100 bytes are needed for the header fields read below.
  if (main.size() < 100 || std::string_view(main).substr(0, 16) != kMagic) {
    return Fail("not an SQLite database");
  }
  uint32_t ps = be16(main, 16);
  // A stored value of 1 is read as 65536, a size the 16-bit field cannot hold.
  if (ps == 1) ps = 65536;
  // Page sizes must be powers of two from 512 up.
  if (ps < 512 || (ps & (ps - 1)) != 0) return Fail(errf("bad page size ", ps));
  DB db;
  db.pageSize_ = ps;
  uint8_t reserved = uint8_t(main[20]);
  // The reserved byte count at offset 20 is taken off every page; all cell-size arithmetic uses
  // usable_.
  db.usable_ = ps - reserved;
  db.enc_ = be32(main, 56);
  // text() reads encoding 1 as UTF-8, 2 as little-endian UTF-16 and anything else as big-endian
  // UTF-16. A stored 0 is taken as 1.
  if (db.enc_ == 0) db.enc_ = 1;
  // wal_ holds string_views into walBuf_, and the shared pointers keep those bytes in place when a
  // DB is moved or copied.
  db.file_ = std::make_shared<const std::string>(std::move(main));
  db.walBuf_ = std::make_shared<const std::string>(std::move(wal));
  db.readWAL();
  return db;
}

void DB::readWAL() {
  std::string_view w(*walBuf_);
  // A log that is too short, has another magic, another page size or a bad header checksum is
  // ignored whole, and pages then come from the main file alone.
  if (w.size() < 32) return;
  uint32_t magic = be32(w, 0);
  if (magic != kWALMagicLE && magic != kWALMagicBE) return;
  if (be32(w, 8) != pageSize_) return;
  bool big = magic == kWALMagicBE;
  auto [s1, s2] = walSum(big, w.substr(0, 24), 0, 0);
  if (s1 != be32(w, 24) || s2 != be32(w, 28)) return;
  uint32_t salt1 = be32(w, 16), salt2 = be32(w, 20);
  std::unordered_map<uint32_t, std::string_view> pending;
  // Each frame is a 24-byte header followed by one page.
  size_t frame = 24 + size_t(pageSize_);
  for (size_t o = 32; w.size() - o >= frame; o += frame) {
    std::string_view hdr = w.substr(o, 24);
    // A frame whose salts differ from the log header's ends the log.
    if (be32(hdr, 8) != salt1 || be32(hdr, 12) != salt2) break;
    // The checksum runs on from the previous frame over this header's first 8 bytes and its page,
    // so the first frame that fails ends the reading.
    std::tie(s1, s2) = walSum(big, hdr.substr(0, 8), s1, s2);
    std::string_view pg = w.substr(o + 24, pageSize_);
    std::tie(s1, s2) = walSum(big, pg, s1, s2);
    if (s1 != be32(hdr, 16) || s2 != be32(hdr, 20)) break;
    // A later frame for the same page replaces an earlier one.
    pending[be32(hdr, 0)] = pg;
    // A nonzero value at header offset 4 marks a commit. Only then do the pending pages enter
    // wal_, so frames after the last commit are dropped.
    if (be32(hdr, 4) != 0) {
      for (auto& [n, p] : pending) wal_[n] = p;
      pending.clear();
    }
  }
}

// An upper bound on distinct pages: the main file's whole pages plus the pages the log holds.
uint64_t DB::pagesHeld() const { return file_->size() / pageSize_ + wal_.size(); }

base::Result<std::string_view> DB::page(uint32_t n) const {
  // A page in the log takes precedence over the main file's copy.
  if (auto it = wal_.find(n); it != wal_.end()) return it->second;
  // Pages are numbered from 1, and page n lies at (n-1)*pageSize_. Page 0 and a page cut short by
  // the end of the file are refused.
  if (n >= 1 && uint64_t(n) * pageSize_ <= file_->size()) {
    return std::string_view(*file_).substr(size_t(n - 1) * pageSize_, pageSize_);
  }
  return Fail(errf("page ", n, " is missing"));
}

// One read of a table. Every byte a row holds is stored once in the file or the log, so a
// read can never produce more rows or bytes than they hold: a page whose cells repeat or
// overlap, or overflow chains shared between cells, would otherwise multiply one stored row.
// Beside that, what the read builds in memory is held to the caller's limits.
struct DB::scanState {
  std::unordered_set<uint32_t> pages;     // table pages visited
  std::unordered_set<uint32_t> overflow;  // overflow pages used by any cell
  // Payload bytes still possible in this read. It starts at the file size plus the log size, so
  // reading one stored row twice runs it down.
  uint64_t bytesLeft = 0;
  // Cells still possible, taking each cell as at least 4 bytes.
  uint64_t rowsLeft = 0;
  // Which columns of a record to decode; columns past its length are only measured.
  const std::vector<bool>* keep = nullptr;
  // Rows still allowed under Limits.Rows.
  uint64_t rowsAllowed = 0;
  uint64_t* budget = nullptr;  // bytes the read may still build
  const Limits* limits = nullptr;
  std::string_view what;

  base::Error overRows() const { return sqlite::overRows(what, *limits); }
  base::Error overBytes() const { return sqlite::overBytes(what, *limits); }
  // Takes n from the shared budget, or leaves the budget untouched and returns false.
  bool charge(uint64_t n) {
    if (n > *budget) return false;
    *budget -= n;
    return true;
  }
};

base::Result<std::vector<Row>> DB::scan(uint32_t root, const std::vector<bool>& keep,
                                        const Limits& limits, std::string_view what,
                                        uint64_t& budget) const {
  scanState st;
  st.bytesLeft = uint64_t(file_->size()) + walBuf_->size();
  // A cell takes at least its pointer, a length and a rowid: four bytes.
  st.rowsLeft = st.bytesLeft / 4;
  st.keep = &keep;
  st.rowsAllowed = limits.Rows;
  st.budget = &budget;
  st.limits = &limits;
  st.what = what;
  std::vector<Row> out;
  auto done = visit(root, 0, st, out);
  if (!done) return Fail(done.error());
  return out;
}

base::Status DB::visit(uint32_t n, int depth, scanState& st, std::vector<Row>& out) const {
  // A depth over 40, or a page already seen in this read, ends the scan, so a tree that loops
  // cannot recurse without end.
  if (depth > 40 || !st.pages.insert(n).second) return Fail("the table's pages loop");
  auto pg = page(n);
  if (!pg) return Fail(pg.error());
  std::string_view p = *pg;
  // Page 1 begins with the 100-byte file header.
  size_t h = n == 1 ? 100 : 0;
  // 12 bytes is an interior page's header; a leaf's header is 8, so this covers both.
  if (p.size() < h + 12) return Fail(errf("page ", n, " is too short"));
  uint8_t type = uint8_t(p[h]);
  uint32_t cells = be16(p, h + 3);
  // Type 0x05 is an interior table page. Each cell begins with a 4-byte child page number, and the
  // right-most child, stored at header offset 8, is visited last, so rows come out in the tree's
  // left-to-right order.
  if (type == 0x05) {
    for (uint32_t i = 0; i < cells; ++i) {
      size_t slot = h + 12 + 2 * size_t(i);
      if (slot + 2 > p.size()) return Fail(errf("page ", n, ": bad cell"));
      size_t c = be16(p, slot);
      if (c + 4 > p.size()) return Fail(errf("page ", n, ": bad cell"));
      auto done = visit(be32(p, c), depth + 1, st, out);
      if (!done) return done;
    }
    return visit(be32(p, h + 8), depth + 1, st, out);
  }
  // Type 0x0D is a table leaf; any other type is refused, with the type shown in hex.
  if (type == 0x0D) return leafPage(n, p, h, st, out);
  char hex[16];
  snprintf(hex, sizeof hex, "%#x", unsigned(type));
  return Fail(errf("page ", n, " is not a table page (") + hex + ")");
}

// Where a leaf cell lies on its page: the payload's length P, the rowid, the bytes of payload
// kept on the page from start, and the cell's end (after the overflow pointer, if any).
struct DB::cellSpan {
  uint64_t P = 0;
  uint64_t rowid = 0;
  size_t start = 0;
  uint64_t local = 0;
  size_t end = 0;
};

base::Result<DB::cellSpan> DB::span(std::string_view pg, size_t offset) const {
  if (offset >= pg.size()) return Fail("cell outside the page");
  cellSpan c;
  auto [P, n1] = varint(pg, offset);
  auto [rowid, n2] = varint(pg, offset + n1);
  c.P = P;
  c.rowid = rowid;
  c.start = offset + n1 + n2;
  const uint64_t U = usable_;
  c.local = P;
  // A payload over U-35 bytes spills to overflow pages. M is the least kept on the page, and K
  // keeps enough that the rest fills whole overflow pages. For example, U 4096 gives M 489, and P
  // 5000 gives K = 489 + 4511 % 4092 = 908, which is under 4061, so 908 bytes stay local.
  if (P > U - 35) {
    uint64_t M = ((U - 12) * 32 / 255) - 23;
    uint64_t K = M + ((P - M) % (U - 4));
    c.local = K <= U - 35 ? K : M;
  }
  // The check is written as a subtraction so that start plus local cannot overflow.
  if (c.start > pg.size() || c.local > pg.size() - c.start) {
    return Fail("payload outside the page");
  }
  // A spilled payload is followed on the page by the 4-byte number of its first overflow page.
  c.end = c.start + size_t(c.local) + (c.local < P ? 4 : 0);
  if (c.end > pg.size()) return Fail("overflow pointer outside the page");
  return c;
}

base::Status DB::leafPage(uint32_t n, std::string_view p, size_t h, scanState& st,
                          std::vector<Row>& out) const {
  const uint32_t cells = be16(p, h + 3);
  // The 2-byte cell pointers follow the 8-byte leaf header.
  const size_t pointers = h + 8 + 2 * size_t(cells);
  if (pointers > p.size()) return Fail(errf("page ", n, ": cell pointers outside the page"));
  // Both row bounds are charged for the page as a whole before any cell is placed.
  if (cells > st.rowsLeft) return Fail("the table holds more rows than the file can");
  st.rowsLeft -= cells;
  if (cells > st.rowsAllowed) return Fail(st.overRows());
  st.rowsAllowed -= cells;
  // Every cell is placed first: a page whose cells repeat or overlap is refused before any
  // payload is read.
  std::vector<cellSpan> spans;
  std::vector<std::pair<size_t, size_t>> placed;
  spans.reserve(cells);
  placed.reserve(cells);
  for (uint32_t i = 0; i < cells; ++i) {
    const size_t at = be16(p, h + 8 + 2 * size_t(i));
    // A cell that starts inside the header or the pointer array is refused.
    if (at < pointers) return Fail(errf("page ", n, ": a cell overlaps the cell pointers"));
    auto c = span(p, at);
    if (!c) {
      return Fail("page " + std::to_string(n) + " cell " + std::to_string(i) + ": " +
                  c.error().What());
    }
    placed.emplace_back(at, c->end);
    spans.push_back(*c);
  }
  // Once the spans are sorted by start, any cell that begins before the previous one ends overlaps
  // it. Two identical pointers are caught the same way.
  std::sort(placed.begin(), placed.end());
  for (size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].first < placed[i - 1].second) return Fail(errf("page ", n, ": cells overlap"));
  }
  for (uint32_t i = 0; i < cells; ++i) {
    base::Result<Row> row = leafCell(p, spans[i], st);
    // Limit errors are returned as they are, without the page and cell prefix that other errors
    // get.
    if (!row && row.error().Is(base::ErrorKind::TooLarge)) return Fail(row.error());
    if (!row) {
      return Fail("page " + std::to_string(n) + " cell " + std::to_string(i) + ": " +
                  row.error().What());
    }
    out.push_back(std::move(*row));
  }
  return base::Ok();
}

base::Result<Row> DB::leafCell(std::string_view pg, const cellSpan& c, scanState& st) const {
  // The payload is counted before any of it is copied.
  if (c.P > st.bytesLeft) return Fail("the table holds more bytes than the file can");
  st.bytesLeft -= c.P;
  // The payload's copy lives until its values are decoded.
  if (c.P > *st.budget || !st.charge(sizeof(Row))) return Fail(st.overBytes());
  const uint64_t U = usable_, P = c.P;
  Row row;
  row.RowID = int64_t(c.rowid);
  // The local part is copied first, and overflow pages are appended in chain order.
  std::string payload(pg.substr(c.start, size_t(c.local)));
  if (c.local < P) {
    uint32_t next = be32(pg, c.start + size_t(c.local));
    // The chain can be no longer than the pages the file and log hold, and never uses a page
    // that this or another cell of the read used already.
    uint64_t limit = std::min(kMaxOverflowPages, pagesHeld());
    uint64_t read = 0;
    while (payload.size() < P) {
      // A zero link, a chain longer than limit, or a page already used in this read ends the cell
      // with an error.
      if (next == 0 || read >= limit || !st.overflow.insert(next).second) {
        return Fail("overflow chain ends early");
      }
      auto op = page(next);
      if (!op) return Fail(op.error());
      if (op->size() < 4) return Fail("overflow chain ends early");
      // Each overflow page holds a 4-byte next pointer, then up to U-4 payload bytes. The last
      // page gives only what P still needs.
      uint64_t take = std::min<uint64_t>({U - 4, P - payload.size(), op->size() - 4});
      payload.append(op->substr(4, take));
      next = be32(*op, 0);
      ++read;
    }
  }
  auto vals = record(payload, st);
  if (!vals) return Fail(vals.error());
  row.Values = std::move(*vals);
  return row;
}

base::Result<std::vector<Value>> DB::record(std::string_view payload, scanState& st) const {
  // H is the header's size, counting its own varint, so it can be neither below n nor past the
  // payload.
  auto [H, n] = varint(payload, 0);
  if (H > payload.size() || H < n) return Fail("bad record header");
  // Values past the last one wanted are only measured, so a header of many columns costs
  // nothing; every value's size is still checked against the body.
  const std::vector<bool>& keep = *st.keep;
  std::vector<uint64_t> types;
  uint64_t skipped = 0;
  for (size_t o = n; o < H;) {
    auto [t, k] = varint(payload, o);
    // Types up to keep's length are stored for decoding. Later types only add their sizes to
    // skipped, which saturates at UINT64_MAX instead of wrapping.
    if (types.size() < keep.size()) {
      types.push_back(t);
    } else if (__builtin_add_overflow(skipped, uint64_t(serialSize(t)), &skipped)) {
      skipped = UINT64_MAX;
    }
    o += k;
  }
  // The output values and the stored types are charged before they are built.
  if (!st.charge(uint64_t(types.size()) * (sizeof(Value) + sizeof(uint64_t)))) {
    return Fail(st.overBytes());
  }
  std::vector<Value> out;
  out.reserve(types.size());
  size_t o = H;
  for (size_t i = 0; i < types.size(); ++i) {
    const uint64_t t = types[i];
    size_t sz = serialSize(t);
    if (sz > payload.size() - o) return Fail("record shorter than its header");
    // An unwanted column becomes null, but its bytes are still stepped over.
    if (!keep[i]) {
      out.emplace_back();
      o += sz;
      continue;
    }
    switch (t) {
      // Types 0, 10 and 11 read as null.
      case 0:
      case 10:
      case 11:
        out.emplace_back();
        break;
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
        out.push_back(Value::Integer(signedBE(payload, o, sz)));
        break;
      // The 8 big-endian bytes are reinterpreted as a double.
      case 7: {
        uint64_t bits = uint64_t(signedBE(payload, o, 8));
        double d;
        std::memcpy(&d, &bits, 8);
        out.push_back(Value::Real(d));
        break;
      }
      // Types 8 and 9 are the constants 0 and 1 and have no body bytes.
      case 8:
        out.push_back(Value::Integer(0));
        break;
      case 9:
        out.push_back(Value::Integer(1));
        break;
      default:
        // UTF-16 text takes at most one and a half times its bytes as UTF-8.
        if (!st.charge(t % 2 == 0 ? sz : sz + sz / 2)) return Fail(st.overBytes());
        if (t % 2 == 0) {
          out.push_back(Value::Bytes(std::string(payload.substr(o, sz))));
        } else {
          out.push_back(Value::Text(text(payload.substr(o, sz))));
        }
    }
    o += sz;
  }
  // The measured columns must also fit in what remains of the body.
  if (skipped > payload.size() - o) return Fail("record shorter than its header");
  return out;
}

std::string DB::text(std::string_view b) const {
  if (enc_ == 1) return std::string(b);
  bool le = enc_ == 2;
  std::string out;
  out.reserve(b.size());
  // An odd final byte is dropped.
  size_t units = b.size() / 2;
  auto unit = [&](size_t i) -> uint32_t {
    uint8_t a = uint8_t(b[2 * i]), c = uint8_t(b[2 * i + 1]);
    return le ? (uint32_t(c) << 8 | a) : (uint32_t(a) << 8 | c);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    // A high surrogate followed by a low one joins into one code point; for example, D83D DE00
    // gives 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        base::AppendRune(out, char32_t(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate becomes U+FFFD.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    base::AppendRune(out, char32_t(u));
  }
  return out;
}

base::Result<std::vector<sqlite::Table>> DB::Tables() const { return tables(Limits{}); }

base::Result<std::vector<sqlite::Table>> DB::tables(const Limits& limits) const {
  // Type, name, table name, root page and SQL: nothing after them is read.
  const std::vector<bool> keep(5, true);
  uint64_t budget = limits.Bytes;
  auto rows = scan(1, keep, limits, "the schema", budget);
  if (!rows) return Fail(rows.error());
  std::vector<sqlite::Table> out;
  for (const Row& r : *rows) {
    // Entries with fewer than five values are skipped, as are entries that are not tables and
    // roots of zero or below.
    if (r.Values.size() <= 4) continue;
    const auto& v = r.Values;
    std::string type = v[0].kind == Value::Kind::Text ? v[0].s : "";
    if (type != "table") continue;
    int64_t root = v[3].kind == Value::Kind::Int ? v[3].i : 0;
    if (root <= 0) continue;
    sqlite::Table t;
    t.Name = v[1].kind == Value::Kind::Text ? v[1].s : "";
    t.Root = uint32_t(root);
    t.SQL = v[4].kind == Value::Kind::Text ? v[4].s : "";
    t.Columns = Columns(t.SQL);
    out.push_back(std::move(t));
  }
  return out;
}

base::Result<sqlite::Table> DB::Table(std::string_view name) const {
  auto tables = Tables();
  if (!tables) return Fail(tables.error());
  for (auto& t : *tables) {
    // Names match without regard to case, and the first match in schema order wins.
    if (base::EqualFold(t.Name, name)) return std::move(t);
  }
  return Fail("no table " + base::Quote(name));
}

base::Result<std::vector<RowMap>> DB::Rows(std::string_view name) const {
  return Rows(name, {}, Limits{});
}

base::Result<std::vector<RowMap>> DB::Rows(std::string_view name,
                                           const std::vector<std::string>& columns,
                                           const Limits& limits) const {
  auto t = Table(name);
  if (!t) return Fail(t.error());
  // Positions of the columns wanted; the list ends at the last of them.
  std::vector<bool> keep;
  size_t kept = 0;
  // keep ends at the last wanted column. For example, with columns a, b and c and only b wanted,
  // keep is {false, true}.
  for (size_t i = 0; i < t->Columns.size(); ++i) {
    // An empty list wants every column.
    bool want = columns.empty() ||
                std::find(columns.begin(), columns.end(), t->Columns[i]) != columns.end();
    if (!want) continue;
    keep.resize(i + 1, false);
    keep[i] = true;
    ++kept;
  }
  const std::string what = "table " + base::Quote(t->Name);
  uint64_t budget = limits.Bytes;
  auto rows = scan(t->Root, keep, limits, what, budget);
  if (!rows) return Fail(rows.error());
  // Every value a row holds takes at least a byte of its record; columns missing from old rows
  // are filled in, so allow a few times that, but never rows times columns beyond the file.
  const uint64_t cells = uint64_t(rows->size()) * std::max<size_t>(kept, 1);
  if (cells > 4 * (uint64_t(file_->size()) + walBuf_->size()) + 4096) {
    return Fail("the table holds more values than the file can");
  }
  // The alias column's value is null in the record and is filled in from the rowid.
  std::string alias = rowidColumn(t->SQL);
  // The maps are counted before they are built.
  uint64_t perRow = sizeof(RowMap);
  for (size_t i = 0; i < keep.size(); ++i) {
    if (keep[i]) perRow += kMapEntry + t->Columns[i].size();
  }
  // Dividing the budget, rather than multiplying rows by perRow, keeps the check from overflowing.
  if (uint64_t(rows->size()) > budget / perRow) return Fail(overBytes(what, limits));
  std::vector<RowMap> out;
  out.reserve(rows->size());
  for (Row& r : *rows) {
    RowMap m;
    for (size_t i = 0; i < keep.size(); ++i) {
      if (!keep[i]) continue;
      const std::string& col = t->Columns[i];
      // Rows written before a column existed lack it and read as null.
      Value v = i < r.Values.size() ? std::move(r.Values[i]) : Value{};
      if (v.IsNull() && !alias.empty() && base::EqualFoldASCII(col, alias)) {
        v = Value::Integer(r.RowID);
      }
      m[col] = std::move(v);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Splits off one identifier. A quoted one loses its quotes, and the rest starts after the closing
// mark; for example, "my col" TEXT gives my col and " TEXT". Otherwise the identifier ends at
// whitespace or '('. An unclosed quote falls to the plain rule and keeps its quote character.
std::pair<std::string, std::string> firstToken(std::string_view s) {
  if (s.empty()) return {};
  char open = s[0];
  if (open == '"' || open == '`' || open == '[') {
    char close = open == '[' ? ']' : open;
    size_t end = s.find(close, 1);
    if (end != std::string_view::npos) {
      return {std::string(s.substr(1, end - 1)), std::string(s.substr(end + 1))};
    }
  }
  size_t end = s.find_first_of(" \t\r\n(");
  if (end == std::string_view::npos) return {std::string(s), {}};
  return {std::string(s.substr(0, end)), std::string(s.substr(end))};
}

// Splits on commas outside parentheses and quotes, so "a INT, b DEC(5,2)" gives two parts. '['
// quotes up to ']'. The parts are not trimmed.
std::vector<std::string> splitTop(std::string_view s) {
  std::vector<std::string> parts;
  char quote = 0;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
      case '`':
        quote = c;
        break;
      case '[':
        quote = ']';
        break;
      case '(':
        ++depth;
        break;
      case ')':
        --depth;
        break;
      case ',':
        if (depth == 0) {
          parts.emplace_back(s.substr(start, i - start));
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

namespace {

std::string_view trimWS(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The trimmed, non-empty parts of the parenthesised list.
std::vector<std::string> columnParts(std::string_view sql) {
  size_t open = sql.find('(');
  size_t close = sql.rfind(')');
  // The column list is the text between the first '(' and the last ')'.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return {};
  }
  std::vector<std::string> out;
  for (auto& p : splitTop(sql.substr(open + 1, close - open - 1))) {
    std::string_view t = trimWS(p);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace

std::vector<std::string> Columns(std::string_view createSQL) {
  std::vector<std::string> cols;
  for (const std::string& part : columnParts(createSQL)) {
    auto [tok, rest] = firstToken(part);
    // Only an unquoted constraint keyword skips a part; a column named "check" in quotes is kept.
    bool quoted = part[0] == '"' || part[0] == '`' || part[0] == '[';
    std::string up = base::ToLowerASCII(tok);
    if (!quoted && (up == "check" || up == "unique" || up == "foreign" || up == "primary" ||
                    up == "constraint")) {
      continue;
    }
    cols.push_back(std::move(tok));
  }
  return cols;
}

std::string rowidColumn(std::string_view createSQL) {
  for (const std::string& part : columnParts(createSQL)) {
    auto [tok, rest] = firstToken(part);
    std::string norm;
    bool space = false;
    // Runs of whitespace in the rest become one space and every character goes upper case, so
    // "integer   primary key" matches.
    for (char c : rest) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        space = true;
        continue;
      }
      if (space) norm += ' ';
      space = false;
      norm += char(std::toupper(uint8_t(c)));
    }
    if (space) norm += ' ';
    std::string_view r(norm);
    if (!r.empty() && r[0] == ' ') r.remove_prefix(1);
    // The declared type must begin with INTEGER, and the first column that qualifies is returned.
    if (r.starts_with("INTEGER") && r.find("PRIMARY KEY") != std::string_view::npos) return tok;
  }
  return {};
}

}  // namespace vantorel::sqlite
