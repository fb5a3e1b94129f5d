// The icon file carried in the UI tree: every size read as a pixmap the tray can hand out, and
// written into the data folder at start.
#include "app/icon.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "testutil/temp_dir.h"
#include "web/web.h"

namespace vantorel::app {
namespace {

TEST(Icon, PixmapsOfEverySizeAndTheFile) {
  testutil::TempDir dir;
  auto pix = WriteIcon(dir.path());
  auto ico = web::FS()("img/studio.ico");
  ASSERT_TRUE(ico);
  EXPECT_EQ(base::ReadFile(dir.File("studio.ico")).value_or(""), *ico);
  ASSERT_GE(pix.size(), 3u);
  EXPECT_EQ(pix.front().w, 16);
  for (size_t i = 0; i < pix.size(); ++i) {
    EXPECT_EQ(pix[i].w, pix[i].h);
    EXPECT_EQ(pix[i].argb.size(), size_t(pix[i].w) * size_t(pix[i].h) * 4);
    if (i > 0) {
      EXPECT_GT(pix[i].w, pix[i - 1].w);
    }
  }
  // Not an icon, or an image cut off: an error, never a crash.
  for (std::string_view bad : {std::string_view(""), std::string_view("\0\0\2\0\1\0", 6),
                               ico->substr(0, 40)}) {
    EXPECT_FALSE(IconPixmaps(bad));
  }
}

}  // namespace
}  // namespace vantorel::app
