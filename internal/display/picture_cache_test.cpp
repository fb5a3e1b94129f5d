/*
 * Exercises the picture cache in temporary folders: name rules, the format switch, the live
 * table's bound, store and lookup with the index throttle driven by a fake clock, broken index
 * files, digest clashes, user-picture sizing and background blending, the bin format, art fitting
 * and covers. Helpers build solid images, encode PNGs, decode cached pictures and compute the hex
 * name of one digest window.
 */
#include "display/picture_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/clock.h"
#include "base/file.h"
#include "base/json.h"
#include "device/drive.h"
#include "display/images.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every pixel gets the same RGBA; alpha defaults to opaque.
gfx::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  gfx::Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    img.pix[i] = r;
    img.pix[i + 1] = g;
    img.pix[i + 2] = b;
    img.pix[i + 3] = a;
  }
  return img;
}

std::string png(const gfx::Image& img) {
  // Full-colour PNG input for the library and the album art.
  auto b = gfx::EncodePNGFull(img, gfx::PNGLevel::Best);
  EXPECT_TRUE(b);
  return *b;
}

gfx::Image decoded(PictureCache& c, const std::string& name) {
  // Reads through Bytes, so both live slots and folder files work; on failure it records the error
  // and returns an empty picture.
  auto b = c.Bytes(name);
  EXPECT_TRUE(b) << name;
  if (!b) return {};
  auto img = gfx::DecodeImage(*b);
  EXPECT_TRUE(img);
  return img ? *img : gfx::Image{};
}

// 8 lower-case hex digits of the 4 digest bytes starting at off, which predicts the name nameFor
// picks from that window.
std::string hexBytes(const device::Digest& d, size_t off) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = off; i < off + 4; ++i) {
    s.push_back(hex[d[i] >> 4]);
    s.push_back(hex[d[i] & 15]);
  }
  return s;
}

std::string indexFile(const testutil::TempDir& d) {
  auto t = base::ReadFile(d.File("index.json"));
  // Empty when the index file is absent.
  return t ? *t : std::string();
}

TEST(PictureNames, DriveNameLiveSlotAndTheNameTest) {
  EXPECT_EQ(DriveName("abc", "png"), "ba7816bf.png");
  EXPECT_EQ(DriveName("abc", "bin"), "ba7816bf.bin");
  // Only exactly "png" gets ".png"; "jpg" falls back to ".bin".
  EXPECT_EQ(DriveName("abc", "jpg"), "ba7816bf.bin");

  // Slot 3 gives 2·3 = 6, written "06", or "07" for the second; slot 200 gives 400 mod 256 = 144,
  // written "90".
  EXPECT_EQ(LiveSlot("abc", 3, false), "lba78106.png");
  EXPECT_EQ(LiveSlot("abc", 3, true), "lba78107.png");
  EXPECT_EQ(LiveSlot("abc", 200, false), "lba78190.png");

  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"ba7816bf.png", true},
      {"ba7816bf.bin", true},
      {"l1234567.png", true},
      {"BA7816BF.png", false},
      {"1234567l.png", false},
      {"ba7816bf.jpg", false},
      {"ba7816b.png", false},
      {"ba7816bf0.png", false},
      {"../../etc.png", false},
      {"ba7816bf.PNG", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDriveName(c.name), c.ok) << c.name;
}

TEST(PictureCache, FormatBytesPathAndLiveSlots) {
  testutil::TempDir dir;
  PictureCache c(dir.path());
  EXPECT_EQ(c.Format(), "bin");
  // Case counts: "PNG" leaves the format at "bin".
  c.SetFormat("PNG");
  EXPECT_EQ(c.Format(), "bin");
  c.SetFormat("png");
  EXPECT_EQ(c.Format(), "png");

  // A name that fails IsDriveName is refused before the live table or folder is consulted.
  auto bad = c.Bytes("notes.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "bad picture name \"notes.txt\"");

  gfx::Spec spec;
  spec.Kind = "number";
  gfx::Value v;
  v.Str = "hello";
  const std::string slot = LiveSlot("preview-x", 1, false);
  auto live = c.RenderLive(slot, 40, 20, spec, v);
  ASSERT_TRUE(live);
  // Served from memory: no file under that name, and Path does not see it.
  EXPECT_FALSE(fs::exists(dir.File(slot)));
  EXPECT_EQ(c.Path(slot), "");
  auto back = c.Bytes(slot);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *live);
  // "preview.png" does not pass IsDriveName, and rendering under it is expected to fail.
  EXPECT_FALSE(c.RenderLive("preview.png", 40, 20, spec, v));

  // The live table stays bounded; the oldest slots go first.
  auto slotName = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "l%07x.png", i);
    return std::string(buf);
  };
  // Renders kLiveMax + 10 distinct slots, so 10 must be evicted.
  for (int i = 0; i < int(PictureCache::kLiveMax) + 10; ++i) {
    ASSERT_TRUE(c.RenderLive(slotName(i), 8, 8, spec, v));
  }
  EXPECT_EQ(c.liveCount(), PictureCache::kLiveMax);
  // The first slot was the least recently used and is gone; the newest remains.
  EXPECT_FALSE(c.Bytes(slotName(0)));
  EXPECT_TRUE(c.Bytes(slotName(int(PictureCache::kLiveMax) + 9)));
}

TEST(PictureCache, StoreLookupAndTheIndexThrottle) {
  testutil::TempDir dir;
  base::FakeClock clock;
  {
    PictureCache c(dir.path(), clock);
    // The first store of this cache saves the index at once.
    auto a = c.store("key-a", "AAAA", "png");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, DriveName("AAAA", "png"));
    struct stat st;
    ASSERT_EQ(::stat(dir.File(*a).c_str(), &st), 0);
    // fchmod gives the file 0644, widening the 0600 that mkostemp creates it with.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The first store of a run saves at once.
    EXPECT_NE(indexFile(dir).find("key-a"), std::string::npos);

    // Stores at 1 s and 2 s fall within kSaveEvery of the save at 0 s, so key-b is not yet on
    // disk.
    clock.Advance(1s);
    ASSERT_TRUE(c.store("key-b", "BBBB", "png"));
    clock.Advance(1s);
    // The same bytes under another key: nothing written, the key still recorded.
    ASSERT_TRUE(c.store("key-a2", "AAAA", "png"));
    EXPECT_EQ(indexFile(dir).find("key-b"), std::string::npos);
    EXPECT_TRUE(c.dirty());

    // At 3.5 s more than 3 s has passed since the last save, so this store writes all four keys.
    clock.Advance(1500ms);
    ASSERT_TRUE(c.store("key-c", "CCCC", "bin"));
    const std::string saved = indexFile(dir);
    for (const char* k : {"key-a", "key-b", "key-a2", "key-c"}) {
      EXPECT_NE(saved.find(k), std::string::npos) << k;
    }
    EXPECT_FALSE(c.dirty());

    // Nothing changed: Flush writes nothing.
    fs::remove(dir.File("index.json"));
    c.Flush();
    EXPECT_FALSE(fs::exists(dir.File("index.json")));
    // This store comes right after a save and is only marked dirty; the Flush below writes because
    // of that, not because time has passed.
    ASSERT_TRUE(c.store("key-d", "DDDD", "png"));
    clock.Advance(4s);
    c.Flush();
    EXPECT_TRUE(fs::exists(dir.File("index.json")));
    EXPECT_FALSE(fs::exists(dir.File("index.json.tmp")));
  }
  // A new cache reads the index.
  PictureCache again(dir.path(), clock);
  auto [name, ok] = again.lookup("key-c");
  ASSERT_TRUE(ok);
  EXPECT_EQ(name, DriveName("CCCC", "bin"));
  // A hand-deleted file: the key misses and its entry goes.
  fs::remove(dir.File(name));
  EXPECT_FALSE(again.lookup("key-c").second);
  EXPECT_TRUE(again.dirty());
  again.Flush();
  EXPECT_EQ(indexFile(dir).find("key-c"), std::string::npos);
}

TEST(PictureCache, BrokenOrHostileIndexIsReadQuietly) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"a\": "},
      {"not an object", "[1,2]"},
      {"values that are not drive names",
       R"({"k1":"../../../etc/passwd","k2":7,"k3":"ABCDEF01.png"})"},
  };
  // Each case uses a fresh folder; k1 has slashes, k2 is a number and k3 is upper case, so every
  // lookup must miss.
  for (const auto& c : cases) {
    testutil::TempDir dir;
    ASSERT_TRUE(base::WriteFileAtomic(dir.File("index.json"), c.text, 0644));
    PictureCache cache(dir.path());
    for (const char* k : {"k1", "k2", "k3", "a"}) EXPECT_FALSE(cache.lookup(k).second) << c.name;
  }
}

TEST(PictureCache, ADigestClashGetsTheNextName) {
  testutil::TempDir dir;
  PictureCache c(dir.path());
  const std::string bytes = "the real picture";
  const std::string first = DriveName(bytes, "png");
  // Other content under the first candidate name makes place refuse it, so nameFor moves to the
  // window at offset 4.
  ASSERT_TRUE(base::WriteFileAtomic(dir.File(first), "another picture", 0644));
  auto got = c.store("k", bytes, "png");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, hexBytes(device::Sha256(bytes), 4) + ".png");
  // The clashing file is left untouched.
  EXPECT_EQ(*base::ReadFile(dir.File(first)), "another picture");
  EXPECT_EQ(*c.Bytes(*got), bytes);
  EXPECT_EQ(c.lookup("k").first, *got);
}

class UserPictures : public ::testing::Test {
 protected:
  // The PNG format lets the results be read back with DecodeImage.
  UserPictures() : lib(libDir.path()), cache(cacheDir.path()) { cache.SetFormat("png"); }

  std::string add(const std::string& name, const gfx::Image& img) {
    auto info = lib.Add(name, png(img));
    EXPECT_TRUE(info);
    return info ? info->Name : std::string();
  }

  testutil::TempDir libDir, cacheDir;
  ImageLib lib;
  PictureCache cache;
};

TEST_F(UserPictures, ErrorsAndTheBudget) {
  // An empty name fails before the library is consulted.
  auto none = cache.UserPicture(&lib, "", 100, 100, "contain", 7744, "#000000");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), "no picture chosen");
  auto missing = cache.UserPicture(&lib, "gone.png", 100, 100, "contain", 7744, "#000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "picture \"gone.png\" is not in the library");

  const std::string name = add("photo.png", solid(300, 200, 200, 40, 40));
  const struct {
    int64_t w, h, budget;
    int wantW, wantH;
  } cases[] = {
      {200, 100, 7744, 124, 62},
      {1000, 10, 4096, 640, 8},
      {60, 40, 7744, 60, 40},  // smaller than the budget keeps its size
      {4, 4000, 64, 8, 252},   // sides never drop below 8
  };
  // The expected sizes follow from PictureSize for each cell and budget; the last case shows the
  // minimum of 8.
  for (const auto& c : cases) {
    auto got = cache.UserPicture(&lib, name, c.w, c.h, "stretch", c.budget, "#000000");
    ASSERT_TRUE(got) << got.error().What();
    // The name's last four characters carry the PNG extension.
    EXPECT_EQ(got->substr(8), ".png");
    const gfx::Image img = decoded(cache, *got);
    EXPECT_EQ(img.w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(img.h, c.wantH) << c.w << "x" << c.h;
  }
}

TEST_F(UserPictures, TransparencyTakesTheBackground) {
  // Left half transparent white, right half opaque red.
  gfx::Image logo = solid(20, 20, 255, 255, 255, 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 10; x < 20; ++x) {
      uint8_t* p = logo.At(x, y);
      p[0] = 250, p[1] = 10, p[2] = 10, p[3] = 255;
    }
  }
  const std::string name = add("logo.png", logo);
  const struct {
    const char* bg;
    uint8_t r, g, b;
  } cases[] = {
      {"#102030", 0x10, 0x20, 0x30}, {"not a colour", 0, 0, 0}, {" 123 ", 0x11, 0x22, 0x33}};
  // Pixel (2,10) lies in the transparent half and must show the background: "not a colour" is
  // expected as black, and " 123 " as 0x11, 0x22, 0x33.
  for (const auto& c : cases) {
    auto got = cache.UserPicture(&lib, name, 20, 20, "stretch", 7744, c.bg);
    ASSERT_TRUE(got);
    const gfx::Image img = decoded(cache, *got);
    ASSERT_EQ(img.w, 20);
    const uint8_t* p = img.At(2, 10);
    EXPECT_NEAR(p[0], c.r, 1) << c.bg;
    EXPECT_NEAR(p[1], c.g, 1) << c.bg;
    EXPECT_NEAR(p[2], c.b, 1) << c.bg;
    EXPECT_EQ(p[3], 255);
    // The opaque half keeps its own colour.
    EXPECT_NEAR(img.At(15, 10)[0], 250, 1);
  }
}

TEST(PictureCache, FormatBinWritesLVGL) {
  testutil::TempDir dir;
  PictureCache c(dir.path());
  gfx::Spec spec;
  spec.Kind = "gauge";
  gfx::Value v;
  v.Num = 40;
  v.HasNum = true;
  // The default format is "bin", so the frame is expected as LVGL bytes.
  auto f = c.GraphicFrame(48, 48, spec, v, true);
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.name.substr(8), ".bin");
  auto bytes = c.Bytes(f.name);
  ASSERT_TRUE(bytes);
  auto img = gfx::DecodeLVGL(*bytes);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->w, 48);
  // The two formats never share an index entry.
  c.SetFormat("png");
  // After the switch, the same frame misses and, with render false, nothing is drawn.
  EXPECT_FALSE(c.GraphicFrame(48, 48, spec, v, false).found);
}

TEST(Covers, FitArtUpscaleAndColorOf) {
  // Near-square art fills the square; wider art is letterboxed.
  const gfx::Image nearSquare = fitArt(solid(300, 290, 9, 9, 9), 160);
  ASSERT_EQ(nearSquare.w, 160);
  EXPECT_EQ(nearSquare.At(80, 0)[3], 255);
  const gfx::Image wide = fitArt(solid(400, 300, 9, 9, 9), 160);
  ASSERT_EQ(wide.h, 160);
  // 400×300 is letterboxed: the top rows stay transparent while the centre is filled.
  EXPECT_EQ(wide.At(80, 2)[3], 0);
  EXPECT_EQ(wide.At(80, 80)[3], 255);

  // Small art is enlarged bilinearly first.
  gfx::Image small(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = small.At(x, y);
      p[0] = uint8_t((x * 4) & 255), p[1] = uint8_t(y * 4), p[2] = uint8_t((x ^ y) * 4), p[3] = 255;
    }
  }
  // 64 is below 160, so fitArt enlarges first and the result must match upscale pixel for pixel.
  const gfx::Image big = fitArt(small, 160);
  const gfx::Image want = upscale(small, 160, 160);
  ASSERT_EQ(big.w, 160);
  EXPECT_EQ(big.pix, want.pix);

  gfx::Image ramp(2, 1);
  ramp.pix = {0, 0, 0, 255, 255, 255, 255, 255};
  // Source centres fall at −0.25, 0.25, 0.75 and 1.25, giving 0, 63.75 → 64, 191.25 → 191, and 255
  // after clamping.
  const gfx::Image up = upscale(ramp, 4, 1);
  EXPECT_EQ((std::vector<int>{up.pix[0], up.pix[4], up.pix[8], up.pix[12]}),
            (std::vector<int>{0, 64, 191, 255}));
  EXPECT_EQ(upscale(solid(100, 50, 1, 2, 3), 320, 160).w, 320);

  EXPECT_EQ(colorOf(0.5, 0, 1), (std::array<uint8_t, 4>{128, 0, 255, 255}));
  // −1 clamps to 0, 2 to 255, and NaN becomes 0.
  EXPECT_EQ(colorOf(-1, 2, std::nan("")), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(Covers, CoverPictureAndBrokenArt) {
  testutil::TempDir dir;
  PictureCache c(dir.path());
  c.SetFormat("png");
  // The 20-byte string does not decode, so nothing is stored and the index stays clean.
  auto bad = c.CoverPicture("not a picture at all", "h1", 160, "#000000");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What().rfind("album art (unknown, 20 bytes) can't be read: ", 0), 0u)
      << bad.error().What();
  EXPECT_FALSE(c.dirty());

  // Square art is covered into 120×120 on the given background.
  auto got = c.CoverPicture(png(solid(300, 300, 200, 10, 10)), "h2", 120, "#102030");
  ASSERT_TRUE(got) << got.error().What();
  const gfx::Image img = decoded(c, *got);
  EXPECT_EQ(img.w, 120);
  EXPECT_EQ(img.h, 120);
  // Found again by its key, without decoding: art bytes that no longer decode still hit.
  auto again = c.CoverPicture("garbage", "h2", 120, "#102030");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got);
}

}  // namespace
}  // namespace vantorel::display
