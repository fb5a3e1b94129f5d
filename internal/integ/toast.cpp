#include "integ/toast.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "base/file.h"
#include "base/text.h"
#include "integ/xml_tokens.h"

namespace vantorel::integ {

std::vector<std::string> ToastTexts(std::string_view payload) {
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") payload.remove_prefix(3);
  std::vector<std::string> out;
  XMLTokens toks(payload);
  XMLToken t;
  bool collecting = false;
  std::string buf;
  while (toks.Next(t)) {
    if (t.kind == XMLToken::Kind::Start && base::EqualFoldASCII(t.name, "text")) {
      buf.clear();
      collecting = true;
    } else if (t.kind == XMLToken::Kind::Text && collecting) {
      buf += t.text;
    } else if (t.kind == XMLToken::Kind::End && collecting &&
               base::EqualFoldASCII(t.name, "text")) {
      std::string_view s = base::TrimSpace(buf);
      if (!s.empty()) out.emplace_back(s);
      collecting = false;
    }
  }
  return out;
}

int64_t BadgeValue(std::string_view payload) {
  XMLTokens toks(payload);
  XMLToken t;
  while (toks.Next(t)) {
    if (t.kind != XMLToken::Kind::Start || !base::EqualFoldASCII(t.name, "badge")) continue;
    for (const auto& [k, v] : t.attrs) {
      if (!base::EqualFoldASCII(k, "value")) continue;
      std::string_view s = base::TrimSpace(v);
      std::string_view digits = s;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
      int64_t n = 0;
      if (!digits.empty()) {
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && p == digits.data() + digits.size()) return s[0] == '-' ? -n : n;
      }
      std::string low = base::ToLowerASCII(v);
      if (low.empty() || low == "none") return 0;
      return 1;
    }
  }
  return 0;
}

base::WallTime FileTime(int64_t ft, base::Clock& clock) {
  if (ft <= 0) return clock.Now();
  // 1601-01-01 is 11644473600 s before the Unix epoch.
  constexpr int64_t kEpochDiff = 11644473600LL;
  int64_t secs = ft / 10'000'000 - kEpochDiff;
  int64_t rest = ft % 10'000'000;
  return base::WallTime(std::chrono::seconds(secs)) + std::chrono::nanoseconds(rest * 100);
}

namespace {

// One open database; closed with the object.
class SqlDB {
 public:
  ~SqlDB() {
    if (h_) sqlite3_close(h_);
  }
  static base::Result<std::unique_ptr<SqlDB>> open(const std::string& path) {
    auto db = std::make_unique<SqlDB>();
    int rc = sqlite3_open_v2(path.c_str(), &db->h_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db->h_ ? sqlite3_errmsg(db->h_) : sqlite3_errstr(rc);
      return base::Fail("open notification database: " + msg);
    }
    return db;
  }

  using Row = std::function<void(sqlite3_stmt*)>;
  base::Status query(const char* sql, const std::vector<int64_t>& params, const Row& row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h_, sql, -1, &st, nullptr) != SQLITE_OK) {
      return base::Fail(std::string("query: ") + sqlite3_errmsg(h_));
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> hold(st, sqlite3_finalize);
    for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_int64(st, int(i + 1), params[i]);
    for (int n = 0; n < WPNReader::kMaxRows; ++n) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) return base::Ok();
      if (rc != SQLITE_ROW) return base::Fail(std::string("step: ") + sqlite3_errmsg(h_));
      row(st);
    }
    return base::Ok();
  }

  int64_t maxID() {
    int64_t id = 0;
    auto st = query("SELECT IFNULL(MAX(Id),0) FROM Notification", {},
                    [&](sqlite3_stmt* s) { id = sqlite3_column_int64(s, 0); });
    return st ? id : 0;
  }

 private:
  sqlite3* h_ = nullptr;
};

std::string columnBytes(sqlite3_stmt* s, int col) {
  const void* p = sqlite3_column_blob(s, col);
  int n = sqlite3_column_bytes(s, col);
  if (p == nullptr || n <= 0) return {};
  return std::string(static_cast<const char*>(p), size_t(n));
}

// Copies src over dst; dst is never followed through a link.
base::Status copyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(fmt::format("open {}: {}", src, std::strerror(errno)));
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return base::Fail(fmt::format("open {}: {}", dst, std::strerror(e)));
  }
  char buf[65536];
  base::Status res = base::Ok();
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      res = base::Fail(fmt::format("read {}: {}", src, std::strerror(errno)));
      break;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        res = base::Fail(fmt::format("write {}: {}", dst, std::strerror(errno)));
        break;
      }
      off += w;
    }
    if (!res) break;
  }
  if (::close(out) != 0 && res)
    res = base::Fail(fmt::format("close {}: {}", dst, std::strerror(errno)));
  ::close(in);
  return res;
}

constexpr const char* kToastQuery =
    "SELECT n.Id, n.ArrivalTime, n.Payload, h.PrimaryId FROM Notification n JOIN "
    "NotificationHandler h ON n.HandlerId = h.RecordId\n\t\tWHERE n.Type = 'toast' AND n.Id > ? "
    "ORDER BY n.Id LIMIT 100";
constexpr const char* kBadgeQuery =
    "SELECT h.PrimaryId, n.Payload FROM Notification n JOIN NotificationHandler h ON "
    "n.HandlerId = h.RecordId WHERE n.Type = 'badge'";

}  // namespace

WPNReader::WPNReader(std::string src, std::string tmp, base::Clock& clock)
    : src_(std::move(src)), tmp_(std::move(tmp)), clock_(clock) {}

WPNReader::~WPNReader() {
  if (tmp_.empty()) return;
  for (const char* f : {"/wpn.db", "/wpn.db-wal", "/wpn.db-shm"}) ::unlink((tmp_ + f).c_str());
  ::rmdir(tmp_.c_str());
}

std::string WPNReader::signature() const {
  std::string sig;
  for (const std::string& p : {src_, src_ + "-wal"}) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    int64_t ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    sig += fmt::format("{}:{}|", int64_t(st.st_size), ns);
  }
  return sig;
}

base::Status WPNReader::prepareDir() const {
  if (::mkdir(tmp_.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(
        fmt::format("could not read the notification database: {}", std::strerror(errno)));
  }
  struct stat st;
  if (::lstat(tmp_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Fail(
        fmt::format("could not read the notification database: {} is not a private folder", tmp_));
  }
  if ((st.st_mode & 077) != 0) ::chmod(tmp_.c_str(), 0700);
  return base::Ok();
}

base::Result<WPNPoll> WPNReader::Poll() {
  if (src_.empty() || !base::PathExists(src_))
    return base::Fail("Windows notification database not found");
  std::string sig = signature();
  if (started_ && sig == sig_) return WPNPoll{};
  if (auto st = prepareDir(); !st) return base::Fail(st.error());
  std::string copy = tmp_ + "/wpn.db";
  ::unlink((copy + "-wal").c_str());
  ::unlink((copy + "-shm").c_str());
  if (auto st = copyFile(src_, copy); !st) {
    return base::Fail("could not read the notification database: " + st.error().What());
  }
  if (base::PathExists(src_ + "-wal")) (void)copyFile(src_ + "-wal", copy + "-wal");
  auto db = SqlDB::open(copy);
  if (!db) return base::Fail(db.error());

  // Nothing is remembered until every query worked, so a torn copy is read again next time.
  int64_t last = lastID_;
  if (!started_) last = (*db)->maxID();
  WPNPoll out;
  int64_t top = last;
  auto st = (*db)->query(kToastQuery, {last}, [&](sqlite3_stmt* s) {
    Toast t;
    t.ID = sqlite3_column_int64(s, 0);
    t.At = FileTime(sqlite3_column_int64(s, 1), clock_);
    t.Payload = columnBytes(s, 2);
    t.AppID = columnBytes(s, 3);
    if (t.ID > top) top = t.ID;
    out.Toasts.push_back(std::move(t));
  });
  if (!st) return base::Fail(st.error());
  int64_t max = (*db)->maxID();
  if (max < top) top = max;
  std::map<std::string, int64_t> badges;
  (void)(*db)->query(kBadgeQuery, {}, [&](sqlite3_stmt* s) {
    badges[columnBytes(s, 0)] = BadgeValue(columnBytes(s, 1));
  });
  out.Badges = std::move(badges);
  lastID_ = top;
  started_ = true;
  sig_ = sig;
  return out;
}

}  // namespace vantorel::integ
