// The office statuses the desk's sign can show: the one table the sign, the API, the display
// engine and the web UI all read. The two kinds are drawStatusIcon and drawStatusWord (kinds.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::gfx {

struct StatusDef {
  std::string ID;    // lower case
  std::string Word;  // the sign's big word
  std::string Line;  // default second line
  std::string Color;
  std::string Icon;
};

// The eight statuses in button order; the first is the fallback.
const std::vector<StatusDef>& statusDefs();

// The row whose ID equals id ignoring case, else the first row.
StatusDef StatusByID(std::string_view id);

}  // namespace vantorel::gfx
