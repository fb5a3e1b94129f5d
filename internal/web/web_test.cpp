// The carried UI through the real API server: every file comes back byte for byte with a type
// Chromium accepts under nosniff, and the page may not be framed.
#include "web/web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/testing/fixture.h"

namespace vantorel::web {
namespace {

// Reads the file in binary mode from the web directory under the source tree, so it compares byte
// for byte with the served copy; a file that will not open reads as an empty string.
std::string readSource(const std::string& name) {
  std::ifstream in(std::string(VANTOREL_SOURCE_DIR) + "/web/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Web, EveryServedPathIsCarried) {
  // The paths the pages and the shell rely on.
  for (const char* name :
       {"index.html", "css/app.css", "fonts/archivo.woff", "fonts/montserrat.woff",
        "fonts/archivo.woff2", "fonts/montserrat.woff2", "fonts/OFL-Archivo.txt",
        "fonts/OFL-Montserrat.txt", "img/studio-64.png", "img/studio.png", "img/studio.ico",
        "js/main.js", "js/api.js", "js/dom.js", "js/lcd.js", "js/studio.js"}) {
    // The lookup's bytes are compared with the file on disk, so any change made while the files
    // are carried into the program fails here.
    auto f = FS()(name);
    ASSERT_TRUE(f.has_value()) << name;
    EXPECT_EQ(*f, readSource(name)) << name;
  }
  // An unknown path must give no value at all, not an empty view.
  EXPECT_FALSE(FS()("js/nosuch.js").has_value());
  // Every UI file on disk is carried; the example plug-ins and build or source files are not.
  size_t uiOnDisk = 0;
  // Relative paths are taken in generic form, with forward slashes, so they look like the served
  // names.
  const std::filesystem::path root = std::string(VANTOREL_SOURCE_DIR) + "/web";
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    auto rel = std::filesystem::relative(e.path(), root).generic_string();
    // Only the examples/ subtree is left out of the count; every other regular file under web/
    // counts.
    if (rel.starts_with("examples/")) continue;
    ++uiOnDisk;
  }
  // Equal counts, together with the checks on each name below, tie the carried set to the files on
  // disk without listing them all.
  EXPECT_EQ(Names().size(), uiOnDisk);
  for (auto name : Names()) {
    EXPECT_FALSE(name.starts_with("examples/")) << name;
    for (const char* ext : {".cpp", ".h", ".cmake", "CMakeLists.txt"}) {
      EXPECT_FALSE(name.ends_with(ext)) << name;
    }
  }
}

TEST(Web, ExamplesAndSourcesAreNotServed) {
  // The fixture runs without the engine and gets this file tree as its one extra dependency, so
  // each request goes through the API's own routing.
  api::Deps extra;
  extra.Web = FS();
  api::testing::Fixture f({.engine = false, .extra = extra});
  for (const char* path :
       {"/examples/focus-timer/plugin.json", "/examples/focus-timer/plugin.ps1",
        "/examples/focus-timer/linux/plugin.pl", "/examples/focus-timer/linux/plugin.json",
        "/examples/CMakeLists.txt", "/examples/example_plugins.cpp", "/examples/example_plugins.h",
        "/CMakeLists.txt", "/web.cpp"}) {
    // Each of these must be 404: the example plug-ins and the source and build files, at the
    // tree's root or below examples/.
    EXPECT_EQ(f.Dispatch("GET", path).status, 404) << path;
  }
  for (auto name : Names()) {
    // Every carried name, with a leading slash added, must be reachable.
    EXPECT_EQ(f.Dispatch("GET", "/" + std::string(name)).status, 200) << name;
  }
}

TEST(Web, ServedWithTypesAndHeaders) {
  api::Deps extra;
  extra.Web = FS();
  api::testing::Fixture f({.engine = false, .extra = extra});
  // Each case pairs a request path with the exact content-type the server must send for it.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/js/main.js", "text/javascript; charset=utf-8"},
      {"/js/studio.js", "text/javascript; charset=utf-8"},
      {"/css/app.css", "text/css; charset=utf-8"},
      {"/fonts/archivo.woff", "font/woff"},
      {"/fonts/archivo.woff2", "font/woff2"},
      {"/fonts/OFL-Montserrat.txt", "text/plain; charset=utf-8"},
      {"/img/studio-64.png", "image/png"},
      {"/img/studio.ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& c : cases) {
    auto r = f.Dispatch("GET", c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers["content-type"], c.type) << c.path;
    // Every response, whatever its type, must carry nosniff, DENY framing, no-referrer and a CSP
    // that holds frame-ancestors 'none'.
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.path;
    EXPECT_EQ(r.headers["x-frame-options"], "DENY") << c.path;
    EXPECT_EQ(r.headers["referrer-policy"], "no-referrer") << c.path;
    EXPECT_NE(r.headers["content-security-policy"].find("frame-ancestors 'none'"),
              std::string::npos)
        << c.path;
  }
  // The root path serves index.html's bytes unchanged.
  auto root = f.Dispatch("GET", "/");
  EXPECT_EQ(root.body, readSource("index.html"));
  // The page loads its one module from the same origin; no inline script.
  EXPECT_NE(root.body.find(R"(<script type="module" src="js/main.js"></script>)"),
            std::string::npos);
  // A bare script tag would mean inline script; the module tag above carries attributes, so it
  // does not match this.
  EXPECT_EQ(root.body.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::web
