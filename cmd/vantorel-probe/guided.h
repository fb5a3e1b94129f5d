// The guided knob test: six steps, each asking for one knob action and recording what reached
// the PC, then a table of results and what Studio does with them.
#pragma once

#include <string>
#include <vector>

#include "probe.h"

namespace vantorel::probe {

struct KnobStep {
  const char* knob;
  const char* action;
};
extern const KnobStep knobSteps[6];

// What Studio does with the first label that matches a default binding, or empty.
std::string studioAction(const std::vector<std::string>& labels);
// The result text of one step.
std::string describeInputs(const std::vector<PadInput>& inputs);

// The knob test task; ends after the table or at the stop signal.
void runKnobTest(Probe& p);

}  // namespace vantorel::probe
