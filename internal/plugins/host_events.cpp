// Events from plug-ins (tracks, PC sensors, the program's own events, bare screens), screen
// forwarding, the media poll and broadcasts to subscribed plug-ins.
#include <fmt/core.h>

#include "base/base64.h"
#include "base/json_outside.h"
#include "base/log.h"
#include "base/text.h"
#include "plugins/host.h"
#include "proto/frames.h"
#include "proto/pc_status.h"

namespace vantorel::plugins {

namespace json = base::json;

namespace {

// Returns a copy of s without leading and trailing ASCII whitespace; an empty or all-blank input
// gives an empty string, so " bg.png\n" becomes "bg.png".
std::string trimSpace(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// Null when obj is not an object or has no member k, so callers can chain this without checking
// the kind first.
const Value* member(const Value& obj, std::string_view k) {
  return obj.IsObject() ? obj.AsObject().Find(k) : nullptr;
}
Value* member(Value& obj, std::string_view k) {
  return obj.IsObject() ? obj.AsObject().Find(k) : nullptr;
}
// Copies the text; an absent member and a member of another kind both give an empty string.
std::string textOf(const Value& obj, std::string_view k) {
  const Value* v = member(obj, k);
  return v != nullptr && v->IsString() ? v->AsString() : std::string();
}
// The text member k moved out of an event's own tree; empty when it is none.
std::string takeMember(Value& obj, std::string_view k) {
  Value* v = member(obj, k);
  return v != nullptr && v->IsString() ? std::move(v->AsString()) : std::string();
}

// An object with no "event" counts as a bare screen when it has any of these keys, or both "x" and
// "y"; "x" alone is not enough.
bool looksLikeCus(const json::Object& o) {
  for (std::string_view k : {"leds", "layout", "widgets", "grid", "set", "fullscreen", "image",
                             "image_b64", "clear_canvas", "text"}) {
    if (o.Find(k) != nullptr) return true;
  }
  return o.Find("x") != nullptr && o.Find("y") != nullptr;
}

// Takes the inline picture out of one object of a screen.
base::Status pullPicture(json::Object& o, std::map<std::string, std::string>& pictures) {
  // "image_b64" is erased whether it decodes or not, so no base64 reaches the engine. Without
  // inline bytes, an unsafe "image" name is dropped quietly; with them, it fails the whole screen.
  std::string b64;
  if (const Value* v = o.Find("image_b64"); v != nullptr && v->IsString()) b64 = v->AsString();
  o.Erase("image_b64");
  std::string name;
  if (const Value* v = o.Find("image"); v != nullptr && v->IsString())
    name = trimSpace(v->AsString());
  if (!b64.empty()) {
    auto bytes = base::DecodeBase64(trimSpace(b64));
    if (!bytes) {
      return base::Fail(fmt::format("image_b64 is not valid base64: {}", bytes.error().What()));
    }
    if (name.empty()) name = "bg.png";
    if (!proto::SafePNGName(name)) {
      o.Erase("image");
      return base::Fail(
          fmt::format("image name {} is not allowed", base::QuoteCut(name, Host::kMaxName)));
    }
    // The screen names the file as it is written on the pad's drive.
    o.Set("image", Value(name));
    // A later picture under the same name replaces an earlier one, since the map is assigned by
    // name.
    pictures[name] = std::move(*bytes);
    return base::Ok();
  }
  if (!name.empty() && !proto::SafePNGName(name)) o.Erase("image");
  return base::Ok();
}

}  // namespace

// The player control the hub holds for a media plug-in.
class pluginCtl final : public media::Controller {
 public:
  // A weak reference keeps the hub's controller from holding the session alive after the plug-in
  // disconnects.
  explicit pluginCtl(std::weak_ptr<session> s) : s_(std::move(s)) {}
  base::Status Command(const std::string& command) override {
    auto s = s_.lock();
    if (!s) return base::Fail("plugin disconnected");
    // The hub's command is prefixed, so "play" is sent as "media.play", and the plug-in gets 4 s
    // to answer.
    auto res = s->request("media." + command, Value(json::Object()), std::chrono::seconds(4));
    if (!res) return base::Fail(res.error());
    auto v = json::ParseOutside(*res);
    // A reply that is not JSON, or that has no "status" or has "ok", counts as success; only
    // another status fails.
    if (!v) return base::Ok();
    const std::string status = textOf(*v, "status");
    if (status.empty() || status == "ok") return base::Ok();
    // It goes on to the page or the key that gave the command: cut as any text of a plug-in.
    return base::Fail(std::string(base::CutUTF8(takeMember(*v, "error"), Host::kMaxText)));
  }

 private:
  std::weak_ptr<session> s_;
};

base::Status Host::ForwardDisplay(const std::string& owner, std::string_view screen) {
  auto v = json::ParseOutside(screen);
  if (!v) return base::Fail(v.error());
  return forwardScreen(owner, std::move(*v));
}

base::Status Host::forwardScreen(const std::string& owner, Value screen) {
  // The screen is this call's own copy, so pulling pictures out of it changes no caller's tree.
  Value* v = &screen;
  if (!v->IsObject()) {
    return base::Fail(fmt::format("display JSON is {}, not an object", json::KindName(*v)));
  }
  json::Object& top = v->AsObject();
  std::map<std::string, std::string> pictures;
  // The top-level picture goes first, then each object in "widgets" and "set". The first failure
  // returns before the engine is called, so a partly stripped screen is never shown.
  if (auto st = pullPicture(top, pictures); !st) return st;
  for (std::string_view list : {"widgets", "set"}) {
    Value* arr = top.Find(list);
    if (arr == nullptr || !arr->IsArray()) continue;
    for (auto& e : arr->AsArray()) {
      if (!e.IsObject()) continue;
      if (auto st = pullPicture(e.AsObject(), pictures); !st) return st;
    }
  }
  // The size limit is checked after the pictures are removed, because they travel to the engine
  // separately.
  const std::string out = proto::Marshal(*v);
  if (out.size() > proto::kCusMax) {
    return base::Fail(
        fmt::format("display JSON is {} bytes after removing images; the pad accepts {}",
                    out.size(), proto::kCusMax));
  }
  // The engine is checked only after validation, so a malformed screen reports its own error even
  // without an engine.
  if (engine_ == nullptr) return base::Fail("not available");
  return engine_->External(owner, out, pictures);
}

void Host::handleEvent(const std::shared_ptr<session>& s, std::string_view payload) {
  auto v = json::ParseOutside(payload);
  // Only parses stopped by a depth or value bound are logged; other malformed events are dropped
  // without a trace.
  if (!v && pastParseBound(v.error())) {
    logActivity(app(s), "event dropped: " + v.error().What());
  }
  if (!v || !v->IsObject()) return;
  // "cmd" counts only as an integer; any other kind leaves it 0.
  const std::string event = takeMember(*v, "event");
  int64_t cmd = 0;
  if (const Value* c = member(*v, "cmd"); c != nullptr && c->IsInt()) cmd = c->AsInt();
  // The checks run in this order: media, hardware record, program event, bare screen. An event
  // "media.x" that also carries cmd 1230 therefore takes the media path.
  if (event.starts_with("media.")) {
    setRole(s, "media");
    Value* t = member(*v, "track");
    // A missing or non-object track clears this plug-in's Now Playing entry.
    applyTrack(s, t != nullptr && t->IsObject() ? t : nullptr, takeMember(*v, "state"));
    return;
  }
  if (cmd == 1230) {
    setRole(s, "hardware");
    // The engine sends the record on to the pad as one pcs frame: one the pad cannot take is
    // neither kept nor read again.
    if (payload.size() > proto::kPcsMax) {
      logActivity(app(s), fmt::format("hardware record dropped: {} bytes, the pad takes {}",
                                      payload.size(), proto::kPcsMax));
      return;
    }
    if (engine_ != nullptr) engine_->HardwarePayload(std::string(payload));
    // The same raw payload is also parsed into hwmon values in the store.
    importHardware(payload);
    return;
  }
  if (event.starts_with("vantorel.")) {
    handleStudioEvent(s, event, *v);
    return;
  }
  // The whole remaining object is the screen and is moved into forwardScreen.
  if (event.empty() && looksLikeCus(v->AsObject())) {
    setRole(s, "customised-ui");
    const std::string owner = app(s);
    if (auto st = forwardScreen(owner, std::move(*v)); !st) {
      {
        std::lock_guard lk(mu_);
        // LastError is written under mu_, cut to kMaxText and stripped of control characters,
        // because the local API shows it.
        s->info.LastError = base::StripControls(base::CutUTF8(st.error().What(), kMaxText));
      }
      logActivity(owner, "display: " + st.error().What());
    }
  }
}

void Host::handleStudioEvent(const std::shared_ptr<session>& s, const std::string& event,
                             Value& obj) {
  // Every "vantorel." event sets the role, including names that none of the branches below
  // handles.
  setRole(s, "studio");
  if (event == "vantorel.values") {
    Value* vals = member(obj, "values");
    if (vals == nullptr || !vals->IsObject()) return;
    data::Batch batch;
    // Each key is placed in this session's namespace by key(), and the values are moved out of the
    // event's tree.
    for (auto& m : vals->AsObject()) batch[s->key(m.key)] = std::move(m.value);
    // Nobody answers an event: a batch past the store's bounds shows in the activity log.
    if (auto st = store_.SetFromOutside("plugin:" + s->id(), batch); !st) {
      logActivity(app(s), "values: " + st.error().What());
    }
  } else if (event == "vantorel.notify") {
    const std::string text = takeMember(obj, "text");
    double seconds = 0;
    // Only a number counts as seconds, else 0; only a bool counts as fullscreen, else false.
    if (const Value* v = member(obj, "seconds"); v != nullptr && v->IsNumber()) {
      seconds = v->AsDouble();
    }
    bool full = false;
    if (const Value* v = member(obj, "fullscreen"); v != nullptr && v->IsBool()) full = v->AsBool();
    // An empty text shows nothing, and Notify's status is ignored because events get no answer.
    if (!text.empty() && engine_ != nullptr) {
      (void)engine_->Notify(text, textOf(obj, "fg"), textOf(obj, "bg"), seconds, full);
    }
  } else if (event == "vantorel.display") {
    Value* d = member(obj, "display");
    // A "display" member of any kind is passed on; forwardScreen rejects one that is not an
    // object.
    if (d == nullptr) return;
    const std::string owner = app(s);
    if (auto st = forwardScreen(owner, std::move(*d)); !st) {
      logActivity(owner, "display: " + st.error().What());
    }
  } else if (event == "vantorel.scene") {
    const std::string id = textOf(obj, "id");
    if (!id.empty() && engine_ != nullptr) (void)engine_->ActivateScene(id);
  }
}

// Without a hub, tracks are ignored. The hub keys each plug-in's track by "plugin:<id>", so a null
// track removes exactly that entry.
void Host::applyTrack(const std::shared_ptr<session>& s, Value* dto, const std::string& state) {
  if (hub_ == nullptr) return;
  const std::string source = "plugin:" + s->id();
  if (dto == nullptr) {
    hub_->Remove(source);
    return;
  }
  media::Track t;
  std::string b64;
  json::Fields f(*dto);
  f.Get("duration", t.DurationMs).Get("position", t.PositionMs);
  // The texts are moved out of the frame's tree, the artwork's too.
  bool texts = true;
  // Because of the &&, the first member of the wrong kind stops further texts from being taken;
  // the track is then dropped anyway.
  for (auto [k, out] :
       {std::pair{"title", &t.Title}, std::pair{"artist", &t.Artist}, std::pair{"album", &t.Album},
        std::pair{"state", &t.State}, std::pair{"source", &t.Source},
        std::pair{"artworkBase64", &b64}, std::pair{"artworkMimeType", &t.ArtworkMime}}) {
    texts = texts && takeText(*dto, k, *out);
  }
  if (!f.ok() || !texts) {
    // A track that does not decode counts as none.
    hub_->Remove(source);
    return;
  }
  // The hub stamps the arrival time.
  if (!state.empty()) t.State = state;
  if (!b64.empty()) {
    // Artwork that is not valid base64 is left out, but the track is still kept.
    if (auto art = base::DecodeBase64(b64)) {
      t.Artwork = std::make_shared<const std::string>(std::move(*art));
    }
  }
  // A stopped track with no title removes the entry instead of showing an empty player.
  if (t.Title.empty() && media::NormalizeState(t.State) == "Stopped") {
    hub_->Remove(source);
    return;
  }
  // Priority 2 is the rank this source has among the hub's sources.
  hub_->Update(source, 2, std::make_shared<pluginCtl>(s), std::move(t));
}

void Host::fetchTrack(const std::shared_ptr<session>& s) {
  // A failed or non-"ok" reply leaves the hub unchanged. An "ok" reply with no track object
  // reaches applyTrack as null and removes the entry.
  auto res = s->request("media.get_current_track", Value(json::Object()), std::chrono::seconds(5));
  if (!res) return;
  auto v = json::ParseOutside(*res);
  if (!v || !v->IsObject() || textOf(*v, "status") != "ok") return;
  Value* track = nullptr;
  if (Value* r = member(*v, "result"); r != nullptr && r->IsObject()) {
    track = member(*r, "track");
    if (track != nullptr && !track->IsObject()) track = nullptr;
  }
  applyTrack(s, track, "");
}

void Host::pollMedia() {
  // Weak references are collected under mu_ and asked outside it, so posting tasks never holds the
  // host's lock.
  std::vector<std::weak_ptr<session>> media;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) {
      // Only sessions that completed HELLO and declared themselves media are polled.
      if (s->info.Role == "media" && s->helloOK) media.push_back(s);
    }
  }
  for (auto& w : media) {
    if (auto s = w.lock()) askTrack(s);
  }
}

void Host::askTrack(const std::shared_ptr<session>& s) {
  // The exchange lets at most one fetch per session run. The flag is cleared after the fetch, or
  // right away when the pool refuses the task, so the next poll can try again.
  if (s->fetching_.exchange(true)) return;
  std::weak_ptr<session> weak = s;
  auto posted = tasks_.Post([this, weak] {
    if (auto sp = weak.lock()) {
      fetchTrack(sp);
      sp->fetching_ = false;
    }
  });
  if (posted == base::WorkerPool::Posted::Refused) s->fetching_ = false;
}

void Host::importHardware(std::string_view payload) {
  // A payload that does not parse as a PC status record is ignored.
  auto p = proto::ParsePcStatus(payload);
  if (!p) return;
  data::Batch b;
  // Unix milliseconds are divided as integers before the cast, so 12345 ms is stored as 12
  // seconds.
  b["hwmon.last"] = Value(static_cast<double>(base::UnixMillis(clock_.Now()) / 1000));
  if (const auto& cpu = p->cpu) {
    // Zero or negative readings are skipped, but "cpu.tjmax" and "board.rpm" are written whenever
    // their group is present.
    if (cpu->temp > 0) b["cpu.temp"] = Value(cpu->temp);
    if (cpu->consume > 0) b["cpu.power"] = Value(cpu->consume);
    b["cpu.tjmax"] = Value(cpu->tjMax);
    if (cpu->core1Temp > 0) b["cpu.core_temp"] = Value(cpu->core1Temp);
  }
  if (const auto& gpu = p->gpu; gpu && gpu->temp > 0) {
    b["gpu.temp"] = Value(gpu->temp);
    if (gpu->rpm > 0) b["gpu.fan_rpm"] = Value(gpu->rpm);
  }
  if (const auto& board = p->board; board && board->temp > 0) {
    b["board.temp"] = Value(board->temp);
    b["board.rpm"] = Value(board->rpm);
  }
  if (const auto& storage = p->storage; storage && storage->temp > 0) {
    b["disk.temp"] = Value(storage->temp);
  }
  store_.SetMany("hwmon", b);
}

void Host::Broadcast(const std::string& event, Value fields) {
  // Fields that are not an object become an empty one, and "event" overwrites any member of that
  // name.
  if (!fields.IsObject()) fields = Value(json::Object());
  fields.AsObject().Set("event", Value(event));
  std::vector<std::shared_ptr<session>> to;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) {
      for (const auto& c : s->info.Caps) {
        // A plug-in subscribes by listing either of these capabilities; the break adds each
        // session at most once.
        if (c == "vantorel.events" || c == "vantorel") {
          to.push_back(s);
          break;
        }
      }
    }
  }
  // Each session's own writer sends it, in order; a slow plug-in holds up no other.
  const std::string payload = proto::Marshal(fields);
  // The payload is marshalled once and shared by all recipients. A send error is ignored here; per
  // session::send, a full queue disconnects that plug-in.
  for (auto& s : to) (void)s->sendRaw(proto::kEvent, payload);
}

}  // namespace vantorel::plugins
