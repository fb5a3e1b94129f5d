/*
 * Decodes request targets and query strings, looks up headers in any case, turns errors into HTTP
 * statuses and reply texts, and matches a method and path against one route table. The Router
 * constructor splits every pattern once into segments and wildcard flags. It indexes the patterns
 * that have no wildcard by their full text and collects every pattern's first segment. Find tries
 * those two indexes before it scans all compiled routes. Its Match carries the chosen route with
 * the values it captured, the fallback flag, or an Allow list for a 405.
 */
#include "api/router.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace vantorel::api {

std::string DecodeTarget(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only a '%' followed by two hex digits is decoded; "%zz", a trailing "%4" or a lone "%" is
    // kept as written. Example: "a%2Fb+c" gives "a/b c" with plusIsSpace and "a/b+c" without it.
    if (c == '%' && i + 2 < s.size()) {
      int hi = base::HexDigitValue(s[i + 1]), lo = base::HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// Pairs are split on '&', empty pairs are skipped, and a pair with no '=' gets an empty value.
// Example: "a=1&&b&c=x+y" yields a→"1", b→"" and c→"x y". Repeated keys are all kept in the
// multimap.
void ParseQuery(std::string_view q, std::multimap<std::string, std::string>& out) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = DecodeTarget(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : DecodeTarget(pair.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
}


// A linear scan in header order, so when a header repeats the earliest one is returned.
std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return true;
  }
  return false;
}

std::string Request::Query(std::string_view key) const {
  auto it = query.find(std::string(key));
  return it == query.end() ? "" : it->second;
}

std::string Request::PathValue(std::string_view name) const {
  auto it = pathValues.find(std::string(name));
  return it == pathValues.end() ? "" : it->second;
}

// Only the earliest header with that name is replaced, matched in any case, and the stored name
// keeps its first spelling; otherwise the header is appended.
void Response::SetHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

base::Error httpErr(int code, std::string msg) {
  base::Error e(std::move(msg));
  e.SetDetail(std::make_shared<HTTPStatus>(code));
  return e;
}

// An error with no HTTPStatus detail, such as a plain base::Fail text, maps to 400.
int statusOf(const base::Error& err) {
  if (const auto* s = err.Detail<HTTPStatus>()) return s->code;
  return 400;
}

// Trailing slashes are trimmed first, so "/data/v/" and "/data/v" both give the prefix "/data/v/".
// A dataDir of "" or "/" leaves the text unchanged. Every occurrence is cut: "open
// /data/v/scenes/x.json: denied" becomes "open scenes/x.json: denied".
std::string replyText(const base::Error& err, std::string_view dataDir) {
  std::string text = err.What();
  while (dataDir.size() > 1 && dataDir.back() == '/') dataDir.remove_suffix(1);
  if (dataDir.size() <= 1) return text;
  const std::string prefix = std::string(dataDir) + "/";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, from)) {
    out.append(text, from, at - from);
    from = at + prefix.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

// compiled_ is built in the same order as routes_, so an index into one is valid in the other;
// literal_ stores those indexes.
Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  compiled_.reserve(routes_.size());
  for (const auto& r : routes_) {
    compiled c;
    for (auto s : split(r.pattern)) {
      // A segment is a wildcard only when it is at least "{}" long and wrapped in braces; its name
      // is stored without them, so "{id}" becomes "id".
      bool w = s.size() >= 2 && s.front() == '{' && s.back() == '}';
      c.segs.emplace_back(w ? s.substr(1, s.size() - 2) : s);
      c.wild.push_back(w);
    }
    // A single pattern that starts with a wildcard turns off Find's first-segment shortcut for
    // every path. c.wild is never empty, because split always returns at least one segment.
    if (c.wild.empty() || c.wild.front()) wildFirst_ = true;
    if (!c.segs.empty()) firsts_.insert(c.segs.front());
    if (std::find(c.wild.begin(), c.wild.end(), true) == c.wild.end()) {
      literal_[r.pattern].push_back(compiled_.size());
    }
    compiled_.push_back(std::move(c));
  }
}

// Drops one leading slash and splits on every other slash, keeping empty segments: "/" gives [""]
// and "/a//b/" gives ["a","","b",""]. A path with a trailing slash therefore never matches the
// same pattern written without it.
std::vector<std::string_view> Router::split(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Segment counts must be equal, and a wildcard takes any non-empty segment, so "/api/scenes/"
// never fills {id} with an empty value.
bool Router::matches(const compiled& c, const std::vector<std::string_view>& segs) {
  if (c.segs.size() != segs.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (c.wild[i]) {
      if (segs[i].empty()) return false;
    } else if (c.segs[i] != segs[i]) {
      return false;
    }
  }
  return true;
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match m;
  // A target that is not an absolute path gets no route and no fallback, only the static files'
  // Allow list.
  if (path.empty() || path.front() != '/') {
    m.allow = "GET, HEAD";
    return m;
  }
  // HEAD is looked up as GET, so it reaches the same handlers.
  std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
  // A pattern with no {name} that is the path itself wins over any other.
  if (auto it = literal_.find(path); it != literal_.end()) {
    // Several routes can share a literal pattern under different methods. When none of them has
    // this method, the scan below still runs and collects them for Allow.
    for (size_t i : it->second) {
      if (routes_[i].method == want) {
        m.route = &routes_[i];
        return m;
      }
    }
  }
  // When every pattern begins with a literal, a path whose first segment is none of them can only
  // be a static file, so the full scan is skipped.
  if (!wildFirst_) {
    std::string_view first = path.substr(1);
    first = first.substr(0, first.find('/'));
    if (firsts_.find(first) == firsts_.end()) {
      if (want == "GET") {
        m.fallback = true;
      } else {
        m.allow = "GET, HEAD";  // the static files match every path
      }
      return m;
    }
  }
  auto segs = split(path);
  const compiled* best = nullptr;
  // The routes whose pattern matches, for Allow when none has this method.
  std::vector<const Route*> matched;
  for (size_t i = 0; i < routes_.size(); ++i) {
    const auto& c = compiled_[i];
    if (!matches(c, segs)) continue;
    if (routes_[i].method != want) {
      matched.push_back(&routes_[i]);
      continue;
    }
    // The more literal pattern wins, earliest differing segment first.
    bool better = best == nullptr;
    if (!better) {
      // Both patterns matched the same path, so their wild vectors have the same length. Example
      // for /api/scenes/7: "/api/scenes/{id}" beats "/api/{kind}/{id}" at segment 1. When two
      // layouts are identical, the earlier route is kept.
      for (size_t k = 0; k < c.wild.size(); ++k) {
        if (c.wild[k] != best->wild[k]) {
          better = !c.wild[k];
          break;
        }
      }
    }
    if (better) {
      best = &c;
      m.route = &routes_[i];
    }
  }
  if (m.route != nullptr) {
    for (size_t k = 0; k < best->segs.size(); ++k) {
      // Values come only from the winning pattern: "/api/scenes/{id}/activate" on
      // "/api/scenes/7/activate" gives id=7.
      if (best->wild[k]) m.values[best->segs[k]] = std::string(segs[k]);
    }
    return m;
  }
  // A GET that no route with its method matches falls back to the static files, even when routes
  // with other methods matched.
  if (want == "GET") {
    m.fallback = true;
    return m;
  }
  // The set sorts and removes duplicates, so matches for POST and DELETE give "DELETE, GET, HEAD,
  // POST".
  std::set<std::string> allowed{"GET", "HEAD"};  // the static files match every path
  for (const Route* r : matched) allowed.insert(r->method);
  for (const auto& a : allowed) {
    if (!m.allow.empty()) m.allow += ", ";
    m.allow += a;
  }
  return m;
}

}  // namespace vantorel::api
