// What a Linux user reads from the program itself: the command line's help and the built-in
// screens as the pad draws them name no Windows folder, port, drive or system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/desk.h"
#include "app/cmdline.h"
#include "app/wiring.h"
#include "base/clock.h"
#include "base/context.h"
#include "data/clock_values.h"
#include "data/deep.h"
#include "data/extra.h"
#include "data/store.h"
#include "data/system.h"
#include "data/testing/map_resolver.h"
#include "device/manager.h"
#include "display/resolve.h"
#include "display/screens/templates.h"
#include "testutil/windows_words.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;

using testutil::WindowsWordsIn;

TEST(LinuxWords, CommandLineHelp) {
  const std::string u = Usage();
  EXPECT_EQ(WindowsWordsIn(u), std::vector<std::string>{}) << u;
  for (const char* line : {
           "  -serial string\n    \tuse this serial port instead of auto-detecting (e.g. "
           "/dev/ttyACM0)\n",
           "  -drive string\n    \tthe pad's USB drive root (found automatically)\n",
           "  -data string\n    \tdata folder (default: $VANTOREL_STUDIO_HOME, else "
           "$XDG_CONFIG_HOME/Vantorel Studio, else ~/.config/Vantorel Studio)\n",
       }) {
    EXPECT_NE(u.find(line), std::string::npos) << line << "\nin\n" << u;
  }
  // -h prints the same help.
  const Parsed p = ParseArgs({"-h"});
  EXPECT_EQ(p.exit, 0);
  EXPECT_EQ(p.out, u);
  EXPECT_EQ(platformHelp("port"), "");
}

// Every built-in screen, drawn without values and with a machine's worth of them.
TEST(LinuxWords, BuiltinScreensAsDrawn) {
  const data::testing::MapResolver none;
  const data::testing::MapResolver machine{
      {"disk.C.free", 71.6 * 1073741824},
      {"disk.C.total", 256e9},
      {"disk.C.percent", 72.0},
      {"disk.percent", 72.0},
      {"disk.read", 1.2e6},
      {"disk.write", 3.4e5},
      {"disk.temp", 41.0},
      {"cpu.load", 23.0},
      {"cpu.temp", 55.0},
      {"mem.percent", 61.0},
      {"mem.used_gb", 9.8},
      {"mem.total_gb", 16.0},
      {"sys.host", "desk"},
      {"sys.os_name", "Debian GNU/Linux 12"},
      {"sys.uptime", 86400.0},
      {"net.down", 2.0e6},
      {"net.up", 1.0e5},
      {"net.online", true},
      {"messages.unread", 3.0},
      {"messages.chat_unread", 2.0},
  };
  std::vector<display::Scene> screens;
  for (const auto& e : display::BuiltinCatalog()) screens.push_back(e.Build());
  ASSERT_GT(screens.size(), 10u);
  bool sawDisk = false;
  for (const auto& s : screens) {
    SCOPED_TRACE(s.ID);
    EXPECT_EQ(WindowsWordsIn(s.Name), std::vector<std::string>{}) << s.Name;
    for (const data::Resolver* values : {static_cast<const data::Resolver*>(&none),
                                         static_cast<const data::Resolver*>(&machine)}) {
      const auto drawn = display::Resolve(s, *values);
      ASSERT_EQ(drawn.size(), s.Widgets.size());
      for (size_t i = 0; i < drawn.size(); ++i) {
        const std::string text = display::padText(drawn[i].Text);
        EXPECT_EQ(WindowsWordsIn(text), std::vector<std::string>{})
            << s.Widgets[i].Name << ": " << text;
        if (s.ID == "system-monitor" && s.Widgets[i].Name == "Disk" && values == &machine) {
          sawDisk = true;
          EXPECT_NE(text.find("\n/: 71.6 GB free"), std::string::npos) << text;
        }
      }
    }
  }
  EXPECT_TRUE(sawDisk) << "Pulse's disk card was drawn";
  // The Deep System screen's pages are texts the program writes for it.
  for (const data::Resolver* values :
       {static_cast<const data::Resolver*>(&none), static_cast<const data::Resolver*>(&machine)}) {
    // A page shows for 6 s, the five in turn.
    for (int page = 0; page < 5; ++page) {
      const auto [text, color] = data::DeepPage(*values, base::WallTime{} + page * 6s);
      EXPECT_EQ(WindowsWordsIn(text), std::vector<std::string>{}) << text;
    }
  }
  EXPECT_EQ(data::SystemDriveLabel(), "/:");
  EXPECT_EQ(display::NotificationsName(), "desktop notifications");
}

// The labels the machine's value sources give their keys, as Live data lists them: the drives
// are named by their mount points.
TEST(LinuxWords, ValueLabels) {
  base::FakeClock clock;
  data::Store store(clock);
  // Each source describes its keys when it starts; one tick publishes what this machine has.
  data::SystemTicks(store, clock)();
  data::DeepTicks(store, clock)();
  data::ClockTicks(store, clock)();
  base::CancelSource stopped;
  stopped.Cancel();
  data::RunExtra(stopped.Ctx(), store, nullptr, clock);
  std::vector<data::keyLabel> drives;
  store.SetMany("system", data::extraTick(1, {}, *data::newExtra(), &drives));
  for (const auto& l : drives) store.Describe(l.key, l.label, l.unit);

  const auto entries = store.Snapshot();
  size_t labelled = 0;
  for (const auto& [key, e] : entries) {
    labelled += !e.label.empty();
    EXPECT_EQ(WindowsWordsIn(e.label), std::vector<std::string>{}) << key << ": " << e.label;
  }
  EXPECT_GT(labelled, 20u);
  ASSERT_TRUE(entries.contains("disk.C.free"));
  EXPECT_EQ(entries.at("disk.C.free").label, "/ free");
  EXPECT_EQ(entries.at("disk.C.percent").label, "/ used");
  EXPECT_EQ(entries.at("disk.C.total").label, "/ size");
  for (const auto& l : drives) {
    EXPECT_EQ(l.label.front(), '/') << l.key << ": " << l.label;
  }
  ASSERT_TRUE(entries.contains("disk.percent"));
  EXPECT_EQ(entries.at("disk.percent").label, "System disk (/) used");
}

// The pad link's state as the user reads it (the record's error the Pad page shows, the log
// line, the tray, the health check's advice, why the drive is not seen): Studio alone talks to
// the pad here, so a busy port is held by some other program, never the maker's.
TEST(LinuxWords, PadStateTexts) {
  const device::BusyWords& busy = device::PortBusyWords();
  std::vector<std::string> texts = {std::string(busy.message), std::string(busy.advice),
                                    std::string(busy.tip), std::string(busy.hint),
                                    std::string(busy.drive)};
  for (const char* status : {"connected", "busy", "searching", "connecting", "paused"}) {
    device::Info info;
    info.Status = status;
    info.Model = "Vantorel 12-key + 2 knobs";
    texts.push_back(TipText(info, display::Status{}));
    texts.push_back(api::noDriveWhy({{.root = "/media/pad", .kind = "removable"}}, info));
  }
  for (const auto& t : texts) {
    EXPECT_EQ(WindowsWordsIn(t), std::vector<std::string>{}) << t;
  }
  EXPECT_EQ(busy.message,
            "The pad's serial port is in use by another program (a serial terminal or another "
            "copy of Studio?); Studio connects by itself once it is free.");
  device::Info info;
  info.Status = "busy";
  EXPECT_EQ(TipText(info, display::Status{}),
            "Vantorel Studio \u2014 pad busy (serial port in use by another program)");
  // Nothing looks for the maker's app, so its warning never shows.
  EXPECT_FALSE(vantorelConfigRunning());
}

}  // namespace
}  // namespace vantorel::app
