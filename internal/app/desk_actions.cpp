/*
 * Turns action text into calls on the timer, the office status sign, the pet and the screensaver,
 * and returns a failed Status that quotes the text when the input is not understood. The timer and
 * status forms are "verb:length:label" and are split by split3, with an empty length read as zero.
 * padScreen is the saver's view of the pad through screenEngine. Busy combines the engine's mode
 * with the timer snapshot, Current reports the mode and scene, and Restore and ShowScene change
 * what is shown.
 */
#include "app/desk_actions.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace vantorel::app {

namespace {

// At most three parts; the last keeps any further colons.
std::vector<std::string_view> split3(std::string_view s) {
  std::vector<std::string_view> out;
  // Splits at no more than two colons: "start:1:30:Egg:s" gives "start", "1" and "30:Egg:s".
  while (out.size() < 2) {
    size_t i = s.find(':');
    if (i == std::string_view::npos) break;
    out.push_back(s.substr(0, i));
    s.remove_prefix(i + 1);
  }
  out.push_back(s);
  return out;
}

// An empty length is no length.
base::Result<base::Duration> optionalLength(std::string_view text) {
  // Zero is passed on as the length; the tests show that Start then reuses the last length, so
  // "start::Tea" keeps 25 min.
  if (text.empty()) return base::Duration(0);
  return timer::ParseDuration(text);
}

constexpr std::array<std::string_view, 8> kStatuses = {"available", "busy",  "dnd",   "meeting",
                                                       "call",      "focus", "lunch", "away"};

}  // namespace

base::Status timerAction(timer::Timer& tm, std::string_view text) {
  const auto parts = split3(text);
  const std::string_view verb = parts[0];
  if (verb == "start") {
    base::Duration length(0);
    if (parts.size() > 1) {
      auto d = optionalLength(parts[1]);
      if (!d) return base::Fail(d.error());
      length = *d;
    }
    // The label is the third part with its colons kept, or empty when there is none.
    return tm.Start(length, parts.size() > 2 ? parts[2] : std::string_view());
  }
  if (verb == "stop" || verb == "reset") return tm.Reset();
  if (verb == "pause") return tm.Pause();
  if (verb == "resume") return tm.Resume();
  if (verb == "toggle") return tm.Toggle();
  if (verb == "dismiss") return tm.Dismiss();
  if (verb == "stopwatch") return tm.Stopwatch("");
  if (verb == "add") {
    if (parts.size() < 2) return base::Fail("timer:add needs a length, e.g. timer:add:1m");
    std::string_view len = parts[1];
    // The sign is removed before parsing and applied after, so "add:-1m" shortens the timer by one
    // minute.
    const bool minus = !len.empty() && len.front() == '-';
    if (minus) len.remove_prefix(1);
    auto d = timer::ParseDuration(len);
    if (!d) return base::Fail(d.error());
    return tm.Add(minus ? -*d : *d);
  }
  return base::Fail("unknown timer action " + base::Quote(text));
}

base::Status statusAction(office::Office& sign, std::string_view text) {
  const auto parts = split3(text);
  const std::string_view first = parts[0];
  if (first == "cycle") return sign.Cycle();
  // Auto-call goes off only for exactly "off"; a bare "autocall" or "autocall:OFF" turns it on.
  if (first == "autocall") return sign.SetAutoCall(parts.size() < 2 || parts[1] != "off");
  bool known = false;
  // Matching is case-sensitive, so "Focus" is rejected.
  for (auto id : kStatuses) known = known || id == first;
  if (!known) return base::Fail("unknown status " + base::Quote(first));
  base::Duration length(0);
  if (parts.size() > 1) {
    auto d = optionalLength(parts[1]);
    if (!d) return base::Fail(d.error());
    length = *d;
  }
  return sign.Set(first, parts.size() > 2 ? parts[2] : std::string_view(), length);
}

base::Status petAction(pet::Pet& pet, std::string_view text) {
  // Surrounding whitespace and case are ignored here, but the error message quotes the text as it
  // was given.
  const std::string t = base::ToLowerASCII(base::TrimSpace(text));
  base::Result<std::string> said;
  if (t == "feed" || t == "banana") {
    said = pet.Feed();
  } else if (t == "pet" || t == "love" || t == "cuddle") {
    said = pet.Cuddle();
  } else if (t == "play" || t == "dance") {
    said = pet.Play();
  } else {
    return base::Fail("unknown pet action " + base::Quote(text) + " (feed, cuddle or play)");
  }
  // The pet's reply is dropped; only a failure is passed on.
  if (!said) return base::Fail(said.error());
  return {};
}

base::Status saverAction(saver::Saver& sv, std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  if (t == "stop") return sv.Stop();
  // After "start:" is stripped, the rest is the saver to start; any other text is itself taken as
  // the saver name.
  if (t.empty() || t == "start") return sv.Start("");
  if (t.starts_with("start:")) return sv.Start(t.substr(6));
  return sv.Start(t);
}

bool padScreen::Busy() {
  const display::Status st = eng_.Status();
  if (st.Mode.Kind == "external" || st.Mode.Kind == "notify") return true;
  if (st.Mode.Kind == "scene" && st.Mode.SceneID == "office-status") return true;
  const timer::State t = tm_.Snapshot();
  // A finished timer counts as busy until it is dismissed, so the saver doesn't cover the
  // countdown.
  return t.Running || t.Done;
}

std::pair<std::string, std::string> padScreen::Current() {
  const display::Status st = eng_.Status();
  return {st.Mode.Kind, st.Mode.SceneID};
}

base::Status padScreen::Restore(const std::string& kind, const std::string& scene) {
  // An empty kind means nothing was recorded, so nothing is restored and the call succeeds.
  if (kind.empty()) return {};
  // A scene kind with an empty id goes to SetMode("scene"), which the engine may refuse.
  if (kind == "scene" && !scene.empty()) return eng_.ActivateScene(scene);
  return eng_.SetMode(kind);
}

base::Status padScreen::ShowScene(const std::string& scene) { return eng_.ActivateScene(scene); }

}  // namespace vantorel::app
