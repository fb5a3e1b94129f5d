// The pad lab: test screens that let the user tell which pictures the pad's firmware shows, the
// test pictures themselves, and how a picture file found on the pad's drive is described.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "device/drive.h"
#include "display/engine/engine.h"
#include "display/fixed_frames.h"
#include "display/grid_frames.h"
#include "display/images.h"
#include "display/picture_cache.h"
#include "gfx/kinds.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "gfx/quantize.h"
#include "proto/frames.h"

namespace vantorel::display {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLabBg = "#000000";
constexpr const char* kLabText = "#E2E8F0";
constexpr const char* kLetterColor = "#FDE68A";
constexpr const char* kCopying = "Pad lab\ncopying test pictures";
constexpr const char* kCopyingColor = "#94A3B8";
// How long the copying message stays the current notification.
constexpr auto kCopyingFor = 30s;
constexpr const char* kLabLabel = "Pad lab";
// Pause on the engine clock after the copying message is sent and before files are copied;
// stopping the engine cuts it short.
constexpr auto kCopyingWait = 700ms;
// Delay before the swap update in LabPicture.
constexpr auto kSwapAfter = 2500ms;
// LabPicture's test screen lasts 15 s and LabPictures' screen 40 s.
constexpr double kPictureSeconds = 15;
constexpr double kPicturesSeconds = 40;
// Side in pixels of the check and heart frames the picture cache draws.
constexpr int64_t kLabSide = 150;
// Key icon files under kIconMin bytes are skipped; reading stops at kIconMax bytes.
constexpr size_t kIconMin = 8;
constexpr size_t kIconMax = 524'288;

// Reads four bytes from at onward as one unsigned big-endian number; bytes 00 00 01 2C give 300.
// Callers check the length first.
uint32_t bigEndian32(std::string_view d, size_t at) {
  return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
         uint32_t(uint8_t(d[at + 2])) << 8 | uint32_t(uint8_t(d[at + 3]));
}

// PNG header colour-type byte to a name; any other value gives an empty name, so type 5 prints as
// "7x9  8-bit" with two spaces.
const char* colourType(uint8_t t) {
  switch (t) {
    case 0:
      return "grey";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    case 4:
      return "grey+alpha";
    case 6:
      return "RGBA";
    default:
      return "";
  }
}

// Shared by drawIcon and LabPicture, so the cached frames and the variants draw icons the same
// way, on the lab's black.
gfx::Spec iconSpec(const char* icon, const char* color) {
  gfx::Spec s;
  s.Kind = "icon";
  s.Icon = icon;
  s.Color = color;
  s.Bg = kLabBg;
  return s;
}

gfx::Image drawIcon(const char* icon, const char* color, int side) {
  return gfx::Render(side, side, iconSpec(icon, color), gfx::Value{});
}

// Width and height of a PNG header; 64 x 64 when there is none.
std::pair<int64_t, int64_t> pngSize(std::string_view d) {
  // A PNG starts with an 8-byte signature, a 4-byte length and "IHDR" at 12, then width at 16 and
  // height at 20. Anything shorter or different gets 64 x 64, so a key icon that is no PNG still
  // gets a panel.
  if (d.size() < 33 || d.substr(12, 4) != "IHDR") return {64, 64};
  return {int64_t(bigEndian32(d, 16)), int64_t(bigEndian32(d, 20))};
}

// The first usable PNG, by name, directly in app_icons on the pad's drive. Names and links
// are resolved inside the drive only.
std::optional<labVariant> keyIcon(const std::string& root) {
  // No app_icons folder on the drive means no key icon.
  auto folder = device::DrivePath(root, "app_icons");
  if (!folder) return std::nullopt;
  std::vector<std::string> names;
  std::error_code ec;
  // An error while listing ends the listing; the names gathered so far are still tried.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // A folder with a PNG name is skipped here; other entries that are not regular files are left
    // for ReadFile to refuse.
    if (it->is_directory(sec)) continue;
    std::string name = it->path().filename().string();
    // The extension test ignores case, so Zeta.PNG counts.
    if (base::ToLowerASCII(name).ends_with(".png")) names.push_back(std::move(name));
  }
  // Byte order: upper case sorts before lower case.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto path = device::DrivePath(root, "app_icons/" + name);
    if (!path) continue;
    // A regular file only, read no further than the cap.
    auto data = base::ReadFile(*path, kIconMax);
    // An unreadable or tiny file moves on to the next name; a file that is no PNG is still taken
    // as it is.
    if (!data || data->size() < kIconMin) continue;
    labVariant v;
    // The copy on the pad is always labe.png, whatever the source file was called.
    v.Letter = "E";
    v.Name = "labe.png";
    v.What = "your key icon " + name + " (" + pngKind(*data) + ")";
    std::tie(v.W, v.H) = pngSize(*data);
    v.Data = std::move(*data);
    return v;
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// One object becomes one protocol frame string.
std::string frame(base::json::Object o) { return proto::Marshal(base::json::Value(std::move(o))); }

// A canvas panel of the lab; keys go out sorted.
base::json::Object labPanel(int64_t x, int64_t y, int64_t w, int64_t h) {
  base::json::Object o;
  o.Set("cmd", "update");
  o.Set("x", x);
  o.Set("y", y);
  o.Set("w", w);
  o.Set("h", h);
  return o;
}

// Centred text panel on the lab background.
base::json::Object textPanel(int64_t x, int64_t y, int64_t w, int64_t h, const std::string& text,
                             const char* fg) {
  base::json::Object o = labPanel(x, y, w, h);
  o.Set("text", text);
  o.Set("fg", fg);
  o.Set("bg", kLabBg);
  o.Set("align", "CENTER");
  return o;
}

// Canvas mode: a start frame that clears the screen, a 480 x 40 title across the top, then, for
// each variant, an image panel at its own size at y 56 and an 80 x 36 letter panel at y 190.
base::Result<std::vector<std::string>> canvasLab(const std::string& title,
                                                 const std::vector<labVariant>& vs) {
  std::vector<std::string> out;
  base::json::Object start;
  start.Set("clear_canvas", true);
  start.Set("cmd", "start");
  start.Set("fullscreen", true);
  out.push_back(frame(std::move(start)));
  out.push_back(frame(textPanel(0, 0, 480, 40, title, kLabText)));
  for (size_t i = 0; i < vs.size(); ++i) {
    // Columns start 94 pixels apart from x 8: A at 8, B at 102, and E, the fifth, at 384.
    const int64_t x = 94 * int64_t(i) + 8;
    base::json::Object pic = labPanel(x, 56, vs[i].W, vs[i].H);
    pic.Set("image", vs[i].Name);
    out.push_back(frame(std::move(pic)));
    out.push_back(frame(textPanel(x, 190, 80, 36, vs[i].Letter, kLetterColor)));
  }
  return out;
}

// Grid mode: five equal columns, with rows for the title (40), the pictures (130), the letters
// (36) and the rest.
base::Result<std::vector<std::string>> gridLab(const std::string& title,
                                               const std::vector<labVariant>& vs) {
  Scene s;
  s.ID = "lab-grid";
  s.Layout = "grid";
  s.Fullscreen = true;
  s.Grid.Cols.assign(5, "*");
  s.Grid.Rows = {"40", "130", "36", "*"};
  s.Grid.Gap = 4;
  s.Grid.Pad = 6;
  // resolved must follow s.Widgets entry for entry: the title, then every image, then every
  // letter.
  std::vector<Resolved> resolved;
  s.Widgets.push_back(label(0, 0, 5, title, kLabText, kLabBg, "CENTER"));
  resolved.push_back(Resolved{.Text = title, .Fg = kLabText, .Bg = kLabBg});
  for (size_t i = 0; i < vs.size(); ++i) {
    Widget w;
    w.Type = "image";
    w.Row = 1;
    w.Col = int64_t(i);
    w.Image = vs[i].Name;
    s.Widgets.push_back(std::move(w));
    resolved.push_back(Resolved{.Image = vs[i].Name});
  }
  for (size_t i = 0; i < vs.size(); ++i) {
    s.Widgets.push_back(label(2, int64_t(i), 0, vs[i].Letter, kLetterColor, kLabBg, "CENTER"));
    resolved.push_back(Resolved{.Text = vs[i].Letter, .Fg = kLetterColor, .Bg = kLabBg});
  }
  // The scene is normalised before SetupFrames builds frames from it.
  s.Normalize();
  return SetupFrames(s, resolved, "start");
}

}  // namespace

std::string pngKind(std::string_view data) {
  // The length first: every header byte read below lies within the first 33.
  if (data.size() < 33 || data.substr(12, 4) != "IHDR") return "not a PNG";
  // Depth is byte 24, colour type byte 25 and interlace byte 28; header(300, 2, 4, 3, 1, 40) gives
  // "300x2 palette 4-bit, interlaced, 40 bytes".
  return fmt::format("{}x{} {} {}-bit{}, {} bytes", bigEndian32(data, 16), bigEndian32(data, 20),
                     colourType(uint8_t(data[25])), int(uint8_t(data[24])),
                     uint8_t(data[28]) == 1 ? ", interlaced" : "", data.size());
}

// Builds four fixed test pictures, A to D, each in another encoding, plus E from the drive when
// there is one. Any encoder error fails the whole list.
base::Result<std::vector<labVariant>> Engine::labVariants() {
  std::vector<labVariant> out;

  gfx::Image a = drawIcon("check", "#22C55E", 64);
  // The black around the icon becomes see-through.
  for (size_t i = 0; i + 3 < a.pix.size(); i += 4) {
    // A pixel counts as black when red, green and blue are each under 8; only its alpha is
    // cleared.
    if (a.pix[i] < 8 && a.pix[i + 1] < 8 && a.pix[i + 2] < 8) a.pix[i + 3] = 0;
  }
  auto pa = gfx::EncodePNGRGBA(a);
  if (!pa) return base::Fail(pa.error());
  out.push_back({"A", "laba.png", "64x64 PNG with transparency", std::move(*pa), 64, 64});

  // The heart is quantised to 48 colours.
  auto pb = gfx::EncodePNGColors(drawIcon("heart", "#3B82F6", 64), 48);
  if (!pb) return base::Fail(pb.error());
  out.push_back({"B", "labb.png", "64x64 palette PNG (0.2 format)", std::move(*pb), 64, 64});

  // LVGL .bin at 4 bits a pixel, which is not a PNG.
  auto pc = gfx::EncodeLVGL(drawIcon("bolt", "#F59E0B", 64), 4);
  if (!pc) return base::Fail(pc.error());
  out.push_back({"C", "labc.bin", "64x64 LVGL .bin 4-bit", std::move(*pc), 64, 64});

  auto pd = gfx::EncodePNGFull(drawIcon("cpu", "#A855F7", 120), gfx::PNGLevel::Best);
  if (!pd) return base::Fail(pd.error());
  out.push_back({"D", "labd.png", "120x120 PNG, no transparency", std::move(*pd), 120, 120});

  // An empty drive path means no key icon.
  if (const std::string root = dev_->Info().Drive; !root.empty()) {
    if (auto e = keyIcon(root)) out.push_back(std::move(*e));
  }
  return out;
}

void Engine::labKeepMode() {
  // Only a mode that is not a notification is saved to return to. A lab shown over a lab, or over
  // its own copying message, therefore returns to the scene beneath both.
  if (mode_.Kind != "notify") prevMode_ = mode_;
}

// Returns whether ensureOnDrive wrote anything. The copying message and its wait happen only when
// some picture is not yet known on the drive.
base::Result<bool> Engine::labScreen(
    const std::string& message, const std::map<std::string, std::optional<std::string>>& pictures) {
  // A disconnected pad fails before any frame is sent or the mode changes.
  if (!dev_->Connected()) return base::Fail("pad not connected");
  const bool missing = std::any_of(pictures.begin(), pictures.end(),
                                   [&](const auto& p) { return onDrive_.count(p.first) == 0; });
  if (missing) {
    if (auto msg = MessageFrame(message, kCopyingColor, kLabBg, true)) {
      if (auto st = sendCus(*msg); !st) return base::Fail(st.error());
      // A re-show before the test screen repeats the message, not an older notification.
      enterNotify({*msg}, now() + kCopyingFor, kLabLabel);
    }
    clock_.Sleep(stop_.Ctx(), kCopyingWait);
  }
  // A failed copy returns with the copying message still on the pad and still the notification.
  auto [wrote, st] = ensureOnDrive(pictures);
  if (!st) return base::Fail(st.error());
  return wrote;
}

base::Status Engine::showLab(const std::vector<std::string>& frames, double seconds) {
  for (const auto& f : frames) {
    // The first send that fails returns before enterNotify, so the mode stays as it was.
    if (auto st = sendCus(f); !st) return st;
  }
  reapplyAt_ = {};
  // The frames are kept with the notification; its end is now plus seconds, so 15.0 gives 15 s.
  enterNotify(
      frames,
      now() + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds)),
      kLabLabel);
  return base::Ok();
}

base::Result<LabReply> Engine::LabPicture(bool swap) {
  const gfx::Spec check = iconSpec("check", "#22C55E");
  const gfx::Spec heart = iconSpec("heart", "#3B82F6");
  PictureCache::Frame c, h;
  if (pics_ != nullptr) {
    c = pics_->GraphicFrame(kLabSide, kLabSide, check, gfx::Value{}, true);
    h = pics_->GraphicFrame(kLabSide, kLabSide, heart, gfx::Value{}, true);
  }
  // Either picture missing from the cache, or nameless, fails before anything reaches the pad.
  if (!c.found || c.name.empty() || !h.found || h.name.empty()) {
    return base::Fail("could not draw the test pictures");
  }

  const std::string text = "Pad lab: picture test";
  Scene s;
  s.ID = "lab";
  s.Layout = "grid";
  s.Fullscreen = true;
  // A 3 x 3 grid with a 160-pixel middle cell; the graphic sits in that cell and the label spans
  // all three columns of the row below.
  s.Grid.Cols = {"*", "160", "*"};
  s.Grid.Rows = {"*", "160", "50", "*"};
  Widget g;
  g.Type = "graphic";
  g.Row = 1;
  g.Col = 1;
  g.Graphic = check;
  s.Widgets.push_back(std::move(g));
  s.Widgets.push_back(label(2, 0, 3, text, kLabText, "", "CENTER"));
  s.Normalize();
  // Entry 0 is the graphic widget's cached file and entry 1 the label, in widget order.
  std::vector<Resolved> resolved(2);
  resolved[0].Image = c.name;
  resolved[1].Text = text;
  resolved[1].Fg = kLabText;
  auto frames = SetupFrames(s, resolved, "start");
  if (!frames) return base::Fail(frames.error());

  // The job holds its own copies: it may still run after a caller that gave up waiting.
  auto wrote = std::make_shared<std::atomic<bool>>(false);
  // Both pictures go to the drive, although the screen shows only the check, so the later swap can
  // show the heart.
  std::map<std::string, std::optional<std::string>> pictures = {{c.name, std::nullopt},
                                                                {h.name, std::nullopt}};
  auto st = doJob(
      [this, wrote, pictures = std::move(pictures), frames = std::move(*frames)]() -> base::Status {
        labKeepMode();
        auto w = labScreen(kCopying, pictures);
        if (!w) return base::Fail(w.error());
        *wrote = *w;
        return showLab(frames, kPictureSeconds);
      });
  if (!st) return base::Fail(st.error());

  LabReply r;
  // Read after doJob has returned.
  r.wrote = *wrote;
  r.ask =
      "Do you see a green circle with a check mark, and is the pad still on this test screen "
      "after 5 seconds?";
  if (swap) {
    devUpdate u;
    // IDs follow widget order: 0 is the graphic and 1 the label.
    u.Set.push_back(devSet{.ID = 0, .Image = h.name});
    u.Set.push_back(devSet{.ID = 1, .Text = std::string("Pad lab: picture changed by id")});
    std::string update = proto::Marshal(ToJSON(u));
    // The task ends early when the engine stops.
    tasks_.Go([this, update = std::move(update)] {
      // The update is sent only after the full 2.5 s have elapsed.
      if (clock_.Sleep(stop_.Ctx(), kSwapAfter) != base::WaitResult::Elapsed) return;
      (void)doJob([this, update]() -> base::Status {
        (void)sendCus(update);
        return base::Ok();
      });
    });
    r.ask =
        "After about 3 seconds, did the green check change to a blue heart (and the text change)?";
  }
  return r;
}

base::Result<LabReply> Engine::LabPictures(const std::string& mode) {
  auto vs = labVariants();
  if (!vs) return base::Fail(vs.error());
  const std::string title = "Pad lab (" + mode + "): which letters have a picture?";
  // "canvas" picks canvas frames; any other mode gets the grid.
  auto frames = mode == "canvas" ? canvasLab(title, *vs) : gridLab(title, *vs);
  if (!frames) return base::Fail(frames.error());

  std::map<std::string, std::optional<std::string>> pictures;
  std::vector<std::string> what;
  for (const auto& v : *vs) {
    // Each variant's bytes travel with its name for ensureOnDrive.
    pictures[v.Name] = v.Data;
    what.push_back(v.Letter + " = " + v.What);
  }

  std::vector<std::string> names;
  for (const auto& v : *vs) names.push_back(v.Name);
  auto wrote = std::make_shared<std::atomic<bool>>(false);
  auto st = doJob([this, wrote, names, pictures = std::move(pictures),
                   frames = std::move(*frames)]() -> base::Status {
    labKeepMode();
    // Every file is copied again: the user may have changed it on the drive.
    for (const auto& n : names) onDrive_.erase(n);
    auto w = labScreen(kCopying, pictures);
    if (!w) return base::Fail(w.error());
    *wrote = *w;
    if (auto shown = showLab(frames, kPicturesSeconds); !shown) return shown;
    // The screen is scheduled to be shown again only when a file was written in this run.
    if (*w) scheduleReshow();
    return base::Ok();
  });
  if (!st) return base::Fail(st.error());

  // The log and the reply list the same variants; the log separates them with "; " and the
  // question with ", ".
  log("display: pad lab: pictures (" + mode + ") shown: " + join(what, "; "));
  LabReply r;
  r.wrote = *wrote;
  r.ask = "Which letters have a picture above them on the pad? (" + join(what, ", ") + ")";
  r.input = "Letters you see, e.g. ACE — or none";
  return r;
}

}  // namespace vantorel::display
