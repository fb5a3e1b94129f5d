/*
 * Looks up an album cover for the song shown now on two search services and caches both hits and
 * misses per song key. cover() answers at once from the caches under mu_; when nothing is known,
 * it stores the request in next_ and posts runLookups if no runner is on. runLookups takes next_,
 * waits out the pacing gap and calls lookup(), which tries iTunes and then Deezer, picks a
 * matching result with best() and fetches its picture. rememberLocked stores the outcome unless
 * the lookup was cancelled, and the callback runs afterwards, outside the lock.
 */
#include "media/online_art.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/json_outside.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::media {

namespace json = base::json;
using base::Fail;

namespace {

// Caps every response body at 4 MiB (4 << 20); it is passed as max_body to each HTTP request.
constexpr size_t kMaxBody = 4u << 20;
// A lookup asked for again this soon after it began is still said to be pending.
constexpr auto kPendingFor = std::chrono::seconds(6);

// Compiled once; RE2 runs in linear time on any input.
const RE2& reBrackets() {
  // Removes each bracketed or parenthesised part along with the spaces before it, so "Song (Live)
  // [2011 Remaster]" becomes "Song".
  static const RE2 re(R"((?i)\s*[\(\[][^\)\]]*[\)\]])");
  return re;
}
const RE2& reDashExtra() {
  // Cuts from a " - " to the end when the tail holds one of these words, so "Song - 2011 Remaster"
  // becomes "Song".
  static const RE2 re(
      R"((?i)\s+-\s+.*(remaster|version|edit|mix|live|mono|stereo|deluxe|bonus|from|feat).*$)");
  return re;
}
const RE2& reFeat() {
  // Cuts a featured-artist tail, so "Artist feat. Guest" becomes "Artist"; the bare word " with "
  // also cuts, so "Dance with Me" becomes "Dance".
  static const RE2 re(R"((?i)\s+(feat\.?|ft\.?|featuring|with)\s+.*$)");
  return re;
}
const RE2& reNotAlnum() {
  // Matches runs of anything but letters and decimal digits, in any script.
  static const RE2 re(R"([^\p{L}\p{Nd}]+)");
  return re;
}

std::string trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Rounds up to whole KB: 0 gives 0, 1 and 1024 give 1, and 1025 gives 2.
int64_t kb(size_t n) { return int64_t((n + 1023) / 1024); }

}  // namespace

std::string songKey(const Track& t) {
  return base::LowerText(trim(t.Artist) + "|" + trim(t.Title) + "|" + trim(t.Album));
}

// The order matters: "Song - Live (Mono) feat. X" loses "(Mono)" first, then the " - Live feat. X"
// tail.
std::string stripExtras(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, reBrackets(), "");
  RE2::GlobalReplace(&s, reDashExtra(), "");
  RE2::GlobalReplace(&s, reFeat(), "");
  return trim(s);
}

// Lower-cases before stripping, so case, spaces and punctuation are ignored: "Don't Stop!" becomes
// "dontstop".
std::string alnum(std::string_view text) {
  std::string s = base::LowerText(text);
  RE2::GlobalReplace(&s, reNotAlnum(), "");
  return s;
}

std::string normTitle(std::string_view text) { return alnum(stripExtras(text)); }

// Turns '&' into " and ", so "Simon & Garfunkel" and "Simon and Garfunkel" both become
// "simonandgarfunkel".
std::string normName(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      s += " and ";
    } else {
      s += c;
    }
  }
  return alnum(s);
}

// Each separator cuts what the previous ones left, so "A, B & C" becomes "A"; a separator at the
// very start is not cut.
std::string firstArtist(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, reFeat(), "");
  for (std::string_view sep : {",", " & ", " x ", " X ", ";", " / "}) {
    const auto i = s.find(sep);
    if (i != std::string::npos && i > 0) s.resize(i);
  }
  return trim(s);
}

// Matches by containment either way, so "beatles" matches "thebeatles". If the track's name
// normalises to fewer than 2 characters, or the candidate's is empty, it never matches.
bool sameArtist(std::string_view a, std::string_view b) {
  if (a.size() < 2 || b.empty()) return false;
  return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

// A candidate qualifies only with a picture URL, an equal normalised title and a matching first
// artist. The album then scores it: 3 for equal, 2 for containment, and 1 otherwise or when the
// track has no album. On equal scores the earlier result stays.
base::Result<candidate> best(const std::vector<candidate>& candidates, const Track& track) {
  const std::string T = normTitle(track.Title);
  const std::string A = normName(firstArtist(track.Artist));
  const std::string L = normTitle(track.Album);
  const candidate* pick = nullptr;
  int pickScore = 0;
  for (const auto& c : candidates) {
    if (c.art.empty() || normTitle(c.title) != T || !sameArtist(A, normName(c.artist))) continue;
    const std::string C = normTitle(c.album);
    int score;
    if (L.empty()) {
      score = 1;
    } else if (C == L) {
      score = 3;
    } else if (C.find(L) != std::string::npos || L.find(C) != std::string::npos) {
      score = 2;
    } else {
      score = 1;
    }
    if (pick == nullptr || score > pickScore) {
      pick = &c;
      pickScore = score;
    }
  }
  if (pick == nullptr) {
    return Fail(
        fmt::format("no result matches the title and artist ({} results)", candidates.size()));
  }
  return *pick;
}

OnlineArt::OnlineArt(OnlineArtOptions opts, base::Clock& clock)
    : opts_(std::move(opts)), clock_(clock) {}

OnlineArt::~OnlineArt() { Shutdown(); }

// Cancelling stop_ first cuts short a running sleep or request before the runner is closed.
// dropped is declared before the lock, so the queued request is destroyed after the lock is
// released.
void OnlineArt::Shutdown() {
  stop_.Cancel();
  runner_.Close();
  std::optional<request> dropped;
  std::lock_guard lk(mu_);
  dropped.swap(next_);
}

coverAnswer OnlineArt::cover(std::function<void()> callback, const Track& track) {
  // A song without a title or artist gets an empty key. It starts nothing, but it still cancels
  // another song's lookup and drops its queued request.
  const bool wanted = !trim(track.Title).empty() && !trim(track.Artist).empty();
  const std::string key = wanted ? songKey(track) : std::string();
  const auto now = clock_.Mono();
  std::optional<base::CancelSource> superseded;
  std::optional<request> unwanted;  // let go outside the lock
  coverAnswer ans;
  {
    std::lock_guard lk(mu_);
    // Only the song shown now is looked up: another one's lookup goes, running or wanted next.
    if (busy_ && busyKey_ != key) superseded = busy_;
    if (next_ && next_->key != key) unwanted.swap(next_);
    // A lookup already cancelled for this key does not count as running, so a new request may be
    // queued behind it.
    const bool running = busy_ && busyKey_ == key && !busy_->Ctx().Cancelled();
    auto hit = found_.find(key);
    auto miss = missing_.find(key);
    // A miss older than kRetryMissing is forgotten here so that the song is looked up again.
    if (miss != missing_.end() && now - miss->second >= kRetryMissing) {
      missing_.erase(miss);
      miss = missing_.end();
    }
    if (!wanted || miss != missing_.end()) {
      // Nothing to look up.
    } else if (hit != found_.end()) {
      ans = {hit->second.cover, true, false};
    } else if (running) {
      // Pending is claimed only for kPendingFor after the song was first asked for: asked at 0 s,
      // a call at 7 s says not pending even while the lookup still runs.
      ans.pending = now - busySince_ < kPendingFor;
    } else if (next_) {
      ans.pending = now - next_->asked < kPendingFor;
    } else if (!stop_.Ctx().Cancelled()) {
      next_ = request{key, track, std::move(callback), now};
      ans.pending = true;
      if (!runnerOn_) {
        // runnerOn_ stays true until runLookups finds nothing queued under the lock, so one post
        // serves every later request. If the post is refused, the request is withdrawn and
        // released outside the lock.
        runnerOn_ = runner_.Post([this] { runLookups(); }) != base::WorkerPool::Posted::Refused;
        if (!runnerOn_) {
          unwanted.swap(next_);
          ans.pending = false;
        }
      }
    }
  }
  if (superseded) superseded->Cancel();
  return ans;
}

void OnlineArt::runLookups() {
  for (;;) {
    // Built on stop_'s context, so either Shutdown or cover() superseding this song can cancel the
    // lookup.
    base::CancelSource own(stop_.Ctx());
    request r;
    {
      std::lock_guard lk(mu_);
      if (!next_ || stop_.Ctx().Cancelled()) {
        runnerOn_ = false;
        return;
      }
      r = std::move(*next_);
      next_.reset();
      busy_ = own;
      busyKey_ = r.key;
      // The asked time, not the start, so the pending window includes the pacing wait.
      busySince_ = r.asked;
    }
    // Paced, then bounded by its own deadline; shutdown and a newer song cancel either.
    base::Result<found> res = Fail("not asked");
    // Pacing: if the last lookup started at 10.0 s and it is now 10.3 s, this sleeps 0.7 s. The
    // sleep's result is ignored because cancellation is checked just after.
    if (lastStart_ && clock_.Mono() - *lastStart_ < kLookupGap) {
      (void)clock_.Sleep(own.Ctx(), *lastStart_ + kLookupGap - clock_.Mono());
    }
    if (!own.Ctx().Cancelled()) {
      lastStart_ = clock_.Mono();
      // The deadline counts from the real start, after pacing.
      res = lookup(own.Ctx(), *lastStart_ + opts_.deadline, r.track);
    }
    {
      std::lock_guard lk(mu_);
      busy_.reset();
      busyKey_.clear();
      // A cancelled lookup's answer is no answer: neither kept nor told.
      if (own.Ctx().Cancelled()) continue;
      rememberLocked(r.key, res);
    }
    if (res) {
      base::Logf("media: cover for {} by {} from {} ({} KB)", base::QuoteCut(r.track.Title),
                 base::CutUTF8(r.track.Artist, base::kMaxQuoted), res->from, kb(res->art->size()));
    } else {
      base::Logf("media: no online cover for {} by {}: {} (using the player's picture)",
                 base::QuoteCut(r.track.Title), base::CutUTF8(r.track.Artist, base::kMaxQuoted),
                 res.error().What());
    }
    // Runs outside the lock, so the callback can call cover() without blocking on mu_.
    if (r.callback) r.callback();
  }
}

namespace {

// The entry of a non-empty cache with the oldest time (at(value)).
template <class Map, class At>
typename Map::iterator oldestOf(Map& m, At at) {
  // A linear scan, since the map is ordered by key, not time. The map must not be empty; both
  // callers ensure it.
  return std::min_element(m.begin(), m.end(), [&](const auto& a, const auto& b) {
    return at(a.second) < at(b.second);
  });
}

}  // namespace

void OnlineArt::rememberLocked(const std::string& key, const base::Result<found>& res) {
  const auto now = clock_.Mono();
  if (!res) {
    // Drops expired misses, then evicts the oldest until there is room for one more, so missing_
    // holds at most kMaxMissing.
    std::erase_if(missing_, [&](const auto& e) { return now - e.second >= kRetryMissing; });
    while (missing_.size() >= kMaxMissing) {
      missing_.erase(oldestOf(missing_, [](base::MonoTime t) { return t; }));
    }
    missing_[key] = now;
    return;
  }
  auto bytesOf = [](const kept& k) { return k.cover.art ? k.cover.art->size() : size_t(0); };
  const size_t size = res->art ? res->art->size() : 0;
  // Evicts the oldest covers until one more fits by count and by bytes. If even an empty cache
  // cannot fit it, the picture is stored anyway.
  while (!found_.empty() && (found_.size() >= kMaxFound || foundBytes_ + size > kMaxFoundBytes)) {
    auto oldest = oldestOf(found_, [](const kept& k) { return k.at; });
    foundBytes_ -= bytesOf(oldest->second);
    found_.erase(oldest);
  }
  // Goes through Track::HashArt so the cover's hash is made the same way as a player picture's.
  onlineCover c{res->art, res->mime, "", res->from};
  Track t;
  t.Artwork = res->art;
  t.HashArt();
  c.hash = t.ArtHash;
  found_[key] = {std::move(c), now};
  foundBytes_ += size;
}

OnlineArt::cacheSizes OnlineArt::cached() {
  std::lock_guard lk(mu_);
  return {found_.size(), foundBytes_, missing_.size()};
}

base::Result<OnlineArt::found> OnlineArt::lookup(const base::Context& ctx, base::MonoTime deadline,
                                                 const Track& t) {
  struct Service {
    const char* name;
    base::Result<candidate> (OnlineArt::*search)(const base::Context&, base::MonoTime,
                                                 const Track&);
  };
  // Services are tried in order, and the first whose search and picture fetch both succeed wins.
  // Each failure is added to notes, joined with "; ".
  static constexpr Service kServices[] = {{"iTunes", &OnlineArt::itunes},
                                          {"Deezer", &OnlineArt::deezer}};
  std::string notes;
  for (const Service& s : kServices) {
    if (!notes.empty()) notes += "; ";
    auto c = (this->*s.search)(ctx, deadline, t);
    if (!c) {
      notes += std::string(s.name) + ": " + c.error().What();
      continue;
    }
    auto pic = fetch(ctx, deadline, c->art);
    if (!pic) {
      notes += std::string(s.name) + " picture: " + pic.error().What();
      continue;
    }
    return found{pic->bytes, pic->mime, s.name};
  }
  return Fail(notes);
}

base::Result<candidate> OnlineArt::itunes(const base::Context& ctx, base::MonoTime deadline,
                                          const Track& t) {
  const std::string url = opts_.ITunesURL + "?" +
                          base::FormEncode({{"term", firstArtist(t.Artist) + " " + t.Title},
                                            {"entity", "song"},
                                            {"limit", "25"},
                                            {"media", "music"}});
  auto doc = getJSON(ctx, deadline, url);
  if (!doc) return Fail(doc.error());
  std::vector<candidate> cands;
  json::Fields f(*doc);
  f.Array("results", [&](const json::Value& v, const std::string& p) -> base::Status {
    candidate c;
    json::Fields r(v, p);
    std::string art;
    r.Get("trackName", c.title).Get("artistName", c.artist).Get("collectionName", c.album);
    r.Get("artworkUrl100", art);
    if (!r.ok()) return r.Status();
    // Asks for 600-pixel artwork in place of the 100-pixel size; URLs without that part are kept
    // as given.
    if (const auto i = art.find("100x100bb"); i != std::string::npos) {
      art.replace(i, 9, "600x600bb");
    }
    c.art = std::move(art);
    cands.push_back(std::move(c));
    return base::Ok();
  });
  if (!f.ok()) return Fail(f.Status().error());
  return best(cands, t);
}

base::Result<candidate> OnlineArt::deezer(const base::Context& ctx, base::MonoTime deadline,
                                          const Track& t) {
  const std::string q =
      fmt::format("artist:\"{}\" track:\"{}\"", firstArtist(t.Artist), stripExtras(t.Title));
  const std::string url = opts_.DeezerURL + "?" + base::FormEncode({{"q", q}, {"limit", "25"}});
  auto doc = getJSON(ctx, deadline, url);
  if (!doc) return Fail(doc.error());
  std::vector<candidate> cands;
  json::Fields f(*doc);
  f.Array("data", [&](const json::Value& v, const std::string& p) -> base::Status {
    candidate c;
    json::Fields r(v, p);
    r.Get("title", c.title);
    r.Object("artist", [&](json::Fields& a) { a.Get("name", c.artist); });
    // Deezer's picture is the album's cover_big URL.
    r.Object("album", [&](json::Fields& a) { a.Get("title", c.album).Get("cover_big", c.art); });
    if (!r.ok()) return r.Status();
    cands.push_back(std::move(c));
    return base::Ok();
  });
  if (!f.ok()) return Fail(f.Status().error());
  return best(cands, t);
}

base::Result<base::HttpResponse> OnlineArt::get(const base::Context& ctx, base::MonoTime deadline,
                                                const std::string& address) {
  // The time left until the shared deadline. Each request's timeout is the lesser of this and
  // client_timeout: with a 15 s deadline and a 10 s search, the picture fetch gets 5 s, not 8 s.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Mono());
  if (left <= std::chrono::milliseconds::zero()) {
    return Fail("context deadline exceeded", base::ErrorKind::Timeout);
  }
  base::HttpOptions o;
  o.timeout = std::min(opts_.client_timeout, left);
  o.max_body = kMaxBody;
  o.body_only_on_200 = true;
  return base::HttpClient(o).Get(ctx, address, {{"User-Agent", "VantorelStudio"}});
}

base::Result<json::Value> OnlineArt::getJSON(const base::Context& ctx, base::MonoTime deadline,
                                             const std::string& address) {
  auto resp = get(ctx, deadline, address);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(fmt::format("HTTP {}", resp->status));
  // A body cut at the cap fails to decode, as an oversized answer should.
  auto doc = json::ParseOutside(resp->body);
  if (!doc) return Fail(doc.error());
  return doc;
}

base::Result<OnlineArt::picture> OnlineArt::fetch(const base::Context& ctx, base::MonoTime deadline,
                                                  const std::string& address) {
  auto resp = get(ctx, deadline, address);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(fmt::format("HTTP {}", resp->status));
  // The kind is judged from the bytes through ArtKind, accepting only jpeg and png; the mime is
  // the server's content type.
  const std::string_view kind = ArtKind(resp->body);
  if (kind != "jpeg" && kind != "png") {
    return Fail(fmt::format("not a picture Studio can read ({})", kind));
  }
  return picture{std::make_shared<const std::string>(std::move(resp->body)), resp->content_type};
}

}  // namespace vantorel::media
