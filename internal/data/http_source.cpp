#include "data/http_source.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/json_outside.h"
#include "base/log.h"
#include "base/text.h"

namespace vantorel::data {
namespace json = base::json;

namespace {

json::Value textMap(const std::map<std::string, std::string>& m) {
  json::Object o;  // a map: encoded with sorted keys
  for (const auto& [k, v] : m) o.Append(k, v);
  return json::Value(std::move(o));
}

// An object of texts; absent or null leaves out unchanged.
void readTextMap(json::Fields& f, std::string_view key, std::map<std::string, std::string>& out) {
  const json::Value* v = f.Raw(key);
  if (!f.ok() || v == nullptr || v->IsNull()) return;
  const std::string path = json::JoinPath(f.Path(), key);
  if (!v->IsObject()) {
    f.SetError(json::TypeError(path, *v, "an object"));
    return;
  }
  std::map<std::string, std::string> tmp;
  for (const auto& m : v->AsObject()) {
    if (!m.value.IsString()) {
      f.SetError(json::TypeError(json::JoinPath(path, m.key), m.value, "a string"));
      return;
    }
    tmp[m.key] = m.value.AsString();  // a repeated key: the later one counts
  }
  out = std::move(tmp);
}

constexpr int64_t kMinInterval = 5;
// Beyond this a wait is as good as forever, and the nanosecond count cannot overflow.
constexpr int64_t kMaxInterval = int64_t{10} * 366 * 24 * 3600;
const char kUserAgent[] = "Vantorel-Studio";
// A source's error value: the reason, cut to this many bytes.
constexpr size_t kMaxErrorText = 1024;

// A whole decimal number as an index; nullopt when the text is not one or is out of range.
std::optional<size_t> readIndex(std::string_view s, size_t len) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > len) {
      // Already past the end; keep checking the remaining bytes are digits.
      v = len;
    }
  }
  if (neg && v != 0) return std::nullopt;
  if (v >= len) return std::nullopt;
  return static_cast<size_t>(v);
}

}  // namespace

base::HttpOptions httpSourceClientOptions() {
  base::HttpOptions o;
  o.timeout = std::chrono::seconds(15);
  o.max_redirects = 10;
  o.max_body = 4u << 20;
  return o;
}

std::optional<json::Value> JSONPath(const json::Value& document, std::string_view path) {
  if (path.empty() || path == ".") return scalar(document);
  const json::Value* at = &document;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    const std::string_view seg =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (at->IsArray()) {
      const auto& arr = at->AsArray();
      auto i = readIndex(seg, arr.size());
      if (!i) return std::nullopt;
      at = &arr[*i];
    } else if (at->IsObject()) {
      at = at->AsObject().Find(seg);
      if (at == nullptr) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return scalar(*at);
}

json::Value scalar(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return json::Value("");
    case json::Type::Array:
    case json::Type::Object: {
      json::EncodeOptions o;
      o.escape_html = true;
      // Decoded objects are maps, so members come out in ascending key order.
      return json::Value(json::Encode(v, o));
    }
    default:
      return v;
  }
}

base::Result<Batch> fetchHTTPSource(const base::Context& ctx, const base::HttpClient& client,
                                    const HTTPSource& source) {
  base::HttpHeaders headers;
  for (const auto& [name, value] : source.Headers) {
    if (base::CanonicalHeaderKey(name) == "User-Agent") continue;
    headers.emplace_back(name, value);
  }
  headers.emplace_back("User-Agent", kUserAgent);
  auto resp = client.Get(ctx, source.URL, headers);
  if (!resp) return base::Fail(resp.error());
  // Any status counts: a 404 whose body is JSON is used like any other page.
  json::ParseOptions po;
  po.allow_trailing = true;
  auto doc = json::ParseOutside(resp->body, po);
  if (!doc) return base::Fail(doc.error());
  const std::string prefix = "custom." + source.ID + ".";
  Batch batch;
  batch[prefix + "_error"] = "";
  for (const auto& [name, path] : source.Fields) {
    if (auto v = JSONPath(*doc, path)) batch[prefix + name] = std::move(*v);
  }
  return batch;
}

void RunHTTPSource(const base::Context& ctx, Store& store, const HTTPSource& source,
                   base::Clock& clock) {
  const base::HttpClient client(httpSourceClientOptions());
  const std::string name = "http:" + source.ID;
  const std::string error_key = "custom." + source.ID + "._error";
  const auto wait = std::chrono::seconds(std::clamp(source.Interval, kMinInterval, kMaxInterval));
  std::string refused;  // the store's last refusal, logged once
  while (!ctx.Cancelled()) {
    auto batch = fetchHTTPSource(ctx, client, source);
    if (ctx.Cancelled()) return;  // a fetch ended by our own cancellation is not a failure
    std::string why;
    if (!batch) {
      why = batch.error().What();
    } else {
      // A page whose fields pass the store's bounds is published as a failed fetch: the error
      // names the limit and the earlier values stay.
      batch->erase(error_key);
      base::Status st = store.SetFromOutside(name, *batch);
      if (!st) {
        why = st.error().What();
        if (why != refused)
          base::Logf("web source {}: its values were not stored: {}", source.ID, why);
      }
      refused = st ? "" : why;
    }
    // The error value is the program's own word, written outside the bound on values from
    // outside: a full store must not hide why a source shows nothing.
    store.SetMany(name, Batch{{error_key, std::string(base::CutUTF8(why, kMaxErrorText))}});
    if (clock.Sleep(ctx, wait) == base::WaitResult::Cancelled) return;
  }
}

json::Value HTTPSource::ToJSON() const {
  json::RecordBuilder b;
  b.Add("id", ID).Add("name", Name).Add("url", URL).Add("interval", Interval);
  b.Add("fields", textMap(Fields));
  if (!Headers.empty()) b.Add("headers", textMap(Headers));
  b.Add("enabled", Enabled);
  return b.Done();
}

base::Status HTTPSourceFromJSON(const json::Value& v, const std::string& path, HTTPSource& out) {
  json::Fields f(v, path);
  f.Get("id", out.ID).Get("name", out.Name).Get("url", out.URL).Get("interval", out.Interval);
  readTextMap(f, "fields", out.Fields);
  readTextMap(f, "headers", out.Headers);
  f.Get("enabled", out.Enabled);
  return f.Status();
}

}  // namespace vantorel::data
