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
#include <deque>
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
// The followed player's calls, and how long a reading waits for its state and song. A reading
// it misses keeps its last track; only after kFollowedMisses readings in a row is it passed
// over, at first for kFollowedFirst (doubling while it stays silent, as below).
constexpr uint64_t kCallTimeoutUs = 2'000'000;
constexpr int kFollowedMisses = 3;
constexpr auto kFollowedFirst = std::chrono::seconds(5);
// Any program can own player names and never answer on them: the names' states and songs are
// asked side by side, a batch at a time, and a reading waits kBatchWaitUs for a batch of
// names not followed. While no name gave its song yet, the reading waits for them as long as
// for the followed one.
constexpr size_t kBatch = 32;
constexpr uint64_t kBatchWaitUs = 300'000;
// A player that answers just after a reading's wait is slow, not silent: its ask stays open
// and its answer is used by the next reading, and it is asked again only then. A name is given
// up on only kAskGuard after it was asked (by the reader's clock) without an answer, or when it
// answers without its song, and is then not asked again for a while (doubling while it goes on).
constexpr auto kAskGuard = std::chrono::microseconds(2 * kCallTimeoutUs);
// The bus's own time-out of an ask, a backstop only: the reader gives up itself, after taking in
// what arrived, so an answer waiting on the socket is never lost to it.
constexpr uint64_t kAskBusUs = 4 * kCallTimeoutUs;
// No further batch is started after this long; names not reached come first the next time.
constexpr auto kRoundBudget = std::chrono::milliseconds(1500);
constexpr auto kSilentFirst = std::chrono::seconds(30);
constexpr auto kSilentMost = std::chrono::minutes(10);
// The bus keeps a call we gave up on open until the name answers or leaves, and limits how many
// one connection may have open (128 unless configured otherwise): before a reading the
// connection is made anew once this many pile up, which closes them, and a reading opens no
// more than kMaxOpen in all, leaving room for the followed player's own calls.
constexpr int kMaxAbandoned = 64;
constexpr int kMaxOpen = 112;
// The child's commands: the newest kMaxCommands wait, each for at most kCommandAge, and one step
// takes in at most kDrainBytes of them (a pipe's worth).
constexpr size_t kMaxCommands = 16;
constexpr auto kCommandAge = std::chrono::seconds(1);
constexpr size_t kDrainBytes = 64u << 10;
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

// The a{sv} of a player's song, from where m stands; none when it is not one.
std::optional<Metadata> readMetadata(sd_bus_message* m) {
  Metadata md;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
    const std::string_view k = key != nullptr ? key : "";
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' ||
        sd_bus_message_enter_container(m, 'v', contents) <= 0) {
      return std::nullopt;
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
  sd_bus_message_exit_container(m);
  return md;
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

// One player name's ask: its state and song, in one call. It stays open across readings until
// it is answered or given up, so an answer that comes after a reading's wait still counts.
struct playerAsk {
  enum State { Waiting, Answered, Missed, Failed };
  explicit playerAsk(std::string name) : name(std::move(name)) {}
  ~playerAsk() { sd_bus_slot_unref(slot); }
  playerAsk(const playerAsk&) = delete;
  playerAsk& operator=(const playerAsk&) = delete;

  const std::string name;
  sd_bus_slot* slot = nullptr;
  std::chrono::steady_clock::time_point sent;  // for the waits on the bus, which are real
  base::MonoTime asked{};                      // by the reader's clock, for giving up on it
  State state = Waiting;
  std::string status;
  std::optional<Metadata> md;  // none: the answer holds no song
  int64_t positionUs = 0;

  // It answered with a song that has a title: the only kind a reading shows.
  bool hasSong() const { return state == Answered && md && !md->title.empty(); }
  // Gives up on the answer: it is not taken in should it come.
  void drop() { slot = sd_bus_slot_unref(slot); }
};

int onAnswer(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* a = static_cast<playerAsk*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr)) {
    // The name left without answering (or the bus gave up on it): missed. The bus refusing the
    // call is our connection's trouble, not the name's. Any other error is an answer, songless.
    if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_NO_REPLY) ||
        sd_bus_message_is_method_error(m, SD_BUS_ERROR_TIMEOUT)) {
      a->state = playerAsk::Missed;
    } else if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_LIMITS_EXCEEDED)) {
      a->state = playerAsk::Failed;
    } else {
      a->state = playerAsk::Answered;
    }
    return 0;
  }
  a->state = playerAsk::Answered;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr ||
        sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' ||
        sd_bus_message_enter_container(m, 'v', contents) <= 0) {
      break;
    }
    const std::string_view k = key;
    const std::string_view sig = contents != nullptr ? contents : "";
    if (k == "PlaybackStatus" && sig == "s") {
      a->status = readText(m, kMaxStatus);
    } else if (k == "Metadata" && sig == "a{sv}") {
      a->md = readMetadata(m);
      if (!a->md) break;
    } else if (k == "Position") {
      a->positionUs = readNumber(m).value_or(0);
    } else {
      sd_bus_message_skip(m, contents);
    }
    sd_bus_message_exit_container(m);  // variant
    sd_bus_message_exit_container(m);  // dict entry
  }
  return 0;
}

class Reader {
 public:
  Reader(BusPtr bus, std::string address, base::Clock& clock)
      : bus_(std::move(bus)), address_(std::move(address)), clock_(clock) {}

  // One reading: the line to print.
  psLine read() {
    ask();
    std::vector<playerSeen> seen;
    std::map<std::string, std::unique_ptr<playerAsk>> songs;  // the answers with a song
    bool keep = false;  // the followed player's answer is missing and it keeps its last track
    for (auto& [name, st] : names_) {
      if (!st.ask) continue;
      const bool followed = name == chosen_ && kept_;
      if (st.ask->state == playerAsk::Waiting) {
        // Still on its way: it counts when it comes. Only the followed player's track stands or
        // falls with this reading.
        if (followed) keep = missed(name, st) || keep;
        continue;
      }
      std::unique_ptr<playerAsk> a = std::move(st.ask);
      a->drop();
      if (a->state == playerAsk::Answered && a->md) {
        st = nameState{.answered = true};  // with no song now: not shown, still asked
        if (a->hasSong()) {
          seen.push_back({name, a->status == "Playing"});
          songs[name] = std::move(a);
        }
      } else if (a->state == playerAsk::Failed) {
        broken_ = true;
        keep = keep || followed;  // our connection's trouble, not its
      } else {
        // The bus holds a missed call open for the name.
        if (a->state == playerAsk::Missed) ++abandoned_;
        keep = missed(name, st) || keep;
      }
    }
    if (keep) seen.push_back({chosen_, kept_->line.state == "Playing"});
    const std::string chosen = choosePlayer(seen, chosen_);
    if (chosen != chosen_) kept_.reset();
    chosen_ = chosen;
    if (const auto it = songs.find(chosen_); it != songs.end()) return line(*it->second);
    if (!chosen_.empty() && kept_) return keptLine();
    chosen_.clear();
    psLine l;
    l.state = "Stopped";
    picture(l, {});
    return l;
  }

  // Carried out on the player the last reading followed, without asking the names again.
  void command(std::string_view cmd) {
    const std::string_view method = playerMethod(base::TrimSpace(cmd));
    if (method.empty() || chosen_.empty()) return;
    Call c;
    const int rc = sd_bus_call_method(bus_.get(), chosen_.c_str(), kPath, kPlayer,
                                      std::string(method).c_str(), &c.error, &c.reply, "");
    if (rc == -ETIMEDOUT) ++abandoned_;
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
    int misses = 0;              // readings in a row the followed player missed
    bool answered = false;       // it answered the last time it was asked
    // Its ask still waiting, or answered since the last reading took the answers in.
    std::unique_ptr<playerAsk> ask;
  };

  // The line of the followed player's answer; kept for a reading it misses.
  psLine line(const playerAsk& a) {
    psLine l;
    const Metadata& md = *a.md;
    const std::string song = md.title + "|" + md.artist + "|" + md.album;
    // Its desktop entry is read when it is first followed and with each new song.
    if (!entry_ || entry_->name != a.name || entry_->song != song) {
      int rc = 0;
      std::string entry =
          getString(bus_.get(), a.name, kRoot, "DesktopEntry", Hub::kMaxTrackSource, rc);
      if (rc == -ETIMEDOUT) ++abandoned_;
      entry_ = desktopEntry{a.name, song, std::move(entry)};
    }
    l.source = !entry_->entry.empty() ? entry_->entry : a.name.substr(std::strlen(kPrefix));
    l.title = md.title;
    l.artist = md.artist;
    l.album = md.album;
    l.state = a.status == "Playing" || a.status == "Paused" ? a.status : "Stopped";
    int64_t length = md.lengthUs / 1000;
    int64_t pos = a.positionUs / 1000;
    if (length < 0) length = 0;
    if (length > 0 && pos > length) pos = length;
    if (pos < 0) pos = 0;
    l.duration = length;
    l.position = pos;
    kept_ = keptLine_{l, clock_.Mono()};
    picture(l, md.artUrl);
    return l;
  }

  // The followed player's last line for a reading it missed, its position moved on while it
  // plays; the picture stays with the song at the hub.
  psLine keptLine() const {
    psLine l = kept_->line;
    if (l.state == "Playing") {
      l.position +=
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Mono() - kept_->at).count();
      if (l.duration > 0 && l.position > l.duration) l.position = l.duration;
    }
    return l;
  }

  // A name that did not answer, or not with its song. The followed one keeps its track for a
  // few readings (true while it does); any other is passed over for a while, longer each time.
  // An ask still open for a name passed over is given up.
  bool missed(const std::string& name, nameState& st) {
    st.answered = false;
    base::Duration first = kSilentFirst;
    if (name == chosen_ && kept_) {
      if (++st.misses < kFollowedMisses) return true;
      first = kFollowedFirst;
      st.misses = 0;
    }
    st.skip =
        st.skip == base::Duration{} ? first : std::min<base::Duration>(st.skip * 2, kSilentMost);
    st.skipUntil = clock_.Mono() + st.skip;
    if (st.ask) {
      st.ask.reset();
      ++abandoned_;  // the bus holds it open for the name
    }
    return false;
  }

  // Asks the names on the bus for their state and song: the followed player first, then those
  // that answered last time, then names never asked, then those whose wait is over. A name whose
  // ask is still open is not asked again: what came for it since the last reading is taken in
  // first, and it is waited for as the names asked now are. Each name's outcome stays in its ask.
  void ask() {
    if (broken_ || abandoned_ >= kMaxAbandoned) reconnect();
    auto listed = listPlayers(bus_.get());
    if (!listed) {
      broken_ = true;
      return;
    }
    std::sort(listed->begin(), listed->end());
    // Names that left are forgotten, the followed one too.
    for (auto it = names_.begin(); it != names_.end();) {
      it = std::binary_search(listed->begin(), listed->end(), it->first) ? std::next(it)
                                                                         : names_.erase(it);
    }
    if (!std::binary_search(listed->begin(), listed->end(), chosen_)) {
      chosen_.clear();
      kept_.reset();
    }
    using steady = std::chrono::steady_clock;
    const auto start = steady::now();
    pump([] { return true; }, start);
    giveUpOld();
    const auto now = clock_.Mono();
    std::vector<std::pair<int, const std::string*>> order;
    int open = 0;  // asks of earlier readings the bus still holds open
    for (const auto& n : *listed) {
      const auto it = names_.find(n);
      if (it != names_.end() && it->second.ask) {
        const auto state = it->second.ask->state;
        if (state == playerAsk::Waiting || state == playerAsk::Missed) ++open;
        continue;
      }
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
    playerAsk* followed = nullptr;
    if (const auto it = names_.find(chosen_); it != names_.end() && it->second.ask) {
      followed = it->second.ask.get();
    }
    std::vector<playerAsk*> sent;
    auto waiting = [&](size_t from) {
      return std::any_of(sent.begin() + std::ptrdiff_t(from), sent.end(), [&](const playerAsk* a) {
        return a->state == playerAsk::Waiting && a != followed;
      });
    };
    auto last = start;
    for (size_t i = 0; i < order.size() && !broken_;) {
      if (i > 0 && steady::now() - start >= kRoundBudget) break;
      const int room = kMaxOpen - abandoned_ - open - int(sent.size());
      const size_t n = std::min({kBatch, order.size() - i, size_t(std::max(room, 0))});
      if (n == 0) break;
      const size_t from = sent.size();
      last = steady::now();
      for (size_t k = 0; k < n; ++k) {
        const std::string& name = *order[i + k].second;
        auto& a = names_[name].ask;
        a = std::make_unique<playerAsk>(name);
        a->sent = last;
        a->asked = now;
        send(*a);
        sent.push_back(a.get());
        if (name == chosen_) followed = a.get();
      }
      i += n;
      // The names not followed are waited for a short while; answers that come later in the
      // reading still count.
      pump([&] { return !waiting(from); }, last + std::chrono::microseconds(kBatchWaitUs));
    }
    constexpr auto kCallWait = std::chrono::microseconds(kCallTimeoutUs);
    // The followed player is waited for in every reading, however long ago it was asked.
    if (followed != nullptr) {
      pump([&] { return followed->state != playerAsk::Waiting; },
           std::min(std::max(followed->sent, start) + kCallWait, followed->sent + kAskGuard));
    }
    const auto anySong = [&] {
      return std::any_of(names_.begin(), names_.end(),
                         [](const auto& e) { return e.second.ask && e.second.ask->hasSong(); });
    };
    // The last moment an open ask is still waited for.
    std::optional<steady::time_point> guard;
    for (const auto& [name, st] : names_) {
      if (st.ask && st.ask->state == playerAsk::Waiting) {
        guard = std::max(guard.value_or(st.ask->sent), st.ask->sent + kAskGuard);
      }
    }
    if (guard && !anySong()) {
      pump(
          [&] {
            return anySong() || std::none_of(names_.begin(), names_.end(), [](const auto& e) {
                     return e.second.ask && e.second.ask->state == playerAsk::Waiting;
                   });
          },
          std::min(last + kCallWait, *guard));
    }
    giveUpOld();
  }

  // Asks that went unanswered for kAskGuard are missed; an answer coming later is not taken in.
  void giveUpOld() {
    const auto now = clock_.Mono();
    for (auto& [name, st] : names_) {
      if (st.ask && st.ask->state == playerAsk::Waiting && now - st.ask->asked >= kAskGuard) {
        st.ask->state = playerAsk::Missed;
        st.ask->drop();
      }
    }
  }

  void send(playerAsk& a) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &m, a.name.c_str(), kPath,
                                           "org.freedesktop.DBus.Properties", "GetAll");
    if (r >= 0) r = sd_bus_message_append(m, "s", kPlayer);
    if (r >= 0) r = sd_bus_call_async(bus_.get(), &a.slot, m, onAnswer, &a, kAskBusUs);
    sd_bus_message_unref(m);
    if (r < 0) a.state = playerAsk::Failed;
  }

  // Runs the bus until done holds or the deadline passes; what arrived by then is taken in
  // first, so a reader that was kept from running still sees answers that came in time.
  template <class F>
  void pump(F&& done, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      int r;
      while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
      }
      if (r < 0) {
        broken_ = true;
        return;
      }
      if (done()) return;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      const int w = sd_bus_wait(
          bus_.get(),
          uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()) + 1);
      if (w < 0 && w != -EINTR) {
        broken_ = true;
        return;
      }
    }
  }

  // A new connection: the bus closes every call still open on the old one.
  void reconnect() {
    if (BusPtr fresh = openBus(address_)) {
      for (auto& [name, st] : names_) {
        if (st.ask) st.ask->drop();
      }
      bus_ = std::move(fresh);
      broken_ = false;
      // Asks still waiting ended with the old connection: they are sent again on the new one
      // and keep the time they were first sent, so a silent name gains no time by it.
      for (auto& [name, st] : names_) {
        if (st.ask && st.ask->state == playerAsk::Waiting) send(*st.ask);
      }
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

  struct keptLine_ {
    psLine line;
    base::MonoTime at;
  };
  struct desktopEntry {
    std::string name;
    std::string song;
    std::string entry;
  };

  BusPtr bus_;
  const std::string address_;
  base::Clock& clock_;
  std::map<std::string, nameState> names_;  // after bus_: its asks' slots go first
  int abandoned_ = 0;                       // calls given up on since the connection was made
  bool broken_ = false;                     // the connection failed: made anew on the next pass
  std::string chosen_;                      // the followed player
  std::optional<keptLine_> kept_;           // its last line
  std::optional<desktopEntry> entry_;       // its desktop entry, for the song it was read with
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
  // Commands wait here, not in the pipe: everything sent is taken in before each step, so a
  // slow player's commands cannot pile up behind it. One waits at most kCommandAge; readings go
  // on between commands.
  struct command {
    base::MonoTime at;
    std::string line;
  };
  std::deque<command> commands;
  LineSplitter input;
  auto nextTick = clock.Mono();
  char buf[4096];
  for (;;) {
    for (size_t got = 0; got < kDrainBytes;) {
      pollfd pfd{0, POLLIN, 0};
      const int rc = ::poll(&pfd, 1, 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return 0;
      if (rc == 0) break;
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      got += size_t(n);
      auto st = input.Feed(std::string_view(buf, size_t(n)), [&](std::string_view line) {
        commands.push_back({clock.Mono(), std::string(line)});
        if (commands.size() > kMaxCommands) commands.pop_front();
      });
      if (!st) return 0;
    }
    const auto now = clock.Mono();
    if (now >= nextTick) {
      if (!writeLine(encodePsLine(reader->Read()))) return 0;
      nextTick = clock.Mono() + std::chrono::seconds(1);
      continue;
    }
    if (!commands.empty()) {
      const command c = std::move(commands.front());
      commands.pop_front();
      if (now - c.at <= kCommandAge) reader->Command(c.line);
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
    pollfd pfd{0, POLLIN, 0};
    if (::poll(&pfd, 1, int(wait.count()) + 1) < 0 && errno != EINTR) return 0;
  }
}

}  // namespace vantorel::media
