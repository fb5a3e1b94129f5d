// User web sources: a web address answering JSON, polled on its own task, with picked fields
// published as custom.<id>.<field>.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"
#include "data/store.h"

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

// Polls one source until ctx is cancelled: fetches at once, then waits the interval (at least
// 5 s) from the end of each fetch. Publishes under "http:" + ID.
void RunHTTPSource(const base::Context& ctx, Store& store, const HTTPSource& source,
                   base::Clock& clock = base::SystemClock());

// One fetch: the batch to publish ("_error" empty plus every field found), or the failure.
base::Result<Batch> fetchHTTPSource(const base::Context& ctx, const base::HttpClient& client,
                                    const HTTPSource& source);

// The client every source task uses: 15 s for the whole exchange, bodies cut at 4 MiB.
base::HttpOptions httpSourceClientOptions();

// Picks a value by a dotted path ("items.0.name"); "" and "." select the whole document.
// The found value comes back through scalar.
std::optional<base::json::Value> JSONPath(const base::json::Value& document, std::string_view path);

// The published form: null → "", numbers, booleans and texts as they are, arrays and objects as
// compact JSON text (sorted keys, <, >, & escaped).
base::json::Value scalar(const base::json::Value& v);

}  // namespace vantorel::data
