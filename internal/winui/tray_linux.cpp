// The tray on Linux: a StatusNotifierItem with a dbusmenu menu on the session bus. Without a
// bus there is no icon; the loop still runs until QuitTray so the program's life is the same
// everywhere. sd-bus is not thread-safe: only the tray thread touches the connection.
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/task_group.h"
#include "base/text.h"
#include "winui/winui.h"

namespace vantorel::winui {
namespace {

// Object path where the item's properties and methods are served; busLoop emits NewToolTip from
// this path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
// Object path that the Menu property hands to panels and where the dbusmenu vtable is served.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
// Bus name checked at start-up and watched through NameOwnerChanged; it is also used as the
// destination and interface when the item is registered.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// A menu event's name as the panel sends it ("clicked", "hovered", "opened", "closed"); any
// program on the bus may call, so a longer one is cut where it is read.
constexpr size_t kMaxMenuEvent = 32;
// What one call may carry of entry ids (GetGroupProperties) or events (EventGroup): a panel
// names the menu's few entries, but any program on the bus may call, so a call with more is
// refused whole before a reply is built or a click runs.
constexpr size_t kMaxMenuGroup = 256;

// Fills err with a limits-exceeded error that names the cap and returns its negative code, which
// the handler passes back so sd-bus replies with that error.
int tooManyEntries(sd_bus_error* err) {
  return sd_bus_error_setf(err, SD_BUS_ERROR_LIMITS_EXCEEDED,
                           "too many menu entries in one call (at most %zu)", kMaxMenuGroup);
}

// Process-wide state shared by the tray thread and callers of SetTip and QuitTray; the tray thread
// reaches it through tray(), and every sd-bus callback receives it as userdata.
struct trayState {
  std::mutex mu;  // guards the fields below
  bool quit = false;
  // Set by SetTip and cleared by busLoop once it has emitted NewToolTip; RunTray also reads it, so
  // a tip set before start-up is kept.
  bool tipDirty = false;
  std::string tip;
  int wakeFd = -1;  // an eventfd that wakes the tray loop; -1 outside RunTray

  // Owned by the tray thread while RunTray runs.
  std::string icon;
  std::vector<IconPixmap> pixmaps;
  std::function<void()> onOpen;
  std::vector<MenuItem> items;
  // Layout revision sent with every GetLayout reply; both AboutToShow handlers bump it.
  uint32_t revision = 1;
  // Points at RunTray's local TaskGroup; it is null outside RunTray, and runTask then drops
  // callbacks.
  base::TaskGroup* tasks = nullptr;
};

// A function-local static, so the state exists on first use, even when SetTip or QuitTray is
// called before RunTray.
trayState& tray() {
  static trayState t;
  return t;
}

// Adds one to the eventfd counter so a poll in busLoop or waitQuit returns; every caller holds mu,
// and RunTray closes the fd under mu, so the write never reaches a closed descriptor.
void wake(trayState& t) {
  if (t.wakeFd >= 0) {
    uint64_t one = 1;
    (void)::write(t.wakeFd, &one, sizeof one);
  }
}

// Copies the tip under the lock, so the property handler never reads it while SetTip writes it.
std::string currentTip(trayState& t) {
  std::lock_guard lk(t.mu);
  return t.tip;
}

// --- the item ---

int propText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
             void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  // One handler serves all five string properties by comparing names; an unknown name appends an
  // empty string, and only IconName depends on state.
  std::string p = property;
  std::string v;
  if (p == "Category") v = "ApplicationStatus";
  if (p == "Id") v = "vantorel-studio";
  if (p == "Title") v = "Vantorel Studio";
  if (p == "Status") v = "Active";
  if (p == "IconName") v = t.icon;
  return sd_bus_message_append(reply, "s", v.c_str());
}

int propPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
               void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  // Builds a(iiay) with one struct per pixmap: width, height, then the ARGB bytes; the first
  // failing call ends the loop, and its code is returned without closing the array.
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  for (const auto& p : t.pixmaps) {
    if (r < 0) break;
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", p.w, p.h);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

int propMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  // Tells panels to fetch the menu from the dbusmenu object.
  return sd_bus_message_append(reply, "o", kMenuPath);
}

int propFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
  // ItemIsMenu is the only boolean property served, and it is always false.
  return sd_bus_message_append(reply, "b", 0);
}

int propToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  const std::string tip = currentTip(t);
  // The tooltip struct holds an empty icon name, no pixmaps, a fixed title and the current tip as
  // its body.
  return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, "Vantorel Studio", tip.c_str());
}

void runTask(trayState& t, const std::function<void()>& fn) {
  // Hands fn to the TaskGroup that RunTray waits on before it returns; with no group or an empty
  // function nothing runs.
  if (fn && t.tasks != nullptr) t.tasks->Go(fn);
}

// Activate and SecondaryActivate both come here; the click coordinates are never read.
int itemActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  runTask(t, t.onOpen);
  return sd_bus_reply_method_return(m, "");
}

// ContextMenu and Scroll are acknowledged and nothing else happens.
int itemIgnore(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

// Status, IconName, IconPixmap and ToolTip have no const flag, so hosts may read them again;
// NewToolTip is the only signal this file emits.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", propText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", propText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", propText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", propText, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", propText, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", propPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", propToolTip, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", propMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", propFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", itemActivate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", itemActivate, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", itemIgnore, 0),
    SD_BUS_METHOD("Scroll", "is", "", itemIgnore, 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// --- the menu ---

// One entry's properties (a{sv}); id 0 is the root.
int appendProps(sd_bus_message* m, trayState& t, int32_t id) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // prop appends one {sv} pair and does nothing once r is negative, so r keeps the first error.
  auto prop = [&](const char* key, const char* type, auto value) {
    if (r < 0) return;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    if (r >= 0) r = sd_bus_message_append(m, type, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  };
  // The root only states that its children form a submenu.
  if (id == 0) {
    prop("children-display", "s", "submenu");
  } else if (id >= 1 && static_cast<size_t>(id) <= t.items.size()) {
    const MenuItem& it = t.items[static_cast<size_t>(id - 1)];
    // An empty label marks a separator, which has no other properties.
    if (it.Label.empty()) {
      prop("type", "s", "separator");
    } else {
      std::string label = it.Label;
      // Note and Checked are called every time the properties are built, so labels and check marks
      // show the state at the moment of the request; e.g. label "Pause" with note "5 min" shows as
      // "Pause (5 min)".
      if (std::string note = it.Note ? it.Note() : std::string(); !note.empty()) {
        label += " (" + note + ")";
      }
      prop("label", "s", label.c_str());
      prop("enabled", "b", 1);
      if (it.Checked) {
        prop("toggle-type", "s", "checkmark");
        prop("toggle-state", "i", it.Checked() ? 1 : 0);
      }
    }
  }
  // Any other id, negative or past the end, falls through with an empty property map, so the reply
  // still has the right shape.
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// (ia{sv}av) of one entry with its children.
int appendLayout(sd_bus_message* m, trayState& t, int32_t id) {
  // Only the root lists children: each item goes into a variant holding its own (ia{sv}av) with an
  // empty child array, so the recursion is one level deep.
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = appendProps(m, t, id);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0 && id == 0) {
    // Child ids run from 1 to size, the same numbering appendProps indexes with id-1.
    for (size_t i = 1; i <= t.items.size() && r >= 0; ++i) {
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = appendLayout(m, t, static_cast<int32_t>(i));
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  // Closes the child array, then the entry's struct.
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int menuGetLayout(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  int32_t parent = 0, depth = 0;
  // Depth is read but never used, and the property-name list is left unread; every reply carries
  // the full layout below parent.
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "u", t.revision);
  // A negative parent is taken as the root; a positive id gets its own entry with no children.
  if (r >= 0) r = appendLayout(reply, t, parent >= 0 ? parent : 0);
  // With a null bus, sd_bus_send sends on the bus the call came in on.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  // The reply's reference is dropped on every path once the reply exists.
  sd_bus_message_unref(reply);
  return r;
}

int menuGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  auto& t = *static_cast<trayState*>(userdata);
  const void* data = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  // The byte size becomes a count; e.g. 12 bytes give 3 ids, and more than kMaxMenuGroup ids are
  // refused before any reply is built.
  const size_t n = size / sizeof(int32_t);
  if (n > kMaxMenuGroup) return tooManyEntries(err);
  // The ids are copied out of the message's buffer before the reply is built.
  std::vector<int32_t> ids(n);
  if (n > 0) std::memcpy(ids.data(), data, n * sizeof(int32_t));
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  // Each requested id is echoed with its properties; an unknown id gets an empty map and is not
  // dropped.
  for (int32_t i : ids) {
    if (r < 0) break;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", i);
    if (r >= 0) r = appendProps(reply, t, i);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Only a "clicked" event on a real item runs its OnClick; other events and ids outside 1..size,
// the root 0 among them, are dropped.
void clicked(trayState& t, int32_t id, const std::string& event) {
  if (event != "clicked" || id < 1 || static_cast<size_t>(id) > t.items.size()) return;
  runTask(t, t.items[static_cast<size_t>(id - 1)].OnClick);
}

int menuEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  int32_t id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r < 0) return r;
  // A null event reads as empty, and base::CutUTF8 cuts the name to kMaxMenuEvent before it is
  // compared.
  clicked(t, id, std::string(base::CutUTF8(event != nullptr ? event : "", kMaxMenuEvent)));
  return sd_bus_reply_method_return(m, "");
}

int menuEventGroup(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  auto& t = *static_cast<trayState*>(userdata);
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  // All read first: a call refused, or one that breaks off, runs no click.
  std::vector<std::pair<int32_t, std::string>> events;
  // enter_container returns 0 at the end of the array, which ends the loop; a negative value is
  // caught by the check below.
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    // The entry after the 256th is refused before it is read, so no more than kMaxMenuGroup events
    // are ever held.
    if (events.size() == kMaxMenuGroup) return tooManyEntries(err);
    int32_t id = 0;
    const char* event = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &event)) < 0) return r;
    events.emplace_back(id, base::CutUTF8(event != nullptr ? event : "", kMaxMenuEvent));
    // The variant data and the timestamp are skipped unread.
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  // At most one click per entry: a panel sends one, and a caller that repeats an entry would
  // otherwise open the window (or run any entry) as often as it repeats it.
  std::vector<int32_t> ran;
  for (const auto& [id, ev] : events) {
    // e.g. the events (3,clicked), (3,clicked), (4,hovered), (2,clicked) run item 3 once and then
    // item 2 once.
    if (ev != "clicked" || std::find(ran.begin(), ran.end(), id) != ran.end()) continue;
    ran.push_back(id);
    clicked(t, id, ev);
  }
  // Replies with an empty id-error array; unknown ids are never reported.
  return sd_bus_reply_method_return(m, "ai", 0);
}

// The check marks are read when the menu is about to show: always ask for a fresh layout.
int menuAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  ++t.revision;
  // Replies true, which tells the panel the menu needs an update.
  return sd_bus_reply_method_return(m, "b", 1);
}

int menuAboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& t = *static_cast<trayState*>(userdata);
  ++t.revision;
  // The first array lists one id, the root 0, as needing an update; the second array, for id
  // errors, is empty.
  return sd_bus_reply_method_return(m, "aiai", 1, 0, 0);
}

int propVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  // Reports dbusmenu protocol version 3.
  return sd_bus_message_append(reply, "u", 3u);
}

int propMenuText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void*, sd_bus_error*) {
  // TextDirection gets "ltr"; the only other property routed here, Status, gets "normal".
  return sd_bus_message_append(reply, "s",
                               std::string(property) == "TextDirection" ? "ltr" : "normal");
}

// None of these signals is emitted in this file; GetLayout and GetGroupProperties build the menu
// afresh on every call.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", propVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", propMenuText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", propMenuText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menuGetLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menuGetGroupProperties, 0),
    SD_BUS_METHOD("Event", "isvu", "", menuEvent, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menuEventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", menuAboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menuAboutToShowGroup, 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END};

// --- registration ---

bool watcherPresent(sd_bus* bus) {
  // Asks the bus daemon whether anyone owns the watcher name; any failure in the call or in
  // reading the reply counts as absent.
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int has = 0;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", &err, &reply, "s", kWatcher);
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  // The error and the reply are released on every path; unref accepts null.
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  return r >= 0 && has != 0;
}

// Asks the watcher to show the item; the reply is not waited for.
int registerItem(sd_bus* bus, const std::string& name) {
  // With no slot and no callback the call is left floating, so the value returned only says
  // whether it was queued.
  return sd_bus_call_method_async(bus, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                  "RegisterStatusNotifierItem", nullptr, nullptr, "s",
                                  name.c_str());
}

// Holds the item's bus name for onOwnerChanged; it lives on RunTray's stack for as long as the
// match slot does.
struct busSession {
  std::string name;
};

int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* s = static_cast<busSession*>(userdata);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  // A signal that cannot be read is ignored.
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // The watcher came back (a panel restarted): show the item again.
  if (newOwner != nullptr && *newOwner != '\0') {
    // Re-registers on the bus the signal came in on; the call's result is not checked.
    registerItem(sd_bus_message_get_bus(m), s->name);
  }
  return 0;
}

// Blocks until QuitTray when there is no bus to serve; each wake drains the eventfd, and quit is
// checked again under the lock.
void waitQuit(trayState& t) {
  for (;;) {
    {
      std::lock_guard lk(t.mu);
      if (t.quit) return;
    }
    // wakeFd is read without the lock, because only this thread's RunTray changes it, at start and
    // at end.
    pollfd p{t.wakeFd, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) {
      uint64_t n;
      (void)::read(t.wakeFd, &n, sizeof n);
    }
  }
}

// The bus loop: requests, the tip, and the quit.
void busLoop(trayState& t, sd_bus* bus) {
  for (;;) {
    bool emitTip = false;
    {
      std::lock_guard lk(t.mu);
      if (t.quit) return;
      // The flag is taken and cleared under the lock, so a SetTip that comes later sets it again
      // and is handled on the next round.
      emitTip = t.tipDirty;
      t.tipDirty = false;
    }
    // The signal tells hosts to read ToolTip again, and propToolTip serves it from the current
    // tip.
    if (emitTip) sd_bus_emit_signal(bus, kItemPath, kItemIface, "NewToolTip", "");
    // r > 0 means a message was handled, so the loop goes round again before waiting; 0 means
    // nothing is pending.
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      base::Logf("tray: session bus lost: {}", std::strerror(-r));
      // With the bus broken, QuitTray is still honoured: the thread waits on the eventfd alone.
      waitQuit(t);
      return;
    }
    if (r > 0) continue;
    // sd-bus gives an absolute CLOCK_MONOTONIC deadline in microseconds, or UINT64_MAX when there
    // is none.
    uint64_t usec = UINT64_MAX;
    sd_bus_get_timeout(bus, &usec);
    int timeout = -1;
    if (usec != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
      // The wait is rounded up to whole milliseconds; e.g. 1500 µs left gives 2 ms, and a deadline
      // already passed gives 0.
      timeout = usec <= nowUs ? 0 : static_cast<int>((usec - nowUs + 999) / 1000);
    }
    // Waits on the bus fd for the events sd-bus asks for and on the eventfd for a tip or quit
    // wake-up.
    pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                   {t.wakeFd, POLLIN, 0}};
    // Only the eventfd is drained here; the next sd_bus_process handles whatever is ready on the
    // bus.
    if (::poll(p, 2, timeout) > 0 && (p[1].revents & POLLIN)) {
      uint64_t n;
      (void)::read(t.wakeFd, &n, sizeof n);
    }
  }
}

}  // namespace

// Runs on the calling thread until QuitTray: it fills the shared state, exports both objects on
// the user bus, registers with the watcher if one is present, then loops. Clicks run on a local
// TaskGroup that is waited on before return, and the state is reset so RunTray can run again.
// Every path returns an empty status, including the one without a bus.
base::Status RunTray(const std::string& iconPath, const std::string& tip,
                     std::function<void()> onOpen, std::vector<MenuItem> items,
                     std::vector<IconPixmap> pixmaps) {
  auto& t = tray();
  base::TaskGroup clicks;
  {
    std::lock_guard lk(t.mu);
    // A tip set before the tray existed is newer than the start-up's one.
    if (!t.tipDirty) t.tip = cutTip(tip);
    // Non-blocking, so a drain never stalls; close-on-exec keeps the fd out of child processes.
    t.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    t.icon = iconPath;
    t.pixmaps = std::move(pixmaps);
    t.onOpen = std::move(onOpen);
    t.items = std::move(items);
    // tasks points at a local; it is cleared only after clicks.Wait() has returned.
    t.tasks = &clicks;
  }
  sd_bus* bus = nullptr;
  sd_bus_slot* itemSlot = nullptr;
  sd_bus_slot* menuSlot = nullptr;
  sd_bus_slot* matchSlot = nullptr;
  busSession session;
  // Each setup step runs only if every step before it succeeded.
  int r = sd_bus_open_user(&bus);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, &itemSlot, kItemPath, kItemIface, kItemVtable, &t);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, &menuSlot, kMenuPath, kMenuIface, kMenuVtable, &t);
  if (r >= 0) {
    // e.g. pid 4242 gives org.kde.StatusNotifierItem-4242-1.
    session.name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    // With flags 0 the request does not queue, so a name that is already taken fails setup and the
    // tray runs without an icon.
    r = sd_bus_request_name(bus, session.name.c_str(), 0);
  }
  if (r >= 0) {
    // Only the watcher's own changes matter.
    r = sd_bus_add_match(bus, &matchSlot,
                         "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0='org.kde.StatusNotifierWatcher'",
                         onOwnerChanged, &session);
  }
  // Any setup failure ends up here; the thread still waits for QuitTray, and whatever was created
  // is freed below.
  if (r < 0) {
    base::Log("tray: no session bus; running without an icon");
    waitQuit(t);
  } else {
    // With no watcher yet, onOwnerChanged registers the item once a watcher takes the name.
    if (watcherPresent(bus)) {
      registerItem(bus, session.name);
    } else {
      base::Log("tray: no status notifier host on the session bus; running without an icon");
    }
    busLoop(t, bus);
  }
  // Slots are released before the bus; unref accepts null, which covers a setup that failed
  // part-way.
  sd_bus_slot_unref(matchSlot);
  sd_bus_slot_unref(menuSlot);
  sd_bus_slot_unref(itemSlot);
  // Flushes queued outgoing messages, such as the registration, before closing.
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
  // clicks lives on this stack, so every task handed to it must finish before it goes away.
  clicks.Wait();
  std::lock_guard lk(t.mu);
  t.quit = false;  // a later RunTray (the tests start several) runs until its own QuitTray
  t.tasks = nullptr;
  ::close(t.wakeFd);
  // With -1, wake() no longer writes to the closed descriptor.
  t.wakeFd = -1;
  return {};
}

// May be called from any thread, before, during or after RunTray; cutTip limits the tip to 127
// UTF-16 units, and busLoop emits NewToolTip on its next round.
void SetTip(const std::string& text) {
  auto& t = tray();
  std::lock_guard lk(t.mu);
  t.tip = cutTip(text);
  t.tipDirty = true;
  wake(t);
}

// Sets quit and wakes the loop; a quit set before RunTray starts makes it return as soon as setup
// is done.
void QuitTray() {
  auto& t = tray();
  std::lock_guard lk(t.mu);
  t.quit = true;
  wake(t);
}

}  // namespace vantorel::winui
