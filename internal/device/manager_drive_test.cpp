// The pad's drive reached through the Manager: a fake pad on a pseudo-terminal and temporary
// folders standing in for the mounted drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "device/manager.h"
#include "device/pad_link_fixture.h"

namespace vantorel::device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint64_t kSmall = 7 * 1024 * 1024;  // the size a pad's drive reports

std::string slurp(const std::string& path) {
  auto r = base::ReadFile(path);
  return r ? *r : std::string("<missing>");
}

class DriveLink : public testfix::PadLinkFixture {
 protected:
  // A folder that looks like a mounted drive; with the pad's id it holds configs/<id>.
  std::string MakeVolume(const std::string& name, const std::string& id = "") {
    const std::string root = tmp_.File(name);
    EXPECT_TRUE(base::MakeDirs(root + "/configs"));
    if (!id.empty()) {
      EXPECT_TRUE(base::WriteFileAtomic(root + "/configs/" + id, "", 0644));
    }
    return root;
  }
  // The drive search of the real program over these folders instead of the mount table.
  Options Mounted(std::vector<std::string> roots) {
    Options o = Found();
    o.FindDrive = [roots](const std::string& id) {
      std::vector<device::Volume> vols;
      for (const auto& r : roots) vols.push_back({r, DriveKind::Removable, kSmall});
      return findDrive("", id, vols);
    };
    return o;
  }
  size_t CountTx(const std::string& text) {
    auto tx = Lines("tx");
    return std::count(tx.begin(), tx.end(), text);
  }
};

TEST_F(DriveLink, NoDriveNoFiles) {
  Manager m(Options{.FindDrive = [](const std::string&) { return std::string(); }});
  const std::string want(kErrNoDrive);
  EXPECT_EQ(m.WriteFile("customised/a.png", "x").error().What(), want);
  EXPECT_EQ(m.DriveFiles("customised").error().What(), want);
  EXPECT_EQ(m.DeleteFile("customised/a.png").error().What(), want);
  EXPECT_EQ(m.DriveSpace().error().What(), want);
}

TEST_F(DriveLink, WritesVerifiedFilesOnThePadsDrive) {
  MakePad();  // id A1B2C3D4
  // Two drives with a configs folder: only the pad's own file under configs decides.
  const std::string other = MakeVolume("other");
  const std::string pad = MakeVolume("pad", "A1B2C3D4");
  const std::string outside = tmp_.File("outside");
  ASSERT_TRUE(base::MakeDirs(outside));
  Start(Mounted({other, pad}));
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(m_->Info().Drive, pad);
  EXPECT_EQ(CountLogs("fw=41 id=A1B2C3D4 drive=\"" + pad + "\""), 1u);

  auto w = m_->WriteFile("customised/a.png", "hello");
  ASSERT_TRUE(w) << w.error().What();
  EXPECT_TRUE(*w);
  EXPECT_EQ(slurp(pad + "/customised/a.png"), "hello");
  EXPECT_EQ(CountTx("file customised/a.png (5 bytes)"), 1u);

  // The same bytes again are known from the cache: neither read nor written, so a same-size
  // change made behind the link's back stays.
  ASSERT_TRUE(base::WriteFileAtomic(pad + "/customised/a.png", "HELLO", 0644));
  w = m_->WriteFile("customised/a.png", "hello");
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
  EXPECT_EQ(slurp(pad + "/customised/a.png"), "HELLO");
  EXPECT_EQ(CountTx("file customised/a.png (5 bytes)"), 1u);

  // Paths never leave the drive, also through a link placed on it.
  fs::create_directory_symlink(outside, pad + "/customised/away");
  for (const char* path : {"../outside/x.png", "/etc/x.png", "customised/../../outside/x.png",
                           "customised/away/x.png", ""}) {
    auto bad = m_->WriteFile(path, "x");
    EXPECT_FALSE(bad) << path;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(m_->DeleteFile("../other/configs"));
  EXPECT_TRUE(fs::exists(other + "/configs"));

  auto files = m_->DriveFiles("customised");
  ASSERT_TRUE(files) << files.error().What();
  EXPECT_EQ(*files, (std::map<std::string, uint64_t>{{"a.png", 5}}));
  auto space = m_->DriveSpace();
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);

  // A deleted file is written again, also with the same bytes.
  ASSERT_TRUE(m_->DeleteFile("customised/a.png"));
  EXPECT_FALSE(fs::exists(pad + "/customised/a.png"));
  w = m_->WriteFile("customised/a.png", "hello");
  ASSERT_TRUE(w);
  EXPECT_TRUE(*w);

  // The session's end forgets the drive.
  pad_->HangUp();
  ASSERT_TRUE(WaitStatus("searching"));
  EXPECT_EQ(m_->Info().Drive, "");
  EXPECT_EQ(m_->WriteFile("customised/b.png", "x").error().What(), kErrNoDrive);
}

TEST_F(DriveLink, SessionTickFollowsTheDrive) {
  MakePad();
  const std::string root = tmp_.File("pad");
  ASSERT_TRUE(base::MakeDirs(root));  // mounted, but not yet marked as the pad's
  Start(Mounted({root}));
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(m_->Info().Drive, "");
  EXPECT_EQ(m_->WriteFile("player/cover.bin", "x").error().What(), kErrNoDrive);
  const int64_t since = m_->Info().Since;

  // Within one 5 s tick the drive is found, without a change of status.
  ASSERT_TRUE(base::MakeDirs(root + "/configs"));
  ASSERT_TRUE(base::WriteFileAtomic(root + "/configs/A1B2C3D4", "", 0644));
  ASSERT_TRUE(Pump([&] { return m_->Info().Drive == root; }));
  EXPECT_EQ(m_->Info().Since, since);
  auto w = m_->WriteFile("player/cover.bin", "cover");
  ASSERT_TRUE(w) << w.error().What();
  EXPECT_EQ(slurp(root + "/player/cover.bin"), "cover");

  // A drive that goes away is dropped at the next tick.
  fs::rename(root, root + ".gone");
  ASSERT_TRUE(Pump([&] { return m_->Info().Drive.empty(); }));
  EXPECT_TRUE(m_->Connected());
}

TEST_F(DriveLink, GivenDriveIsUsedAsItIs) {
  MakePad();
  const std::string root = tmp_.File("given");  // no configs: the option needs no marks
  ASSERT_TRUE(base::MakeDirs(root));
  Options o = Found();
  o.Drive = root;
  o.FindDrive = [](const std::string&) -> std::string {
    ADD_FAILURE() << "searched although a drive was given";
    return "";
  };
  Start(o);
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(m_->Info().Drive, root);
  auto w = m_->WriteFile("app_icons/bg_dark.bin", "bg");
  ASSERT_TRUE(w) << w.error().What();
  EXPECT_EQ(slurp(root + "/app_icons/bg_dark.bin"), "bg");
}

}  // namespace
}  // namespace vantorel::device
