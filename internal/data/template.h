// The template language of scene texts ({{key|filter:arg}}) and of rule conditions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/value.h"

namespace vantorel::data {

// Scene texts are outside input rendered at every step, so one Render does bounded work. The
// pad shows a few hundred characters; these bounds lie far above any real scene.
inline constexpr size_t kMaxFilters = 32;             // filters applied per placeholder
inline constexpr size_t kMaxArgBytes = 1024;          // each filter argument, cut beyond
inline constexpr size_t kMaxValueBytes = 4 * 1024;    // a value's text before and after a filter
inline constexpr size_t kMaxRenderBytes = 16 * 1024;  // the result
inline constexpr size_t kRenderWork = 128 * 1024;     // text bytes the filters of one Render
                                                      // read and write together

// Every placeholder replaced by its value through its filters, or by its default or "--".
// A text without "{{" comes back unchanged; any other result is cut at a character boundary
// after kMaxRenderBytes, and before the placeholder whose filters reach kRenderWork.
std::string Render(std::string_view text, const Resolver& resolver);
// One comparison ("cpu.temp >= 80") or one bare key ("media.playing").
bool EvalCond(std::string_view condition, const Resolver& resolver);

struct filter {
  std::string name;  // lower case
  std::vector<std::string> args;
};

std::vector<filter> splitFilters(std::string_view text);
// A whole decimal number (after trimming) at that index, else the default.
int64_t argInt(const std::vector<std::string>& args, size_t index, int64_t def);
Value applyFilter(std::string_view name, const std::vector<std::string>& args, const Value& value);

// The placeholder pattern, leftmost-first:
//   \{\{\s*([^{}|]+?)\s*((?:\|(?:[^{}]|\{[a-z0-9_]+\})*)*)\}\}
// with \s = [\t\n\f\r ]. Groups are views into the text.
struct PlaceholderMatch {
  size_t begin = 0;
  size_t end = 0;
  std::string_view key;      // group 1, untrimmed
  std::string_view filters;  // group 2
};
std::optional<PlaceholderMatch> findPlaceholder(std::string_view text, size_t from);

// The comparison pattern: ^\s*([A-Za-z0-9_.\-]+)\s*(>=|<=|==|!=|>|<|=|~)\s*(.*?)\s*$
// where "." does not match a line feed.
struct ComparisonMatch {
  std::string_view key;
  std::string_view op;
  std::string_view operand;  // group 3, quotes not yet removed
};
std::optional<ComparisonMatch> matchComparison(std::string_view condition);

}  // namespace vantorel::data
