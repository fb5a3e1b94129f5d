// The media reader over MPRIS on the D-Bus session bus.
#include "media/mpris_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "base/base64.h"
#include "base/file.h"
#include "base/http_client.h"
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
constexpr uint64_t kCallTimeoutUs = 5'000'000;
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

// A text property, at most max bytes of it.
std::string getString(sd_bus* bus, const std::string& dest, const char* iface, const char* prop,
                      size_t max) {
  Call c;
  const char* s = nullptr;
  if (sd_bus_get_property(bus, dest.c_str(), kPath, iface, prop, &c.error, &c.reply, "s") < 0 ||
      sd_bus_message_read(c.reply, "s", &s) < 0 || s == nullptr) {
    return {};
  }
  return std::string(base::CutUTF8(s, max));
}

std::string playbackStatus(sd_bus* bus, const std::string& dest) {
  return getString(bus, dest, kPlayer, "PlaybackStatus", kMaxStatus);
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

Metadata getMetadata(sd_bus* bus, const std::string& dest) {
  Metadata md;
  Call c;
  if (sd_bus_get_property(bus, dest.c_str(), kPath, kPlayer, "Metadata", &c.error, &c.reply,
                          "a{sv}") < 0) {
    return md;
  }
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

int64_t getPositionUs(sd_bus* bus, const std::string& dest) {
  Call c;
  if (sd_bus_get_property(bus, dest.c_str(), kPath, kPlayer, "Position", &c.error, &c.reply, "x") <
      0) {
    return 0;
  }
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
  } else {
    if (sd_bus_new(&raw) < 0) return nullptr;
    BusPtr fresh(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
      return nullptr;
    }
    fresh.release();
  }
  BusPtr bus(raw);
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);
  // The connection is made lazily; one call proves the bus is there.
  if (!listPlayers(bus.get())) return nullptr;
  return bus;
}

class Reader {
 public:
  Reader(BusPtr bus, base::Clock& clock)
      : owned_(std::move(bus)), bus_(owned_.get()), clock_(clock) {}

  // One reading: the line to print.
  psLine read() {
    psLine l;
    l.state = "Stopped";
    auto names = listPlayers(bus_);
    std::vector<playerSeen> seen;
    if (names) {
      for (const auto& n : *names) {
        seen.push_back({n, playbackStatus(bus_, n) == "Playing"});
      }
    }
    chosen_ = choosePlayer(seen, chosen_);
    if (!chosen_.empty()) {
      const Metadata md = getMetadata(bus_, chosen_);
      std::string entry = getString(bus_, chosen_, kRoot, "DesktopEntry", Hub::kMaxTrackSource);
      l.source = !entry.empty() ? entry : chosen_.substr(std::strlen(kPrefix));
      l.title = md.title;
      l.artist = md.artist;
      l.album = md.album;
      const std::string status = playbackStatus(bus_, chosen_);
      if (status == "Playing" || status == "Paused") l.state = status;
      int64_t length = md.lengthUs / 1000;
      int64_t pos = getPositionUs(bus_, chosen_) / 1000;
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
    auto names = listPlayers(bus_);
    if (!names) return;
    std::vector<playerSeen> seen;
    for (const auto& n : *names) {
      seen.push_back({n, playbackStatus(bus_, n) == "Playing"});
    }
    const std::string target = choosePlayer(seen, chosen_);
    if (target.empty()) return;
    Call c;
    sd_bus_call_method(bus_, target.c_str(), kPath, kPlayer, std::string(method).c_str(), &c.error,
                       &c.reply, "");
  }

  size_t keptPictureBytes() const {
    size_t n = lastSent_.size();
    for (const auto& [url, pic] : fetched_) {
      if (pic) n += pic->first.size() + pic->second.size();
    }
    return n;
  }

 private:
  void picture(psLine& l, const std::string& artUrl) {
    const std::string key = l.source + "|" + l.title + "|" + l.artist + "|" + l.album;
    const auto now = clock_.Mono();
    if (key != songKey_) {
      songKey_ = key;
      songStart_ = now;
      nextRead_ = now;
      lastSent_.clear();
      fetched_.clear();
    }
    if (l.title.empty() || now < nextRead_) return;
    nextRead_ = nextPictureRead(now, songStart_);
    std::optional<std::pair<std::string, std::string>> pic;
    if (const std::string path = filePathOfURL(artUrl); !path.empty()) {
      pic = readFilePicture(path);
    } else if (artUrl.rfind("http://", 0) == 0 || artUrl.rfind("https://", 0) == 0) {
      pic = fetchPicture(artUrl);
    }
    if (!pic) return;
    std::string b64 = base::EncodeBase64(pic->first);
    if (b64 == lastSent_) return;
    lastSent_ = b64;
    l.artworkBase64 = std::move(b64);
    l.artworkMime = pic->second;
  }

  // Fetched once per address per song.
  std::optional<std::pair<std::string, std::string>> fetchPicture(const std::string& url) {
    if (auto it = fetched_.find(url); it != fetched_.end()) return it->second;
    base::HttpOptions o;
    o.timeout = std::chrono::seconds(5);
    o.max_body = kMaxPicture;
    o.body_only_on_200 = true;
    std::optional<std::pair<std::string, std::string>> out;
    auto resp = base::HttpClient(o).Get({}, url);
    if (resp && resp->status == 200 && !resp->truncated &&
        ArtKind(resp->body) != std::string_view("unknown")) {
      std::string mime =
          !resp->content_type.empty() ? resp->content_type : mimeOf(ArtKind(resp->body));
      out.emplace(std::move(resp->body), std::move(mime));
    }
    fetched_[url] = out;
    return out;
  }

  BusPtr owned_;
  sd_bus* bus_;
  base::Clock& clock_;
  std::string chosen_;
  std::string songKey_;
  base::MonoTime songStart_{};
  base::MonoTime nextRead_{};
  std::string lastSent_;
  std::map<std::string, std::optional<std::pair<std::string, std::string>>> fetched_;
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
      new mprisReader(std::make_unique<Impl>(Impl{Reader(std::move(bus), clock)})));
}

psLine mprisReader::Read() { return impl_->reader.read(); }
void mprisReader::Command(std::string_view line) { impl_->reader.command(line); }
size_t mprisReader::KeptPictureBytes() const { return impl_->reader.keptPictureBytes(); }

int RunMediaReader() {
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
