/*
 * Tests the picture library against real files in temporary folders. The helpers put32, chunk and
 * rgbaPNG build PNGs by hand, so a header can declare any size over stray data. palettePNG
 * produces files that decode, using the project's encoder, and two fixed GIFs cover a transparent
 * pixel and an oversize frame. The cases check stem making, name numbering across a reopen, the
 * kept size, every refusal message, names and links that must not reach outside the folder,
 * concurrent uploads and the Fit modes.
 */
#include "display/images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/quantize.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

// Appends v big-endian, most significant byte first, which is how PNG stores its numbers.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
}

// One PNG chunk: the length of the data, then the type and the data, then the zlib CRC-32 computed
// over the type and data only.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A straight RGBA PNG (no palette); without pixels its image data is a few stray bytes.
std::string rgbaPNG(int w, int h, const std::vector<uint8_t>* pix) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, uint32_t(w));
  put32(ihdr, uint32_t(h));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  if (pix) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
      // Each row starts with filter byte 0, PNG's None filter, so the raw rows go in unchanged.
      raw.push_back(0);
      raw.append(reinterpret_cast<const char*>(pix->data()) + size_t(y) * w * 4, size_t(w) * 4);
    }
    // compressBound sizes the buffer, and compress writes the real compressed length back into n
    // before the resize.
    uLongf n = compressBound(uLong(raw.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    z.resize(n);
    chunk(out, "IDAT", z);
  } else {
    // Without pixels the image data is four stray bytes, so the header still reads fine but
    // decoding fails; the header-only refusals depend on this.
    chunk(out, "IDAT", "junk");
  }
  chunk(out, "IEND", "");
  return out;
}

// Many colours and every alpha: a store that lost colours would show.
gfx::Image gradient(int w, int h, bool alpha) {
  gfx::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      // Values wrap at 256, which gives many distinct colours even in a small picture.
      p[0] = uint8_t(x * 7 + y);
      p[1] = uint8_t(y * 5 + 3);
      p[2] = uint8_t(x * y);
      // Alpha steps by 13 along a row, so a store that dropped or rounded alpha would not match.
      p[3] = alpha ? uint8_t(x * 13 + y * 3) : 255;
    }
  }
  return img;
}

std::string palettePNG(int w, int h) {
  // Uses gfx::EncodePNG, not the EncodePNGFull that Add calls, on an opaque gradient; a failed
  // encode fails the test and returns an empty string.
  auto png = gfx::EncodePNG(gradient(w, h, false));
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

// A 1 × 1 GIF whose one pixel is transparent.
constexpr char kGIFBytes[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
// Sized with sizeof − 1, so the embedded zero bytes are kept and only the literal's closing NUL is
// dropped.
const std::string kGIF(kGIFBytes, sizeof kGIFBytes - 1);

// A GIF without a screen size whose first picture is 5000 pixels wide.
constexpr char kWideGIFBytes[] =
    "GIF89a\x00\x00\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x88\x13\x01\x00\x00\x02\x02\x44\x01\x00;";
const std::string kWideGIF(kWideGIFBytes, sizeof kWideGIFBytes - 1);

// Cases cover folders with both kinds of slash, dropping only the last extension, non-ASCII bytes
// removed entirely, the 40-byte cap, and dashes trimmed at both ends.
TEST(SafeBase, Stems) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"My Photo (1).JPG", "My-Photo-1"},
      {"..png", "image"},
      {"\xC3\xBC.png", "image"},
      {"a__b", "a--b"},
      {"C:\\pics\\logo.big.png", "logo-big"},
      {"/home/me/pics/cat.jpg", "cat"},
      {"dir.d/noext", "noext"},
      {std::string(60, 'x'), std::string(40, 'x')},
      {".hidden", "image"},
      {"", "image"},
      {"--a b--.gif", "a-b"},
      {"Caf\xC3\xA9 Men\xC3\xBC.png", "Caf-Men"},
      {"../../etc/passwd", "passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeBase(c.in), c.want) << c.in;
}

// Three uploads with the same name, after which the library is closed and reopened on the same
// folder; the names, sizes and pixels must all come back from the files on disk.
TEST(ImageLib, StoresUnderFreeNamesAndKeepsThemAcrossReopen) {
  testutil::TempDir dir;
  const gfx::Image src = gradient(37, 21, true);
  const std::string upload = rgbaPNG(src.w, src.h, &src.pix);
  {
    ImageLib lib(dir.path());
    for (const char* want : {"cat.png", "cat-2.png", "cat-3.png"}) {
      auto got = lib.Add("cat.jpg", upload);
      ASSERT_TRUE(got) << got.error().What();
      EXPECT_EQ(got->Name, want);
      EXPECT_EQ(got->W, 37);
      EXPECT_EQ(got->H, 21);
      // Size is the byte count of the stored PNG, and the file on disk must match it.
      EXPECT_EQ(got->Size, int64_t(std::filesystem::file_size(dir.File(want))));
    }
    auto gif = lib.Add("dot.gif", kGIF);
    ASSERT_TRUE(gif) << gif.error().What();
    // A picture at the size limit is taken; the library keeps it at the size it can show.
    auto edge = lib.Add("edge", palettePNG(4000, 10));
    ASSERT_TRUE(edge) << edge.error().What();
    // 4000 × 10 scaled by 1920/4000 = 0.48 gives 1920 × 4.8, which rounds to 5.
    EXPECT_EQ(edge->W, 1920);
    EXPECT_EQ(edge->H, 5);
  }

  // The header shows ImageLib holds only its folder and a mutex, so a new instance sees everything
  // through List.
  ImageLib lib(dir.path());
  auto list = lib.List();
  std::vector<std::string> names;
  for (const auto& i : list) names.push_back(i.Name);
  // Byte order puts cat-2 and cat-3 before cat.png, because '-' sorts below '.'.
  EXPECT_EQ(names,
            (std::vector<std::string>{"cat-2.png", "cat-3.png", "cat.png", "dot.png", "edge.png"}));
  EXPECT_EQ(list[2], (ImageInfo{"cat.png", 37, 21, list[2].Size}));
  // dot.png is the 1 × 1 GIF, stored as a PNG.
  EXPECT_EQ(list[3].W, 1);
  EXPECT_EQ(list[4].W, 1920);
  EXPECT_EQ(list[4].H, 5);

  // Stored without losing a colour or an alpha step.
  for (const char* name : {"cat.png", "dot.png"}) {
    const std::string path = lib.Path(name);
    ASSERT_EQ(path, dir.File(name));
    // Decoding the stored file must give back exactly the uploaded pixels, alpha included; for the
    // GIF, the reference is its own decode.
    auto stored = gfx::DecodeImage(*base::ReadFile(path));
    ASSERT_TRUE(stored) << name;
    const gfx::Image want = std::string(name) == "cat.png" ? src : *gfx::DecodeImage(kGIF);
    EXPECT_EQ(stored->w, want.w);
    EXPECT_EQ(stored->h, want.h);
    EXPECT_EQ(stored->pix, want.pix) << name;
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.File("cat.png").c_str(), &st), 0);
  // Add writes with mode 0644; the mask removes the file-type bits before comparing.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(lib.Delete("cat-2.png"));
  EXPECT_EQ(lib.Path("cat-2.png"), "");
  // Deleting the same name a second time fails with NotFound instead of succeeding silently.
  auto again = lib.Delete("cat-2.png");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(base::ErrorKind::NotFound)) << again.error().What();
  // The freed name is the first free one again.
  auto re = lib.Add("cat", upload);
  ASSERT_TRUE(re);
  EXPECT_EQ(re->Name, "cat-2.png");
}

// The first case is exactly twice the screen, which puts the screen at 480 × 320. For 4000 × 3000
// the cover factor is max(960/4000, 640/3000) = 0.24, below 1920/4000 = 0.48, which gives 960 ×
// 720.
TEST(ImageLib, KeepsWhatStillCoversTwiceTheScreen) {
  struct Case {
    int w, h;
    KeptSize want;
  };
  const std::vector<Case> cases = {
      {960, 640, {960, 640}},     // exactly twice the screen
      {37, 21, {37, 21}},         // small ones stay
      {4000, 3000, {960, 720}},   // a phone photo: its height still covers 640
      {3000, 4000, {960, 1280}},  // upright
      {4000, 4000, {960, 960}},
      {4000, 700, {1920, 336}},   // a panorama: the long side caps it
      {1000, 4000, {480, 1920}},
      {1200, 500, {1200, 500}},   // shorter than 640: any reduction would lose what a cell shows
  };
  // For 1200 × 500, 640/500 = 1.28 already exceeds 1, so the scale stays at 1 and nothing changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " × " + std::to_string(c.h));
    const KeptSize got = LibraryKeeps(c.w, c.h);
    EXPECT_EQ(got.W, c.want.W);
    EXPECT_EQ(got.H, c.want.H);
  }
}

// Every refusal must give the exact message the user sees and must leave the folder empty.
TEST(ImageLib, RefusesWhatItCannotStore) {
  testutil::TempDir dir;
  ImageLib lib(dir.path());
  const std::string unreadable = "not a picture I can read (PNG, JPEG or GIF): ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"text file", "hello, world", unreadable + "unknown picture format (not PNG, JPEG or GIF)"},
      {"empty upload", "", unreadable + "unknown picture format (not PNG, JPEG or GIF)"},
      {"one pixel too wide", palettePNG(4001, 10), "picture is larger than 4000 pixels"},
      {"one pixel too tall", palettePNG(2, 4001), "picture is larger than 4000 pixels"},
      // Refused from the header alone: there are no pixels to decode.
      {"huge declared size", rgbaPNG(100000, 100000, nullptr),
       "picture is larger than 4000 pixels"},
      {"frame larger than its screen", kWideGIF, "picture is larger than 4000 pixels"},
  };
  // Every case uploads under "up.png"; since nothing may be stored, no numbered names can appear
  // either.
  for (const auto& c : cases) {
    auto got = lib.Add("up.png", c.bytes);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().What(), c.want) << c.name;
  }
  // A 3 × 3 header with stray image data passes the size check but fails decoding; only the
  // message prefix is fixed, and the rest comes from the decoder.
  auto truncated = lib.Add("up.png", rgbaPNG(3, 3, nullptr));
  ASSERT_FALSE(truncated);
  // rfind starting at position 0 tests whether the message starts with the prefix.
  EXPECT_EQ(truncated.error().What().rfind(unreadable, 0), 0u) << truncated.error().What();
  EXPECT_TRUE(lib.List().empty()) << "nothing refused was stored";
  // Checks the folder itself as well, so no temporary or half-written file is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Path and Delete must refuse every name that is empty, leaves the folder or names no PNG, and
// x.png in the parent folder must survive.
TEST(ImageLib, NamesOutsideTheFolderAreRefused) {
  testutil::TempDir parent;
  const std::string folder = parent.File("images");
  ASSERT_TRUE(base::MakeDirs(folder));
  std::ofstream(parent.File("x.png")) << "outside";
  std::ofstream(folder + "/in.png") << "inside";
  ImageLib lib(folder);
  for (const char* name : {"", ".", "..", "../x.png", "a/b.png", "..\\x.png", "a\\b.png",
                           "/etc/x.png", "in.txt", "in"}) {
    EXPECT_EQ(lib.Path(name), "") << name;
    auto del = lib.Delete(name);
    ASSERT_FALSE(del) << name;
    EXPECT_EQ(del.error().What(), "bad name") << name;
  }
  // The length of 19 lets the NUL and the path after it reach plainName, and the embedded NUL by
  // itself makes the name bad.
  EXPECT_EQ(lib.Path(std::string("in.png\0/../../x.png", 19)), "");
  EXPECT_TRUE(std::filesystem::exists(parent.File("x.png")));
  EXPECT_EQ(lib.Path("in.png"), folder + "/in.png");
  // IN.PNG passes the name check, because the suffix test ignores case, but no file of that name
  // is in the folder.
  EXPECT_EQ(lib.Path("IN.PNG"), "") << "no such file";
}

TEST(ImageLib, ListsOnlyPictureFiles) {
  testutil::TempDir dir;
  std::ofstream(dir.File("A.PNG"), std::ios::binary) << palettePNG(5, 6);
  std::ofstream(dir.File("a.png"), std::ios::binary) << palettePNG(7, 8);
  std::ofstream(dir.File("broken.png")) << "not really";
  std::ofstream(dir.File("notes.txt")) << "text";
  std::ofstream(dir.File("b.png.tmp")) << "half written";
  // A folder with a picture's name, which the regular-file check leaves out.
  std::filesystem::create_directory(dir.File("x.png"));
  ImageLib lib(dir.path());
  auto list = lib.List();
  // Only A.PNG, a.png and broken.png are listed: notes.txt and b.png.tmp fail the suffix test, and
  // the folder fails the regular-file check.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0],
            (ImageInfo{"A.PNG", 5, 6, int64_t(std::filesystem::file_size(dir.File("A.PNG")))}));
  EXPECT_EQ(list[1],
            (ImageInfo{"a.png", 7, 8, int64_t(std::filesystem::file_size(dir.File("a.png")))}));
  // Listed with size 0 × 0 because its header cannot be read; 10 is the length of "not really".
  EXPECT_EQ(list[2], (ImageInfo{"broken.png", 0, 0, 10}));
  EXPECT_EQ(lib.Path("x.png"), "") << "a folder is not a picture";
  EXPECT_EQ(base::json::Encode(ImageInfoToJSON(list[0])),
            R"({"name":"A.PNG","w":5,"h":6,"size":)" + std::to_string(list[0].Size) + "}");

  // A folder that does not exist lists as empty instead of failing.
  ImageLib missing(dir.File("nowhere"));
  EXPECT_TRUE(missing.List().empty());
}

// Only the library's own regular files are listed and handed out: a link (to a picture outside,
// inside, or nowhere) and other special files are not.
TEST(ImageLib, LinksAndSpecialFilesAreNotPictures) {
  testutil::TempDir parent;
  const std::string folder = parent.File("images");
  ASSERT_TRUE(base::MakeDirs(folder));
  std::ofstream(parent.File("secret.png"), std::ios::binary) << palettePNG(4, 4);
  std::ofstream(folder + "/a.png", std::ios::binary) << palettePNG(2, 3);
  namespace fs = std::filesystem;
  // The links have an absolute target outside the folder, a relative target outside, a target
  // inside the folder, and no target at all; a named pipe is added too.
  fs::create_symlink(parent.File("secret.png"), folder + "/out.png");
  fs::create_symlink("../secret.png", folder + "/up.png");
  fs::create_symlink("a.png", folder + "/alias.png");
  fs::create_symlink(parent.File("nothing.png"), folder + "/gone.png");
  ASSERT_EQ(::mkfifo((folder + "/pipe.png").c_str(), 0644), 0);
  ImageLib lib(folder);
  struct Case {
    const char* name;
    bool served;
  };
  for (const Case& c :
       {Case{"a.png", true}, Case{"out.png", false}, Case{"up.png", false},
        Case{"alias.png", false}, Case{"gone.png", false}, Case{"pipe.png", false}}) {
    SCOPED_TRACE(c.name);
    // Only a.png is served; even alias.png, a link to a picture that is served, is refused.
    EXPECT_EQ(lib.Path(c.name), c.served ? folder + "/" + c.name : "");
  }
  auto list = lib.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (ImageInfo{"a.png", 2, 3, int64_t(fs::file_size(folder + "/a.png"))}));
  // A new upload never takes the name of a link, and never writes through one.
  auto added = lib.Add("out.png", palettePNG(1, 1));
  ASSERT_TRUE(added) << added.error().What();
  EXPECT_EQ(added->Name, "out-2.png");
  EXPECT_EQ(gfx::ImageHeader(*base::ReadFile(parent.File("secret.png")))->w, 4);
}

TEST(ImageLib, ConcurrentUploadsOfOneNameTakeDistinctFiles) {
  testutil::TempDir dir;
  ImageLib lib(dir.path());
  const std::string upload = palettePNG(3, 3);
  std::vector<std::string> names(8);
  {
    // The jthreads join when this block ends, so every Add has finished before the names are
    // checked.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < names.size(); ++i) {
      threads.emplace_back([&, i] {
        auto got = lib.Add("same.png", upload);
        // A failed Add leaves its slot empty, and that would show below as a duplicate or as a
        // count that does not match.
        if (got) names[i] = got->Name;
      });
    }
  }
  std::sort(names.begin(), names.end());
  // On sorted names, std::unique returns end only when no two names are equal.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  // Each name must also be a separate file in the folder.
  EXPECT_EQ(lib.List().size(), names.size());
}

TEST(Fit, Modes) {
  gfx::Image wide(200, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      uint8_t* p = wide.At(x, y);
      // The red channel is 255 only in the outer 50 columns on each side and 0 in the centred 100
      // × 100 square; blue and alpha are full everywhere.
      p[0] = x < 50 || x >= 150 ? 255 : 0;  // red outside the centred square
      p[2] = 255;
      p[3] = 255;
    }
  }
  // contain: a 64 × 32 picture centred at y 16 on a transparent square.
  gfx::Image c = Fit(wide, 64, 64, "contain");
  ASSERT_EQ(c.w, 64);
  ASSERT_EQ(c.h, 64);
  // Checks the rows on both sides of each margin edge: alpha 0 at y 15 and 48, and 255 at y 16 and
  // 47.
  EXPECT_EQ(c.At(0, 15)[3], 0);
  EXPECT_EQ(c.At(0, 16)[3], 255);
  EXPECT_EQ(c.At(63, 47)[3], 255);
  EXPECT_EQ(c.At(63, 48)[3], 0);
  // Any mode name other than cover and stretch behaves as contain.
  EXPECT_EQ(c.pix, Fit(wide, 64, 64, "anything else").pix);

  // cover: the centred 100 × 100 crop, so no red at all.
  gfx::Image cv = Fit(wide, 64, 64, "cover");
  ASSERT_EQ(cv.w, 64);
  ASSERT_EQ(cv.h, 64);
  // Cover must equal a resize of exactly the crop Fit computes, which is {50, 0, 100, 100}.
  EXPECT_EQ(cv.pix, gfx::Resize(wide, gfx::CropRect{50, 0, 100, 100}, 64, 64).pix);
  EXPECT_EQ(cv.At(0, 0)[0], 0);

  // stretch: the whole picture, red at both edges.
  gfx::Image st = Fit(wide, 64, 64, "stretch");
  EXPECT_EQ(st.pix, gfx::Resize(wide, gfx::CropRect{0, 0, 200, 100}, 64, 64).pix);
  EXPECT_EQ(st.At(0, 0)[0], 255);

  // A single pixel fills the box without a margin.
  gfx::Image dot(1, 1);
  dot.pix = {10, 20, 30, 255};
  // 1 × 1 into 64 × 64 scales to exactly 64 × 64, so Fit returns the scaled picture with no
  // margin.
  gfx::Image d = Fit(dot, 64, 64, "contain");
  ASSERT_EQ(d.w, 64);
  EXPECT_EQ(d.At(0, 0)[3], 255);
  EXPECT_EQ(d.At(63, 63)[3], 255);
}

// Tries a 1 × 500 picture, whose contain width rounds to 0, and an empty picture with both sides
// 0, against zero, negative and normal boxes in every mode.
TEST(Fit, NeverDividesByZero) {
  gfx::Image tall(1, 500);
  gfx::Image empty;
  for (const gfx::Image* pic : {&tall, &empty}) {
    for (const char* mode : {"contain", "cover", "stretch"}) {
      for (auto [w, h] : {std::pair{0, 0}, std::pair{-5, 3}, std::pair{3, 0}, std::pair{7, 9}}) {
        gfx::Image got = Fit(*pic, w, h, mode);
        // The result is always the box raised to at least 1 × 1, with 4 bytes per pixel.
        EXPECT_EQ(got.w, std::max(w, 1)) << mode;
        EXPECT_EQ(got.h, std::max(h, 1)) << mode;
        EXPECT_EQ(got.pix.size(), size_t(got.w) * size_t(got.h) * 4);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::display
