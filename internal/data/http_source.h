// User web sources: a web address answering JSON, polled on its own task, with picked fields
// published as custom.<id>.<field>.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vantorel::data {

// One entry of the settings' httpSources list.
struct HTTPSource {
  std::string ID;
  std::string Name;
  std::string URL;
  int64_t Interval = 0;                        // seconds; below 5 means 5
  std::map<std::string, std::string> Fields;   // value name → dotted path
  std::map<std::string, std::string> Headers;  // extra request headers
  bool Enabled = false;

  bool operator==(const HTTPSource&) const = default;

  // {"id","name","url","interval","fields","headers","enabled"}; headers left out when empty.
  // The shell compares these forms to tell whether a running task must restart.
  base::json::Value ToJSON() const;
};

// Reads one record; path names it in error texts ("httpSources[2]").
base::Status HTTPSourceFromJSON(const base::json::Value& v, const std::string& path,
                                HTTPSource& out);

}  // namespace vantorel::data
