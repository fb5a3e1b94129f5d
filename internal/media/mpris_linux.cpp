// The media reader over MPRIS on the D-Bus session bus.
#include "media/mpris_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "base/base64.h"
#include "base/file.h"
#include "base/heap.h"
#include "base/http_client.h"
#include "base/sha256.h"
#include "base/text.h"
#include "media/builtin.h"
#include "media/hub.h"
#include "media/reader.h"

namespace vantorel::media {

const char* const kNoSessionsError =
    "media sessions are not available on this PC (no D-Bus session bus)";

namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// The followed player's calls. A player that does not answer one in time is passed over, so
// a reading never waits on it twice in a row.
constexpr uint64_t kCallTimeoutUs = 2'000'000;
// Any program can own player names and never answer on them: the names' states are asked side
// by side, a batch at a time, each call bounded; a name that did not answer is left out of the
// reading and not asked again for a while (doubling while it stays silent).
constexpr size_t kBatch = 32;
constexpr uint64_t kStatusTimeoutUs = 300'000;
// No further batch is started after this long; names not reached come first the next time.
constexpr auto kRoundBudget = std::chrono::milliseconds(1500);
constexpr auto kSilentFirst = std::chrono::seconds(30);
constexpr auto kSilentMost = std::chrono::minutes(10);
// The bus keeps a call we gave up on open until the name answers or leaves, and limits how many
// one connection may have open (128 unless configured otherwise): before that many pile up, the
// connection is made anew, which closes them.
constexpr int kMaxAbandoned = 64;
constexpr size_t kMaxPicture = 8u << 20;
// Any program on the bus can name itself a player, so every text is cut where it is read, to
// what the hub keeps of it. The bus itself holds names to 255 bytes: a longer one is no player's.
constexpr size_t kMaxBusName = 255;
// "Playing", "Paused" or "Stopped".
constexpr size_t kMaxStatus = 32;
// A picture's address: a file path at its longest, percent-escaped.
constexpr size_t kMaxArtURL = 16u << 10;

struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

// Frees a message and an error at the end of a scope.
struct Call {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Call() {
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
};

bool writeLine(const std::string& line) {
  std::string out = line;
  out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(size_t(n));
  }
  return true;
}

std::optional<std::vector<std::string>> listPlayers(sd_bus* bus) {
  Call c;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", &c.error, &c.reply, "") < 0) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  if (sd_bus_message_enter_container(c.reply, 'a', "s") < 0) return std::nullopt;
  const char* name = nullptr;
  while (sd_bus_message_read(c.reply, "s", &name) > 0) {
    if (std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0 &&
        std::strlen(name) <= kMaxBusName) {
      out.emplace_back(name);
    }
  }
  return out;
}

// A text property, at most max bytes of it; rc is the call's result.
std::string getString(sd_bus* bus, const std::string& dest, const char* iface, const char* prop,
                      size_t max, int& rc) {
  Call c;
  const char* s = nullptr;
  rc = sd_bus_get_property(bus, dest.c_str(), kPath, iface, prop, &c.error, &c.reply, "s");
  if (rc < 0 || sd_bus_message_read(c.reply, "s", &s) < 0 || s == nullptr) return {};
  return std::string(base::CutUTF8(s, max));
}

// A text of the metadata, cut to max.
std::string readText(sd_bus_message* m, size_t max) {
  const char* s = nullptr;
  if (sd_bus_message_read(m, "s", &s) < 0 || s == nullptr) return {};
  return std::string(base::CutUTF8(s, max));
}

// A number of any integer or float D-Bus type.
std::optional<int64_t> readNumber(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return std::nullopt;
  switch (type) {
    case 'x': {
      int64_t v;
      if (sd_bus_message_read_basic(m, type, &v) > 0) return v;
      break;
    }
    case 't': {
      uint64_t v;
      if (sd_bus_message_read_basic(m, type, &v) > 0) {
        return v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
      }
      break;
    }
    case 'i': {
      int32_t v;
      if (sd_bus_message_read_basic(m, type, &v) > 0) return v;
      break;
    }
    case 'u': {
      uint32_t v;
      if (sd_bus_message_read_basic(m, type, &v) > 0) return int64_t(v);
      break;
    }
    case 'd': {
      double v;
      if (sd_bus_message_read_basic(m, type, &v) > 0) return base::SafeInt(v);
      break;
    }
    default:
      break;
  }
  sd_bus_message_skip(m, nullptr);
  return std::nullopt;
}

struct Metadata {
  std::string title;
  std::string artist;
  std::string album;
  int64_t lengthUs = 0;
  std::string artUrl;
};

Metadata getMetadata(sd_bus* bus, const std::string& dest, int& rc) {
  Metadata md;
  Call c;
  rc = sd_bus_get_property(bus, dest.c_str(), kPath, kPlayer, "Metadata", &c.error, &c.reply,
                           "a{sv}");
  if (rc < 0) return md;
  sd_bus_message* m = c.reply;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return md;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) break;
    const std::string_view k = key != nullptr ? key : "";
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' ||
        sd_bus_message_enter_container(m, 'v', contents) <= 0) {
      break;
    }
    const std::string sig = contents != nullptr ? contents : "";
    if ((k == "xesam:title" || k == "xesam:album") && sig == "s") {
      (k == "xesam:title" ? md.title : md.album) = readText(m, Hub::kMaxTrackText);
    } else if (k == "mpris:artUrl" && sig == "s") {
      md.artUrl = readText(m, kMaxArtURL);
    } else if (k == "xesam:artist" && sig == "as") {
      // However many names come, the joined text stays within the bound.
      std::string joined;
      if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
        const char* s = nullptr;
        while (sd_bus_message_read(m, "s", &s) > 0) {
          if (s == nullptr || joined.size() >= Hub::kMaxTrackText) continue;
          if (!joined.empty()) joined += ", ";
          joined += base::CutUTF8(s, Hub::kMaxTrackText);
        }
        sd_bus_message_exit_container(m);
      }
      base::CutUTF8InPlace(joined, Hub::kMaxTrackText);
      md.artist = joined;
    } else if (k == "xesam:artist" && sig == "s") {
      md.artist = readText(m, Hub::kMaxTrackText);
    } else if (k == "mpris:length") {
      md.lengthUs = readNumber(m).value_or(0);
    } else {
      sd_bus_message_skip(m, contents);
    }
    sd_bus_message_exit_container(m);  // variant
    sd_bus_message_exit_container(m);  // dict entry
  }
  return md;
}

int64_t getPositionUs(sd_bus* bus, const std::string& dest, int& rc) {
  Call c;
  rc = sd_bus_get_property(bus, dest.c_str(), kPath, kPlayer, "Position", &c.error, &c.reply, "x");
  if (rc < 0) return 0;
  int64_t v = 0;
  if (sd_bus_message_read(c.reply, "x", &v) < 0) return 0;
  return v;
}

std::string mimeOf(std::string_view kind) {
  if (kind == "unknown") return {};
  return "image/" + std::string(kind);
}

// A picture named by a file address: a regular file below the size cap whose bytes are a
// known picture kind, so no other local file is ever sent as artwork.
std::optional<std::pair<std::string, std::string>> readFilePicture(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::pair<std::string, std::string>> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      size_t(st.st_size) < kMaxPicture) {
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    bytes.resize(got);
    const std::string mime = mimeOf(ArtKind(bytes));
    if (!bytes.empty() && !mime.empty()) out.emplace(std::move(bytes), mime);
  }
  ::close(fd);
  return out;
}

BusPtr openBus(const std::string& address) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    if (sd_bus_open_user(&raw) < 0) return nullptr;
  } else if (sd_bus_new(&raw) < 0) {
    return nullptr;
  }
  BusPtr bus(raw);
  if (!address.empty() && (sd_bus_set_address(raw, address.c_str()) < 0 ||
                           sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)) {
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);
  // The connection is made lazily; one call proves the bus is there.
  if (!listPlayers(bus.get())) return nullptr;
  return bus;
}

using Picture = std::pair<std::string, std::string>;  // bytes and MIME type

// One player name's state call of a batch.
struct statusAsk {
  enum State { Waiting, Answered, Silent, Failed };
  std::string name;
  sd_bus_slot* slot = nullptr;
  State state = Waiting;
  std::string status;
};

int onStatus(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* a = static_cast<statusAsk*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr)) {
    // Our own time-out, or the name left without answering: silent. The bus refusing the call
    // is our connection's trouble, not the name's. Any other error is an answer.
    if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_NO_REPLY) ||
        sd_bus_message_is_method_error(m, SD_BUS_ERROR_TIMEOUT)) {
      a->state = statusAsk::Silent;
    } else if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_LIMITS_EXCEEDED)) {
      a->state = statusAsk::Failed;
    } else {
      a->state = statusAsk::Answered;
    }
    return 0;
  }
  a->state = statusAsk::Answered;
  const char* s = nullptr;
  if (sd_bus_message_enter_container(m, 'v', "s") > 0 && sd_bus_message_read(m, "s", &s) > 0 &&
      s != nullptr) {
    a->status = base::CutUTF8(s, kMaxStatus);
  }
  return 0;
}

class Reader {
 public:
  Reader(BusPtr bus, std::string address, base::Clock& clock)
      : bus_(std::move(bus)), address_(std::move(address)), clock_(clock) {}

  // One reading: the line to print.
  psLine read() {
    psLine l;
    l.state = "Stopped";
    std::vector<playerSeen> seen;
    const auto statuses = players(seen);
    chosen_ = choosePlayer(seen, chosen_);
    if (!chosen_.empty()) {
      const std::string name = chosen_;
      int rc = 0;
      const Metadata md = getMetadata(bus_.get(), name, rc);
      std::string entry;
      int64_t posUs = 0;
      // A player that stalls on one call is not asked the rest: the reading goes on without it.
      if (answered(name, rc)) {
        entry = getString(bus_.get(), name, kRoot, "DesktopEntry", Hub::kMaxTrackSource, rc);
      }
      if (answered(name, rc)) posUs = getPositionUs(bus_.get(), name, rc);
      answered(name, rc);
      l.source = !entry.empty() ? entry : name.substr(std::strlen(kPrefix));
      l.title = md.title;
      l.artist = md.artist;
      l.album = md.album;
      const std::string& status = statuses.at(name);
      if (status == "Playing" || status == "Paused") l.state = status;
      int64_t length = md.lengthUs / 1000;
      int64_t pos = posUs / 1000;
      if (length < 0) length = 0;
      if (length > 0 && pos > length) pos = length;
      if (pos < 0) pos = 0;
      l.duration = length;
      l.position = pos;
      picture(l, md.artUrl);
    } else {
      picture(l, {});
    }
    return l;
  }

  void command(std::string_view line) {
    const std::string_view method = playerMethod(base::TrimSpace(line));
    if (method.empty()) return;
    std::vector<playerSeen> seen;
    players(seen);
    const std::string target = choosePlayer(seen, chosen_);
    if (target.empty()) return;
    Call c;
    const int rc = sd_bus_call_method(bus_.get(), target.c_str(), kPath, kPlayer,
                                      std::string(method).c_str(), &c.error, &c.reply, "");
    answered(target, rc);
  }

  size_t keptPictureBytes() const {
    size_t n = lastSent_ ? sizeof(*lastSent_) : 0;
    if (fetched_ && fetched_->pic) n += fetched_->pic->first.size() + fetched_->pic->second.size();
    return n;
  }

 private:
  struct nameState {
    base::MonoTime skipUntil{};  // not asked before then
    base::Duration skip{};       // the last wait, doubled while the name stays silent
    bool answered = false;       // it answered the last time it was asked
  };

  // The players that answered this pass, in seen; their states by name.
  std::map<std::string, std::string> players(std::vector<playerSeen>& seen) {
    std::map<std::string, std::string> statuses;
    if (broken_ || abandoned_ >= kMaxAbandoned) reconnect();
    auto listed = listPlayers(bus_.get());
    if (!listed) {
      broken_ = true;
      return statuses;
    }
    std::sort(listed->begin(), listed->end());
    // Names that left are forgotten.
    for (auto it = names_.begin(); it != names_.end();) {
      it = std::binary_search(listed->begin(), listed->end(), it->first) ? std::next(it)
                                                                         : names_.erase(it);
    }
    // The followed player first, then those that answered last time, then names never asked,
    // then those whose wait is over.
    const auto now = clock_.Mono();
    std::vector<std::pair<int, const std::string*>> order;
    for (const auto& n : *listed) {
      const auto it = names_.find(n);
      if (it != names_.end() && now < it->second.skipUntil) continue;
      int rank = 3;
      if (n == chosen_) {
        rank = 0;
      } else if (it == names_.end()) {
        rank = 2;
      } else if (it->second.answered) {
        rank = 1;
      }
      order.emplace_back(rank, &n);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < order.size() && !broken_; i += kBatch) {
      if (i > 0 && std::chrono::steady_clock::now() - start >= kRoundBudget) break;
      // Between batches no call of ours is open.
      if (abandoned_ >= kMaxAbandoned) reconnect();
      std::vector<statusAsk> batch(std::min(kBatch, order.size() - i));
      for (size_t k = 0; k < batch.size(); ++k) batch[k].name = *order[i + k].second;
      askStatuses(batch);
      for (const statusAsk& a : batch) {
        if (a.state == statusAsk::Answered) {
          names_[a.name] = nameState{.answered = true};
          seen.push_back({a.name, a.status == "Playing"});
          statuses[a.name] = a.status;
        } else if (a.state == statusAsk::Silent) {
          nameState& st = names_[a.name];
          st.skip = st.skip == base::Duration{}
                        ? base::Duration(kSilentFirst)
                        : std::min<base::Duration>(st.skip * 2, kSilentMost);
          st.skipUntil = now + st.skip;
          st.answered = false;
        }
      }
    }
    return statuses;
  }

  // Asks every name of the batch at once and waits for the answers, each at most
  // kStatusTimeoutUs.
  void askStatuses(std::vector<statusAsk>& batch) {
    size_t waiting = 0;
    for (statusAsk& a : batch) {
      sd_bus_message* m = nullptr;
      int r = sd_bus_message_new_method_call(bus_.get(), &m, a.name.c_str(), kPath,
                                             "org.freedesktop.DBus.Properties", "Get");
      if (r >= 0) r = sd_bus_message_append(m, "ss", kPlayer, "PlaybackStatus");
      if (r >= 0) r = sd_bus_call_async(bus_.get(), &a.slot, m, onStatus, &a, kStatusTimeoutUs);
      sd_bus_message_unref(m);
      if (r < 0) {
        a.state = statusAsk::Failed;
      } else {
        ++waiting;
      }
    }
    // The bus ends each call by its time-out; this bound only guards against a bus that stops.
    const auto end =
        std::chrono::steady_clock::now() + 2 * std::chrono::microseconds(kStatusTimeoutUs);
    while (waiting > 0) {
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) {
        broken_ = true;
        break;
      }
      waiting = size_t(std::count_if(batch.begin(), batch.end(), [](const statusAsk& a) {
        return a.state == statusAsk::Waiting;
      }));
      if (r > 0 || waiting == 0) continue;
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      const int w = sd_bus_wait(
          bus_.get(),
          uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()) + 1);
      if (w < 0 && w != -EINTR) {
        broken_ = true;
        break;
      }
    }
    for (statusAsk& a : batch) {
      if (a.state == statusAsk::Waiting || a.state == statusAsk::Silent) ++abandoned_;
      if (a.state == statusAsk::Failed) broken_ = true;
      a.slot = sd_bus_slot_unref(a.slot);
    }
  }

  // Whether a call of the followed player was answered; a time-out passes the player over for
  // a while.
  bool answered(const std::string& name, int rc) {
    if (rc != -ETIMEDOUT) return true;
    ++abandoned_;
    nameState& st = names_[name];
    st.skip = std::max<base::Duration>(st.skip, kSilentFirst);
    st.skipUntil = clock_.Mono() + st.skip;
    st.answered = false;
    return false;
  }

  // A new connection: the bus closes every call still open on the old one.
  void reconnect() {
    if (BusPtr fresh = openBus(address_)) {
      bus_ = std::move(fresh);
      broken_ = false;
    }
    abandoned_ = 0;
  }

  void picture(psLine& l, const std::string& artUrl) {
    const std::string key = l.source + "|" + l.title + "|" + l.artist + "|" + l.album;
    const auto now = clock_.Mono();
    if (key != songKey_) {
      songKey_ = key;
      songStart_ = now;
      nextRead_ = now;
      lastSent_.reset();
      fetched_.reset();
    }
    if (l.title.empty() || now < nextRead_) return;
    nextRead_ = nextPictureRead(now, songStart_);
    std::optional<Picture> file;
    const Picture* pic = nullptr;
    if (const std::string path = filePathOfURL(artUrl); !path.empty()) {
      file = readFilePicture(path);
      if (file) pic = &*file;
    } else if (artUrl.rfind("http://", 0) == 0 || artUrl.rfind("https://", 0) == 0) {
      pic = fetchPicture(artUrl);
    }
    if (pic != nullptr) {
      const base::Sha256Digest sum = base::Sha256(pic->first);
      if (sum != lastSent_) {
        lastSent_ = sum;
        l.artworkBase64 = base::EncodeBase64(pic->first);
        l.artworkMime = pic->second;
      }
    }
    // What the picture took goes back, not kept for the next one.
    base::GiveBackHeap();
  }

  // The picture at the address of the last read: a player that names a new address on every
  // read makes the reader fetch each, never keep them all.
  const Picture* fetchPicture(const std::string& url) {
    if (fetched_ && fetched_->url == url) return fetched_->pic ? &*fetched_->pic : nullptr;
    fetched_.reset();
    base::HttpOptions o;
    o.timeout = std::chrono::seconds(5);
    o.max_body = kMaxPicture;
    o.body_only_on_200 = true;
    fetched_.emplace(fetchedPicture{url, std::nullopt});
    auto resp = base::HttpClient(o).Get({}, url);
    if (resp && resp->status == 200 && !resp->truncated &&
        ArtKind(resp->body) != std::string_view("unknown")) {
      std::string mime =
          !resp->content_type.empty() ? resp->content_type : mimeOf(ArtKind(resp->body));
      fetched_->pic.emplace(std::move(resp->body), std::move(mime));
    }
    return fetched_->pic ? &*fetched_->pic : nullptr;
  }

  struct fetchedPicture {
    std::string url;
    std::optional<Picture> pic;  // none: not a picture
  };

  BusPtr bus_;
  const std::string address_;
  base::Clock& clock_;
  std::map<std::string, nameState> names_;
  int abandoned_ = 0;    // calls given up on since the connection was made
  bool broken_ = false;  // the connection failed: made anew on the next pass
  std::string chosen_;
  std::string songKey_;
  base::MonoTime songStart_{};
  base::MonoTime nextRead_{};
  std::optional<base::Sha256Digest> lastSent_;  // the picture last sent for the song
  std::optional<fetchedPicture> fetched_;
};

}  // namespace

struct mprisReader::Impl {
  Reader reader;
};

mprisReader::mprisReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
mprisReader::~mprisReader() = default;

std::unique_ptr<mprisReader> mprisReader::Open(base::Clock& clock, const std::string& address) {
  BusPtr bus = openBus(address);
  if (!bus) return nullptr;
  return std::unique_ptr<mprisReader>(
      new mprisReader(std::make_unique<Impl>(Impl{Reader(std::move(bus), address, clock)})));
}

psLine mprisReader::Read() { return impl_->reader.read(); }
void mprisReader::Command(std::string_view line) { impl_->reader.command(line); }
size_t mprisReader::KeptPictureBytes() const { return impl_->reader.keptPictureBytes(); }

int RunMediaReader() {
  // Pictures of up to 8 MiB come and go: the heap gives them back rather than keep the largest.
  base::TuneHeap();
  auto& clock = base::SystemClock();
  auto reader = mprisReader::Open(clock);
  if (!reader) {
    psLine err;
    err.error = kNoSessionsError;
    writeLine(encodePsLine(err));
    return 2;
  }
  LineSplitter input;
  auto nextTick = clock.Mono();
  char buf[4096];
  for (;;) {
    // Commands first, then a reading once a second.
    const auto now = clock.Mono();
    if (now >= nextTick) {
      if (!writeLine(encodePsLine(reader->Read()))) return 0;
      nextTick = clock.Mono() + std::chrono::seconds(1);
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
    pollfd pfd{0, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, int(wait.count()) + 1);
    if (rc < 0 && errno != EINTR) return 0;
    if (rc <= 0) continue;
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    bool ok = true;
    auto st = input.Feed(std::string_view(buf, size_t(n)),
                         [&](std::string_view line) { reader->Command(line); });
    if (!st) ok = false;
    if (!ok) return 0;
  }
}

}  // namespace vantorel::media
