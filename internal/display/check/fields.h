// Keys of a scene body that no field reads, and readable sentences for JSON that cannot be read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "display/check/check.h"

namespace vantorel::display {

// One unknown_field warning per key of the body that no scene record reads, in byte order
// within each object. A body that is not valid JSON gives none.
std::vector<Problem> UnknownFields(std::string_view body);

// One sentence for the error the JSON reader or the scene reader gave for this body: the line,
// column and nearby text of a syntax error, the field and kinds of a type error.
std::string JSONError(std::string_view body, const base::Error& err);

// Plain words for what a field takes: "a number", "a list [...] of text (a string in quotes)".
std::string typeWords(const base::json::TypeDesc& expected);

// The field name a misspelt key most likely means, or none. Candidates in byte order.
std::optional<std::string> closestName(std::string_view name,
                                       std::span<const std::string_view> candidates);

}  // namespace vantorel::display
