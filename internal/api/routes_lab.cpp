// The pad lab: quick tests of the pad's firmware, and the user's answers, which tune the display
// settings for pictures.
#include <chrono>

#include "api/api.h"
#include "base/log.h"
#include "base/text.h"
#include "config/store.h"
#include "control/control.h"
#include "device/manager.h"
#include "display/card.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"

namespace vantorel::api {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

// The letters A to E of a typed answer, each once in the order first seen; the word none (any
// case, blanks around it) means no letters.
std::string seenLetters(std::string_view choice) {
  // "none" is matched on the whole trimmed answer. Anything else is scanned letter by letter: "bd
  // e" gives "BDE" and "ACEA" gives "ACE", while other letters, digits and signs are dropped.
  if (base::EqualFoldASCII(base::TrimSpace(choice), "none")) return "";
  std::string out;
  for (char c : choice) {
    // This is an ASCII-only upper-casing, so lower-case a to e count the same as their capitals.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'E' && out.find(c) == std::string::npos) out += c;
  }
  return out;
}

// The input key is written only for the multi-picture tests; the key order is ask, wrote, input,
// which the lab test checks.
json::Value labReply(const display::LabReply& r, bool input) {
  json::RecordBuilder b;
  b.Add("ask", r.ask).Add("wrote", r.wrote);
  if (input) b.Add("input", r.input);
  return b.Done();
}

}  // namespace

base::Result<Reply> Server::postLabTest(const Request& req, Response&) {
  const std::string test = req.PathValue("test");
  // The path name "result" always means an answer, so it can never be used as a test name.
  if (test == "result") return labResult(req);
  return labTest(test);
}

// The lab test posts the keys as "TEST" and "Ok", and they are still read. A missing ok reads as
// false and a missing choice as empty.
base::Result<Reply> Server::labResult(const Request& req) {
  std::string test, choice;
  bool ok = false;
  auto read = readRecord(
      req, [&](json::Fields& f) { f.Get("test", test).Get("ok", ok).Get("choice", choice); });
  if (!read) return base::Fail(read.error());
  // The body is read first, so a body that is not JSON fails before the config service is checked.
  if (auto st = need(Service::Config); !st) return base::Fail(st.error());

  // Every answer is logged, including test names the switch below ignores; those are still saved
  // unchanged.
  base::Log("pad lab: " + test + " -> " + (ok ? "true" : "false"));
  display::Settings after;
  std::string picturesLine;
  // This runs inside the store's update. after holds the display settings as written, so the
  // engine and the reply both get exactly what was saved.
  const auto change = [&](config::Config& c) {
    display::Settings& d = c.display;
    if (test == "stay") {
      // A yes to "stay" turns reapplying writes off, and a no turns it on.
      d.ReapplyWrites = !ok;
    } else if (test == "picture-update") {
      d.ImageUpdate = ok ? "set" : "redraw";
    } else if (test == "pictures-grid" || test == "picture-format" || test == "pictures-canvas") {
      const std::string mode = test == "pictures-canvas" ? "canvas" : "grid";
      const std::string letters = seenLetters(choice);
      // Only the answered mode's letters are replaced. Decide then picks the format and mode from
      // the letters: the lab test expects canvas "BDE" to give png/canvas and grid "ACE" to give
      // bin/grid.
      d.LabSeen[mode] = letters;
      d.Decide();
      picturesLine = "pad lab: pictures seen in " + mode + " mode: " + base::Quote(letters) +
                     " -> format " + d.PictureFormat + ", picture mode " + d.PictureMode;
    }
    after = d;
  };
  auto saved = d_.Config->Update(change, config::Store::OnFail::Drop);
  // Logged outside the store's lock.
  if (!picturesLine.empty()) base::Log(picturesLine);
  if (!saved) return base::Fail(saved.error());
  // The engine is given the new settings only after the save succeeds; a failed save leaves the
  // engine's settings unchanged.
  if (d_.Engine != nullptr) d_.Engine->SetSettings(after);
  return Reply(json::Record({{"display", display::SettingsToJSON(after)}}));
}

base::Result<Reply> Server::labTest(const std::string& test) {
  // The pad is checked before the test name, so even an unknown name on a disconnected pad gets
  // "the pad is not connected".
  if (d_.Device == nullptr || d_.Device->Info().Status != device::kConnected) {
    return base::Fail("the pad is not connected");
  }
  const bool known = test == "card" || test == "leds" || test == "picture" ||
                     test == "picture-update" || test == "pictures-grid" ||
                     test == "picture-format" || test == "pictures-canvas" || test == "transition";
  if (!known) return base::Fail(httpErr(404, "unknown test"));

  if (test == "transition") {
    if (auto st = need(Service::Control); !st) return base::Fail(st.error());
    if (d_.Control->Rotation().empty()) return base::Fail("no screens");
    // The rotation is moved on one step, and the user is asked whether the transition showed.
    d_.Control->Step(1);
    return Reply(
        json::Record({{"ask", "Did the screen name flash up before the next screen appeared?"}}));
  }

  display::Engine* e = d_.Engine;
  if (auto st = need(Service::Engine); !st) return base::Fail(st.error());
  if (test == "card") {
    display::Card c;
    c.App = "Pad lab";
    c.Title = "Notification card";
    c.Body = "If you can read this with an icon on the left, pop-ups work.";
    c.Icon = "check";
    c.Color = "#34D399";
    c.Seconds = 8;
    c.Flash = true;
    // Force lets the card show while a kept screen is up, which the lab test checks with Sticky
    // set.
    c.Force = true;
    if (auto st = e->ShowCard(c); !st) return base::Fail(st.error());
    return Reply(json::Record({{"ask", "Do you see a card with a green check icon?"}}));
  }
  if (test == "leds") {
    // The flash starts before the reply; only the later effects wait on the task.
    e->FlashKeys("#22D3EE", 2);
    // The sweep and the pulse follow on a task of their own; the reply does not wait.
    (void)tasks_.Go([this, e, ctx = life_.Ctx()] {
      if (clock_.Sleep(ctx, 900ms) != base::WaitResult::Elapsed) return;
      e->SweepKeys("#F472B6");
      if (clock_.Sleep(ctx, 700ms) != base::WaitResult::Elapsed) return;
      e->PulseKeys("#FBBF24", 3s);
    });
    return Reply(json::Record({{"ask", "Did the keys flash cyan, sweep pink, then pulse amber?"}}));
  }
  if (test == "picture" || test == "picture-update") {
    auto r = e->LabPicture(test == "picture-update");
    if (!r) return base::Fail(r.error());
    return Reply(labReply(*r, false));
  }
  // Only pictures-grid, picture-format and pictures-canvas reach here; all but pictures-canvas run
  // in grid mode.
  auto r = e->LabPictures(test == "pictures-canvas" ? "canvas" : "grid");
  if (!r) return base::Fail(r.error());
  return Reply(labReply(*r, true));
}

}  // namespace vantorel::api
