#include "data/http_source.h"

#include <utility>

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

}  // namespace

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
