// Which picture a graphic's value maps to, and which pictures are drawn ahead of time: each
// kind's own rules, which the kind table names. Values that map to the same frame key share
// one picture on the pad's drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/spec.h"

namespace vantorel::gfx {

struct Frame {
  std::string Key;    // names the picture within the graphic's frame set
  bool Live = false;  // no finite set holds this value: draw it as it is
  gfx::Value Value;   // what the picture is drawn from
};

// How many steps a gauge-like graphic's range is cut into (defaults already applied).
int64_t quantSteps(const Spec& s);

// The rules the kind table names; each takes a spec whose defaults are applied.
namespace frames {

using FrameFn = Frame (*)(const Spec& spec, const Value& value);
using EagerFn = std::vector<Value> (*)(const Spec& spec);

// A kind without rules of its own: whole numbers over a small range, else the value as it is.
Frame plain(const Spec& spec, const Value& value);
Frame still(const Spec& spec, const Value& value);  // one picture whatever the value
Frame live(const Spec& spec, const Value& value);   // drawn from each value
Frame meter(const Spec& spec, const Value& value);
Frame state(const Spec& spec, const Value& value);
Frame pulse(const Spec& spec, const Value& value);
Frame badge(const Spec& spec, const Value& value);
Frame digit(const Spec& spec, const Value& value);
Frame monkey(const Spec& spec, const Value& value);
Frame planet(const Spec& spec, const Value& value);
Frame aistate(const Spec& spec, const Value& value);
Frame segment(const Spec& spec, const Value& value);
Frame weather(const Spec& spec, const Value& value);
Frame status(const Spec& spec, const Value& value);

std::vector<Value> meterSet(const Spec& spec);
std::vector<Value> blankSet(const Spec& spec);  // the one picture of a still kind
std::vector<Value> pulseSet(const Spec& spec);
std::vector<Value> stateSet(const Spec& spec);
std::vector<Value> badgeSet(const Spec& spec);
std::vector<Value> digitSet(const Spec& spec);
std::vector<Value> numberSet(const Spec& spec);
std::vector<Value> planetSet(const Spec& spec);
std::vector<Value> monkeySet(const Spec& spec);
std::vector<Value> aistateSet(const Spec& spec);
std::vector<Value> segmentSet(const Spec& spec);
std::vector<Value> weatherSet(const Spec& spec);
std::vector<Value> statusSet(const Spec& spec);

}  // namespace frames

// The frame of a value, by the kind's rules (plain for unknown kinds). The spec's defaults are
// applied to a copy first.
Frame FrameOf(Spec spec, const Value& value);
// The values whose pictures are drawn before the screen first shows, one picture each; empty
// for graphics drawn from the live value each time.
std::vector<Value> EagerValues(Spec spec);

}  // namespace vantorel::gfx
