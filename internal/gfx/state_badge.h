// The state kind's choice of card, shared with the display engine so that every value picking
// the same card shares one picture. The kinds are drawState and drawBadge (kinds.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/spec.h"

namespace vantorel::gfx {

struct PickedState {
  int64_t Index = -1;  // -1 when the spec has no states
  std::string Match;
  std::string Label;
  std::string Color;
  std::string Icon;
};

// The first state whose trimmed Match equals the trimmed value ignoring case; else the last
// "*" state; else the first state; with no states, the value itself as the label with the
// spec's colour and icon.
PickedState PickState(const Spec& spec, std::string_view value);

// The text the state kind matches: Str, else the number in its shortest plain form, else empty.
std::string stateText(const Value& v);

}  // namespace vantorel::gfx
