/*
 * Builds fake sysfs trees in a temporary folder and passes their root through PortRoots, with
 * "/dev" as the device folder. The tests check which ttys FindPorts and ListAllPorts keep, their
 * byte order, nullopt versus an empty list, and that the vendor walk stays inside the sysfs root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/serial_port.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

namespace vantorel::device {
namespace {
namespace fs = std::filesystem;

TEST(PortDiscovery, FindsThePadsVendorSorted) {
  testutil::TempDir tmp;
  const std::string sys = tmp.File("sys");
  testutil::AddSysTty(sys, "ttyACM2", "303a");
  testutil::AddSysTty(sys, "ttyACM10", "303A");
  testutil::AddSysTty(sys, "ttyUSB0", "10c4");
  // A virtual console: no device behind it.
  fs::create_directories(fs::path(sys) / "class/tty/tty0");
  // A platform UART placeholder.
  fs::create_directories(fs::path(sys) / "devices/platform/serial8250/tty");
  fs::create_directories(fs::path(sys) / "bus/platform");
  fs::create_symlink(fs::path(sys) / "bus/platform",
                     fs::path(sys) / "devices/platform/serial8250/subsystem");
  fs::create_directories(fs::path(sys) / "class/tty/ttyS0");
  fs::create_symlink(fs::path(sys) / "devices/platform/serial8250",
                     fs::path(sys) / "class/tty/ttyS0/device");

  const PortRoots roots{sys, "/dev"};
  // ttyACM10 sorts before ttyACM2 because '1' is below '2'. "303A" still matches because the
  // comparison folds case, while ttyUSB0's vendor differs.
  EXPECT_EQ(FindPorts(roots), (std::vector<std::string>{"/dev/ttyACM10", "/dev/ttyACM2"}));
  auto all = ListAllPorts(roots);
  ASSERT_TRUE(all.has_value());
  // tty0 has no device and ttyS0's subsystem resolves to bus/platform, so listing drops both.
  EXPECT_EQ(*all, (std::vector<std::string>{"/dev/ttyACM10", "/dev/ttyACM2", "/dev/ttyUSB0"}));
}

TEST(PortDiscovery, NotAvailableIsNotEmpty) {
  testutil::TempDir tmp;
  EXPECT_FALSE(ListAllPorts({tmp.File("nothing"), "/dev"}).has_value());
  EXPECT_TRUE(FindPorts({tmp.File("nothing"), "/dev"}).empty());
  fs::create_directories(tmp.File("sys/class/tty"));
  auto none = ListAllPorts({tmp.File("sys"), "/dev"});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(PortDiscovery, VendorFolderOutsideSysIsIgnored) {
  testutil::TempDir tmp;
  // The device link leads out of the sysfs root; a vendor file there must not count.
  fs::create_directories(tmp.File("outside/iface"));
  std::ofstream(tmp.File("outside/idVendor")) << "303a\n";
  fs::create_directories(tmp.File("sys/class/tty/ttyACM0"));
  fs::create_symlink(tmp.File("outside/iface"), tmp.File("sys/class/tty/ttyACM0/device"));
  // The link resolves to outside/iface, whose path relative to the sysfs root begins with "..", so
  // the walk stops before outside/idVendor.
  EXPECT_TRUE(FindPorts({tmp.File("sys"), "/dev"}).empty());
}

}  // namespace
}  // namespace vantorel::device
