// Album covers from two public music search services, cached per song.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/task_group.h"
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
  explicit OnlineArt(OnlineArtOptions opts = {}, base::Clock& clock = base::SystemClock());
  // Cancels running lookups and joins them.
  ~OnlineArt();
  OnlineArt(const OnlineArt&) = delete;
  OnlineArt& operator=(const OnlineArt&) = delete;

  // Answers at once; may start a lookup, after which callback (when set) is called.
  coverAnswer cover(std::function<void()> callback, const Track& track);
  // Cancels running lookups and waits for them; later requests start nothing.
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

 private:
  void run(const std::string& key, std::function<void()> callback, Track track);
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
  base::TaskGroup tasks_{256};

  std::mutex mu_;
  std::map<std::string, onlineCover> found_;
  std::map<std::string, base::MonoTime> missing_;
  std::map<std::string, base::MonoTime> pending_;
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
