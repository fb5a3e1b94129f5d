#include "config/store.h"

#include <fmt/core.h>

#include <chrono>
#include <ctime>
#include <utility>

#include "base/file.h"
#include "base/log.h"
#include "config/random.h"

namespace vantorel::config {

namespace {

constexpr const char* kFile = "config.json";
constexpr const char* kTokenFile = "api-token.txt";

// Copies an unreadable settings file aside, never replacing an earlier copy: config.json.bad,
// else a name with the date and time. Returns the name.
base::Result<std::string> keepBad(const std::string& dir, std::string_view bytes,
                                  base::Clock& clock) {
  std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string first = dir + "/" + kFile + ".bad";
  return base::WriteNewFile(
      [&](int n) {
        if (n == 0) return first;
        if (n == 1) return fmt::format("{}-{}", first, stamp);
        return fmt::format("{}-{}-{}", first, stamp, n);
      },
      bytes, 0600);
}

// What older files lack or hold in an outdated form; only for files from before the
// migrations (seedVersion below 2).
void earlyUpgrades(Config& c, bool bindingsNull) {
  const display::Settings d = display::DefaultSettings();
  if (c.display.PictureLimit == 0) c.display.PictureLimit = d.PictureLimit;
  if (c.display.ImageUpdate.empty()) c.display.ImageUpdate = d.ImageUpdate;
  if (c.display.SettleMs == 0) c.display.SettleMs = d.SettleMs;
  if (c.display.GraphInterval == 0 || c.display.GraphInterval == 30) {
    c.display.GraphInterval = d.GraphInterval;
  }
  c.display.ReapplyWrites = true;
  c.display.Transition = true;
  c.display.LedFx = true;
  if (bindingsNull) c.bindings = DefaultBindings();
  if (c.ai.doneSeconds == 0) c.ai = AIConfig{};
  if (!c.messages.enabled && !c.messages.popups) c.messages = MessagesConfig{};
  if (c.stats.pingHost.empty()) {
    c.stats.pingHost = std::string(kDefaultPingHost);
    c.stats.processes = true;
  }
}

}  // namespace

base::Result<std::string> token() {
  unsigned char b[16];
  if (auto st = randomBytes(b, sizeof b); !st) return base::Fail(st.error());
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

Store::Store(std::string dir, Config cfg)
    : Dir(std::move(dir)), path_(Dir + "/" + kFile), cfg_(std::move(cfg)) {}

Config Store::Get() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

base::Status Store::Update(const std::function<void(Config&)>& change) {
  {
    std::lock_guard lock(mu_);
    change(cfg_);
  }
  return save();
}

base::Status Store::save() {
  std::lock_guard saving(saveMu_);
  std::string bytes;
  std::string tok;
  {
    std::lock_guard lock(mu_);
    bytes = EncodeConfig(cfg_);
    tok = cfg_.token;
  }
  if (auto st = base::WriteFileAtomic(path_, bytes, 0600); !st) return st;
  (void)base::WriteFileAtomic(Dir + "/" + kTokenFile, tok, 0600);
  return base::Ok();
}

Opened Open(const std::string& dir, base::Clock& clock) {
  Opened out;
  if (auto st = base::MakeDirs(dir, 0755); !st) {
    out.err = st;
    return out;
  }
  Config cfg = DefaultConfig();
  bool bindingsNull = false;
  const std::string path = dir + "/" + kFile;
  auto bytes = base::ReadFile(path);
  if (bytes) {
    Decoded d = DecodeConfig(*bytes, cfg);
    bindingsNull = d.bindingsNull;
    if (!d.err) {
      // Whatever could not be read is kept before the first save replaces the file.
      auto kept = keepBad(dir, *bytes, clock);
      if (!kept) {
        out.err = base::Fail(base::Error::Wrap("keep unreadable " + path, kept.error()));
        return out;
      }
      base::Logf(
          "settings: config.json could not be read ({}); kept it as {} and started from the "
          "defaults",
          d.err.error().What(), *kept);
    }
  } else if (!bytes.error().Is(base::ErrorKind::NotFound)) {
    // Saving over a file that exists but cannot be read would lose it.
    out.err = base::Fail(bytes.error());
    return out;
  }

  if (cfg.token.empty()) {
    auto t = token();
    if (!t) {
      out.err = base::Fail(base::Error::Wrap("make api token", t.error()));
      return out;
    }
    cfg.token = *t;
  }
  if (cfg.port == 0) cfg.port = kDefaultPort;
  if (cfg.display.NowPlaying.empty()) cfg.display.NowPlaying = "auto";
  if (cfg.seedVersion < 2) earlyUpgrades(cfg, bindingsNull);
  base::RedactFromLog(cfg.token);

  out.store = std::make_unique<Store>(dir, std::move(cfg));
  out.err = out.store->save();
  return out;
}

}  // namespace vantorel::config
