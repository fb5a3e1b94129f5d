// The template language of scene texts ({{key|filter:arg}}) and of rule conditions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/value.h"

namespace vantorel::data {

// Every placeholder replaced by its value through its filters, or by its default or "--".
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
