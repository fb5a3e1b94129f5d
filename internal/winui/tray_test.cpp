// The tray against a real session bus: a private dbus-daemon and a test watcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"
#include "winui/winui.h"

namespace vantorel::winui {
namespace {

// Returns a started client connection to the bus at address, or nullptr when the object cannot be
// made or the start fails. The caller owns it and closes it with sd_bus_flush_close_unref. The
// bus-client flag makes sd-bus do the Hello handshake, so the connection gets a unique name and
// can own and call well-known names.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// A StatusNotifierWatcher that records the registrations.
struct Watcher {
  // Stays nullptr when connect failed; each test checks this before using the watcher.
  sd_bus* bus = nullptr;
  // The vtable registration, released in the destructor before the connection is closed.
  sd_bus_slot* slot = nullptr;
  // Guards registered only. The lock order is busMu then mu, because onRegister runs inside
  // sd_bus_process, which the loop calls while holding busMu.
  std::mutex mu;
  // Every registration is kept in arrival order, duplicates included, so a second registration
  // after Restart makes the count 2.
  std::vector<std::string> registered;
  std::mutex busMu;  // the watcher's connection is used from the test and its loop
  std::jthread loop;

  // Reads the single string argument, appends it and replies with an empty return. A malformed
  // argument returns -EINVAL, which sd-bus turns into an error reply, and nothing is recorded.
  static int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* w = static_cast<Watcher*>(userdata);
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
    {
      std::lock_guard lk(w->mu);
      w->registered.emplace_back(name);
    }
    return sd_bus_reply_method_return(m, "");
  }

  // Connects, exports the register method at /StatusNotifierWatcher, takes the watcher's
  // well-known name and starts the dispatch thread. When connect fails it returns with bus null
  // and no thread.
  explicit Watcher(const std::string& address) {
    // Static because sd-bus keeps pointing at the vtable while the slot lives; the per-object
    // state comes through the userdata, which is this.
    static const sd_bus_vtable vt[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, 0),
        SD_BUS_VTABLE_END};
    bus = connect(address);
    if (bus == nullptr) return;
    sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             vt, this);
    // The result is not checked; a failure would show as the test's wait for a registration
    // running out.
    sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
    // sd_bus_process handles one message per call. A result of 0 means nothing was pending, so the
    // thread blocks in sd_bus_wait for up to 20 ms (the timeout is in microseconds) and then
    // checks the stop token. The wait runs outside busMu, so Restart can use the connection
    // meanwhile.
    loop = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        int r;
        {
          std::lock_guard lk(busMu);
          r = sd_bus_process(bus, nullptr);
        }
        if (r == 0) sd_bus_wait(bus, 20'000);
      }
    });
  }
  ~Watcher() {
    // Assigning an empty jthread requests stop and joins, so nothing dispatches while the slot and
    // connection are released below; the join waits at most one 20 ms sd_bus_wait.
    loop = {};
    sd_bus_slot_unref(slot);
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
  // Returns a copy taken under mu, so the test thread can poll it while the loop appends.
  std::vector<std::string> Registered() {
    std::lock_guard lk(mu);
    return registered;
  }
  // Releasing and re-requesting the name makes the bus report its owner leaving and returning, as
  // a restarted panel would. The tray test expects a second registration after this. busMu keeps
  // the loop off the connection meanwhile.
  void Restart() {
    std::lock_guard lk(busMu);
    sd_bus_release_name(bus, "org.kde.StatusNotifierWatcher");
    sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
  }
};

// One menu entry as the menu reports it.
struct Entry {
  int32_t id = 0;
  // String and int32 variants become text, booleans "true" or "false"; any other variant type is
  // skipped and leaves no key.
  std::map<std::string, std::string> props;  // texts and numbers as text
  // Full nodes read recursively, in the order the layout lists them.
  std::vector<Entry> children;
};

// Reads one dbusmenu node, the struct (ia{sv}av), into e, then each child from the av array, where
// every variant wraps a node of the same shape. Returns the enter result when no such struct is
// next (0 at the end, negative on error), and 1 once the node is read.
int readEntry(sd_bus_message* m, Entry& e) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r <= 0) return r;
  sd_bus_message_read(m, "i", &e.id);
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    char type = 0;
    const char* contents = nullptr;
    // Peeks the variant's contents signature so the value is read with its matching type.
    sd_bus_message_peek_type(m, &type, &contents);
    sd_bus_message_enter_container(m, 'v', contents);
    if (std::string(contents) == "s") {
      const char* s = nullptr;
      sd_bus_message_read(m, "s", &s);
      e.props[key] = s;
    } else if (std::string(contents) == "i") {
      int32_t i = 0;
      sd_bus_message_read(m, "i", &i);
      e.props[key] = std::to_string(i);
    } else if (std::string(contents) == "b") {
      // sd-bus reads a D-Bus boolean into an int.
      int b = 0;
      sd_bus_message_read(m, "b", &b);
      e.props[key] = b ? "true" : "false";
    } else {
      // Skipping keeps the cursor aligned for the next dict entry.
      sd_bus_message_skip(m, contents);
    }
    // The first exit leaves the variant, the second the dict entry.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_enter_container(m, 'a', "v");
  // Each child is a variant holding a node; the exit after readEntry leaves that variant.
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    Entry child;
    readEntry(m, child);
    e.children.push_back(child);
    sd_bus_message_exit_container(m);
  }
  // Leaves the children array, then the node's own struct.
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return 1;
}

// A private dbus-daemon in dir, made the session bus of this process while it runs.
struct privateBus {
  // Null when the start failed, which makes the destructor do nothing.
  std::unique_ptr<base::Process> daemon;
  std::string address;  // empty when it did not start

  // Starts dbus-daemon on a socket inside dir, and --print-address=1 makes it write the bus
  // address as a line on standard output. The line is read one byte at a time up to the newline; a
  // failed or ended read stops early, and an empty line leaves address empty and the environment
  // unchanged.
  explicit privateBus(const testutil::TempDir& dir) {
    auto started =
        base::Process::Start({.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                       "--address=unix:path=" + dir.File("bus")},
                              .env = {},
                              .pipe_stdin = true,
                              .pipe_stdout = true,
                              .discard_stderr = true,
                              .death_signal = SIGKILL});
    if (!started) return;
    daemon = std::move(*started);
    std::string line;
    char c;
    while (true) {
      auto n = daemon->Read(&c, 1);
      if (!n || *n == 0 || c == '\n') break;
      line += c;
    }
    address = line;
    // Code in this process that opens the session bus now reaches this daemon. The variable is
    // overwritten and is not restored when the bus goes.
    if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  // Kills, then waits for the daemon. dir is declared before the bus in each test, so this runs
  // before the folder holding the socket is removed.
  ~privateBus() {
    if (daemon == nullptr) return;
    daemon->Kill();
    daemon->Wait();
  }
};

// Runs the tray on its own thread against the private bus and drives it as a panel would:
// registration, an icon click, the menu layout with its live check and note, a menu click, the
// tooltip, and registering again after the watcher returns.
TEST(Tray, StatusNotifierItemOnASessionBus) {
  testutil::TempDir dir;
  privateBus bus(dir);
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon";
  const std::string& line = bus.address;

  // The watcher owns its name before RunTray starts, so the tray finds it when it registers.
  Watcher watcher(line);
  ASSERT_NE(watcher.bus, nullptr);

  // Atomic because the callbacks run on the tray's tasks, not on the test thread.
  std::atomic<int> opened{0}, quickClicks{0}, toggles{0};
  std::atomic<bool> on{true};
  // Guards note, which the Note callback reads on the tray side while the test changes it.
  std::mutex noteMu;
  std::string note;
  // An action, a separator, a checkable entry with a note, and Quit. Quit's counter must stay 0 to
  // show that the menu click reached only the third entry.
  std::vector<MenuItem> items = {
      {"Open Vantorel Studio", nullptr, [&] { ++opened; }},
      {"", nullptr, nullptr},
      {"Start with Windows", [&] { return on.load(); }, [&] { ++toggles; },
       [&] {
         std::lock_guard lk(noteMu);
         return note;
       }},
      {"Quit", nullptr, [&] { ++quickClicks; }},
  };
  // RunTray blocks until QuitTray; its result is checked on this thread when it returns.
  std::jthread trayThread([&] {
    EXPECT_TRUE(RunTray(
        dir.File("studio.ico"), "Vantorel Studio", [&] { ++opened; }, items));
  });

  // Registration with the watcher under the item's own name.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // The name expected below is the item's service name built from the pid, with suffix 1.
  ASSERT_TRUE(testutil::EventuallyCount([&] { return watcher.Registered().size(); }, 1));
  EXPECT_EQ(watcher.Registered()[0], name);

  sd_bus* client = connect(line);
  ASSERT_NE(client, nullptr);
  // Reused for every call and freed once at the end.
  sd_bus_error err = SD_BUS_ERROR_NULL;

  // A click on the icon runs the on-open function on a task.
  ASSERT_GE(sd_bus_call_method(client, name.c_str(), "/StatusNotifierItem",
                               "org.kde.StatusNotifierItem", "Activate", &err, nullptr, "ii", 5, 5),
            0)
      << err.message;
  // Activate (the two ints are coordinates) goes to the on-open function passed to RunTray, so
  // opened reaching 1 shows that function ran.
  EXPECT_TRUE(testutil::EventuallyCount([&] { return opened.load(); }, 1));

  // The menu: labels, a separator and the check mark as it is now.
  auto layout = [&] {
    sd_bus_message* reply = nullptr;
    Entry root;
    // Parent 0 with depth -1 asks for the whole tree; the empty string array asks for every
    // property. The reply is a revision, then the root node.
    int r = sd_bus_call_method(client, name.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "GetLayout", &err, &reply, "iias", 0, -1, 0);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    if (r >= 0) {
      uint32_t rev = 0;
      // The revision is read only to move past it to the layout struct.
      sd_bus_message_read(reply, "u", &rev);
      readEntry(reply, root);
    }
    // A null reply from a failed call is a no-op for sd_bus_message_unref.
    sd_bus_message_unref(reply);
    return root;
  };
  Entry root = layout();
  // One child per MenuItem, the separator included.
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.props["children-display"], "submenu");
  EXPECT_EQ(root.children[0].props["label"], "Open Vantorel Studio");
  // An entry without Checked gets no toggle-type.
  EXPECT_EQ(root.children[0].props.count("toggle-type"), 0u);
  EXPECT_EQ(root.children[1].props["type"], "separator");
  EXPECT_EQ(root.children[2].props["label"], "Start with Windows");
  EXPECT_EQ(root.children[2].props["toggle-type"], "checkmark");
  EXPECT_EQ(root.children[2].props["toggle-state"], "1");
  // toggle-state is an int32, so readEntry shows "1". Flipping on changes it to "0" on the next
  // GetLayout, which shows Checked is asked on each call.
  on = false;
  EXPECT_EQ(layout().children[2].props["toggle-state"], "0");
  // A note, while there is one, follows the label.
  {
    std::lock_guard lk(noteMu);
    note = "could not change it: no space left";
  }
  // Once the note is non-empty, it follows the label in parentheses.
  EXPECT_EQ(layout().children[2].props["label"],
            "Start with Windows (could not change it: no space left)");

  // A menu click runs that entry's function on a task.
  ASSERT_GE(sd_bus_call_method(client, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               &err, nullptr, "isvu", root.children[2].id, "clicked", "i", 0, 0u),
            0)
      << err.message;
  // The event carries the id from the layout, "clicked", a variant int 0 as data and timestamp 0.
  // toggles reaching 1 while quickClicks stays 0 shows only that entry ran.
  EXPECT_TRUE(testutil::EventuallyCount([&] { return toggles.load(); }, 1));
  EXPECT_EQ(quickClicks.load(), 0);

  // The tooltip follows SetTip, cut to the field.
  auto tooltip = [&] {
    // ToolTip is (icon name, pixmaps, title, text). The pixmaps are skipped, and title and text
    // stay empty if the read fails.
    sd_bus_message* reply = nullptr;
    std::string title, text;
    if (sd_bus_get_property(client, name.c_str(), "/StatusNotifierItem",
                            "org.kde.StatusNotifierItem", "ToolTip", &err, &reply,
                            "(sa(iiay)ss)") >= 0) {
      const char *icon = nullptr, *t = nullptr, *x = nullptr;
      sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
      sd_bus_message_read(reply, "s", &icon);
      sd_bus_message_skip(reply, "a(iiay)");
      sd_bus_message_read(reply, "ss", &t, &x);
      title = t;
      text = x;
    }
    sd_bus_message_unref(reply);
    return std::make_pair(title, text);
  };
  // Before any SetTip, both title and text are the tip passed to RunTray.
  EXPECT_EQ(tooltip(),
            std::make_pair(std::string("Vantorel Studio"), std::string("Vantorel Studio")));
  SetTip("Vantorel Studio — pad not connected");
  EXPECT_EQ(tooltip().second, "Vantorel Studio — pad not connected");
  SetTip(std::string(200, 'x'));
  // 200 ASCII bytes come back as 127, the unit bound cutTip keeps.
  EXPECT_EQ(tooltip().second, std::string(127, 'x'));

  // The watcher comes back (a panel restarted): the item registers again.
  watcher.Restart();
  // The count reaches 2 only if the tray registers again after the name returns.
  EXPECT_TRUE(testutil::EventuallyCount([&] { return watcher.Registered().size(); }, 2));

  // Ends RunTray so the join returns; the client is closed only after the tray thread is gone.
  QuitTray();
  trayThread.join();
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(client);
}

// Any program on the bus may call the menu: one call carries at most 256 entry ids or events
// (the tray's bound), and a call with more is refused whole, running no click.
TEST(Tray, AMenuCallCarriesBoundedEntries) {
  // The per-call bound that the expected error text names.
  constexpr size_t kBound = 256;
  testutil::TempDir dir;
  privateBus bus(dir);
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon";
  Watcher watcher(bus.address);
  ASSERT_NE(watcher.bus, nullptr);
  // One counter per entry, so the test can tell which clicks ran.
  std::atomic<int> first{0}, second{0};
  std::vector<MenuItem> items = {{"First", nullptr, [&] { ++first; }},
                                 {"Second", nullptr, [&] { ++second; }}};
  // An empty tip and no on-open function.
  std::jthread trayThread(
      [&] { EXPECT_TRUE(RunTray(dir.File("studio.ico"), "", nullptr, items)); });
  // The tray quits before its thread is joined, however the test ends, and once.
  struct quitting {
    bool done = false;
    void operator()() {
      // QuitTray runs at most once, whether through quit() before the join or through the
      // destructor.
      if (!done) QuitTray();
      done = true;
    }
    // quit is declared after trayThread, so it is destroyed first. An ASSERT that returns early
    // still calls QuitTray before trayThread's destructor joins.
    ~quitting() { (*this)(); }
  } quit;
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  ASSERT_TRUE(testutil::EventuallyCount([&] { return watcher.Registered().size(); }, 1));
  sd_bus* client = connect(bus.address);
  ASSERT_NE(client, nullptr);

  // Builds a call on /MenuBar, lets args append the body and sends it with a 5 s timeout in
  // microseconds. On failure it writes the error as "name: message" into error when one is given.
  // Returns the result and the reply, which the caller must unref; the reply is null on failure.
  auto call = [&](const char* member, const std::function<void(sd_bus_message*)>& args,
                  std::string* error) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_message_new_method_call(client, &m, name.c_str(), "/MenuBar",
                                             "com.canonical.dbusmenu", member),
              0);
    args(m);
    const int r = sd_bus_call(client, m, 5'000'000, &err, &reply);
    if (r < 0 && error != nullptr) {
      *error = std::string(err.name != nullptr ? err.name : "") + ": " +
               (err.message != nullptr ? err.message : "");
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(m);
    return std::make_pair(r, reply);
  };
  // The entries GetGroupProperties answers for n ids (both entries in turn); -1 when refused.
  auto properties = [&](size_t n, std::string* error) {
    std::vector<int32_t> ids(n);
    // The ids alternate between the two entries; for example, n = 3 gives 1, 2, 1.
    for (size_t i = 0; i < n; ++i) ids[i] = int32_t(i % 2 + 1);
    auto [r, reply] = call(
        "GetGroupProperties",
        [&](sd_bus_message* m) {
          // Appended as raw bytes: n ints of 4 bytes each.
          EXPECT_GE(sd_bus_message_append_array(m, 'i', ids.data(), n * sizeof(int32_t)), 0);
          // An empty property list asks for every property.
          EXPECT_GE(sd_bus_message_append(m, "as", 0), 0);
        },
        error);
    if (r < 0) return -1;
    int entries = 0;
    EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "(ia{sv})"), 0);
    // Counts entries by skipping one struct at a time until the array ends.
    while (sd_bus_message_at_end(reply, 0) == 0) {
      EXPECT_GE(sd_bus_message_skip(reply, "(ia{sv})"), 0);
      ++entries;
    }
    sd_bus_message_unref(reply);
    return entries;
  };
  // An EventGroup call of (id, event) pairs; its result.
  auto events = [&](const std::vector<std::pair<int32_t, const char*>>& evs, std::string* error) {
    auto [r, reply] = call(
        "EventGroup",
        [&](sd_bus_message* m) {
          EXPECT_GE(sd_bus_message_open_container(m, 'a', "(isvu)"), 0);
          for (const auto& [id, ev] : evs) {
            EXPECT_GE(sd_bus_message_append(m, "(isvu)", id, ev, "i", 0, 0u), 0);
          }
          EXPECT_GE(sd_bus_message_close_container(m), 0);
        },
        error);
    sd_bus_message_unref(reply);
    return r;
  };

  EXPECT_EQ(properties(2, nullptr), 2);
  // Duplicate ids are each answered, so 256 ids give 256 entries.
  EXPECT_EQ(properties(kBound, nullptr), int(kBound));
  std::string error;
  // One id past the bound refuses the whole call with LimitsExceeded.
  EXPECT_EQ(properties(kBound + 1, &error), -1);
  EXPECT_EQ(error,
            "org.freedesktop.DBus.Error.LimitsExceeded: too many menu entries in one call (at "
            "most 256)");
  error.clear();
  // A far larger count is refused the same way; only the error name is checked here.
  EXPECT_EQ(properties(100'000, &error), -1);
  EXPECT_NE(error.find("LimitsExceeded"), std::string::npos) << error;

  // Past the bound nothing runs, not even the first of them.
  std::vector<std::pair<int32_t, const char*>> flood(kBound + 1, {1, "clicked"});
  error.clear();
  // 257 clicks on entry 1 are refused together. The final total of 2 below shows none of them ran.
  EXPECT_LT(events(flood, &error), 0);
  EXPECT_EQ(error,
            "org.freedesktop.DBus.Error.LimitsExceeded: too many menu entries in one call (at "
            "most 256)");
  // Within it each click runs.
  EXPECT_GE(events({{1, "hovered"}, {1, "clicked"}, {2, "clicked"}}, nullptr), 0);
  // "hovered" is no click, so this call runs entry 1 once and entry 2 once.
  EXPECT_TRUE(testutil::EventuallyCount([&] { return second.load(); }, 1));
  EXPECT_TRUE(testutil::EventuallyCount([&] { return first.load(); }, 1));

  // One call runs at most one click per entry: 256 clicks on the first entry open it once.
  EXPECT_GE(events(std::vector<std::pair<int32_t, const char*>>(kBound, {1, "clicked"}), nullptr),
            0);
  sd_bus_flush_close_unref(client);
  quit();
  trayThread.join();  // every click's task has ended
  // first is 2: one from the three-event call and one from the 256 clicks, which run entry 1 only
  // once. The join above means no click task is still running.
  EXPECT_EQ(first.load(), 2);
  EXPECT_EQ(second.load(), 1);
}

}  // namespace
}  // namespace vantorel::winui
