#include <gtest/gtest.h>

#include <set>

#include "display/screens/templates.h"

namespace vantorel::display {
namespace {

// The entry with this tag; among entries sharing it (the savers), the one with this id.
const CatalogEntry& entry(std::string_view tag, std::string_view id = {}) {
  for (const auto& e : BuiltinCatalog()) {
    if (e.Template == tag && e.ID == id) return e;
  }
  for (const auto& e : BuiltinCatalog()) {
    if (e.Template == tag) return e;
  }
  ADD_FAILURE() << "no catalogue entry tagged " << tag;
  static const CatalogEntry none{};
  return none;
}

TEST(BuiltinCatalog, ListsAndTable) {
  const auto list = BuiltinScreens();
  const char* ids[] = {"system-monitor", "netwatch",      "now-playing",  "deep-system",
                       "weather",        "ai-desk",       "sticky-notes", "big-clock",
                       "timer",          "office-status", "pet"};
  ASSERT_EQ(list.size(), 11u);
  std::set<std::string> distinct;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].ID, ids[i]);
    distinct.insert(list[i].ID);
  }
  EXPECT_EQ(distinct.size(), 11u);

  const auto start = TemplatesV2();
  const char* startIDs[] = {"pulse", "big-clock", "ai-desk", "inbox", "network", "deep-system"};
  ASSERT_EQ(start.size(), 6u);
  for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(start[i].ID, startIDs[i]);
  EXPECT_EQ(start[1], BigClock());
  EXPECT_EQ(start[4], NetworkScreen());
  EXPECT_EQ(start[1].Template, "big-clock@2");
  EXPECT_EQ(start[4].Template, "network@10");
  for (size_t i : {0, 2, 3, 5}) {
    EXPECT_EQ(start[i].Template, start[i].ID) << "first-run designs carry the bare word";
    EXPECT_EQ(start[i].Refresh, 1);
    EXPECT_TRUE(start[i].Fullscreen);
    EXPECT_LE(start[i].Widgets.size(), 16u);
  }
  // Two scenes share the name "Pulse" but not the id or design.
  EXPECT_EQ(start[0].Name, "Pulse");
  EXPECT_EQ(list[0].Name, "Pulse");
  EXPECT_NE(start[0].Widgets, list[0].Widgets);

  // The table agrees with what its builders make and with both lists.
  const auto catalog = BuiltinCatalog();
  EXPECT_EQ(catalog.size(), 19u);
  int savers = 0;
  for (const auto& e : catalog) {
    SCOPED_TRACE(std::string(e.ID) + " " + std::string(e.Template));
    const Scene s = e.Build();
    EXPECT_EQ(s.ID, e.ID);
    EXPECT_EQ(s.Name, e.Name);
    EXPECT_EQ(s.Template, e.Template);
    if (e.List > 0) {
      EXPECT_EQ(list[size_t(e.List - 1)], s);
    }
    if (e.Start > 0) {
      EXPECT_EQ(start[size_t(e.Start - 1)], s);
    }
    if (e.Template == "saver@1") ++savers;
  }
  EXPECT_EQ(savers, 3);
}

TEST(BuiltinCatalog, TemplateRefresh) {
  auto stored = [](std::string id, std::string tag, std::string name = "Mine") {
    Scene s;
    s.ID = std::move(id);
    s.Name = std::move(name);
    s.Template = std::move(tag);
    return s;
  };
  struct Case {
    const char* entry;  // the entry's tag
    const char* id;     // nullptr: nothing stored under the entry's id
    const char* tag;
    TemplateAction want;
  } cases[] = {
      {"weather@2", nullptr, "", TemplateAction::Rewrite},
      // An equal tag keeps the user's edits; any other text, letter case included, does not.
      {"weather@2", "weather", "weather@2", TemplateAction::Keep},
      {"weather@2", "weather", "weather@1", TemplateAction::Rewrite},
      {"weather@2", "weather", "Weather@2", TemplateAction::Rewrite},
      {"weather@2", "weather", "", TemplateAction::Rewrite},
      {"weather@2", "my-weather", "weather@1", TemplateAction::Keep},
      // Upgrades of the AI desk, big clock and network designs, wherever they are stored.
      {"ai-desk@4", "ai-desk", "ai-desk", TemplateAction::Upgrade},
      {"ai-desk@4", "ai-desk", "ai-desk@3", TemplateAction::Upgrade},
      {"ai-desk@4", "desk-2", "ai-desk@1", TemplateAction::Upgrade},
      {"ai-desk@4", "ai-desk", "ai-desk@4", TemplateAction::Keep},
      {"ai-desk@4", "ai-desk", "AI-DESK@3", TemplateAction::Rewrite},
      {"big-clock@2", "my-clock", "big-clock@1", TemplateAction::Upgrade},
      {"big-clock@2", "my-clock", "big-clock", TemplateAction::Upgrade},
      {"network@10", "network", "network@9", TemplateAction::Upgrade},
      {"network@10", "net-copy", "network-old", TemplateAction::Keep},
      {"weather@2", "w2", "weather", TemplateAction::Keep},
      // Same id as the current design: the first-run copy is refreshed by the tag rule.
      {"deep-system@2", "deep-system", "deep-system", TemplateAction::Rewrite},
      // A first-run design never replaces a stored scene, current design or not.
      {"deep-system", "deep-system", "deep-system@2", TemplateAction::Keep},
      {"ai-desk", "ai-desk", "ai-desk@4", TemplateAction::Keep},
      {"ai-desk", "ai-desk", "ai-desk", TemplateAction::Keep},
      {"pulse", "pulse", "", TemplateAction::Keep},
      {"pulse", nullptr, "", TemplateAction::Rewrite},
      // First-run copies under other ids are left to the user.
      {"system-monitor@14", "pulse", "pulse", TemplateAction::Keep},
      {"deep-system@2", "my-deep", "deep-system", TemplateAction::Keep},
      // The savers share one tag; each is refreshed under its own id only.
      {"saver@1", "saver-rain", "saver@1", TemplateAction::Keep},
      {"saver@1", "saver-rain", "saver@0", TemplateAction::Rewrite},
      {"saver@1", "saver-space", "", TemplateAction::Rewrite},
  };
  for (const auto& c : cases) {
    const CatalogEntry& e = entry(c.entry, c.id ? c.id : "");
    SCOPED_TRACE(std::string(c.entry) + " / " + (c.id ? c.id : "(missing)") + " " + c.tag);
    if (c.id == nullptr) {
      EXPECT_EQ(TemplateRefresh(nullptr, e), c.want);
    } else {
      const Scene s = stored(c.id, c.tag);
      EXPECT_EQ(ActionName(TemplateRefresh(&s, e)), ActionName(c.want));
    }
  }
  // Whatever order the shell walks the catalogue in, a stored scene ends up in one design: no
  // two entries ask to write different designs over the same stored scene.
  for (const char* tag : {"ai-desk", "ai-desk@3", "ai-desk@4", "deep-system", "deep-system@2"}) {
    const std::string id = std::string(designWord(tag));
    const Scene s = stored(id, tag);
    std::set<std::string_view> writers;
    for (const auto& e : BuiltinCatalog()) {
      if (TemplateRefresh(&s, e) != TemplateAction::Keep) writers.insert(e.Template);
    }
    EXPECT_LE(writers.size(), 1u) << tag;
    for (auto w : writers) EXPECT_NE(w.find('@'), std::string_view::npos) << tag;
  }

  // An upgrade keeps the stored id and name.
  const Scene old = stored("desk-2", "ai-desk@1", "My desk");
  const Scene up = UpgradedScene(old, entry("ai-desk@4"));
  EXPECT_EQ(up.ID, "desk-2");
  EXPECT_EQ(up.Name, "My desk");
  EXPECT_EQ(up.Template, "ai-desk@4");
  Scene want = AIDesk();
  want.ID = "desk-2";
  want.Name = "My desk";
  EXPECT_EQ(up, want);
}

TEST(SystemMonitor, RulesZonesAndTexts) {
  const Scene s = SystemMonitor();
  auto rulesOf = [&](std::string_view name) {
    for (const auto& w : s.Widgets) {
      if (w.Name == name) return w.Rules;
    }
    ADD_FAILURE() << name;
    return std::vector<Rule>{};
  };
  // Amber first, red last; limits in their shortest text.
  EXPECT_EQ(rulesOf("CPU numbers"), (std::vector<Rule>{{"cpu.load > 75", "#FBBF24", "", ""},
                                                       {"cpu.temp > 80", "#FBBF24", "", ""},
                                                       {"cpu.load > 92", "#F87171", "", ""},
                                                       {"cpu.temp > 90", "#F87171", "", ""}}));
  EXPECT_EQ(rulesOf("Memory numbers"),
            (std::vector<Rule>{{"mem.percent > 85", "#FBBF24", "", ""},
                               {"mem.percent > 95", "#F87171", "", ""}}));
  EXPECT_EQ(rulesOf("GPU numbers").back().If, "gpu.temp > 88");
  EXPECT_TRUE(rulesOf("Top apps").empty());

  ASSERT_TRUE(s.LEDs);
  ASSERT_EQ(s.LEDs->Zones.size(), 6u);
  EXPECT_EQ(s.LEDs->Zones, PulseZones());
  EXPECT_EQ(s.LEDs->Zones[5].Keys, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(s.LEDs->Zones[4].Bind, "disk.read+disk.write");
  EXPECT_EQ(s.LEDs->Zones[3].Max, 5000000);

  const Widget& dial = s.Widgets[4];
  ASSERT_EQ(dial.Name, "Memory dial");
  EXPECT_EQ(dial.Alt, "RAM\n{{mem.percent|bar:14:I:-}}");
  EXPECT_EQ(dial.BorderC, "#6D28D9");
  EXPECT_FALSE(dial.Graphic->Card);
  EXPECT_TRUE(dial.Graphic->Unit.empty());
  EXPECT_EQ(dial.Graphic->Steps, 10);

  const std::string& top = s.Widgets[10].Text;
  EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 4);
  EXPECT_NE(top.find("\n{{proc.top1.name|trunc:12|default:--}}  "
                     "{{proc.top1.cpu|round|suffix:%|default:}}"),
            std::string::npos);
  EXPECT_NE(top.find("{{proc.top4.name|trunc:12|default:}}"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::display
