/*
 * Tests PadDrive's written-files cache, read-back writes, retries, listing, deletion and free
 * space in temporary folders. They also check that paths stay under the root, with literal and
 * dangling links. Finally they cover drive recognition over volume lists built by hand, plus a
 * fake mount table and sysfs. Retries run at once through InstantClock, and tx lines are collected
 * by the Drive fixture.
 */
#include "device/drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "testutil/temp_dir.h"

namespace vantorel::device {
namespace {
namespace fs = std::filesystem;
using testutil::TempDir;

// Retry gaps pass at once; the logic under test is what is written, not how long it waits.
class InstantClock : public base::Clock {
 public:
  // Constant times; the drive code under test only calls Sleep.
  base::WallTime Now() const override { return base::WallTime(); }
  base::MonoTime Mono() const override { return base::MonoTime(); }
  base::WaitResult Sleep(const base::Context& ctx, base::Duration, base::Wake*) override {
    // A cancelled context still stops the retry loop.
    return ctx.Cancelled() ? base::WaitResult::Cancelled : base::WaitResult::Elapsed;
  }
};

std::string slurp(const std::string& path) {
  auto r = base::ReadFile(path);
  // The marker makes a missing file show in a failed comparison instead of as an empty text.
  return r ? *r : std::string("<missing>");
}

void put(const std::string& path, const std::string& bytes) {
  // ASSERT in a void helper returns from the helper only; the test goes on.
  ASSERT_TRUE(base::MakeDirs(fs::path(path).parent_path().string()));
  ASSERT_TRUE(base::WriteFileAtomic(path, bytes, 0644));
}

struct Drive {
  TempDir dir;
  InstantClock clock;
  std::vector<std::string> lines;
  // The callback appends each tx line in order for the tests to compare.
  PadDrive pad{clock, {}, [this](const std::string& d, const std::string& t) {
                 lines.push_back(d + " " + t);
               }};
  std::string root() const { return dir.path(); }
};

TEST(PadDrive, WritesOnlyWhatChanged) {
  Drive d;
  const std::string file = d.dir.File("customised/a.png");

  // No file yet: it is written, true is returned and one tx line is reported.
  auto w = d.pad.WriteFile(d.root(), "customised/a.png", "hello");
  ASSERT_TRUE(w) << w.error().What();
  EXPECT_TRUE(*w);
  EXPECT_EQ(slurp(file), "hello");
  EXPECT_EQ(d.lines, std::vector<std::string>{"tx file customised/a.png (5 bytes)"});

  // The second write is answered from the cache alone: a same-size change made behind the
  // link's back is not even read.
  put(file, "HELLO");
  // The cache holds the digest of "hello" and the file is still 5 bytes, so false comes back
  // without a read and "HELLO" stays.
  w = d.pad.WriteFile(d.root(), "customised/a.png", "hello");
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
  EXPECT_EQ(slurp(file), "HELLO");

  // Other bytes of the same length are written.
  w = d.pad.WriteFile(d.root(), "customised/a.png", "world");
  ASSERT_TRUE(w);
  // Same size, but the cached digest differs, and the read-back of "HELLO" differs too, so "world"
  // is written.
  EXPECT_TRUE(*w);
  EXPECT_EQ(slurp(file), "world");

  // A different size is written without reading.
  w = d.pad.WriteFile(d.root(), "customised/a.png", "longer text");
  ASSERT_TRUE(w);
  // 11 bytes against 5 fails the size test at once.
  EXPECT_TRUE(*w);

  // Deleting forgets the cache, so the same bytes go to the drive again.
  ASSERT_TRUE(d.pad.DeleteFile(d.root(), "customised/a.png"));
  EXPECT_FALSE(fs::exists(file));
  w = d.pad.WriteFile(d.root(), "customised/a.png", "longer text");
  ASSERT_TRUE(w);
  // The deletion erased the cache entry, so the same bytes are written again.
  EXPECT_TRUE(*w);
  EXPECT_EQ(slurp(file), "longer text");
}

TEST(PadDrive, EqualFileOnTheDriveIsReadOnceAfterARestart) {
  Drive d;
  const std::string file = d.dir.File("player/cover.bin");
  put(file, "cover");
  // A fresh PadDrive has an empty cache; the equal file is read back once, returns false and
  // reports no tx line.
  auto w = d.pad.WriteFile(d.root(), "player/cover.bin", "cover");
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
  EXPECT_TRUE(d.lines.empty());
  // That read filled the cache: a same-size change is now not noticed.
  put(file, "COVER");
  w = d.pad.WriteFile(d.root(), "player/cover.bin", "cover");
  ASSERT_TRUE(w);
  // That read put the digest in the cache, so "COVER" of the same size goes unnoticed.
  EXPECT_FALSE(*w);
}

TEST(PadDrive, CacheKeyIgnoresCase) {
  // Root and path are both lower-cased around the "|".
  EXPECT_EQ(CacheKey("/media/PAD", "Customised/A.PNG"), "/media/pad|customised/a.png");
  EXPECT_EQ(CacheKey("/media/pad", "customised/a.png"), CacheKey("/MEDIA/PAD", "CUSTOMISED/a.png"));
}

TEST(PadDrive, NoDriveKnown) {
  InstantClock clock;
  PadDrive pad(clock);
  // Every entry point gives the same text for an empty root.
  const std::string want = "the pad's USB drive was not found";
  EXPECT_EQ(pad.WriteFile("", "a.png", "x").error().What(), want);
  EXPECT_EQ(pad.DriveFiles("", "customised").error().What(), want);
  EXPECT_EQ(pad.DeleteFile("", "a.png").error().What(), want);
  EXPECT_EQ(pad.DriveSpace("").error().What(), want);
  EXPECT_EQ(WriteFileTo("", "a.png", "x", clock).error().What(), want);
}

TEST(PadDrive, PathsStayInsideTheRoot) {
  Drive d;
  TempDir outside;
  put(outside.File("secret.txt"), "keep");
  // A directory link and a file link inside the drive both lead out of it.
  fs::create_directory_symlink(outside.path(), d.dir.File("out"));
  fs::create_symlink(outside.File("secret.txt"), d.dir.File("link.txt"));

  struct Case {
    std::string path;
    std::string want;
  };
  // "out/secret.txt" fails at the parent, which leads out; "link.txt" has an inside parent but
  // leads out at the last part. The backslash case is refused as "..", and its quoted text doubles
  // the backslash.
  const std::vector<Case> refused = {
      {"../secret.txt", "path \"../secret.txt\" leaves the pad's drive"},
      {"customised/../../secret.txt",
       "path \"customised/../../secret.txt\" leaves the pad's drive"},
      {"..\\secret.txt", "path \"..\\\\secret.txt\" leaves the pad's drive"},
      {outside.File("secret.txt"), "path \"" + outside.File("secret.txt") +
                                       "\" is absolute; paths on the pad's drive are relative"},
      {"out/secret.txt", "path \"out/secret.txt\" leads outside the pad's drive"},
      {"link.txt", "path \"link.txt\" leads outside the pad's drive"},
      {std::string("a\0b", 3), "path \"a\\x00b\" contains a NUL byte"},
      {"", "path \"\" names no file"},
      {"./", "path \"./\" names no file"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    auto w = d.pad.WriteFile(d.root(), c.path, "evil");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().What(), c.want);
    auto del = d.pad.DeleteFile(d.root(), c.path);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().What(), c.want);
    // WriteFileTo goes through the same DrivePath checks.
    EXPECT_FALSE(WriteFileTo(d.root(), c.path, "evil", d.clock));
  }
  // None of the refused calls touched the outside file.
  EXPECT_EQ(slurp(outside.File("secret.txt")), "keep");
  // Listing through the "out" link leads out; "../" is refused as "..".
  EXPECT_FALSE(d.pad.DriveFiles(d.root(), "out"));
  EXPECT_FALSE(d.pad.DriveFiles(d.root(), "../"));

  // Harmless spellings are accepted: backslashes, ".", doubled slashes, links that stay inside.
  ASSERT_TRUE(base::MakeDirs(d.dir.File("real")));
  fs::create_directory_symlink(d.dir.File("real"), d.dir.File("alias"));
  // "a\\b.bin" lands at a/b.bin, "./a//c.bin" at a/c.bin and "alias/d.bin" in real through the
  // link.
  for (std::string p : {"a\\b.bin", "./a//c.bin", "alias/d.bin"}) {
    SCOPED_TRACE(p);
    auto w = d.pad.WriteFile(d.root(), p, "ok");
    ASSERT_TRUE(w) << w.error().What();
  }
  EXPECT_EQ(slurp(d.dir.File("a/b.bin")), "ok");
  EXPECT_EQ(slurp(d.dir.File("a/c.bin")), "ok");
  EXPECT_EQ(slurp(d.dir.File("real/d.bin")), "ok");
}

// Links whose targets do not exist yet count by where they lead: a write through one must never
// create a file outside the drive.
TEST(PadDrive, DanglingLinksCannotLeadOut) {
  Drive d;
  TempDir outside;
  // A relative path from the drive to the outside folder, so relative link targets can climb out.
  const std::string away = fs::relative(outside.path(), d.root()).string();
  ASSERT_TRUE(base::MakeDirs(d.dir.File("real")));
  put(d.dir.File("real/kept.bin"), "kept");
  struct Link {
    std::string name, target;
  };
  // chain.bin leads through hop.bin out of the drive. dir passes through the missing folder
  // "missing", then two ".." parts climb above the root. loop.bin points at itself. inside.bin
  // dangles but stays inside, and alias.bin names an existing file inside.
  for (const Link& l : std::vector<Link>{
           {"abs.bin", outside.File("abs.bin")},
           {"rel.bin", away + "/rel.bin"},
           {"chain.bin", "hop.bin"},
           {"hop.bin", "real/../" + away + "/hop.bin"},
           {"dir", "missing/../../" + away + "/made"},
           {"loop.bin", "loop.bin"},
           {"inside.bin", "real/new.bin"},
           {"alias.bin", "real/kept.bin"},
       }) {
    // Links are made without their targets, so the order of the list does not matter.
    fs::create_symlink(l.target, d.dir.File(l.name));
  }
  struct Case {
    std::string path;
    std::string error;  // empty: written, inside the root
    std::string lands;  // where the bytes end up when written
  };
  // dir/x.bin fails at the parent walk; the others fail at the last part, and loop.bin runs past
  // the 40-link limit.
  const std::vector<Case> cases = {
      {"abs.bin", "path \"abs.bin\" leads outside the pad's drive", ""},
      {"rel.bin", "path \"rel.bin\" leads outside the pad's drive", ""},
      {"chain.bin", "path \"chain.bin\" leads outside the pad's drive", ""},
      {"dir/x.bin", "path \"dir/x.bin\" leads outside the pad's drive", ""},
      {"loop.bin", "path \"loop.bin\" has too many links", ""},
      {"inside.bin", "", "real/new.bin"},
      {"alias.bin", "", "real/kept.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = d.pad.WriteFile(d.root(), c.path, "data");
    // WriteFileTo must refuse and accept exactly what WriteFile does.
    auto to = WriteFileTo(d.root(), c.path, "data", d.clock);
    if (!c.error.empty()) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().What(), c.error);
      ASSERT_FALSE(to);
      EXPECT_EQ(to.error().What(), c.error);
      // DeleteFile checks the full path too, so a link leading out cannot be deleted either.
      EXPECT_FALSE(d.pad.DeleteFile(d.root(), c.path));
      continue;
    }
    ASSERT_TRUE(w) << w.error().What();
    ASSERT_TRUE(to) << to.error().What();
    EXPECT_EQ(slurp(d.dir.File(c.lands)), "data");
  }
  // Every refused write, dangling or not, left the outside folder empty.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // Deleting a link removes the link, not the file it leads to.
  ASSERT_TRUE(d.pad.DeleteFile(d.root(), "alias.bin"));
  // The link is gone, while kept.bin still holds what was written through it.
  EXPECT_FALSE(fs::is_symlink(d.dir.File("alias.bin")));
  EXPECT_EQ(slurp(d.dir.File("real/kept.bin")), "data");
  // The low-level file calls refuse a link in the last part: the paths they get are resolved.
  fs::create_symlink(d.dir.File("real/kept.bin"), d.dir.File("swapped.bin"));
  // O_NOFOLLOW makes both calls refuse a link in the last part.
  EXPECT_FALSE(writeSync(d.dir.File("swapped.bin"), "evil"));
  EXPECT_FALSE(readSync(d.dir.File("swapped.bin"), 100));
  EXPECT_EQ(slurp(d.dir.File("real/kept.bin")), "data");
}

TEST(PadDrive, ListsDeletesAndReportsSpace) {
  Drive d;
  put(d.dir.File("customised/one.png"), "12345");
  // An empty file is listed with size 0.
  put(d.dir.File("customised/two.png"), "");
  ASSERT_TRUE(base::MakeDirs(d.dir.File("customised/sub")));
  // The link to one.png must not be listed.
  fs::create_symlink(d.dir.File("customised/one.png"), d.dir.File("customised/link.png"));

  auto files = d.pad.DriveFiles(d.root(), "customised");
  ASSERT_TRUE(files) << files.error().What();
  // The sub folder and link.png are left out.
  EXPECT_EQ(*files, (std::map<std::string, uint64_t>{{"one.png", 5}, {"two.png", 0}}));

  auto none = d.pad.DriveFiles(d.root(), "missing/folder");
  ASSERT_TRUE(none) << none.error().What();
  EXPECT_TRUE(none->empty());
  // Listing a file fails with an error other than "no such file", so it is not an empty map.
  EXPECT_FALSE(d.pad.DriveFiles(d.root(), "customised/one.png"));  // not a folder

  // ENOENT from remove gives NotFound, and strerror's text is kept in the message.
  auto del = d.pad.DeleteFile(d.root(), "customised/nothing.png");
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().Is(base::ErrorKind::NotFound));
  EXPECT_NE(del.error().What().find("No such file"), std::string::npos);

  auto space = d.pad.DriveSpace(d.root());
  ASSERT_TRUE(space) << space.error().What();
  EXPECT_GT(space->total, 0u);
  // The free space for this user cannot exceed the total.
  EXPECT_LE(space->free, space->total);
}

TEST(PadDrive, FailedWritesAreTriedThreeTimesAndNotCached) {
  Drive d;
  // A folder where the file should go: every try fails to open it.
  ASSERT_TRUE(base::MakeDirs(d.dir.File("customised/x.png")));
  auto w = d.pad.WriteFile(d.root(), "customised/x.png", "data");
  ASSERT_FALSE(w);
  // The error is the last try's open failure, not the read-back text, and no tx line is reported.
  EXPECT_EQ(w.error().What(), "open " + d.dir.File("customised/x.png") + ": Is a directory");
  EXPECT_TRUE(d.lines.empty());
  // A file in the way of a folder is reported as the folder creation's failure.
  put(d.dir.File("blocker"), "x");
  // Making the folder "blocker" fails because a file has that name.
  EXPECT_FALSE(d.pad.WriteFile(d.root(), "blocker/y.png", "data"));
  EXPECT_FALSE(WriteFileTo(d.root(), "customised/x.png", "data", d.clock));

  // Once the way is clear the same write goes through in full.
  fs::remove(d.dir.File("customised/x.png"));
  w = d.pad.WriteFile(d.root(), "customised/x.png", "data");
  // Nothing about the failure was cached, so the write now succeeds.
  ASSERT_TRUE(w) << w.error().What();
  EXPECT_TRUE(*w);
}

TEST(PadDrive, WriteFileToWritesEveryTime) {
  TempDir dir;
  InstantClock clock;
  // With no cache, the second call writes even though the first just succeeded.
  ASSERT_TRUE(WriteFileTo(dir.path(), "app_icons/bg_dark.bin", "bg", clock));
  EXPECT_EQ(slurp(dir.File("app_icons/bg_dark.bin")), "bg");
  ASSERT_TRUE(WriteFileTo(dir.path(), "app_icons/bg_dark.bin", "BG", clock));
  EXPECT_EQ(slurp(dir.File("app_icons/bg_dark.bin")), "BG");
}

// --- recognition ---

struct Fake {
  TempDir dir;
  std::string drive(const std::string& name, std::vector<std::string> files = {},
                    std::vector<std::string> folders = {}) {
    const std::string root = dir.File(name);
    EXPECT_TRUE(base::MakeDirs(root));
    for (auto& f : folders) EXPECT_TRUE(base::MakeDirs(root + "/" + f));
    for (auto& f : files) put(root + "/" + f, "x");
    return root;
  }
};

constexpr uint64_t kMiB = 1024 * 1024;

TEST(DriveSearch, FindDriveByConfigs) {
  Fake f;
  const std::string a = f.drive("a", {}, {"configs"});
  const std::string b = f.drive("b", {}, {"configs"});
  const std::string big = f.drive("big", {"configs/ID1"});
  const std::string fixed = f.drive("fixed", {"configs/ID1"});
  // big sits exactly at kPadDriveMax and fixed is not removable, so FindDrive passes over both.
  std::vector<Volume> vols = {{a, DriveKind::Removable, 7 * kMiB},
                              {b, DriveKind::Removable, 7 * kMiB},
                              {big, DriveKind::Removable, kPadDriveMax},
                              {fixed, DriveKind::Fixed, 7 * kMiB}};
  // ID1 exists only on the skipped drives, and two configs folders leave it undecided.
  EXPECT_EQ(FindDrive("ID1", vols), "");  // two configs folders, no id file on a small drive
  EXPECT_EQ(FindDrive("", vols), "");
  put(b + "/configs/ID1", "");
  // The id file on b decides before the folder count matters.
  EXPECT_EQ(FindDrive("ID1", vols), b);
  EXPECT_EQ(FindDrive("ID2", vols), "");
  // An empty id is no plain name; a is then the only eligible drive with configs.
  EXPECT_EQ(FindDrive("", {vols[0], vols[2], vols[3]}), a);
  // A zero-size volume is never the pad's.
  EXPECT_EQ(FindDrive("", {{a, DriveKind::Removable, 0}}), "");
  // The id comes from the pad: one that is not a plain name never forms a path.
  const std::string c = f.drive("c", {"x"});
  // "../x" holds a slash, so the id is never joined to a root, and c has no configs folder.
  EXPECT_EQ(FindDrive("../x", {{c, DriveKind::Removable, 7 * kMiB}}), "");
}

TEST(DriveSearch, FindPadDriveByFolders) {
  Fake f;
  const std::string fixed300 = f.drive("f300", {"app_icons/bg_dark.bin"});
  const std::string fixed1g = f.drive("f1g", {"app_icons/bg_dark.bin"});
  const std::string weak = f.drive("weak", {}, {"app_icons"});
  const std::string other = f.drive("other", {"app_icons/bg_bright.bin"});
  const std::string plain = f.drive("plain");
  const std::vector<Volume> base = {{fixed300, DriveKind::Fixed, 300 * kMiB},
                                    {fixed1g, DriveKind::Fixed, 1024 * kMiB},
                                    {weak, DriveKind::Removable, 32 * 1024 * kMiB},
                                    {plain, DriveKind::Removable, 8 * kMiB},
                                    {"/nowhere", DriveKind::Other, 8 * kMiB}};
  auto r = FindPadDrive(base);
  // fixed300 is the only drive with a background file. weak, removable and under 64 GiB, has only
  // app_icons, and plain has no marks.
  EXPECT_EQ(r.root, fixed300);   // the only strong candidate beats the weak one
  // seen holds fixed300, weak and plain in volume order.
  ASSERT_EQ(r.seen.size(), 3u);  // the 1 GiB fixed drive and the non-drive are not candidates
  EXPECT_EQ(base::json::Encode(ToJSON(r.seen[0])),
            "{\"root\":\"" + fixed300 +
                "\",\"kind\":\"fixed\",\"total\":314572800,\"appIcons\":true,\"configs\":false,"
                "\"bgFiles\":true}");
  EXPECT_EQ(r.seen[1].kind, "removable");
  EXPECT_TRUE(r.seen[1].appIcons);
  EXPECT_FALSE(r.seen[1].bgFiles);

  auto two = FindPadDrive({base[0], {other, DriveKind::Removable, 8 * kMiB}});
  // Two drives with background files leave no choice, but both stay in seen.
  EXPECT_EQ(two.root, "");
  ASSERT_EQ(two.seen.size(), 2u);
  EXPECT_TRUE(two.seen[0].bgFiles);
  EXPECT_TRUE(two.seen[1].bgFiles);

  // weak is the only drive with any mark, and no drive has a strong one.
  EXPECT_EQ(FindPadDrive({base[2], base[3]}).root, weak);
  // A removable drive of 64 GiB is too big to be a candidate.
  EXPECT_TRUE(FindPadDrive({{weak, DriveKind::Removable, 64 * 1024 * kMiB}}).seen.empty());
}

TEST(DriveSearch, FindDriveOrder) {
  Fake f;
  const std::string id_drive = f.drive("id", {"configs/ID"});
  const std::string bg = f.drive("bg", {"app_icons/bg_dark.bin"});
  const std::vector<Volume> vols = {{bg, DriveKind::Removable, 7 * kMiB},
                                    {id_drive, DriveKind::Removable, 7 * kMiB}};
  // The given drive is returned as it is, though no such folder exists.
  EXPECT_EQ(findDrive("/fixed/as/given", "ID", vols), "/fixed/as/given");  // used without a test
  // FindDrive's id file wins over FindPadDrive's background file.
  EXPECT_EQ(findDrive("", "ID", vols), id_drive);
  // No configs folder anywhere, so FindDrive gives nothing and the background file decides.
  EXPECT_EQ(findDrive("", "", {vols[0]}), bg);  // no configs anywhere: the folder look-up
  EXPECT_EQ(findDrive("", "", std::vector<Volume>{}), "");
}

TEST(DriveSearch, MountTableAndSysfs) {
  TempDir t;
  const std::string sys = t.File("sys");
  // Real sysfs links a partition to a folder inside its disk's folder.
  ASSERT_TRUE(base::MakeDirs(sys + "/devices/sdb/sdb1"));
  ASSERT_TRUE(base::MakeDirs(sys + "/devices/sda/sda2"));
  // sdc is a whole disk with its own flag.
  ASSERT_TRUE(base::MakeDirs(sys + "/class/block/sdc"));
  put(sys + "/devices/sdb/removable", "1\n");
  put(sys + "/devices/sda/removable", "0\n");
  put(sys + "/class/block/sdc/removable", "1\n");
  fs::create_directory_symlink(sys + "/devices/sdb/sdb1", sys + "/class/block/sdb1");
  fs::create_directory_symlink(sys + "/devices/sda/sda2", sys + "/class/block/sda2");

  ASSERT_TRUE(base::MakeDirs(t.File("mnt/pad drive")));
  ASSERT_TRUE(base::MakeDirs(t.File("mnt/data")));
  ASSERT_TRUE(base::MakeDirs(t.File("mnt/again")));
  ASSERT_TRUE(base::MakeDirs(t.File("mnt/tmp")));
  const std::string mnt = t.File("mnt");
  // The escape \040 stands for the blank in "pad drive". tmpfs is no /dev source, so it is Other.
  // The second sdb1 mount is a bind of the same device, /gone does not exist so statvfs fails, and
  // "garbage" has only one field.
  put(t.File("mounts"), "/dev/sdb1 " + mnt + "/pad\\040drive vfat rw 0 0\n" + "/dev/sda2 " + mnt +
                            "/data ext4 rw 0 0\n" + "tmpfs " + mnt + "/tmp tmpfs rw 0 0\n" +
                            "/dev/sdb1 " + mnt + "/again vfat rw 0 0\n" + "/dev/sdc " + mnt +
                            "/gone vfat rw 0 0\n" + "garbage\n");
  const auto vols = ListVolumes(MountSources{t.File("mounts"), sys});
  // Only the first sdb1 mount and sda2 remain, in mount-table order.
  ASSERT_EQ(vols.size(), 2u);
  // The mount point comes back unescaped.
  EXPECT_EQ(vols[0].root, mnt + "/pad drive");
  EXPECT_EQ(vols[0].kind, DriveKind::Removable);
  EXPECT_GT(vols[0].total, 0u);
  EXPECT_EQ(vols[1].root, mnt + "/data");
  EXPECT_EQ(vols[1].kind, DriveKind::Fixed);

  // An unreadable mount table gives no volumes, not an error.
  EXPECT_TRUE(ListVolumes(MountSources{t.File("no-such-table"), sys}).empty());
}

}  // namespace
}  // namespace vantorel::device
