// The tray against a real session bus: a private dbus-daemon and a test watcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"
#include "winui/winui.h"

namespace vantorel::winui {
namespace {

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
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::mutex mu;
  std::vector<std::string> registered;
  std::mutex busMu;  // the watcher's connection is used from the test and its loop
  std::jthread loop;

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

  explicit Watcher(const std::string& address) {
    static const sd_bus_vtable vt[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, 0),
        SD_BUS_VTABLE_END};
    bus = connect(address);
    if (bus == nullptr) return;
    sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             vt, this);
    sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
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
    loop = {};
    sd_bus_slot_unref(slot);
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
  std::vector<std::string> Registered() {
    std::lock_guard lk(mu);
    return registered;
  }
  void Restart() {
    std::lock_guard lk(busMu);
    sd_bus_release_name(bus, "org.kde.StatusNotifierWatcher");
    sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
  }
};

// One menu entry as the menu reports it.
struct Entry {
  int32_t id = 0;
  std::map<std::string, std::string> props;  // texts and numbers as text
  std::vector<Entry> children;
};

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
      int b = 0;
      sd_bus_message_read(m, "b", &b);
      e.props[key] = b ? "true" : "false";
    } else {
      sd_bus_message_skip(m, contents);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_enter_container(m, 'a', "v");
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    Entry child;
    readEntry(m, child);
    e.children.push_back(child);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return 1;
}

TEST(Tray, StatusNotifierItemOnASessionBus) {
  testutil::TempDir dir;
  const std::string address = "unix:path=" + dir.File("bus");
  auto daemon = base::Process::Start({.argv = {"dbus-daemon", "--session", "--nofork",
                                               "--print-address=1", "--address=" + address},
                                      .env = {},
                                      .pipe_stdin = true,
                                      .pipe_stdout = true,
                                      .discard_stderr = true,
                                      .death_signal = SIGKILL});
  ASSERT_TRUE(daemon) << "dbus-daemon";
  std::string line;
  char c;
  while (true) {
    auto n = (*daemon)->Read(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  ASSERT_FALSE(line.empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);

  Watcher watcher(line);
  ASSERT_NE(watcher.bus, nullptr);

  std::atomic<int> opened{0}, quickClicks{0}, toggles{0};
  std::atomic<bool> on{true};
  std::mutex noteMu;
  std::string note;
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
  std::jthread trayThread([&] {
    EXPECT_TRUE(RunTray(
        dir.File("studio.ico"), "Vantorel Studio", [&] { ++opened; }, items));
  });

  // Registration with the watcher under the item's own name.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  ASSERT_TRUE(testutil::EventuallyCount([&] { return watcher.Registered().size(); }, 1));
  EXPECT_EQ(watcher.Registered()[0], name);

  sd_bus* client = connect(line);
  ASSERT_NE(client, nullptr);
  sd_bus_error err = SD_BUS_ERROR_NULL;

  // A click on the icon runs the on-open function on a task.
  ASSERT_GE(sd_bus_call_method(client, name.c_str(), "/StatusNotifierItem",
                               "org.kde.StatusNotifierItem", "Activate", &err, nullptr, "ii", 5, 5),
            0)
      << err.message;
  EXPECT_TRUE(testutil::EventuallyCount([&] { return opened.load(); }, 1));

  // The menu: labels, a separator and the check mark as it is now.
  auto layout = [&] {
    sd_bus_message* reply = nullptr;
    Entry root;
    int r = sd_bus_call_method(client, name.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "GetLayout", &err, &reply, "iias", 0, -1, 0);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    if (r >= 0) {
      uint32_t rev = 0;
      sd_bus_message_read(reply, "u", &rev);
      readEntry(reply, root);
    }
    sd_bus_message_unref(reply);
    return root;
  };
  Entry root = layout();
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.props["children-display"], "submenu");
  EXPECT_EQ(root.children[0].props["label"], "Open Vantorel Studio");
  EXPECT_EQ(root.children[0].props.count("toggle-type"), 0u);
  EXPECT_EQ(root.children[1].props["type"], "separator");
  EXPECT_EQ(root.children[2].props["label"], "Start with Windows");
  EXPECT_EQ(root.children[2].props["toggle-type"], "checkmark");
  EXPECT_EQ(root.children[2].props["toggle-state"], "1");
  on = false;
  EXPECT_EQ(layout().children[2].props["toggle-state"], "0");
  // A note, while there is one, follows the label.
  {
    std::lock_guard lk(noteMu);
    note = "could not change it: no space left";
  }
  EXPECT_EQ(layout().children[2].props["label"],
            "Start with Windows (could not change it: no space left)");

  // A menu click runs that entry's function on a task.
  ASSERT_GE(sd_bus_call_method(client, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               &err, nullptr, "isvu", root.children[2].id, "clicked", "i", 0, 0u),
            0)
      << err.message;
  EXPECT_TRUE(testutil::EventuallyCount([&] { return toggles.load(); }, 1));
  EXPECT_EQ(quickClicks.load(), 0);

  // The tooltip follows SetTip, cut to the field.
  auto tooltip = [&] {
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
  EXPECT_EQ(tooltip(),
            std::make_pair(std::string("Vantorel Studio"), std::string("Vantorel Studio")));
  SetTip("Vantorel Studio — pad not connected");
  EXPECT_EQ(tooltip().second, "Vantorel Studio — pad not connected");
  SetTip(std::string(200, 'x'));
  EXPECT_EQ(tooltip().second, std::string(127, 'x'));

  // The watcher comes back (a panel restarted): the item registers again.
  watcher.Restart();
  EXPECT_TRUE(testutil::EventuallyCount([&] { return watcher.Registered().size(); }, 2));

  QuitTray();
  trayThread.join();
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(client);
  (*daemon)->Kill();
  (*daemon)->Wait();
}

}  // namespace
}  // namespace vantorel::winui
