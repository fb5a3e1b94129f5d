// The settings record and its file form: what config.json holds, key by key, in file order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "data/http_source.h"
#include "data/weather.h"
#include "display/picture_size.h"

namespace vantorel::config {

inline constexpr int64_t kDefaultPort = 47823;
// The host the extra statistics ping unless the user names another: a public DNS resolver
// that answers ICMP everywhere.
inline constexpr std::string_view kDefaultPingHost = "1.1.1.1";

// What one pad key state does.
struct KeyAction {
  std::string Do;  // "do" in the file
  std::string value;

  bool operator==(const KeyAction&) const = default;
};

// One rotation entry.
struct ScreenRef {
  std::string kind;  // "scene", "nowplaying" or "pad"
  std::string id;    // the scene id for kind "scene"

  bool operator==(const ScreenRef&) const = default;
};

// One keyboard shortcut or pad-key binding.
struct Binding {
  std::string action;
  std::string kind;  // "hotkey" or "padkey"
  int64_t vk = 0;    // Windows virtual-key code of a shortcut
  int64_t mods = 0;  // 1 Ctrl, 2 Alt, 4 Shift, 8 Win
  int64_t key = 0;   // pad key number
  int64_t state = 0;
  std::string label;

  bool operator==(const Binding&) const = default;
};

struct AIConfig {
  bool popups = true;
  bool lights = true;
  bool watchApps = true;
  bool switchToAI = false;
  bool showPrompts = false;
  int64_t doneSeconds = 20;

  // Every switch off, each by name: what the settings form's record starts from, since what it
  // leaves out is off. A new switch is added here too.
  static AIConfig AllOff() {
    AIConfig c;
    c.popups = false;
    c.lights = false;
    c.watchApps = false;
    c.switchToAI = false;
    c.showPrompts = false;
    c.doneSeconds = 0;
    return c;
  }

  bool operator==(const AIConfig&) const = default;
};

// Per-app choices for cards and key lights.
struct AppConfig {
  bool popup = false;
  bool light = false;

  bool operator==(const AppConfig&) const = default;
};

struct MessagesConfig {
  bool enabled = true;
  bool popups = true;
  bool lights = true;
  bool showText = true;
  std::map<std::string, AppConfig> apps;
  bool quiet = false;

  // Every switch off, each by name, and no app of its own (see AIConfig::AllOff).
  static MessagesConfig AllOff() {
    MessagesConfig m;
    m.enabled = false;
    m.popups = false;
    m.lights = false;
    m.showText = false;
    m.apps.clear();
    m.quiet = false;
    return m;
  }

  bool operator==(const MessagesConfig&) const = default;
};

// One IMAP account; password is empty, plain, or the protected form.
struct EmailAccount {
  std::string id;
  std::string name;
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string password;
  std::string folder;
  bool enabled = false;
  int64_t interval = 0;  // seconds between polls
  bool popup = false;

  bool operator==(const EmailAccount&) const = default;
};

struct StatsConfig {
  std::string pingHost{kDefaultPingHost};
  bool processes = true;

  bool operator==(const StatsConfig&) const = default;
};

struct NotesConfig {
  std::string source;  // "studio", "windows" or "both"; empty reads as "both"
  int64_t cycle = 0;   // seconds per page
  std::string path;    // the Windows notes database to read

  bool operator==(const NotesConfig&) const = default;
};

struct TimerConfig {
  bool noSound = false;
  bool noSwitch = false;

  bool operator==(const TimerConfig&) const = default;
};

struct OfficeConfig {
  bool noSwitch = false;

  bool operator==(const OfficeConfig&) const = default;
};

struct SaverConfig {
  bool on = false;
  int64_t after = 0;  // idle minutes
  std::string pick;   // a saver scene, or "cycle" (also when empty)
  int64_t turn = 0;   // minutes per saver scene; 0 reads as 1

  bool operator==(const SaverConfig&) const = default;
};

// The settings record. A record built in code holds the first-start defaults, except `display`
// (the engine's zero record) and `bindings` (empty): DefaultConfig fills both.
struct Config {
  int64_t port = kDefaultPort;
  std::string token;
  bool openOnStart = true;
  bool startWithWindows = false;
  bool forceCustomDisplay = true;
  std::string connection;  // "auto", "app" or "usb"; empty counts as "auto"
  std::string serialPort;
  int64_t padProfile = 0;
  std::string drive;
  display::Settings display;
  std::string lastMode;
  std::string lastScene;
  data::WeatherConfig weather;
  std::vector<data::HTTPSource> httpSources;
  std::map<std::string, bool> plugins;
  std::map<std::string, KeyAction> keyActions;  // "<key>.<state>" -> action
  bool builtinMedia = true;
  bool seeded = false;
  int64_t seedVersion = 0;
  std::vector<ScreenRef> rotation;
  int64_t autoRotate = 0;  // seconds; 0 is off
  std::vector<Binding> bindings;
  AIConfig ai;
  MessagesConfig messages;
  std::vector<EmailAccount> email;
  StatsConfig stats;
  NotesConfig notes;
  TimerConfig timer;
  OfficeConfig office;
  SaverConfig saver;

  bool operator==(const Config&) const = default;
};

// The three shortcuts the pad's second knob sends: nav-prev, nav-next and nav-select on
// Ctrl+Alt+Shift+F9, F8 and F7.
std::vector<Binding> KnobTwoBindings();
// The default shortcut list (the knob bindings); the probe tool shows the same list.
std::vector<Binding> DefaultBindings();

// The defaults of a first start: the record's own defaults, the display defaults and the knob
// bindings.
Config DefaultConfig();

// The file form: two-space indentation, map keys sorted, <, > and & escaped, no final line feed.
std::string EncodeConfig(const Config& c);
// One mail account as the settings file writes it (the API's account list uses it too).
base::json::Value EmailAccountToJSON(const EmailAccount& e);
// Reads an account's members over e, as the settings file and the API's account posts do.
void ReadEmailAccount(base::json::Fields& f, EmailAccount& e);
// One shortcut or pad-key binding as the settings file and the API write it.
base::json::Value BindingToJSON(const Binding& b);

// The records the settings file and the local API's forms share, written and read alike. The
// readers read over the record: absent keys keep what it holds.
base::json::Value KeyActionToJSON(const KeyAction& a);
void ReadKeyAction(base::json::Fields& f, KeyAction& a);
base::json::Value AIConfigToJSON(const AIConfig& c);
void ReadAIConfig(base::json::Fields& f, AIConfig& c);
base::json::Value MessagesConfigToJSON(const MessagesConfig& m);
// The apps map merges entry by entry (null empties it); an entry of the wrong kind is an error
// and is left out.
void ReadMessagesConfig(base::json::Fields& f, MessagesConfig& m);

// The general settings the settings form may change: openOnStart, startWithWindows,
// forceCustomDisplay, connection, serialPort, padProfile, drive and builtinMedia. The form never
// sets port, token, lastMode, lastScene, seeded or seedVersion: those are the program's own.
void ReadFormSettings(base::json::Fields& f, Config& c);
// Copies those general settings from a record the form was read onto.
void CopyFormSettings(const Config& from, Config& to);

// What decoding a file found beside the values.
struct Decoded {
  // The first fault: bytes that are not JSON, or the first value of the wrong type. Every
  // value of the wrong type is skipped (the setting keeps what it had) and the others are
  // still read; bytes that are not JSON change nothing.
  base::Status err;
  // The file holds `bindings` as null (which, unlike an absent key, drops the default list).
  bool bindingsNull = false;
};

// Decodes a config.json text over c: keys match without regard to letter case, unknown keys
// are ignored, absent and null keys keep what c holds (null lists and maps become empty).
Decoded DecodeConfig(std::string_view text, Config& c);

}  // namespace vantorel::config
