/*
 * Tests the text-only form of a scene. They check which widgets survive the crowding rule and the
 * 12-card cut, that each picture card is built field by field while the rest of the scene is
 * carried over unchanged, the card text templates built from graphic specs, and the colour mixing.
 * Widgets are compared as "Type:Text" strings, or in full where card fields matter.
 */
#include "display/text_only.h"

#include <gtest/gtest.h>

namespace vantorel::display {
namespace {

Widget text(std::string t) {
  Widget w;
  w.Type = "text";
  w.Text = std::move(t);
  return w;
}

// The Image and Fit fields are set only to show that a card leaves them behind.
Widget image(std::string alt = "") {
  Widget w;
  w.Type = "image";
  w.Image = "photo.png";
  w.Fit = "cover";
  w.Alt = std::move(alt);
  return w;
}

// Only Kind is set, so Bind and Label are empty and the card text comes out empty unless alt text
// is given.
Widget graphic(std::string kind, std::string alt = "") {
  Widget w;
  w.Type = "graphic";
  w.Graphic = gfx::Spec{};
  w.Graphic->Kind = std::move(kind);
  w.Alt = std::move(alt);
  return w;
}

// "Type:Text" per widget lets one list check both the card conversion and the order of the
// widgets.
std::vector<std::string> texts(const Scene& s) {
  std::vector<std::string> out;
  for (const auto& w : s.Widgets) out.push_back(w.Type + ":" + w.Text);
  return out;
}

// numbered("t", 3) gives "text:t0", "text:t1", "text:t2", matching the texts made from the twelve
// list.
std::vector<std::string> numbered(const char* prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string("text:") + prefix + std::to_string(i));
  return out;
}

// Each case pairs a widget list with the expected "Type:Text" list after TextOnly. The cases cover
// the crowding threshold, which graphics count as decorative, bars and lines, and the final cut.
TEST(TextOnly, WhichWidgetsStay) {
  auto plus = [](std::vector<Widget> a, const std::vector<Widget>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Widget> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(text("t" + std::to_string(i)));
  Widget bar;
  bar.Type = "bar";
  Widget line;
  line.Type = "line";
  line.Line = LinePart{};
  Widget bareLine;
  bareLine.Type = "line";

  struct Case {
    const char* name;
    std::vector<Widget> widgets;
    std::vector<std::string> want;
  } cases[] = {
      {"14 widgets: both images without alt give way", plus({image(), image()}, twelve),
       numbered("t", 12)},
      {"13 widgets: the image gives way", plus({image()}, twelve), numbered("t", 12)},
      {"12 widgets keep the image as a blank card",
       plus({image()}, std::vector<Widget>(twelve.begin(), twelve.begin() + 11)),
       [] {
         // The image with 11 texts makes 12 widgets, which is not more than 12, so the image stays
         // as a card with a single space and the twelfth text is never added.
         auto v = numbered("t", 11);
         v.insert(v.begin(), "text: ");
         return v;
       }()},
      {"a weather graphic with alt never gives way", plus({graphic("weather", "Sunny")}, twelve),
       [] {
         auto v = numbered("t", 11);
         v.insert(v.begin(), "text:Sunny");
         return v;
       }()},
      {"weather and art without alt give way, a gauge does not",
       plus({graphic("weather"), graphic("gauge"), graphic("art")}, twelve),
       [] {
         // Of 15 widgets, weather goes at 15 and art at 14. The gauge stays; it has no bind or
         // label, so its text is empty. That leaves 13, and the cut to 12 loses t11.
         auto v = numbered("t", 11);
         v.insert(v.begin(), "text:");
         return v;
       }()},
      {"bars and lines leave",
       {text("a"), bar, text("b"), line, bareLine, text("c")},
       {"text:a", "text:b", "text:c"}},
      {"more than 12 left: the first 12", plus(twelve, {text("x"), text("y")}), numbered("t", 12)},
  };
  for (const auto& c : cases) {
    Scene s;
    s.Widgets = c.widgets;
    EXPECT_EQ(texts(TextOnly(s)), c.want) << c.name;
  }
}

// Covers every card path in one scene: a plain image, a framed card graphic, one with its own
// colours, one with its own border, one with no text, and a plain text widget. It also checks that
// the input scene is left untouched and that the scene-level fields (ID, Layout, LEDs) carry over.
TEST(TextOnly, CardsAndTheRestOfTheScene) {
  Scene s;
  s.ID = "s1";
  s.Name = "Desk";
  s.Layout = "canvas";
  s.Fullscreen = true;
  s.Background = "#101010";
  s.Accent = "#22D3EE";
  s.LEDs = LEDs{};
  s.LEDs->On = true;

  Widget photo = image();
  photo.Name = "Photo";
  photo.X = 10;
  photo.Y = 20;
  photo.W = 120;
  photo.H = 80;
  photo.Border = 2;
  photo.BorderC = "#333";
  photo.Radius = 5;
  photo.Rules = {Rule{"cpu.load > 80", "#F00", "", ""}};
  // Log, Every and Align are set so that the expected card, which lacks Log and Every and has
  // Align CENTER, proves they are not copied.
  photo.Log = true;
  photo.Every = 3;
  photo.Align = "LEFT";

  Widget gauge = graphic("gauge");
  gauge.Row = 1;
  gauge.Col = 2;
  gauge.RowSpan = 2;
  gauge.ColSpan = 3;
  gauge.Graphic->Bind = "cpu.load";
  gauge.Graphic->Label = "CPU";
  gauge.Graphic->Unit = "%";
  gauge.Graphic->Color = "#22D3EE";
  gauge.Graphic->Card = true;

  Widget cardWithBg = gauge;
  cardWithBg.Bg = "#202020";
  cardWithBg.Fg = "#FFFFFF";

  Widget bordered = gauge;
  bordered.Border = 3;

  Widget unlabelled = graphic("number");

  Widget plain = text("kept as it is");
  plain.Log = true;
  plain.Fg = "#ABC";

  s.Widgets = {photo, gauge, cardWithBg, bordered, unlabelled, plain};
  const Scene before = s;
  Scene got = TextOnly(s);
  EXPECT_EQ(s, before) << "the given scene is not changed";

  Scene want = s;
  Widget photoCard;
  photoCard.Type = "text";
  photoCard.Align = "CENTER";
  photoCard.LongMode = "WRAP";
  photoCard.Name = "Photo";
  photoCard.X = 10;
  photoCard.Y = 20;
  photoCard.W = 120;
  photoCard.H = 80;
  photoCard.Border = 2;
  photoCard.BorderC = "#333";
  photoCard.Radius = 5;
  photoCard.Rules = photo.Rules;
  // The photo has no alt text and no graphic, so it gets the single-space text and the default
  // foreground, and it keeps its own 2-pixel border.
  photoCard.Text = " ";
  photoCard.Fg = "#E2E8F0";

  Widget gaugeCard;
  gaugeCard.Type = "text";
  gaugeCard.Align = "CENTER";
  gaugeCard.LongMode = "WRAP";
  gaugeCard.Row = 1;
  gaugeCard.Col = 2;
  gaugeCard.RowSpan = 2;
  gaugeCard.ColSpan = 3;
  gaugeCard.Text = "CPU\n{{cpu.load|pct|default:--}}\n{{cpu.load|bar:10:=:.}}";
  gaugeCard.Fg = "#22D3EE";
  gaugeCard.Bg = "#0D1322";
  gaugeCard.Border = 1;
  // This is mixHex("#22D3EE", "#0D1322", 0.55), the graphic colour pushed toward the card
  // background.
  gaugeCard.BorderC = "#16697E";
  gaugeCard.Radius = 10;

  Widget ownBg = gaugeCard;
  ownBg.Bg = "#202020";
  ownBg.Fg = "#FFFFFF";

  // A widget with its own border keeps it and gets no card frame.
  Widget ownBorder = gaugeCard;
  ownBorder.Bg.clear();
  ownBorder.Border = 3;
  ownBorder.BorderC.clear();
  ownBorder.Radius = 0;

  // No bind and no label: an empty text (only image cards get the blank).
  Widget emptyCard;
  emptyCard.Type = "text";
  emptyCard.Align = "CENTER";
  emptyCard.LongMode = "WRAP";
  // There is no graphic colour and no Card flag, so the card has the default foreground and no
  // frame.
  emptyCard.Fg = "#E2E8F0";

  want.Widgets = {photoCard, gaugeCard, ownBg, ownBorder, emptyCard, plain};
  ASSERT_EQ(got.Widgets.size(), want.Widgets.size());
  for (size_t i = 0; i < want.Widgets.size(); ++i) {
    EXPECT_EQ(got.Widgets[i], want.Widgets[i]) << "widget " << i;
  }
  EXPECT_EQ(got, want);
}

// Covers every filter branch: pct for "%" or no unit, round with a suffix, round alone for
// non-meters, the pass-through formats, and the bar line that only meters get. It also covers the
// label-only result when there is no bind.
TEST(TextOnly, AltText) {
  auto spec = [](std::string kind, std::string bind, std::string label, std::string unit = "",
                 std::string format = "") {
    gfx::Spec g;
    g.Kind = std::move(kind);
    g.Bind = std::move(bind);
    g.Label = std::move(label);
    g.Unit = std::move(unit);
    g.Format = std::move(format);
    return g;
  };
  struct Case {
    gfx::Spec g;
    std::string want;
  } cases[] = {
      {spec("gauge", "cpu.load", "CPU", "%"),
       "CPU\n{{cpu.load|pct|default:--}}\n{{cpu.load|bar:10:=:.}}"},
      {spec("number", "net.down", "", "", "rate"), "{{net.down|rate|default:--}}"},
      {spec("ring", "disk.used", "", "", "bytes"),
       "{{disk.used|bytes|default:--}}\n{{disk.used|bar:10:=:.}}"},
      {spec("dial", "gpu.temp", "GPU", "C"),
       "GPU\n{{gpu.temp|round|suffix: C|default:--}}\n{{gpu.temp|bar:10:=:.}}"},
      {spec("pulse", "cpu.load", "Load"), "Load\n{{cpu.load|pct|default:--}}"},
      {spec("bar", "mem.used", "", ""), "{{mem.used|pct|default:--}}\n{{mem.used|bar:10:=:.}}"},
      {spec("number", "up", "Uptime", "", "duration"), "Uptime\n{{up|duration|default:--}}"},
      {spec("spark", "ping.ms", "Ping", "ms"), "Ping\n{{ping.ms|round|default:--}}"},
      {spec("label", "", "Hello"), "Hello"},
      {spec("state", "", ""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(altText(c.g), c.want) << c.g.Kind;
}

TEST(TextOnly, MixHex) {
  struct Case {
    const char *a, *b;
    double t;
    const char* want;
  } cases[] = {
      {"#22D3EE", "#0D1322", 0.55, "#16697E"}, {"#FFFFFF", "#000000", 0.5, "#808080"},
      {"#abc", "#abc", 0.3, "#AABBCC"},        {"nope", "#FFFFFF", 0.25, "#404040"},
      {"#FF0000", "", 1, "#000000"},
  };
  // "#FFFFFF" to "#000000" at 0.5 is 127.5 per channel, shown as 80; "nope" is read as black, so
  // 0.25 toward white is 63.75, shown as 40; "#abc" expands to "#AABBCC".
  for (const auto& c : cases) EXPECT_EQ(mixHex(c.a, c.b, c.t), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace vantorel::display
