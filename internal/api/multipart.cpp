/*
 * Splits a multipart/form-data body into its parts, keyed by each part's field name. The boundary
 * comes from the Content-Type's parameter. After each delimiter the parser reads the part's header
 * lines up to a blank line, then takes the content up to the next CRLF-prefixed delimiter. Only
 * parts whose Content-Disposition starts with form-data are kept, and several parts with the same
 * name all stay in the multimap.
 */
#include <string>

#include "api/forms.h"
#include "base/text.h"

namespace vantorel::api {

namespace {

// The value of a parameter ("boundary", "name") in a header value, quotes removed.
std::string param(std::string_view v, std::string_view key) {
  // Walks the ';'-separated pieces, skipping any without '=' (such as the leading media type) or
  // with another key; the first matching key wins, and "filename" never matches "name" because
  // keys are compared whole.
  size_t at = 0;
  while (at < v.size()) {
    size_t semi = v.find(';', at);
    std::string_view part = base::TrimSpace(v.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
    at = semi == std::string_view::npos ? v.size() : semi + 1;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!base::EqualFoldASCII(base::TrimSpace(part.substr(0, eq)), key)) continue;
    std::string_view val = base::TrimSpace(part.substr(eq + 1));
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') {
      std::string out;
      for (size_t i = 1; i + 1 < val.size(); ++i) {
        // A backslash keeps the next character as it is, unless that character is the closing
        // quote: "a\"b" gives a"b, while "a\" keeps its backslash.
        if (val[i] == '\\' && i + 2 < val.size()) ++i;
        out.push_back(val[i]);
      }
      return out;
    }
    return std::string(val);
  }
  // Empty when the key is absent, which ParseMultipart treats as having no boundary.
  return {};
}

}  // namespace

base::Result<std::multimap<std::string, FormPart>> ParseMultipart(std::string_view contentType,
                                                                  std::string_view body) {
  const std::string boundary = param(contentType, "boundary");
  if (boundary.empty() || boundary.size() > 200) return base::Fail("no multipart boundary");
  // With boundary=xy the delimiter is --xy, and any preamble before its first occurrence is
  // skipped.
  const std::string delim = "--" + boundary;
  std::multimap<std::string, FormPart> out;
  size_t at = body.find(delim);
  if (at == std::string_view::npos) return base::Fail("no multipart parts");
  at += delim.size();
  for (;;) {
    // Right after a delimiter, "--" ends the body (so --xy-- returns what has been gathered),
    // while CRLF starts another part; anything else fails.
    if (body.substr(at, 2) == "--") return out;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return base::Fail("bad multipart delimiter");
    at += 2;
    size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string_view::npos) return base::Fail("multipart part without a head");
    std::string_view head = body.substr(at, headEnd - at);
    // The CRLF before the next delimiter belongs to that delimiter, so it is not part of this
    // part's content.
    size_t next = body.find("\r\n" + delim, headEnd + 4);
    if (next == std::string_view::npos) return base::Fail("multipart body cut short");
    FormPart part;
    std::string name;
    bool formData = false;
    for (auto line : base::Split(head, "\r\n")) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view key = base::TrimSpace(std::string_view(line).substr(0, colon));
      std::string_view val = base::TrimSpace(std::string_view(line).substr(colon + 1));
      if (base::EqualFoldASCII(key, "Content-Disposition")) {
        // If a part has several Content-Disposition lines, the last one decides; a part with none
        // is dropped.
        formData = base::ToLowerASCII(val).starts_with("form-data");
        name = param(val, "name");
        part.filename = param(val, "filename");
      } else if (base::EqualFoldASCII(key, "Content-Type")) {
        part.contentType = std::string(val);
      }
    }
    part.content = std::string(body.substr(headEnd + 4, next - headEnd - 4));
    if (formData) out.emplace(std::move(name), std::move(part));
    // Steps over the CRLF and the delimiter, so the loop lands where "--" or CRLF must follow.
    at = next + 2 + delim.size();
  }
}

}  // namespace vantorel::api
