#include "display/scene_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "testutil/log_lines.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) { return base::ReadFile(path).value_or("<none>"); }

// The copies of name kept aside in dir, sorted.
std::vector<std::string> keptCopies(const std::string& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(name + ".bad")) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SceneIDs, Validity) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(64, 'a'), true},
      {"Az09_-", true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a.b", false},
      {"a/b", false},
      {"a b", false},
      {"\xC3\xA9", false},
      {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validID(c.id), c.ok) << c.id;
  const std::string id = NewID();
  EXPECT_EQ(id.size(), 10u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(NewID(), id);
}

TEST(SceneStore, SaveGetListAndReopen) {
  testutil::TempDir dir;
  base::FakeClock clock;
  Scene s;
  s.Name = "CPU <b>";
  s.Widgets.resize(1);
  s.Widgets[0].Border = 99;
  std::string id;
  {
    SceneStore store(dir.path(), clock);
    auto saved = store.Save(s);
    ASSERT_TRUE(saved) << saved.error().What();
    id = saved->ID;
    EXPECT_TRUE(validID(id));
    EXPECT_EQ(saved->Updated, 1'700'000'000);
    EXPECT_EQ(saved->Widgets[0].Border, 20);  // normalised before it is stored
    EXPECT_EQ(saved->Layout, "grid");

    const std::string file = dir.File(id + ".json");
    const std::string bytes = readFile(file);
    EXPECT_EQ(bytes.rfind("{\n  \"id\": \"" + id + "\",\n  \"name\": \"CPU \\u003cb\\u003e\"", 0),
              0u)
        << bytes;
    EXPECT_NE(bytes.back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    // Saving again replaces the same file and moves `updated` on.
    clock.Advance(5s);
    auto again = store.Save(*saved);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ID, id);
    EXPECT_EQ(again->Updated, 1'700'000'005);
  }
  SceneStore reopened(dir.path(), clock);
  auto got = reopened.Get(id);
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Name, "CPU <b>");
  EXPECT_EQ(got->Updated, 1'700'000'005);
  auto list = reopened.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], *got);

  ASSERT_TRUE(reopened.Delete(id));
  EXPECT_TRUE(reopened.List().empty());
  auto gone = reopened.Get(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(base::ErrorKind::NotFound));
  auto del = reopened.Delete(id);
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().Is(base::ErrorKind::NotFound));
}

TEST(SceneStore, StampMovesWithEveryChangeOfTheFile) {
  testutil::TempDir dir;
  base::FakeClock clock;  // saves within one second stamp the same `updated`
  SceneStore store(dir.path(), clock);
  EXPECT_EQ(store.Stamp("nothing"), "");
  EXPECT_EQ(store.Stamp("../x"), "");
  Scene s;
  s.Name = "one";
  auto saved = store.Save(s);
  ASSERT_TRUE(saved);
  const std::string first = store.Stamp(saved->ID);
  EXPECT_NE(first, "");
  EXPECT_EQ(store.Stamp(saved->ID), first);

  saved->Name = "two";
  ASSERT_TRUE(store.Save(*saved));
  const std::string second = store.Stamp(saved->ID);
  EXPECT_NE(second, first);
  // A hand edit in place (same file, so only its times and size tell).
  const std::string file = dir.path() + "/" + saved->ID + ".json";
  std::string text = readFile(file);
  text.replace(text.find("\"two\""), 5, "\"three\"");
  writeFile(file, text);
  EXPECT_NE(store.Stamp(saved->ID), second);
  ASSERT_TRUE(store.Delete(saved->ID));
  EXPECT_EQ(store.Stamp(saved->ID), "");
}

// Listing keeps what it parsed of each file only while the file stays as it was: a save, a hand
// edit, a file mended, added or removed, and one replaced by a rename all show at the next look.
TEST(SceneStore, ListingFollowsEveryChangeOfTheFiles) {
  testutil::TempDir dir;
  writeFile(dir.File("a.json"), R"({"id":"a","name":"Alpha"})");
  writeFile(dir.File("b.json"), R"({"id":"b","name":)");
  SceneStore store(dir.path());
  // The copies and the shared view must always agree.
  auto names = [&] {
    std::vector<std::string> out, viewed;
    for (const auto& s : store.List()) out.push_back(s.Name);
    for (const auto& s : store.View()) viewed.push_back(s->Name);
    EXPECT_EQ(out, viewed);
    return out;
  };
  using names_t = std::vector<std::string>;
  EXPECT_EQ(names(), names_t{"Alpha"});
  EXPECT_EQ(names(), names_t{"Alpha"});
  const auto before = store.View();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(store.View()[0], before[0]) << "an unchanged file is parsed once and shared";

  writeFile(dir.File("a.json"), R"({"id":"a","name":"Alpha two"})");  // in place
  writeFile(dir.File("b.json"), R"({"id":"b","name":"Beta"})");       // mended
  EXPECT_EQ(names(), (names_t{"Alpha two", "Beta"}));
  EXPECT_EQ(before[0]->Name, "Alpha") << "a view already handed out never changes";
  auto a = store.Get("a");
  ASSERT_TRUE(a);
  a->Name = "Alpha three";
  ASSERT_TRUE(store.Save(*a));
  writeFile(dir.File("c.tmp"), R"({"id":"c","name":"Gamma"})");
  std::filesystem::rename(dir.File("c.tmp"), dir.File("c.json"));
  writeFile(dir.File("b.tmp"), R"({"id":"b","name":"Bet!"})");  // same size, by a rename
  std::filesystem::rename(dir.File("b.tmp"), dir.File("b.json"));
  EXPECT_EQ(names(), (names_t{"Alpha three", "Bet!", "Gamma"}));
  ASSERT_TRUE(store.Delete("a"));
  std::filesystem::remove(dir.File("c.json"));
  EXPECT_EQ(names(), names_t{"Bet!"});
  EXPECT_FALSE(store.Get("c"));
}

TEST(SceneStore, BadIDsTouchNothing) {
  testutil::TempDir dir;
  SceneStore store(dir.path());
  for (const std::string& id :
       std::vector<std::string>{"", "../x", "a.b", std::string(65, 'a'), "\xC3\xA9"}) {
    auto g = store.Get(id);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().What(), "bad scene id");
    auto d = store.Delete(id);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().What(), "bad scene id");
    if (id.empty()) continue;  // an empty id gets a new one on save
    Scene s;
    s.ID = id;
    auto sv = store.Save(s);
    ASSERT_FALSE(sv);
    EXPECT_EQ(sv.error().What(), "bad scene id");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SceneStore, ListSkipsWhatItCannotUse) {
  testutil::TempDir dir;
  writeFile(dir.File("b.json"), R"({"id":"b","name":"beta"})");
  writeFile(dir.File("a.json"), R"({"id":"a","name":"Alpha","grid":{"gap":99}})");
  writeFile(dir.File("c.json.tmp"), R"({"id":"c","name":"tmp"})");
  std::filesystem::create_directory(dir.File("d.json"));
  writeFile(dir.File("e.json"), R"({"id":"e","name":)");
  writeFile(dir.File("f.json"), R"({"name":"no id"})");
  writeFile(dir.File("x.json"), R"({"id":"y","name":"renamed by hand"})");
  writeFile(dir.File("notes.txt"), "hello");
  SceneStore store(dir.path());
  auto list = store.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Alpha");
  EXPECT_EQ(list[0].Grid.Gap, 40);  // normalised on reading
  EXPECT_EQ(list[1].Name, "beta");
  // The file itself is not rewritten.
  EXPECT_EQ(readFile(dir.File("a.json")), R"({"id":"a","name":"Alpha","grid":{"gap":99}})");
  EXPECT_EQ(store.List().size(), 2u);

  // A file whose id is not its name is never handed out under either id.
  auto x = store.Get("x");
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().What(), "scene file x.json holds the id \"y\"");
  EXPECT_FALSE(store.Get("y"));
  // The file that is no scene was kept aside at start; the folder, the scene without an id and
  // the renamed one stay where they are.
  EXPECT_EQ(readFile(dir.File("e.json.bad")), R"({"id":"e","name":)");
  EXPECT_TRUE(store.Get("e").error().Is(base::ErrorKind::NotFound));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("d.json")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("f.json")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("x.json")));
}

// A file that is no scene is kept aside at start, and one broken later before its scene is
// saved over it; an older kept copy is never replaced.
TEST(SceneStore, UnusableFileIsKeptAside) {
  testutil::TempDir dir;
  testutil::LogLines logs;
  const std::string broken = R"({"id":"e","name":)";
  writeFile(dir.File("e.json"), broken);
  writeFile(dir.File("e.json.bad"), "an older bad copy");
  SceneStore store(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.File("e.json")));
  auto kept = keptCopies(dir.path(), "e.json");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(readFile(dir.File("e.json.bad")), "an older bad copy");
  EXPECT_EQ(readFile(dir.File(kept[1])), broken);
  ASSERT_EQ(logs.With("scenes: ").size(), 1u);
  EXPECT_NE(logs.With("scenes: ")[0].find("unexpected end of JSON input"), std::string::npos);

  Scene s;
  s.ID = "e";
  s.Name = "fresh";
  ASSERT_TRUE(store.Save(s));
  writeFile(dir.File("e.json"), broken);
  s.Name = "fresher";
  ASSERT_TRUE(store.Save(s));
  EXPECT_EQ(store.Get("e")->Name, "fresher");
  kept = keptCopies(dir.path(), "e.json");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(readFile(dir.File("e.json.bad")), "an older bad copy");
  EXPECT_EQ(readFile(dir.File(kept[2])), broken);
  // A good file is simply replaced.
  s.Name = "freshest";
  ASSERT_TRUE(store.Save(s));
  EXPECT_EQ(keptCopies(dir.path(), "e.json").size(), 3u);
  EXPECT_EQ(store.List().size(), 1u);
}

// A file over the size limit is unusable without being parsed: kept aside whole at start, with
// the reason logged. One at the limit is an ordinary scene.
TEST(SceneStore, OversizedFileIsUnusable) {
  struct Case {
    const char* what;
    size_t size;
    bool usable;
  };
  for (const Case& c : {Case{"at the limit", kMaxSceneFile, true},
                        Case{"one byte more", kMaxSceneFile + 1, false}}) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const std::string head = R"({"id":"big","name":"Big","notes":")";
    const std::string tail = R"("})";
    const std::string file = head + std::string(c.size - head.size() - tail.size(), 'n') + tail;
    ASSERT_EQ(file.size(), c.size);
    writeFile(dir.File("big.json"), file);
    testutil::LogLines logs;
    SceneStore store(dir.path());
    EXPECT_EQ(store.List().size(), c.usable ? 1u : 0u);
    EXPECT_EQ(bool(store.Get("big")), c.usable);
    EXPECT_EQ(std::filesystem::exists(dir.File("big.json.bad")), !c.usable);
    if (!c.usable) {
      EXPECT_TRUE(readFile(dir.File("big.json.bad")) == file);
      const std::string why = "scene file of " + std::to_string(c.size) +
                              " bytes is over the limit of " + std::to_string(kMaxSceneFile) +
                              " bytes";
      ASSERT_EQ(logs.With("scenes: ").size(), 1u);
      EXPECT_NE(logs.With("scenes: ")[0].find(why), std::string::npos);
    }
    Scene s;
    s.ID = "big";
    s.Name = "fresh";
    ASSERT_TRUE(store.Save(s));
    EXPECT_EQ(store.Get("big")->Name, "fresh");
  }
}

TEST(SceneStore, MissingFolderListsNothingAndSaveFails) {
  testutil::TempDir dir;
  SceneStore store(dir.File("missing"));
  EXPECT_TRUE(store.List().empty());
  EXPECT_FALSE(store.Save(Scene{}));
}

}  // namespace
}  // namespace vantorel::display
