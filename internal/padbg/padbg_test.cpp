/*
 * Tests the pad background functions against temporary folders that stand in for the pad's drive
 * and the backup folder. Pictures are made in memory with Solid and passed through as PNG, and
 * FolderWriter writes relative paths under a folder root, optionally logging each path so a test
 * can count writes. The tests cover reading, converting with each fit, the resize sampling rules,
 * conversion errors, the keep-once backup with restore, and a failing Writer.
 */
#include "padbg/padbg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/file.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/quantize.h"
#include "testutil/temp_dir.h"

namespace vantorel::padbg {
namespace {

using testutil::TempDir;

// Fills every pixel with the same RGBA value; alpha defaults to opaque.
gfx::Image Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  gfx::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
    }
  }
  return img;
}

std::string PNG(const gfx::Image& img) { return gfx::EncodePNGColors(img, 256).value(); }

// The writer the API hands over when the drive is a plain folder.
Writer FolderWriter(const std::string& root, std::vector<std::string>* log = nullptr) {
  // Creates the parent folders first, then logs the path before writing, so a failed write is
  // still logged.
  return [root, log](const std::string& path, std::string_view data) -> base::Result<bool> {
    std::string full = root + "/" + path;
    if (auto st = base::MakeDirs(std::filesystem::path(full).parent_path().string()); !st) {
      return base::Fail(st.error());
    }
    if (log) log->push_back(path);
    auto st = base::WriteFileAtomic(full, data, 0644);
    if (!st) return base::Fail(st.error());
    return true;
  };
}

TEST(PadBackgrounds, ReadReportsWhatThePadHolds) {
  TempDir drive, backups;
  // Both entries are returned with defaults even when the drive folder is empty.
  auto infos = Read(drive.path(), backups.path());
  ASSERT_EQ(infos.size(), 2u);
  for (const auto& i : infos) {
    EXPECT_FALSE(i.Exists);
    EXPECT_EQ(i.W, 480);
    EXPECT_EQ(i.H, 320);
    EXPECT_EQ(i.Bits, 4);
    EXPECT_FALSE(i.Backup);
  }
  EXPECT_EQ(infos[0].Name, "bg_dark.bin");
  EXPECT_EQ(infos[1].Theme, "bright");

  ASSERT_TRUE(base::MakeDirs(drive.File("app_icons")));
  // Five bytes are not a header, so the dark entry exists with an Error and keeps the default
  // size.
  ASSERT_TRUE(base::WriteFileAtomic(drive.File("app_icons/bg_dark.bin"), "junk!", 0644));
  ASSERT_TRUE(base::WriteFileAtomic(drive.File("app_icons/bg_bright.bin"),
                                    *gfx::EncodeLVGL(Solid(200, 100, 1, 2, 3), 8), 0644));
  ASSERT_TRUE(base::WriteFileAtomic(backups.File("bg_bright.bin"), "kept", 0644));
  infos = Read(drive.path(), backups.path());
  EXPECT_TRUE(infos[0].Exists);
  EXPECT_FALSE(infos[0].Error.empty());
  EXPECT_EQ(infos[0].W, 480);
  EXPECT_TRUE(infos[1].Exists);
  EXPECT_EQ(infos[1].Error, "");
  EXPECT_EQ(infos[1].W, 200);
  EXPECT_EQ(infos[1].H, 100);
  EXPECT_EQ(infos[1].Bits, 8);
  EXPECT_TRUE(infos[1].Backup);
  // An empty Error is left out of the encoded record.
  EXPECT_EQ(
      base::json::Encode(infos[1].ToJSON()),
      R"({"name":"bg_bright.bin","theme":"bright","exists":true,"w":200,"h":100,"bits":8,"backup":true})");
  // An empty drive root skips the drive entirely.
  EXPECT_FALSE(Read("", backups.path())[0].Exists);
}

TEST(PadBackgrounds, ConvertCoversAndContains) {
  // A photo of 4:3 with red bands of 1/18 of its height at top and bottom, blue between: cover
  // crops exactly those bands away.
  const int W = 800, H = 600, band = H / 18;
  gfx::Image photo = Solid(W, H, 0, 0, 255);
  for (int y = 0; y < H; ++y) {
    if (y >= band && y < H - band) continue;
    for (int x = 0; x < W; ++x) {
      uint8_t* p = photo.At(x, y);
      p[0] = 255;
      p[2] = 0;
    }
  }
  auto cover = Convert(PNG(photo), 480, 320, 4, "cover", false);
  ASSERT_TRUE(cover) << cover.error().What();
  // 4 + 16 × 4 + 480 × 320 / 2 = 76868, as with a 4-byte header, 4 bytes per palette colour and
  // two pixels per byte; at 8 bits, 4 + 256 × 4 + 153600 = 154628.
  EXPECT_EQ(cover->lvgl.size(), 76868u);
  auto shown = gfx::DecodeImage(cover->png);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->w, 480);
  ASSERT_EQ(shown->h, 320);
  // Top, middle and bottom all show blue, since cover cropped the red bands away.
  for (int y : {0, 160, 319}) {
    const uint8_t* p = shown->At(240, y);
    EXPECT_LT(p[0], 40) << y;
    EXPECT_GT(p[2], 200) << y;
  }
  auto contain = Convert(PNG(photo), 480, 320, 8, "contain", false);
  ASSERT_TRUE(contain);
  EXPECT_EQ(contain->lvgl.size(), 154628u);
  auto c = gfx::DecodeImage(contain->png);
  // Bars of about 26 pixels on each side in the top and bottom rows' colour (red).
  for (int x : {0, 20, 459, 479}) {
    EXPECT_GT(c->At(x, 160)[0], 200) << x;
    EXPECT_LT(c->At(x, 160)[2], 40) << x;
  }
  EXPECT_GT(c->At(240, 160)[2], 200);
  // Row 2 lies within the red band, which at a scale of 0.533 covers about 17 result rows.
  EXPECT_GT(c->At(240, 2)[0], 200) << "the photo's own red band stays with contain";
}

TEST(PadBackgrounds, ResizeRules) {
  // Enlarging takes one source pixel per result pixel.
  gfx::Image grad(100, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      uint8_t* p = grad.At(x, y);
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  gfx::Image big = Resize(grad, 480, 320, "cover");
  // 100 × 100 into 480 × 320: cover takes the larger ratio 4.8, so the scaled picture is 480 tall
  // and oy = -80. At x = 333, y = 0 the source pixel is (69, 16).
  const double s = 4.8, oy = (320 - s * 100) * 0.5;
  for (int y : {0, 100, 319}) {
    for (int x : {0, 333, 479}) {
      int sx = int((x + 0.5) / s), sy = int((y + 0.5 - oy) / s);
      EXPECT_EQ(big.At(x, y)[0], sx) << x << "," << y;
      EXPECT_EQ(big.At(x, y)[1], sy) << x << "," << y;
      EXPECT_EQ(big.At(x, y)[3], 255);
    }
  }
  // Transparent parts turn black.
  gfx::Image clear = Resize(Solid(50, 50, 200, 100, 50, 0), 480, 320, "cover");
  EXPECT_EQ(clear.At(10, 10)[0], 0);
  EXPECT_EQ(clear.At(10, 10)[3], 255);
}

TEST(PadBackgrounds, ConvertErrors) {
  std::string png = PNG(Solid(10, 10, 9, 9, 9));
  // Six bits falls back to 4, shown by the header of the result.
  auto six = Convert(png, 480, 320, 6, "cover", true);
  ASSERT_TRUE(six);
  EXPECT_EQ(gfx::ParseLVGLHeader(six->lvgl)->bpp, 4);
  // 2048 is one past the largest side allowed.
  EXPECT_EQ(Convert(png, 2048, 320, 4, "cover", false).error().What(), "bad background size");
  EXPECT_EQ(Convert(png, 480, 0, 4, "cover", false).error().What(), "bad background size");
  auto junk = Convert("not a picture", 480, 320, 4, "cover", false);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().What().rfind("can't read that picture (PNG, JPEG or GIF): ", 0), 0u);
  // A small file that declares a giant picture is refused from its header.
  std::string giant = png;
  // PNG stores width and height as big-endian 32-bit numbers at bytes 16 and 20, so these writes
  // make both at least 65536.
  giant[16] = 0;
  giant[17] = 1;  // width 65536+
  giant[20] = 0;
  giant[21] = 1;
  auto g = Convert(giant, 480, 320, 4, "cover", false);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().What().rfind("can't read that picture (PNG, JPEG or GIF): ", 0), 0u);
}

TEST(PadBackgrounds, ApplyKeepsTheFirstOriginalAndRestores) {
  TempDir drive, data;
  std::string backups = data.File("pad-backgrounds");
  std::string original = *gfx::EncodeLVGL(Solid(480, 320, 10, 20, 30), 4);
  ASSERT_TRUE(base::MakeDirs(drive.File("app_icons")));
  ASSERT_TRUE(base::WriteFileAtomic(drive.File("app_icons/bg_dark.bin"), original, 0644));
  std::vector<std::string> writes;
  Writer w = FolderWriter(drive.path(), &writes);

  // The first Apply copies the pad's file to the backup folder before writing.
  ASSERT_TRUE(Apply(drive.path(), backups, "bg_dark.bin", "first", w));
  EXPECT_EQ(*base::ReadFile(backups + "/bg_dark.bin"), original);
  struct stat st;
  ASSERT_EQ(::stat((backups + "/bg_dark.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(*base::ReadFile(drive.File("app_icons/bg_dark.bin")), "first");
  // A second Apply leaves the kept copy as the original, not "first".
  ASSERT_TRUE(Apply(drive.path(), backups, "bg_dark.bin", "second", w));
  EXPECT_EQ(*base::ReadFile(backups + "/bg_dark.bin"), original);
  EXPECT_EQ(Read(drive.path(), backups)[0].Backup, true);
  ASSERT_TRUE(Restore(drive.path(), backups, "bg_dark.bin", w));
  EXPECT_EQ(*base::ReadFile(drive.File("app_icons/bg_dark.bin")), original);
  // The two Applies and the Restore each wrote once through the Writer.
  EXPECT_EQ(writes, (std::vector<std::string>{"app_icons/bg_dark.bin", "app_icons/bg_dark.bin",
                                              "app_icons/bg_dark.bin"}));
  auto png = Current(drive.path(), "bg_dark.bin");
  ASSERT_TRUE(png);
  // A single colour survives 4-bit quantising, so the green channel comes back as 20.
  EXPECT_EQ(gfx::DecodeImage(*png)->At(5, 5)[1], 20);

  struct Case {
    std::string name, root;
    bool restore;
    std::string want;
  };
  std::vector<Case> cases = {
      {"wallpaper.bin", drive.path(), false, "\"wallpaper.bin\" is not a background file"},
      {"wallpaper.bin", "", true, "\"wallpaper.bin\" is not a background file"},
      {"bg_bright.bin", "", false, "the pad's USB drive was not found"},
      {"bg_bright.bin", drive.path(), true,
       "Studio has no original of this background (it was never changed from Studio)"},
  };
  for (const auto& c : cases) {
    auto st =
        c.restore ? Restore(c.root, backups, c.name, w) : Apply(c.root, backups, c.name, "x", w);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().What(), c.want);
  }
  EXPECT_EQ(Current(drive.path(), "nope.bin").error().What(), "no such background");
  EXPECT_EQ(Current("", "bg_dark.bin").error().What(), "no such background");
  // bg_bright.bin is not on the drive, so reading it fails.
  EXPECT_FALSE(Current(drive.path(), "bg_bright.bin"));

  // No file on the pad yet: nothing to keep, the new one is written.
  ASSERT_TRUE(Apply(drive.path(), backups, "bg_bright.bin", "new", w));
  EXPECT_FALSE(std::filesystem::exists(backups + "/bg_bright.bin"));
  // A pad file that is there but can't be read is never written over without a copy.
  TempDir other, otherData;
  // A directory at the file's path exists but cannot be read as a file, which is not the not-found
  // case.
  ASSERT_TRUE(base::MakeDirs(other.File("app_icons/bg_dark.bin")));
  auto refused =
      Apply(other.path(), otherData.path(), "bg_dark.bin", "x", FolderWriter(other.path()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What().rfind("couldn't keep the pad's original background: ", 0), 0u);
}

TEST(PadBackgrounds, WriterErrorsComeBack) {
  TempDir drive, data;
  // The drive has no pad file, so nothing is kept and the Writer's error comes back word for word.
  Writer failing = [](const std::string&, std::string_view) -> base::Result<bool> {
    return base::Fail("the pad's USB drive was not found");
  };
  auto st = Apply(drive.path(), data.path(), "bg_dark.bin", "x", failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "the pad's USB drive was not found");
}

}  // namespace
}  // namespace vantorel::padbg
