// Album covers from two public music search services, cached per song.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/worker_pool.h"
#include "media/track.h"

namespace vantorel::media {

struct onlineCover {
  Bytes art;
  std::string mime;
  std::string hash;
  std::string from;  // "iTunes" or "Deezer"
};

struct candidate {
  std::string title;
  std::string artist;
  std::string album;
  std::string art;
};

// What cover answers.
struct coverAnswer {
  onlineCover cover;
  bool found = false;
  bool pending = false;
};

struct OnlineArtOptions {
  std::string ITunesURL = "https://itunes.apple.com/search";
  std::string DeezerURL = "https://api.deezer.com/search";
  std::chrono::milliseconds client_timeout{8000};
  std::chrono::milliseconds deadline{15000};
};

class OnlineArt {
 public:
  // What is kept of the songs players report, whatever they invent: the covers found (by count
  // and by their pictures' bytes, the oldest going first) and the songs whose look-up failed
  // (each asked again after an hour).
  static constexpr size_t kMaxFound = 300;
  static constexpr size_t kMaxFoundBytes = size_t(32) << 20;
  static constexpr size_t kMaxMissing = 300;
  static constexpr std::chrono::hours kRetryMissing{1};
  // Between the starts of two lookups, so a player naming a new song every moment asks the
  // services once a second at the most.
  static constexpr std::chrono::seconds kLookupGap{1};

  explicit OnlineArt(OnlineArtOptions opts = {}, base::Clock& clock = base::SystemClock());
  // Cancels the running lookup and joins it.
  ~OnlineArt();
  OnlineArt(const OnlineArt&) = delete;
  OnlineArt& operator=(const OnlineArt&) = delete;

  // Answers at once for the song shown now. A lookup for any other song is cancelled and its
  // result dropped; one for this song starts unless one runs for it already (kLookupGap after the
  // last one began at the soonest): at most one runs at a time and none waits behind it. When it
  // ends callback (when set) is called, unless it was cancelled.
  coverAnswer cover(std::function<void()> callback, const Track& track);
  // Cancels the running lookup and waits for it: no callback is called once this returns, and
  // later requests start nothing.
  void Shutdown();

  // The work of one lookup, exposed for tests.
  struct found {
    Bytes art;
    std::string mime;
    std::string from;
  };
  base::Result<found> lookup(const base::Context& ctx, base::MonoTime deadline, const Track& t);
  base::Result<candidate> itunes(const base::Context& ctx, base::MonoTime deadline, const Track& t);
  base::Result<candidate> deezer(const base::Context& ctx, base::MonoTime deadline, const Track& t);

  const OnlineArtOptions& Options() const { return opts_; }

  // What the caches hold (tests).
  struct cacheSizes {
    size_t found = 0;
    size_t foundBytes = 0;
    size_t missing = 0;
  };
  cacheSizes cached();

 private:
  struct request {
    std::string key;
    Track track;
    std::function<void()> callback;
    base::MonoTime asked;
  };
  struct kept {
    onlineCover cover;
    base::MonoTime at;
  };
  // The runner: the wanted song's lookup, then the next one wanted meanwhile, until none is.
  void runLookups();
  void rememberLocked(const std::string& key, const base::Result<found>& res);
  base::Result<base::json::Value> getJSON(const base::Context& ctx, base::MonoTime deadline,
                                          const std::string& address);
  struct picture {
    Bytes bytes;
    std::string mime;
  };
  base::Result<picture> fetch(const base::Context& ctx, base::MonoTime deadline,
                              const std::string& address);
  base::Result<base::HttpResponse> get(const base::Context& ctx, base::MonoTime deadline,
                                       const std::string& address);

  const OnlineArtOptions opts_;
  base::Clock& clock_;
  base::CancelSource stop_;

  std::mutex mu_;
  std::map<std::string, kept> found_;
  size_t foundBytes_ = 0;
  std::map<std::string, base::MonoTime> missing_;
  std::optional<request> next_;             // wanted once the running lookup ends
  std::optional<base::CancelSource> busy_;  // the running lookup's own cancel
  std::string busyKey_;
  base::MonoTime busySince_{};               // when its song was first asked for
  std::optional<base::MonoTime> lastStart_;  // of a lookup, on the runner alone
  bool runnerOn_ = false;  // a runner is posted and has not yet seen nothing wanted

  // One runner at a time; the queue holds the next one while the last is still returning.
  base::WorkerPool runner_{{.workers = 1, .queued = 1}};
};

// Artist, title and album trimmed, joined with "|", lower-cased.
std::string songKey(const Track& t);

base::Result<candidate> best(const std::vector<candidate>& candidates, const Track& track);
std::string stripExtras(std::string_view text);
std::string normTitle(std::string_view text);
std::string normName(std::string_view text);
std::string alnum(std::string_view text);
std::string firstArtist(std::string_view text);
bool sameArtist(std::string_view a, std::string_view b);

}  // namespace vantorel::media
