#include "config/store.h"

#include <utility>

#include "base/file.h"
#include "base/log.h"
#include "base/random.h"
#include "base/state_file.h"

namespace vantorel::config {

namespace {

constexpr const char* kFile = "config.json";
constexpr const char* kTokenFile = "api-token.txt";

// Settings far over any real file are refused at save, so that they can always be read back.
constexpr size_t kMaxConfig = size_t(64) << 20;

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
  if (auto st = base::RandomBytes(b, sizeof b); !st) return base::Fail(st.error());
  return base::HexLower(b, sizeof b);
}

Store::Store(std::string dir, Config cfg)
    : Dir(std::move(dir)), path_(Dir + "/" + kFile), cfg_(std::move(cfg)) {}

Config Store::Get() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

std::string Store::Token() const {
  std::lock_guard lock(mu_);
  return cfg_.token;
}

uint64_t Store::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

base::Status Store::Update(const std::function<void(Config&)>& change, OnFail onFail) {
  std::lock_guard saving(saveMu_);
  Config next;
  {
    std::lock_guard lock(mu_);
    next = cfg_;
  }
  change(next);
  auto st = write(next);
  // Settings too large to read back are never kept: every later save would fail on them. A
  // failed write (a full disk) keeps the change for the next save, unless the caller answers it.
  if (!st && (onFail == OnFail::Drop || st.error().Is(base::ErrorKind::TooLarge))) return st;
  std::lock_guard lock(mu_);
  cfg_ = std::move(next);
  ++generation_;
  return st;
}

base::Status Store::save() {
  std::lock_guard saving(saveMu_);
  Config now;
  {
    std::lock_guard lock(mu_);
    now = cfg_;
  }
  return write(now);
}

base::Status Store::write(const Config& c) {
  if (auto st = base::SaveState(path_, EncodeConfig(c), kMaxConfig, "the settings"); !st) {
    return st;
  }
  // The token seldom changes; rewriting it with every setting cost two syncs per screen switch.
  const std::string tokenPath = Dir + "/" + kTokenFile;
  if (auto on = base::ReadFile(tokenPath, c.token.size() + 1); !on || *on != c.token) {
    (void)base::WriteFileAtomic(tokenPath, c.token, 0600);
  }
  return base::Ok();
}

Opened Open(const std::string& dir, base::Clock& clock) {
  Opened out;
  if (auto st = base::MakeDirs(dir, 0700); !st) {
    out.err = st;
    return out;
  }
  Config cfg = DefaultConfig();
  bool bindingsNull = false;
  const std::string path = dir + "/" + kFile;
  // A file that cannot be read or understood is kept aside before the first save replaces it.
  auto bytes = base::LoadState(path, kMaxConfig, "settings", clock.Now());
  if (bytes) {
    Decoded d = DecodeConfig(*bytes, cfg);
    bindingsNull = d.bindingsNull;
    if (!d.err) {
      auto kept = base::KeepAside(path, clock.Now());
      if (!kept) {
        out.err = base::Fail(base::Error::Wrap("keep unreadable " + path, kept.error()));
        return out;
      }
      base::Logf(
          "settings: config.json could not be read ({}); kept it as {} and started from the "
          "defaults",
          d.err.error().What(), *kept);
    }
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
