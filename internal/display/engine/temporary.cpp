// Screens lent out for a while: a message, a pop-up card and a screen sent by a plug-in.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/json_outside.h"
#include "base/text.h"
#include "device/manager.h"
#include "display/card.h"
#include "display/engine/banner.h"
#include "display/engine/engine.h"
#include "display/fixed_frames.h"
#include "display/grid_frames.h"
#include "display/picture_cache.h"
#include "proto/frames.h"

namespace vantorel::display {

namespace {

constexpr double kNotifySeconds = 6;
constexpr double kCardSeconds = 7;
constexpr double kTemporaryMax = 600;
constexpr const char* kCardBg = "#0B1120";

base::Error notConnected() { return base::Error(std::string(device::kErrNotConnected)); }

constexpr const char* kNotDrawnInTime =
    "the message's seconds ended before the screen under it was drawn";

base::Error kept() {
  return base::Error(
      "the pad's screen is kept on the current screen (turn off 'Keep the screen' in Pad & "
      "settings to allow this)");
}

// A kept grid scene with no text wide enough to carry a banner. No brackets: callers quote it
// in theirs.
base::Error noRoom() {
  return base::Error(
      "the scene on the pad has no room for a banner: give it a text widget at least " +
      std::to_string(kBannerCellW) +
      " pixels wide, or turn off 'Keep the screen' in Pad & settings so messages "
      "take the screen");
}

// The seconds of a message or card screen: the default for 0 or less (NaN too), at most 600.
double temporarySeconds(double s, double fallback) {
  if (!(s > 0)) return fallback;
  return std::min(s, kTemporaryMax);
}

base::Duration secondsOf(double s) {
  return std::chrono::round<base::Duration>(std::chrono::duration<double>(s));
}

Widget cardText(std::string text, int64_t row, int64_t col, std::string fg, std::string align,
                std::string longMode) {
  Widget w;
  w.Type = "text";
  w.Row = row;
  w.Col = col;
  w.Text = std::move(text);
  w.Fg = std::move(fg);
  w.Bg = kCardBg;
  w.Align = std::move(align);
  w.LongMode = std::move(longMode);
  return w;
}

}  // namespace

Scene cardScene(const Card& c) {
  Scene s;
  s.ID = "card";
  s.Layout = "grid";
  s.Background = kCardBg;
  s.Grid.Gap = 4;
  s.Grid.Pad = 8;
  s.Grid.Cols = {"104", "*"};
  s.Grid.Rows = {"34", "*", "*"};
  Widget bell = cardText("{bell}", 0, 0, c.Color, "CENTER", "");
  bell.RowSpan = 3;
  s.Widgets.push_back(bell);
  s.Widgets.push_back(cardText(truncRunes(c.App, 40), 0, 1, c.Color, "LEFT", "DOT"));
  s.Widgets.push_back(cardText(truncRunes(c.Title, 60), 1, 1, "#F8FAFC", "LEFT", "DOT"));
  s.Widgets.push_back(
      cardText(truncRunes(c.Body, 220), 2, 1, "#B6C2D6", "LEFT", "SCROLL_CIRCULAR"));
  s.Normalize();
  return s;
}

base::Status Engine::Notify(const std::string& text, const std::string& fg, const std::string& bg,
                            double seconds, bool fullscreen) {
  seconds = temporarySeconds(seconds, kNotifySeconds);
  heldMessage m{.text = std::string(base::CutUTF8(text, kMaxCardText)),
                .fg = fg,
                .bg = bg,
                .fullscreen = fullscreen};
  m.answer = std::make_shared<jobAnswer>();
  auto held = std::make_shared<std::atomic<bool>>(false);
  if (auto st = doJob([this, m, seconds, held]() mutable -> base::Status {
        m.until = now() + secondsOf(seconds);
        // The caller waits meanwhile: a long message does not hold it for long.
        m.giveUp = std::min(m.until, now() + kDoWait);
        if (auto r = notifyNow(m)) return *r;
        // Right after a start, a scene switch or a redraw the scene is not on the pad yet: the
        // message waits for it rather than being refused for the moment it came in.
        heldMessages_.push_back(m);
        *held = true;
        return base::Ok();
      });
      !st || !*held || onEngineTask()) {
    return st;
  }
  return awaitAnswer(*m.answer, now() + 2 * kDoWait);
}

std::optional<base::Status> Engine::notifyNow(const heldMessage& m) {
  const double left = std::chrono::duration<double>(m.until - now()).count();
  if (!screenKept()) {
    auto frame = MessageFrame(m.text, m.fg, m.bg, m.fullscreen);
    if (!frame) return base::Fail(frame.error());
    return showTemporary({*frame}, m.text, left);
  }
  // While the user keeps the screen, a message rides over the scene as a banner, as a card
  // does, and never takes the screen.
  if (!dev_->Connected()) return base::Fail(notConnected());
  if (!scene_ || !applied_) return std::nullopt;
  auto [on, err] = showBanner(Card{.App = kMessageApp, .Title = m.text, .Seconds = left});
  if (on || !err) return err;
  // No room for a banner on this scene: the message is refused, not lost quietly.
  (void)sticky("message " + strconvQuote(m.text));
  return base::Fail(noRoom());
}

void Engine::showHeld() {
  if (heldMessages_.empty()) return;
  std::vector<heldMessage> waiting;
  const auto answer = [](heldMessage& m, base::Status st) {
    if (!std::exchange(m.answered, true)) m.answer->Give(std::move(st));
  };
  for (auto& m : std::exchange(heldMessages_, {})) {
    if (now() >= m.until) {
      // Shown now it would be shown late: its caller hears that it was not seen.
      log("display: the message " + strconvQuote(m.text) +
          " ended before the scene under it was drawn");
      answer(m, base::Fail(kNotDrawnInTime));
    } else if (auto r = notifyNow(m)) {
      answer(m, std::move(*r));
    } else {
      // A long message's caller waits no longer than any call to the engine; the message
      // still goes up once its scene is drawn, within its seconds.
      if (now() >= m.giveUp) answer(m, base::Ok());
      waiting.push_back(std::move(m));
    }
  }
  heldMessages_ = std::move(waiting);
}

base::Status Engine::showTemporary(std::vector<std::string> frames, const std::string& label,
                                   double seconds) {
  seconds = temporarySeconds(seconds, kNotifySeconds);
  return doJob([this, frames = std::move(frames), label, seconds]() -> base::Status {
    if (!dev_->Connected()) return base::Fail(notConnected());
    // A second message keeps the first one's return point.
    if (mode_.Kind != "notify") prevMode_ = mode_;
    for (const auto& f : frames) {
      if (auto st = sendCus(f); !st) return st;
    }
    enterNotify(frames, now() + secondsOf(seconds), label);
    return base::Ok();
  });
}

void Engine::enterNotify(std::vector<std::string> frames, base::MonoTime until,
                         const std::string& label) {
  display::Mode m;
  m.Kind = "notify";
  m.Since = unixNow();
  mode_ = m;
  banner_.reset();
  applied_ = true;
  notifyFrames_ = std::move(frames);
  notifyUntil_ = until;
  updateStatus([&](display::Status& s) {
    s.Mode = m;
    s.Notification = label;
  });
}

base::Status Engine::ShowCard(const Card& in) {
  Card c = CutCard(in);
  if (!(c.Seconds > 0)) c.Seconds = kCardSeconds;
  if (c.Color.empty()) c.Color = kCardColor;

  // The jobs own what they write: a caller that gave up on a busy engine is gone when they run.
  auto shown = std::make_shared<std::atomic<bool>>(false);
  base::Status bannerErr = doJob([this, c, shown]() -> base::Status {
    auto [on, st] = showBanner(c);
    *shown = on;
    return st;
  });
  if (*shown) {
    if (c.Flash) FlashKeys(c.Color, 3);
    return bannerErr;
  }
  if (!bannerErr) return bannerErr;

  if (!c.Force) {
    auto isKept = std::make_shared<std::atomic<bool>>(false);
    if (auto st = doJob([this, app = c.App, isKept]() -> base::Status {
          // A card kept back by the setting would never show anyway: an unplugged pad says so.
          if (!dev_->Connected()) return base::Fail(notConnected());
          *isKept = sticky("pop-up card from " + app);
          return base::Ok();
        });
        !st) {
      return st;
    }
    if (*isKept) {
      if (c.Flash) FlashKeys(c.Color, 3);
      return base::Ok();
    }
  }

  const Scene s = cardScene(c);
  std::vector<Resolved> resolved(4);
  const std::string accent = normColor(c.Color);
  resolved[0] = Resolved{.Text = "{bell}", .Fg = accent, .Bg = kCardBg};
  resolved[1] = Resolved{.Text = s.Widgets[1].Text, .Fg = accent, .Bg = kCardBg};
  resolved[2] = Resolved{.Text = s.Widgets[2].Text, .Fg = "#F8FAFC", .Bg = kCardBg};
  resolved[3] = Resolved{.Text = s.Widgets[3].Text, .Fg = "#B6C2D6", .Bg = kCardBg};
  auto frames = SetupFrames(s, resolved, "start");
  if (!frames) return base::Fail(frames.error());
  if (c.Flash) FlashKeys(c.Color, 3);
  return showTemporary(std::move(*frames), c.App + ": " + c.Title, c.Seconds);
}

base::Status Engine::External(const std::string& owner, const std::string& cus,
                              const std::map<std::string, std::string>& pictures) {
  std::string cmd;
  // A plug-in's screen: parsed within the bound of JSON from outside, whoever bounded it before.
  if (auto v = base::json::ParseOutside(cus); v && v->IsObject()) {
    if (const auto* m = v->Find("cmd"); m != nullptr && m->IsString()) cmd = m->AsString();
  }
  return doJob([this, owner, cus, pictures, cmd]() -> base::Status {
    if (!dev_->Connected()) return base::Fail(notConnected());
    const bool stop = cmd == "stop";
    if (!stop && sticky("a screen from " + owner)) return base::Fail(kept());
    // Only the sender of the screen shown, or the user, may end it.
    if (stop && mode_.Kind == "external" && owner != mode_.Owner && owner != "api") {
      return base::Fail("the screen shown belongs to " + mode_.Owner);
    }
    bool wrote = false;
    for (const auto& [name, bytes] : pictures) {
      // A content-named picture is one the on-drive set trusts; a plug-in must not replace it.
      if (!proto::SafePNGName(name) || IsDriveName(name)) {
        return base::Fail("image name " + base::Quote(name) + " is not allowed");
      }
      auto w = dev_->WriteFile("customised/" + name, bytes);
      if (!w) return base::Fail(w.error());
      wrote = wrote || *w;
    }
    if (wrote) clock_.Sleep(stop_.Ctx(), Settings().settle());
    if (auto st = sendCus(cus); !st) return st;
    if (!stop) {
      if (mode_.Kind != "external") prevMode_ = mode_;
      display::Mode m;
      m.Kind = "external";
      m.Owner = owner;
      m.Since = unixNow();
      mode_ = m;
      const bool hadBanner = banner_.has_value();
      banner_.reset();
      applied_ = true;
      updateStatus([&](display::Status& s) {
        s.Mode = m;
        if (hadBanner) s.Notification.clear();
      });
      return base::Ok();
    }
    if (mode_.Kind == "external") {
      display::Mode back = prevMode_;
      if (back.Kind.empty() || back.Kind == "external") back = display::Mode{.Kind = "idle"};
      if (back.Kind == "scene") {
        // The scene is read again and drawn from scratch.
        auto loaded = loadScene(back.SceneID);
        if (!loaded) return base::Fail(loaded.error());
        scene_ = std::move(*loaded);
      }
      setMode(back);
      applied_ = back.Kind != "scene";
      return base::Ok();
    }
    // The pad left whatever it showed: draw the current screen again.
    applied_ = false;
    return base::Ok();
  });
}

}  // namespace vantorel::display
