/*
 * Serves an MPRIS media player on a test bus for the media reader's tests. Start connects to the
 * given address, registers a root and a player vtable plus a message filter, takes the name, and
 * then hands the bus to a jthread running loop. That loop dispatches incoming calls and sends
 * deferred replies once they are due. The filter answers Get and GetAll on the player interface
 * itself, so an answer can be delayed by PlayerState::delays or withheld for a songless player.
 * Other property traffic falls through to the vtables. The state, commands and counters sit behind
 * m_, while deferred_ is touched only by code running on the loop thread.
 */
#include "media/testing/fake_player.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vantorel::media::testing {

namespace {

// userdata is the FakePlayer that Start registers with both vtables and the filter.
FakePlayer* self(void* userdata) { return static_cast<FakePlayer*>(userdata); }

// Serves both root properties: DesktopEntry comes from the current state, and any other name
// (Identity in kRootTable) gets the fixed "Test Player".
int rootProp(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply,
             void* userdata, sd_bus_error*) {
  const PlayerState st = self(userdata)->state();
  if (std::strcmp(prop, "DesktopEntry") == 0) {
    return sd_bus_message_append(reply, "s", st.desktopEntry.c_str());
  }
  return sd_bus_message_append(reply, "s", "Test Player");
}

// Adds one dictionary entry whose variant holds a string; the caller must already have the a{sv}
// array open.
int appendString(sd_bus_message* m, const char* key, const std::string& v) {
  return sd_bus_message_append(m, "{sv}", key, "s", v.c_str());
}

// The song as an a{sv}.
int appendMetadata(sd_bus_message* reply, const PlayerState& st) {
  // Keys are added only when set: empty strings and a lengthUs of 0 or less are left out.
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  // The track id is written for every state, so the map is never empty even when nothing else is
  // set.
  sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", "/org/test/track/1");
  if (!st.title.empty()) appendString(reply, "xesam:title", st.title);
  if (!st.album.empty()) appendString(reply, "xesam:album", st.album);
  if (!st.artUrl.empty()) appendString(reply, "mpris:artUrl", st.artUrl);
  // The length goes out as x (int64 microseconds), and only when positive.
  if (st.lengthUs > 0) sd_bus_message_append(reply, "{sv}", "mpris:length", "x", st.lengthUs);
  if (!st.artists.empty()) {
    // xesam:artist needs a variant holding an as, which the {sv} shortcut can't build from a
    // vector. So the entry, the variant and the array are opened one by one, then closed innermost
    // first: three closes for three opens.
    sd_bus_message_open_container(reply, 'e', "sv");
    sd_bus_message_append(reply, "s", "xesam:artist");
    sd_bus_message_open_container(reply, 'v', "as");
    sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& a : st.artists) sd_bus_message_append(reply, "s", a.c_str());
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
  }
  return sd_bus_message_close_container(reply);
}

// One player property's value, as the vtable and a Get both give it.
int appendPlayerProp(sd_bus_message* reply, const PlayerState& st, std::string_view prop) {
  // Any name other than PlaybackStatus or Position falls through to Metadata, so callers must pass
  // only the three player properties.
  if (prop == "PlaybackStatus") return sd_bus_message_append(reply, "s", st.status.c_str());
  if (prop == "Position") return sd_bus_message_append(reply, "x", st.positionUs);
  return appendMetadata(reply, st);
}

// The value in a variant, as a Get answers it and a GetAll holds it.
int appendPlayerVariant(sd_bus_message* reply, const PlayerState& st, std::string_view prop) {
  // The variant's signature must match what appendPlayerProp writes: a{sv} for Metadata, x for
  // Position and s for PlaybackStatus.
  const char* sig = prop == "Metadata" ? "a{sv}" : prop == "Position" ? "x" : "s";
  int r = sd_bus_message_open_container(reply, 'v', sig);
  if (r >= 0) r = appendPlayerProp(reply, st, prop);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// The vtable getter for the three player properties. Only a Metadata read goes through
// metadataRead, so only such reads bump the read counter and the per-read artUrl; the other two
// take a plain snapshot.
int playerProp(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply,
               void* userdata, sd_bus_error*) {
  const bool metadata = std::strcmp(prop, "Metadata") == 0;
  return appendPlayerProp(
      reply, metadata ? self(userdata)->metadataRead() : self(userdata)->state(), prop);
}

// The player interface's properties are answered here, before the vtable, so that an answer can
// come late or not at all.
int onProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* path = sd_bus_message_get_path(m);
  // Returning 0 lets sd-bus keep dispatching the message, so anything that is not a Properties
  // call on the MPRIS path reaches the vtables unchanged.
  if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", nullptr) ||
      path == nullptr || std::strcmp(path, "/org/mpris/MediaPlayer2") != 0) {
    return 0;
  }
  const std::string_view member = sd_bus_message_get_member(m);
  const bool all = member == "GetAll";
  // prop starts as "" so that a GetAll, which has no property argument, still leaves name a valid
  // empty view.
  const char* iface = nullptr;
  const char* prop = "";
  // r starts negative, so a Set or any other member fails the check below and is passed on.
  int r = -1;
  if (all) {
    r = sd_bus_message_read(m, "s", &iface);
  } else if (member == "Get") {
    r = sd_bus_message_read(m, "ss", &iface, &prop);
  }
  const std::string_view name = prop;
  if (r < 0 || std::strcmp(iface, "org.mpris.MediaPlayer2.Player") != 0 ||
      (!all && name != "PlaybackStatus" && name != "Metadata" && name != "Position")) {
    // The reads above moved the message's cursor; rewinding puts it back so the vtable handler
    // that runs next can read the same arguments.
    sd_bus_message_rewind(m, 1);
    return 0;
  }
  FakePlayer* p = self(userdata);
  // A GetAll carries Metadata, so it also counts as a metadata read and bumps the read counter.
  const bool metadata = all || name == "Metadata";
  const PlayerState st = metadata ? p->metadataRead() : p->state();
  // Returning 1 stops dispatch, so neither the filter nor the vtable replies to this call.
  if (st.songless && !all && metadata) return 1;  // never answered
  const bool isState = all || name == "PlaybackStatus";
  // Only answers that carry PlaybackStatus (a Get of it, or a GetAll) use up a slot in delays;
  // Gets of Metadata and Position go out at once. Example: with delays {0ms, 200ms}, the first
  // state answer is immediate, the second comes 200 ms late, and the third is immediate again.
  const auto delay = isState ? p->stateAnswer() : std::chrono::milliseconds(0);
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  if (all) {
    r = sd_bus_message_open_container(reply, 'a', "{sv}");
    // GetAll lists the three properties in this fixed order, and a songless player skips only
    // Metadata. r carries any error across iterations, so the loop stops at the first failure.
    for (const char* name : {"PlaybackStatus", "Metadata", "Position"}) {
      if (r < 0) break;
      if (st.songless && std::string_view(name) == "Metadata") continue;
      r = sd_bus_message_open_container(reply, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(reply, "s", name);
      if (r >= 0) r = appendPlayerVariant(reply, st, name);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  } else {
    r = appendPlayerVariant(reply, st, prop);
  }
  // The unsent reply is released here, because sendLater takes over only the replies it is handed.
  if (r < 0) {
    sd_bus_message_unref(reply);
    return r;
  }
  // sendLater gives 1 on success, which also tells sd-bus that the message was handled.
  return p->sendLater(reply, delay);
}

// The shared handler for the five player commands. It records the member name first, waking
// WaitForCommand, and then queues an empty method return after commandDelay. The delay goes
// through the loop rather than a sleep, so other calls keep being answered meanwhile.
int method(sd_bus_message* m, void* userdata, sd_bus_error*) {
  FakePlayer* p = self(userdata);
  p->record(sd_bus_message_get_member(m));
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  return p->sendLater(reply, p->state().commandDelay);
}

const sd_bus_vtable kRootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("DesktopEntry", "s", rootProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", rootProp, 0, SD_BUS_VTABLE_PROPERTY_CONST), SD_BUS_VTABLE_END};

// Each of the five commands takes and returns nothing and goes through the one handler, method.
const sd_bus_vtable kPlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", playerProp, 0, 0),
    SD_BUS_PROPERTY("Metadata", "a{sv}", playerProp, 0, 0),
    SD_BUS_PROPERTY("Position", "x", playerProp, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_METHOD("Next", "", "", method, 0),
    SD_BUS_METHOD("Previous", "", "", method, 0),
    SD_BUS_METHOD("PlayPause", "", "", method, 0),
    SD_BUS_METHOD("Play", "", "", method, 0),
    SD_BUS_METHOD("Pause", "", "", method, 0),
    SD_BUS_VTABLE_END};

// sd-bus reports failures as negative errno values, so -r gives strerror its positive code.
// Example: r = -2 yields "sd_bus_new: No such file or directory".
base::Error busError(const char* what, int r) {
  return base::Error(std::string(what) + ": " + std::strerror(-r));
}

}  // namespace

// Each failure returns early, and the unique_ptr then runs the destructor, which releases whatever
// slots and bus were set up so far.
base::Result<std::unique_ptr<FakePlayer>> FakePlayer::Start(const std::string& address,
                                                            const std::string& name,
                                                            PlayerState state) {
  std::unique_ptr<FakePlayer> p(new FakePlayer());
  p->state_ = std::move(state);
  int r = sd_bus_new(&p->bus_);
  if (r < 0) return base::Fail(busError("sd_bus_new", r));
  sd_bus_set_address(p->bus_, address.c_str());
  // In bus client mode, sd_bus_start sends Hello, so the connection has a unique name before it
  // requests the well-known one.
  sd_bus_set_bus_client(p->bus_, 1);
  if ((r = sd_bus_start(p->bus_)) < 0) return base::Fail(busError("sd_bus_start", r));
  // Two vtables share one path, one per interface, and both use the FakePlayer as userdata.
  if ((r = sd_bus_add_object_vtable(p->bus_, &p->slots_[0], "/org/mpris/MediaPlayer2",
                                    "org.mpris.MediaPlayer2", kRootTable, p.get())) < 0 ||
      (r = sd_bus_add_object_vtable(p->bus_, &p->slots_[1], "/org/mpris/MediaPlayer2",
                                    "org.mpris.MediaPlayer2.Player", kPlayerTable, p.get())) < 0) {
    return base::Fail(busError("vtable", r));
  }
  // The filter sees incoming messages before the vtables do, which is what lets onProperties take
  // over property reads.
  if ((r = sd_bus_add_filter(p->bus_, &p->slots_[2], onProperties, p.get())) < 0) {
    return base::Fail(busError("filter", r));
  }
  const std::string full = "org.mpris.MediaPlayer2." + name;
  if ((r = sd_bus_request_name(p->bus_, full.c_str(), 0)) < 0) {
    return base::Fail(busError("request name", r));
  }
  FakePlayer* raw = p.get();
  // The thread starts only once everything is registered. The raw pointer is captured because p
  // itself is returned while the thread runs.
  p->thread_ = std::jthread([raw](std::stop_token st) { raw->loop(st); });
  return p;
}

// Stopping and joining the loop thread comes first, so no handler runs while replies, slots and
// the bus are released. Replies still waiting in deferred_ are dropped without being sent.
FakePlayer::~FakePlayer() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  for (const deferred& d : deferred_) sd_bus_message_unref(d.reply);
  // The slots go before the bus, so the vtables and the filter are removed while the connection is
  // still open.
  for (auto*& s : slots_) s = sd_bus_slot_unref(s);
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

void FakePlayer::loop(std::stop_token st) {
  while (!st.stop_requested()) {
    int r;
    // sd_bus_process is called until it reports nothing left to do (0). A negative result ends the
    // thread.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return;
    // Replies that are due go out; the wait ends at the next one.
    auto wait = std::chrono::microseconds(50'000);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = deferred_.begin(); it != deferred_.end();) {
      if (it->due <= now) {
        sd_bus_send(bus_, it->reply, nullptr);
        sd_bus_message_unref(it->reply);
        it = deferred_.erase(it);
      } else {
        // Rounding up keeps the wait from ending just before a reply is due. Example: 1.5 µs
        // becomes a wait of 2 µs.
        wait = std::min(wait, std::chrono::ceil<std::chrono::microseconds>(it->due - now));
        ++it;
      }
    }
    sd_bus_wait(bus_, uint64_t(wait.count()));
  }
}

// A reply with no delay is sent and released at once. A delayed reply is queued with its due time
// and released later, by loop after sending or by the destructor. deferred_ has no lock, so only
// code on the loop thread may call this.
int FakePlayer::sendLater(sd_bus_message* reply, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds(0)) {
    const int r = sd_bus_send(bus_, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
  }
  deferred_.push_back({std::chrono::steady_clock::now() + delay, reply});
  return 1;
}

std::chrono::milliseconds FakePlayer::stateAnswer() {
  std::lock_guard lk(m_);
  // The count rises on every state answer, even when delays is empty, and it indexes delays modulo
  // their size. With three delays, the fourth answer reuses the first. After a Set, the count
  // continues into the new list.
  const size_t n = stateAnswers_++;
  if (state_.delays.empty()) return std::chrono::milliseconds(0);
  return state_.delays[n % state_.delays.size()];
}

// Replaces the whole state, including delays and commandDelay; the counters and the recorded
// commands are kept.
void FakePlayer::Set(PlayerState state) {
  std::lock_guard lk(m_);
  state_ = std::move(state);
}

PlayerState FakePlayer::state() {
  std::lock_guard lk(m_);
  // A copy taken under the lock gives each handler a consistent snapshot while Set may run on
  // another thread.
  return state_;
}

PlayerState FakePlayer::metadataRead() {
  std::lock_guard lk(m_);
  PlayerState st = state_;
  // The count rises before it is used, so the first read gets "?read=1" and the second "?read=2".
  // The suffix goes only on the copy, never on state_.
  ++metadataReads_;
  if (st.artUrlPerRead) st.artUrl += "?read=" + std::to_string(metadataReads_);
  return st;
}

void FakePlayer::record(std::string method) {
  {
    std::lock_guard lk(m_);
    commands_.push_back(std::move(method));
  }
  cv_.notify_all();
}

std::vector<std::string> FakePlayer::WaitForCommand(std::chrono::milliseconds limit) {
  std::unique_lock lk(m_);
  // Returns at once if a command has already arrived; on timeout the list may be empty. Commands
  // are never cleared, so each call returns the whole history.
  cv_.wait_for(lk, limit, [&] { return !commands_.empty(); });
  return commands_;
}

size_t FakePlayer::CommandCount() {
  std::lock_guard lk(m_);
  return commands_.size();
}

// Only connects and takes the names: no vtables, filter or loop thread are set up. Example: prefix
// "quiet" with count 2 owns org.mpris.MediaPlayer2.quiet0 and org.mpris.MediaPlayer2.quiet1.
base::Result<std::unique_ptr<SilentNames>> SilentNames::Start(const std::string& address,
                                                              const std::string& prefix,
                                                              int count) {
  std::unique_ptr<SilentNames> s(new SilentNames());
  int r = sd_bus_new(&s->bus_);
  if (r < 0) return base::Fail(busError("sd_bus_new", r));
  sd_bus_set_address(s->bus_, address.c_str());
  sd_bus_set_bus_client(s->bus_, 1);
  if ((r = sd_bus_start(s->bus_)) < 0) return base::Fail(busError("sd_bus_start", r));
  for (int i = 0; i < count; ++i) {
    const std::string name = "org.mpris.MediaPlayer2." + prefix + std::to_string(i);
    if ((r = sd_bus_request_name(s->bus_, name.c_str(), 0)) < 0) {
      return base::Fail(busError("request name", r));
    }
  }
  return s;
}

SilentNames::~SilentNames() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

}  // namespace vantorel::media::testing
