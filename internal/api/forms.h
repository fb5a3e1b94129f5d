// Helpers of the picture, settings and file routes, apart so tests and fuzzers reach them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/router.h"
#include "base/error.h"
#include "base/json.h"

namespace vantorel::config {
struct Config;
}

namespace vantorel::api {

// A file as a static reply: the type given and an entity tag (the server answers ranges).
void serveFile(const Request& req, Response& res, const std::string& path, std::string_view type);

// The parts of a multipart/form-data body by field name; fails on a body that is not one.
base::Result<std::multimap<std::string, FormPart>> ParseMultipart(std::string_view contentType,
                                                                  std::string_view body);

// A settings view (partial or whole) decoded onto c: absent keys keep their values, nested
// records merge key by key, web sources continue the stored source with the same id, and each
// given key action replaces that key's action.
base::Status mergeSettings(const base::json::Value& body, config::Config& c);

}  // namespace vantorel::api
