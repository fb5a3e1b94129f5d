/*
 * Checks that the optional device interfaces are found by type on the plain, fake and adapter
 * devices, and pins down the FakeDevice behaviour that engine tests lean on. That behaviour covers
 * recorded calls with their times, the batch size limit, failures on demand, disconnection, and a
 * small in-memory drive.
 */
#include "display/engine/device.h"

#include <gtest/gtest.h>

#include "display/testing/fake_device.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;

// A device with neither optional part.
class plainDevice : public Device {
 public:
  // Implements only the required Device methods, so both type tests must come back null for it.
  bool Connected() override { return true; }
  device::Info Info() override { return {}; }
  base::Status SendCus(std::string_view) override { return base::Ok(); }
  base::Status SendCusBatch(const std::vector<std::string>&) override { return base::Ok(); }
  base::Status SendPcs(std::string_view) override { return base::Ok(); }
  base::Result<bool> WriteFile(std::string_view, std::string_view) override { return true; }
};

TEST(Device, OptionalPartsAreFoundByType) {
  plainDevice plain;
  EXPECT_EQ(asBusy(&plain), nullptr);
  EXPECT_EQ(asDriveSpace(&plain), nullptr);
  base::FakeClock clock;
  testing::FakeDevice fake(clock);
  EXPECT_NE(asBusy(&fake), nullptr);
  EXPECT_NE(asDriveSpace(&fake), nullptr);
  // The test expects a Manager built from default Options to report not connected, and the adapter
  // to pass its "pad not connected" failure through unchanged.
  device::Manager m(device::Options{});
  ManagerDevice adapter(m);
  EXPECT_NE(asBusy(&adapter), nullptr);
  EXPECT_NE(asDriveSpace(&adapter), nullptr);
  EXPECT_FALSE(adapter.Connected());
  auto st = adapter.SendCus("{}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "pad not connected");
}

TEST(FakeDevice, RecordsFramesAndKeepsADrive) {
  base::FakeClock clock;
  testing::FakeDevice dev(clock);
  // A batch is recorded as one call of kind "batch", while Payloads flattens it, so three calls
  // yield the four payloads a, b, c and p minus the PCS one.
  ASSERT_TRUE(dev.SendCus("a"));
  clock.Advance(250ms);
  ASSERT_TRUE(dev.SendCusBatch({"b", "c"}));
  ASSERT_TRUE(dev.SendPcs("p"));
  auto calls = dev.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].kind, "batch");
  EXPECT_EQ(calls[1].at - calls[0].at, 250ms);
  EXPECT_EQ(dev.Payloads(), (std::vector<std::string>{"a", "b", "c"}));
  // The fake rejects a batch whose measured size exceeds its buffer, and the error names that
  // size.
  auto big = dev.SendCusBatch({std::string(1000, 'x'), std::string(600, 'y')});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().What(), "batch of 1610 bytes is too big for the pad's buffer");

  // Failures on demand, then a pad that went away.
  dev.FailSends(2, "boom");
  EXPECT_FALSE(dev.SendCus("x"));
  EXPECT_FALSE(dev.SendPcs("x"));
  EXPECT_TRUE(dev.SendCus("x"));
  dev.SetConnected(false);
  EXPECT_EQ(dev.SendCus("y").error().What(), "pad not connected");
  EXPECT_EQ(dev.Info().Status, "searching");

  // The drive: identical content is not written again; listing sees one folder only.
  EXPECT_EQ(*dev.WriteFile("customised/ab12cd34.png", "png"), true);
  EXPECT_EQ(*dev.WriteFile("customised/ab12cd34.png", "png"), false);
  EXPECT_EQ(*dev.WriteFile("customised/ab12cd34.png", "png2"), true);
  dev.PutFile("customised/sub/x.png", "zz");
  dev.PutFile("player/cover.bin", "c");
  // The listing holds direct children of the folder only, keyed by bare name with byte size, so
  // the sub-folder file and the other folder are left out.
  EXPECT_EQ(*dev.DriveFiles("customised/"), (std::map<std::string, uint64_t>{{"ab12cd34.png", 4}}));
  EXPECT_EQ(dev.Writes(), 2);
  ASSERT_TRUE(dev.DeleteFile("customised/ab12cd34.png"));
  // A second delete of the same path fails because the file is already gone.
  EXPECT_FALSE(dev.DeleteFile("customised/ab12cd34.png"));
  dev.SetSpace(10, 20);
  EXPECT_EQ(dev.DriveSpace()->free, 10u);
  dev.FailWrites(1);
  EXPECT_FALSE(dev.WriteFile("a.png", "1"));
  dev.FailListing("listing failed");
  EXPECT_EQ(dev.DriveFiles("customised").error().What(), "listing failed");
  // With the drive unset, writes fail with "not found" and Info reports no drive.
  dev.SetDrive("");
  EXPECT_EQ(dev.WriteFile("a.png", "1").error().What(), "the pad's USB drive was not found");
  EXPECT_EQ(dev.Info().Drive, "");
}

}  // namespace
}  // namespace vantorel::display
