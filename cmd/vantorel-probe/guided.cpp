/*
 * Drives the probe's guided knob test. For each entry of knobSteps it shows an instruction, waits
 * for inputs the probe reports, and turns them into a result line with describeInputs, which asks
 * studioAction whether a default binding covers one of the labels. nextInput does the waiting: it
 * polls the probe's input queue and sleeps on the probe's clock with its wake signal, so a new
 * input cuts the sleep short. After the last step the collected results are logged as a table.
 */
#include "guided.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "config/config.h"

namespace vantorel::probe {
namespace {

using namespace std::chrono_literals;

// In order: the settling wait before the first step, the limit for a step's first input, the
// window after it for more inputs, and the gap between steps.
constexpr auto kSettle = 1500ms;
constexpr auto kWait = 15s;
constexpr auto kCollect = 900ms;
constexpr auto kPause = 700ms;

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Waits until an input arrives or the deadline passes; nullopt also when stopped (then
// `stopped` is set).
std::optional<PadInput> nextInput(Probe& p, base::MonoTime deadline, bool& stopped) {
  base::Clock& clock = p.clock();
  for (;;) {
    if (auto in = p.takeInput()) return in;
    auto now = clock.Mono();
    if (now >= deadline) return std::nullopt;
    // An arriving input ends the sleep early, so the loop checks the queue again; a timeout just
    // loops back to the deadline test.
    if (clock.Sleep(p.stop(), deadline - now, &p.inputWake()) == base::WaitResult::Cancelled) {
      stopped = true;
      return std::nullopt;
    }
  }
}

}  // namespace

const KnobStep knobSteps[6] = {
    {"TOP knob", "turn LEFT one click"},
    {"TOP knob", "turn RIGHT one click"},
    {"TOP knob", "PRESS once"},
    {"SECOND knob", "turn LEFT one click"},
    {"SECOND knob", "turn RIGHT one click"},
    {"SECOND knob", "PRESS once"},
};

std::string studioAction(const std::vector<std::string>& labels) {
  static const std::pair<const char*, const char*> kActions[] = {
      {"nav-prev", "NetWatch up / scroll"},
      {"nav-next", "NetWatch down / scroll"},
      {"nav-select", "NetWatch open / back"},
  };
  const auto bindings = config::DefaultBindings();
  for (const auto& label : labels) {
    for (const auto& b : bindings) {
      if (!base::EqualFoldASCII(label, b.label)) continue;
      for (const auto& [action, text] : kActions) {
        if (b.action == action) return text;
      }
      // The first label that matches any binding decides, even when that binding's action has no
      // text here. The result is then empty rather than a later label's match.
      return "";
    }
  }
  return "";
}

std::string describeInputs(const std::vector<PadInput>& inputs) {
  if (inputs.empty()) {
    return "NOTHING reached the PC (the knob has no shortcut set, or the pad keeps this action to "
           "itself)";
  }
  std::vector<std::string> labels;
  bool from_pad = false;
  for (const auto& in : inputs) {
    from_pad = from_pad || in.fromPad;
    if (in.label.empty()) continue;
    if (std::find(labels.begin(), labels.end(), in.label) != labels.end()) continue;
    labels.push_back(in.label);
  }
  // A stable sort by the count of '+' puts plain keys before combinations and keeps arrival order
  // among equals, e.g. {"Ctrl+A", "B", "Ctrl+C"} gives "B, Ctrl+A, Ctrl+C".
  std::stable_sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '+') < std::count(b.begin(), b.end(), '+');
  });
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += labels[i];
  }
  if (std::string act = studioAction(labels); !act.empty()) {
    out += "   (Studio: " + act + ")";
  } else {
    out += "   (Studio has nothing on this)";
  }
  if (!from_pad) out += "   [not confirmed from the pad: don't type during the test]";
  return out;
}

void runKnobTest(Probe& p) {
  base::Clock& clock = p.clock();
  // The first wait and the pauses finish before the stop signal is looked at.
  const base::Context uninterrupted;
  clock.Sleep(uninterrupted, kSettle);
  // Drains anything typed during the settle wait and clears a pending wake, so neither ends the
  // first step's wait early.
  while (p.takeInput()) {
  }
  (void)p.inputWake().TryReceive();
  if (p.stop().Cancelled()) return;

  constexpr int kSteps = int(std::size(knobSteps));
  std::vector<std::string> results;
  for (int i = 0; i < kSteps; ++i) {
    const KnobStep& s = knobSteps[i];
    p.setStep(fmt::format("{}\n{}", s.knob, upper(s.action)));
    p.logf("TEST", ">>> {}   (waiting up to 15 s)",
           fmt::format("STEP {}/{}:  {}  -  {}", i + 1, kSteps, s.knob, s.action));
    bool stopped = false;
    std::vector<PadInput> got;
    if (auto first = nextInput(p, clock.Mono() + kWait, stopped)) {
      got.push_back(std::move(*first));
      auto until = clock.Mono() + kCollect;
      while (auto more = nextInput(p, until, stopped)) got.push_back(std::move(*more));
    }
    if (stopped) return;
    results.push_back(describeInputs(got));
    p.logf("TEST", "    {} {}: {}", s.knob, s.action, results.back());
    clock.Sleep(uninterrupted, kPause);
    if (p.stop().Cancelled()) return;
  }
  p.setStep("DONE\nyou can close the probe");
  p.logf("TEST", "================ KNOB TEST RESULT ================");
  for (int i = 0; i < kSteps; ++i) {
    p.logf("TEST", "{:<12} {:<22} -> {}", knobSteps[i].knob, knobSteps[i].action, results[i]);
  }
  p.logf("TEST", "==================================================");
  p.logf("TEST", "Done. Close this window; the log file has everything.");
}

}  // namespace vantorel::probe
