/*
 * Lays out sticky notes in three on-screen slots and keeps the store's notes.* values current.
 * Board gathers notes from the studio store and from a Windows Sticky Notes database file; the
 * file is checked every third pass and read again only when its files changed. tick picks the
 * page, turning it every Cycle seconds, and writes Layout's batch only when something is dirty.
 * Layout uses wrap, header and bodyText to fit each note into its slot's width and rows. mu_
 * guards the Windows notes, error, stamp, page and dirty flag, which the studio change callback
 * and the ticking thread share.
 */
#include "notes/board.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "base/ticker.h"
#include "base/unicode_case.h"
#include "notes/sticky.h"

namespace vantorel::notes {

namespace {

struct Slot {
  int width;
  int rows;
};
// Slot 1 is the large note (29 columns by 10 rows); slots 2 and 3 are small (18 by 4). Widths
// count code points.
constexpr Slot kSlots[3] = {{29, 10}, {18, 4}, {18, 4}};

// Decoding to code points makes widths count characters rather than UTF-8 bytes.
std::u32string runes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto r = base::DecodeRune(s, i);
    out += r.cp;
    i += r.len;
  }
  return out;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::AppendRune(out, c);
  return out;
}

std::vector<std::u32string> words(const std::u32string& s) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : s) {
    if (base::IsSpaceRune(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out += rows[i];
  }
  return out;
}

bool blankText(const Line& l) { return l.Kind == "text" && base::TrimSpace(l.Text).empty(); }

}  // namespace

const std::map<std::string, Palette>& Palettes() {
  static const std::map<std::string, Palette> p = {
      {"yellow", {"#FFD43B", "#4A3A00", "#FFF4B0", "#2E2600"}},
      {"green", {"#69DB7C", "#0B3B16", "#D8F5DC", "#12301A"}},
      {"pink", {"#FF8CC6", "#4D0B2C", "#FFE0EF", "#3D1027"}},
      {"purple", {"#B794F6", "#2A0F57", "#EDE4FF", "#251245"}},
      {"blue", {"#74C0FC", "#062F4F", "#DCEEFF", "#0E2A42"}},
      {"gray", {"#C3C7CC", "#26292D", "#F0F1F3", "#222428"}},
      {"charcoal", {"#495057", "#F1F3F5", "#2B2F33", "#E9ECEF"}},
  };
  return p;
}

const Palette& EmptySlotPalette() {
  static const Palette p{"#161B22", "#6B7280", "#0D1117", "#6B7280"};
  return p;
}

// A greedy word wrap by code points, in which a width below 4 counts as 4. Words longer than the
// limit are cut into pieces of that length, and the last piece starts the next row. Rows after the
// first get indent spaces. Example: "aaaaaaaaaa b" at width 4 gives "aaaa", "aaaa", "aa b".
std::vector<std::string> wrap(const std::string& text, int width, int indent) {
  size_t limit = size_t(std::max(width, 4));
  std::vector<std::u32string> rows;
  std::u32string cur;
  for (auto& w : words(runes(text))) {
    if (w.size() > limit) {
      if (!cur.empty()) rows.push_back(std::move(cur));
      cur.clear();
      size_t i = 0;
      for (; w.size() - i > limit; i += limit) rows.push_back(w.substr(i, limit));
      cur = w.substr(i);
      continue;
    }
    if (cur.empty()) {
      cur = w;
    } else if (cur.size() + 1 + w.size() <= limit) {
      cur += U' ';
      cur += w;
    } else {
      rows.push_back(std::move(cur));
      cur = w;
    }
  }
  // Empty text still yields one empty row, so callers can always use row [0].
  if (!cur.empty() || rows.empty()) rows.push_back(std::move(cur));
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    out.push_back((i > 0 ? std::string(size_t(std::max(indent, 0)), ' ') : "") + utf8(rows[i]));
  }
  return out;
}

std::string wrapText(const std::string& text, int width, int rows) {
  auto r = wrap(text, width, 0);
  // Rows past the limit are dropped without any marker.
  if (int(r.size()) > rows) r.resize(size_t(std::max(rows, 0)));
  return join(r);
}

// Cuts to n−2 code points (at least 1), trims trailing spaces and appends "..". Example: "HELLO
// WORLD" at 7 gives "HELLO..".
std::string clip(const std::string& text, int n) {
  std::u32string r = runes(text);
  if (int(r.size()) <= n) return text;
  r.resize(size_t(std::max(n - 2, 1)));
  while (!r.empty() && r.back() == U' ') r.pop_back();
  return utf8(r) + "..";
}

std::string header(int width, const Note& n) {
  std::string title = base::UpperText(base::TrimSpace(n.Title));
  if (title.empty()) title = "NOTE";
  int total = 0, done = 0;
  for (const auto& l : n.Lines) {
    if (l.Kind != "check") continue;
    ++total;
    if (l.Done) ++done;
  }
  // The done/total count appears only when the note has checklist lines, and the title is clipped
  // to leave room for it. Example: at width 18 with 2 of 5 done, the suffix "   2/5" takes 6
  // columns and the title is clipped to 12.
  if (total == 0) return clip(title, width);
  std::string suffix = "   " + std::to_string(done) + "/" + std::to_string(total);
  return clip(title, width - int(suffix.size())) + suffix;
}

std::string bodyText(int width, int rows, const Note& n) {
  std::vector<Line> ordered;
  for (const auto& l : n.Lines) {
    // Two passes move done checklist items after everything else while keeping the order within
    // each group.
    if (!(l.Kind == "check" && l.Done)) ordered.push_back(l);
  }
  for (const auto& l : n.Lines) {
    if (l.Kind == "check" && l.Done) ordered.push_back(l);
  }
  std::vector<Line> kept;
  for (const auto& l : ordered) {
    // Runs of blank text lines collapse to one, leading blanks are skipped, and the loop below
    // drops trailing ones.
    if (blankText(l) && (kept.empty() || blankText(kept.back()))) continue;
    kept.push_back(l);
  }
  while (!kept.empty() && blankText(kept.back())) kept.pop_back();

  std::vector<std::vector<std::string>> blocks;
  for (const auto& l : kept) {
    std::vector<std::string> b;
    if (l.Kind == "check") {
      // Check and bullet lines wrap in the width left after their prefix, and their continuation
      // rows are indented to sit under the text.
      b = wrap(l.Text, width - 5, 5);
      b[0] = (l.Done ? "[x] " : "[  ] ") + b[0];
    } else if (l.Kind == "bullet") {
      b = wrap(l.Text, width - 2, 2);
      b[0] = "- " + b[0];
    } else {
      b = wrap(l.Text, width, 0);
    }
    blocks.push_back(std::move(b));
  }
  if (blocks.empty()) return " ";
  size_t total = 0;
  for (const auto& b : blocks) total += b.size();
  if (int(total) <= rows) {
    std::vector<std::string> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return join(all);
  }
  // Whole blocks are taken while they fit in rows−1, which keeps the last row free for a "+N more"
  // line. Example: at 4 rows with blocks of 2, 1 and 2 rows, the first two blocks fill 3 rows,
  // followed by "+1 more".
  std::vector<std::string> out;
  size_t taken = 0;
  for (const auto& b : blocks) {
    if (int(out.size() + b.size()) > rows - 1) break;
    out.insert(out.end(), b.begin(), b.end());
    ++taken;
  }
  bool cutFirst = false;
  // When even the first block doesn't fit, its first rows−1 rows are shown. If it is the only
  // block, the last row holds its next row plus " ...", clipped to the width.
  if (taken == 0) {
    size_t keep = size_t(std::max(rows - 1, 0));
    out.assign(blocks[0].begin(), blocks[0].begin() + std::min(keep, blocks[0].size()));
    taken = 1;
    cutFirst = true;
  }
  if (taken < blocks.size()) {
    out.push_back("+" + std::to_string(blocks.size() - taken) + " more");
  } else if (cutFirst) {
    out.push_back(clip(blocks[0][out.size()] + " ...", width));
  }
  return join(out);
}

// Picks the message for a board with no notes from the platform, whether Windows notes are the
// source and whether reading them failed; each line is wrapped to the slot width.
std::string emptyHint(const std::string& source, bool winErr, int width, bool windows) {
  std::vector<std::string> lines;
  if (!windows) {
    // No Sticky Notes app here: only a copy of its database named in the settings is read.
    if (source == "windows" && winErr) {
      lines = {"No Sticky Notes file", "was found.", "", "Add notes in Studio's",
               "Notes tab instead."};
    } else if (source == "windows") {
      lines = {"The Sticky Notes file", "has no notes.", "", "Add notes in Studio's",
               "Notes tab instead."};
    } else {
      lines = {"Write notes and checklists", "in Studio's Notes tab."};
    }
  } else if (source == "windows" && winErr) {
    lines = {"Windows Sticky Notes", "wasn't found on this PC.", "", "Add notes in Studio's",
             "Notes tab instead."};
  } else if (source == "windows") {
    lines = {"Your Windows Sticky Notes", "show here.", "", "Write one and it appears",
             "in a few seconds."};
  } else {
    lines = {"Write notes and checklists", "in Studio's Notes tab.", "",
             "Your Windows Sticky Notes", "show here too."};
  }
  std::vector<std::string> rows;
  for (const auto& l : lines) {
    auto r = wrap(l, width, 0);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  return join(rows);
}

data::Batch Layout(const std::vector<Note>& notes, int page, const std::string& source,
                   const std::optional<base::Error>& winErr) {
  data::Batch b;
  int count = int(notes.size());
  // pages is count/3 rounded up, so 7 notes make 3 pages. The page text and the status suffix
  // appear only when there are two or more pages.
  int pages = (count + 2) / 3;
  b["notes.count"] = double(count);
  std::string pageText =
      pages >= 2 ? std::to_string(page + 1) + "/" + std::to_string(pages) : std::string();
  b["notes.page"] = pageText;
  std::string status;
  if (count == 1) {
    status = "1 NOTE";
  } else if (count > 1) {
    status = std::to_string(count) + " NOTES";
  }
  if (pages >= 2) status += "   " + pageText;
  b["notes.status"] = status;
  int lastPage = std::max(pages, 1) - 1;
  for (int i = 0; i < 3; ++i) {
    std::string k = "notes.s" + std::to_string(i + 1) + ".";
    int W = kSlots[i].width, R = kSlots[i].rows;
    // Slot i shows notes[page*3+i]. Slots past the end are blank, and the first free slot on the
    // last page carries an "Add a note" hint. With no notes at all, slot 1 shows the empty-board
    // hint in yellow.
    int index = page * 3 + i;
    std::string title, body;
    const Palette* pal = &EmptySlotPalette();
    if (index < count) {
      const Note& n = notes[size_t(index)];
      title = header(W, n);
      body = bodyText(W, R, n);
      // at() has no fallback, so normColor must yield one of the names in Palettes.
      pal = &Palettes().at(normColor(n.Color));
    } else if (count > 0 || i > 0) {
      title = " ";
      body = " ";
      if (i == count % 3 && page == lastPage)
        body = wrapText("Add a note in Studio's Notes tab", W, R);
    } else {
      title = "NO NOTES YET";
      body = emptyHint(source, winErr.has_value(), W, base::PlatformOS() == "windows");
      pal = &Palettes().at("yellow");
    }
    b[k + "title"] = title;
    b[k + "body"] = body;
    b[k + "hbg"] = pal->HeadBg;
    b[k + "hfg"] = pal->HeadFg;
    b[k + "bg"] = pal->Bg;
    b[k + "fg"] = pal->Fg;
  }
  return b;
}

// Describes the store keys. With a studio store, it also registers Changed so that edits mark the
// board dirty, keeping the subscription in studioHeard_.
Board::Board(data::Store& store, Store* studio, std::function<Config()> cfg, base::Clock& clock)
    : store_(store), studio_(studio), cfg_(std::move(cfg)), clock_(clock) {
  store_.Describe("notes.count", "Sticky notes", "");
  store_.Describe("notes.page", "Sticky notes: page (1/2)", "");
  store_.Describe("notes.status", "Sticky notes: count and page", "");
  for (int i = 1; i <= 3; ++i) {
    std::string k = "notes.s" + std::to_string(i) + ".";
    store_.Describe(k + "title", "Sticky note " + std::to_string(i) + ": title", "");
    store_.Describe(k + "body", "Sticky note " + std::to_string(i) + ": text", "");
  }
  if (studio_ != nullptr) studioHeard_ = studio_->OnChange([this] { Changed(); });
}

void Board::Changed() {
  std::lock_guard lk(mu_);
  dirty_ = true;
}

std::pair<std::vector<Note>, std::optional<base::Error>> Board::Windows() const {
  std::lock_guard lk(mu_);
  return {win_, winErr_};
}

std::string Board::path() const {
  Config c = cfg_();
  return c.Path.empty() ? WindowsPath() : c.Path;
}

void Board::readWindows() {
  // The stamp joins the size and the nanosecond mtime of the database and its -wal file, and an
  // unchanged stamp skips the read. A missing path or missing files give an empty stamp.
  std::string p = path();
  std::string stamp;
  for (const std::string& f : {p, p + "-wal"}) {
    struct stat st;
    if (p.empty() || ::stat(f.c_str(), &st) != 0) continue;
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp += std::to_string(st.st_size) + "/" + std::to_string(mtime) + ";";
  }
  {
    std::lock_guard lk(mu_);
    if (winStamp_ && *winStamp_ == stamp) return;
  }
  // A hostile or broken file must never end the program: any failure is the board's error.
  base::Result<std::vector<Note>> read = base::Fail("notes database could not be read");
  try {
    read = ReadWindows(p);
  } catch (const std::exception& e) {
    read = base::Fail(std::string("notes database could not be read: ") + e.what());
  }
  std::lock_guard lk(mu_);
  // A failed read keeps the previous notes while the files still exist (non-empty stamp) and
  // clears them once the files are gone. The error and the stamp are stored either way, so the
  // same failure is not retried until the files change.
  if (read || stamp.empty()) win_ = read ? std::move(*read) : std::vector<Note>{};
  winErr_ = read ? std::nullopt : std::optional<base::Error>(read.error());
  winStamp_ = stamp;
  dirty_ = true;
}

std::vector<Note> Board::Notes() const {
  Config c = cfg_();
  std::vector<Note> out;
  // Source "windows" skips the studio notes and "studio" skips the Windows ones; any other value
  // merges both before sorting.
  if (c.Source != "windows" && studio_ != nullptr) out = studio_->List();
  if (c.Source != "studio") {
    std::lock_guard lk(mu_);
    out.insert(out.end(), win_.begin(), win_.end());
  }
  sortNotes(out);
  return out;
}

void Board::tick(base::WallTime now) {
  std::vector<Note> notes = Notes();
  Config c = cfg_();
  auto cycle = std::chrono::seconds(c.Cycle > 0 ? c.Cycle : 30);
  int page;
  bool dirty;
  std::optional<base::Error> err;
  {
    std::lock_guard lk(mu_);
    // turned_ starts at the first tick, and a page turns once Cycle seconds (30 when unset or not
    // positive) have passed with more than one page. If notes went away and page_ now lies past
    // the end, it falls back to 0.
    if (!turned_) turned_ = now;
    int pages = (int(notes.size()) + 2) / 3;
    if (pages > 1 && now - *turned_ >= cycle) {
      page_ = (page_ + 1) % pages;
      turned_ = now;
      dirty_ = true;
    }
    if (page_ >= std::max(pages, 1)) {
      page_ = 0;
      dirty_ = true;
    }
    page = page_;
    err = winErr_;
    dirty = dirty_;
    dirty_ = false;
  }
  // The store is written outside mu_, and only when something is dirty, so unchanged seconds cause
  // no writes.
  if (dirty) store_.SetMany("notes", Layout(notes, page, c.Source, err));
}

void Board::Run(const base::Context& ctx) {
  // One pass runs at once, then one on each whole second until ctx is cancelled.
  if (ctx.Cancelled()) return;
  Pass();
  base::Tickers ticks(clock_);
  ticks.AddOnWholeSeconds([this] { Pass(); });
  ticks.Run(ctx);
}

void Board::Pass() {
  // The Windows files are checked on passes 0, 3, 6 and so on, which is about every three seconds
  // with whole-second ticks, and never when the source is studio only.
  if (cfg_().Source != "studio" && passes_ % 3 == 0) readWindows();
  ++passes_;
  tick(clock_.Now());
}

}  // namespace vantorel::notes
