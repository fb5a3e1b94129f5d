// The AI agent state words and their colours, shared by the "aistate" tile, the agent
// integrations and the built-in AI Desk screen. The tile itself is drawAIState (kinds.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gfx/color.h"

namespace vantorel::gfx {

// "Offline", "Idle", "Thinking", "Working", "Needs you", "Done".
const std::vector<std::string>& AIStateWords();

// The colour of a state word after lower-casing; anything unknown is the "Offline" grey.
RGB AIStateColor(std::string_view word);

}  // namespace vantorel::gfx
