// The pad page and the settings forms: the pad's status and traffic, the serial ports, the pad
// console, the settings view with its checks and the side effects of saving, and the city
// search of the weather settings.
#include <ctime>
#include <set>

#include "api/api.h"
#include "api/forms.h"
#include "base/log.h"
#include "base/text.h"
#include "config/store.h"
#include "data/weather.h"
#include "device/manager.h"
#include "device/serial_port.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"
#include "display/fixed_frames.h"
#include "display/images.h"
#include "gfx/image_decode.h"
#include "media/hub.h"

namespace vantorel::api {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

// The parser's objects keep the order they were read in; as records they are written so.
void keepOrder(json::Value& v) {
  // Recurses into arrays too, so objects nested at any depth are marked; other values are left as
  // they are.
  if (v.IsArray()) {
    for (auto& e : v.AsArray()) keepOrder(e);
  } else if (v.IsObject()) {
    v.AsObject().SetRecord(true);
    for (auto& m : v.AsObject()) keepOrder(m.value);
  }
}

// The delay handed to the engine's Reassert once the pad has taken a new profile.
constexpr auto kReassertAfter = 1200ms;
// The text of the "test" action; its "{{time}}" is replaced with the local time before sending.
constexpr std::string_view kTestText = "{ok} Hello from Vantorel Studio\n{{time}}";

// Errors from mergeSettings go through display::JSONError together with the request body.
std::string decodeErr(const Request& req, const base::Error& e) {
  return display::JSONError(req.body, e);
}

// The id of a web source without one: the safe file-name stem of its lower-cased name.
std::string sourceID(const data::HTTPSource& s) {
  // An empty ID falls back to the name; either way the result is lower-cased and dashes become
  // underscores, so "Weather-Now" becomes "weather_now".
  std::string id = s.ID;
  if (id.empty()) id = display::SafeBase(base::ToLowerASCII(s.Name));
  id = base::ToLowerASCII(id);
  for (auto& c : id) {
    if (c == '-') c = '_';
  }
  return id;
}

// The sniffed picture type of cover bytes.
std::string artType(std::string_view bytes) {
  // PNG, JPEG and GIF come from the sniffer; WebP and BMP are recognised here by their leading
  // bytes, and anything else is sent as octet-stream.
  switch (gfx::SniffImage(bytes)) {
    case gfx::ImageFormat::PNG:
      return "image/png";
    case gfx::ImageFormat::JPEG:
      return "image/jpeg";
    case gfx::ImageFormat::GIF:
      return "image/gif";
    case gfx::ImageFormat::Unknown:
      break;
  }
  // A WebP file has "RIFF" at the start and "WEBP" at byte 8, so at least 12 bytes are needed
  // before reading that far.
  if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (bytes.starts_with("BM")) return "image/bmp";
  return "application/octet-stream";
}

}  // namespace

// Merges a settings body into c in place; each section present and not null is applied, and a
// missing or null one leaves c's value alone. It returns at the first error with c possibly
// changed by earlier sections, so saveSettings passes a copy.
base::Status mergeSettings(const json::Value& body, config::Config& c) {
  if (!body.IsObject()) return base::Fail(json::TypeError("", body, "an object"));
  json::Fields f(body);
  config::ReadFormSettings(f, c);
  // The form fields are read first; an error in them stops before any section is touched.
  if (!f.ok()) return f.Status();
  if (const auto* d = body.Find("display"); d != nullptr && !d->IsNull()) {
    if (!d->IsObject()) return base::Fail(json::TypeError("display", *d, "an object"));
    if (auto r = display::SettingsFromJSON(*d, c.display); !r) return r;
  }
  if (const auto* w = body.Find("weather"); w != nullptr && !w->IsNull()) {
    if (auto r = data::WeatherConfigFromJSON(*w, "weather", c.weather); !r) return r;
  }
  // The list replaces the stored one whole: stored sources not sent are dropped, and the order
  // follows the body.
  if (const auto* list = body.Find("httpSources"); list != nullptr && !list->IsNull()) {
    if (!list->IsArray()) return base::Fail(json::TypeError("httpSources", *list, "a list"));
    std::vector<data::HTTPSource> next;
    for (size_t i = 0; i < list->AsArray().size(); ++i) {
      const auto& entry = list->AsArray()[i];
      // An entry continues the stored source with its id; any other starts afresh, so that
      // one source's headers (often a key) never travel to another source's address.
      data::HTTPSource s;
      // A non-object entry, or one without a non-empty string id, starts from a default source;
      // HTTPSourceFromJSON then reports its errors under the entry's index.
      if (entry.IsObject()) {
        if (const auto* id = entry.Find("id");
            id != nullptr && id->IsString() && !id->AsString().empty()) {
          // The first stored source with the same id is the one continued.
          for (const auto& old : c.httpSources) {
            if (old.ID == id->AsString()) {
              s = old;
              break;
            }
          }
        }
      }
      if (auto r = data::HTTPSourceFromJSON(entry, json::IndexPath("httpSources", i), s); !r) {
        return r;
      }
      next.push_back(std::move(s));
    }
    // The list is swapped in only after every entry has been read, so a bad entry leaves
    // c.httpSources as it was.
    c.httpSources = std::move(next);
  }
  if (const auto* acts = body.Find("keyActions"); acts != nullptr && !acts->IsNull()) {
    if (!acts->IsObject()) return base::Fail(json::TypeError("keyActions", *acts, "an object"));
    // Entries merge key by key, so a removed key comes as null.
    for (const auto& m : acts->AsObject()) {
      if (m.value.IsNull()) {
        c.keyActions.erase(m.key);
        continue;
      }
      // Each non-null entry is read into a fresh KeyAction and replaces the stored one whole, not
      // field by field.
      config::KeyAction a;
      json::Fields af(m.value, json::JoinPath("keyActions", m.key));
      config::ReadKeyAction(af, a);
      if (!af.ok()) return af.Status();
      c.keyActions[m.key] = std::move(a);
    }
  }
  return base::Ok();
}

base::Result<Reply> Server::getDevice(const Request&, Response&) {
  const device::Info info = padInfo();
  return Reply(info.ToJSON());
}

base::Result<Reply> Server::getDeviceLog(const Request&, Response&) {
  json::Array list;
  for (const auto& line : DevLog()) list.push_back(line.ToJSON());
  return Reply(std::move(list));
}

base::Result<Reply> Server::getPorts(const Request&, Response&) {
  auto ports = device::ListAllPorts();
  // A failed port listing answers JSON null rather than an error, which differs from an empty
  // list.
  if (!ports) return Reply(json::Value(nullptr));
  return Reply(json::Strings(*ports));
}

base::Result<Reply> Server::getSettings(const Request&, Response&) {
  const config::Config c = settingsNow();
  return Reply(settingsView(c));
}

base::Result<Reply> Server::getWeatherSearch(const Request& req, Response&) {
  data::WeatherServices where;
  // Without a weather feature the search uses default-constructed services.
  if (d_.Weather != nullptr) where = d_.Weather->Services();
  auto found = data::Geocode(req.ctx, req.Query("q"), where);
  if (!found) return base::Fail(found.error());
  json::Array list;
  for (const auto& g : *found) list.push_back(g.ToJSON());
  return Reply(std::move(list));
}

base::Result<Reply> Server::postMediaCmd(const Request& req, Response&) {
  std::string cmd = req.PathValue("cmd");
  // Only these five commands are known; the check comes before the hub, so an unknown command is
  // refused even with no player.
  if (cmd != "play_pause" && cmd != "play" && cmd != "pause" && cmd != "next" &&
      cmd != "previous") {
    return base::Fail("unknown media command");
  }
  if (d_.Hub == nullptr) return base::Fail("no media player is reporting right now");
  auto r = d_.Hub->Command(cmd);
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::getMediaArt(const Request&, Response& res) {
  media::CurrentTrack cur;
  if (d_.Hub != nullptr) cur = d_.Hub->Current();
  // No chosen track, or one without artwork, answers a plain 404 instead of JSON.
  if (!cur.chosen || !cur.track.HasArtwork()) {
    plainText(res, 404, "404 page not found");
    return Reply::rawResponse();
  }
  std::string_view bytes = cur.track.ArtworkBytes();
  // The type comes from other programs: only picture types go out, so the
  // bytes never render as a page of this origin.
  std::string type = base::ToLowerASCII(base::TrimSpace(cur.track.ArtworkMime));
  // The given type is lower-cased and trimmed, so " Image/PNG " is kept as "image/png", while
  // "text/html" is replaced by the type sniffed from the bytes.
  if (!type.starts_with("image/")) type = artType(bytes);
  res.status = 200;
  res.SetHeader("Content-Type", type);
  res.SetHeader("X-Content-Type-Options", "nosniff");
  // Browsers may keep the picture privately for 600 seconds.
  res.SetHeader("Cache-Control", "private, max-age=600");
  res.body = std::string(bytes);
  return Reply::rawResponse();
}

base::Result<Reply> Server::deviceAction(const Request& req) {
  const std::string action = req.PathValue("action");
  static const std::set<std::string> known = {"raw",    "test",      "pause",
                                              "resume", "reconnect", "stop-custom"};
  // An unknown action answers 404, unlike the other failures here.
  if (!known.count(action)) return base::Fail(httpErr(404, "unknown action"));
  // Stopping needs the engine rather than the pad, so it is handled before the pad check.
  if (action == "stop-custom") {
    if (auto st = need(Service::Engine); !st) return base::Fail(st.error());
    auto r = d_.Engine->SetMode("off");
    if (!r) return base::Fail(r.error());
    return Reply();
  }
  if (d_.Device == nullptr) return base::Fail("pad not connected");
  if (action == "pause") {
    d_.Device->Pause();
    return Reply();
  }
  if (action == "resume") {
    d_.Device->Resume();
    return Reply();
  }
  if (action == "reconnect") {
    d_.Device->Reconnect();
    return Reply();
  }
  if (action == "test") {
    auto frame = display::MessageFrame(kTestText, "#0B1220", "#34D399", false);
    if (!frame) return base::Fail(frame.error());
    // The server's clock is turned into a time_t and shown as local HH:MM:SS through localtime_r.
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock_.Now()));
    std::tm tm{};
    localtime_r(&t, &tm);
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string text = *frame;
    // Only the first "{{time}}" is replaced; 8 is the length of that marker.
    if (auto at = text.find("{{time}}"); at != std::string::npos) text.replace(at, 8, hms);
    auto r = d_.Device->SendCus(text);
    if (!r) return base::Fail(r.error());
    return Reply();
  }
  // raw
  std::string kind, text;
  json::Value payload;
  auto read = readRecord(
      req, [&](json::Fields& f) { f.Get("kind", kind).Get("payload", payload).Get("text", text); });
  if (!read) return base::Fail(read.error());
  // The payload goes on as the caller wrote it: key order and characters kept.
  keepOrder(payload);
  // With HTML escaping off, characters such as < and & reach the pad as written.
  json::EncodeOptions asWritten;
  asWritten.escape_html = false;
  base::Status r = base::Ok();
  // tvq sends the text member, pcs and cus the encoded payload; cus also needs the host and goes
  // out through ForwardCus tagged "console", yet the pad check above still applies to it.
  if (kind == "tvq") {
    r = d_.Device->SendTvq(text);
  } else if (kind == "pcs") {
    r = d_.Device->SendPcs(json::Encode(payload, asWritten));
  } else if (kind == "cus") {
    if (auto st = need(Service::Host); !st) return base::Fail(st.error());
    r = d_.ForwardCus(json::Encode(payload, asWritten), "console");
  } else {
    return base::Fail("kind must be cus, pcs or tvq");
  }
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::saveSettings(config::Store& store, const Request& req) {
  auto v = readJSON(req);
  if (!v) return base::Fail(v.error());
  const config::Config before = store.Get();
  config::Config c = before;
  // An empty stored connection counts as "auto" here and when comparing with before, so filling it
  // in alone is not a change.
  if (c.connection.empty()) c.connection = "auto";
  if (auto r = mergeSettings(*v, c); !r) return base::Fail(decodeErr(req, r.error()));
  c.serialPort = std::string(base::TrimSpace(c.serialPort));
  c.drive = std::string(base::TrimSpace(c.drive));

  for (auto& s : c.httpSources) {
    s.ID = sourceID(s);
    if (!s.URL.starts_with("http://") && !s.URL.starts_with("https://")) {
      return base::Fail("data source " + base::Quote(s.Name) +
                        ": URL must start with http:// or https://");
    }
  }
  if (c.connection != "auto" && c.connection != "app" && c.connection != "usb") {
    return base::Fail("connection must be auto, app or usb");
  }
  if (c.padProfile < 0 || c.padProfile > 9) {
    return base::Fail("pad profile must be 0 (leave it alone) or 1 to 9");
  }
  const std::string wasConnection = before.connection.empty() ? "auto" : before.connection;
  const bool connectionChanged = c.connection != wasConnection;
  // Key actions are written only when the body sent them, so a save without them leaves the stored
  // actions as they are, even if they changed after before was read.
  const bool keyActionsGiven = v->Find("keyActions") != nullptr && !v->Find("keyActions")->IsNull();

  auto saved = store.Update(
      [&](config::Config& s) {
        config::CopyFormSettings(c, s);
        s.display = c.display;
        s.weather = c.weather;
        s.httpSources = c.httpSources;
        if (keyActionsGiven) s.keyActions = c.keyActions;
      },
      config::Store::OnFail::Drop);
  // The side effects below run only once the settings are stored.
  if (!saved) return base::Fail(saved.error());

  // The pad is asked to take the profile only when it changed to 1 through 9 and the pad is
  // connected; a failure is logged and the save still stands, while success has the engine
  // reassert after kReassertAfter.
  if (c.padProfile != before.padProfile && c.padProfile >= 1 && c.padProfile <= 9 &&
      d_.Device != nullptr && d_.Device->Info().Status == device::kConnected) {
    if (auto r = d_.Device->SetProfile(c.padProfile); !r) {
      base::Log("settings: pad profile: " + r.error().What());
    } else {
      base::Log("settings: Studio now keeps the pad on profile " + std::to_string(c.padProfile));
      if (d_.Engine != nullptr) d_.Engine->Reassert(kReassertAfter);
    }
  }
  // A new connection mode makes the pad reconnect, when there is one.
  if (connectionChanged) {
    base::Log("settings: connection to the pad is now " + base::Quote(c.connection));
    if (d_.Device != nullptr) d_.Device->Reconnect();
  }
  // The engine, weather and Reconfig get the new settings, and the reply is built from the store,
  // so it shows what was saved.
  if (d_.Engine != nullptr) d_.Engine->SetSettings(c.display);
  if (d_.Weather != nullptr) d_.Weather->Configure(c.weather);
  if (d_.Reconfig) d_.Reconfig();
  return Reply(settingsView(store.Get()));
}

}  // namespace vantorel::api
