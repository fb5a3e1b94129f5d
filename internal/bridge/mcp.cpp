/*
 * Reads JSON-RPC requests one per line from standard input and writes one reply line per request
 * to standard output. RunMCP splits the byte stream at line feeds, limits how long a pending line
 * may grow, and hands each complete line to handleLine. handleLine checks the envelope, copies the
 * request id verbatim out of the input text with valueEnd, and dispatches on the method name.
 * Protocol methods are answered here; tools/call goes to callTool, whose text or error is wrapped
 * in a content array. Notifications, blank lines and messages without a method produce no output
 * line.
 */
#include "bridge/mcp.h"

#include <unistd.h>

#include <cerrno>

#include "base/json_outside.h"
#include "base/text.h"

namespace vantorel::bridge {

namespace json = base::json;

namespace {

// The one fixed reply for input that cannot be read: text that is not JSON, JSON that is not an
// object, a jsonrpc or method member of the wrong type, and an over-long line. Its id is null
// because no id was read.
const char* const kParseError =
    R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";

// Sent as the instructions member of the initialize result. It names tools from toolList, so
// renaming a tool there means changing this text too.
const char* const kInstructions =
    "Controls the user's Vantorel macropad screen and key lights. Use pad_set_status to show your "
    "progress (needs_you when you are waiting for the user, done when a long task finishes) and "
    "pad_show_message for short notes. To build a custom screen: read pad_screen_guide, look up "
    "values with pad_list_values, check with pad_check_screen, then pad_save_screen; if it "
    "doesn't show or the pad restarts, pad_health says why.";

// The end of the JSON value that starts at `at` in a text already known to be valid.
size_t valueEnd(std::string_view s, size_t at) {
  // An offset at or past the end returns itself, so the caller's substring comes out empty. No
  // validation happens here; the scan relies on the text having parsed already.
  if (at >= s.size()) return at;
  char c = s[at];
  // A string ends at the first quote not preceded by a backslash. The character after each
  // backslash is skipped, so an escaped quote does not end it.
  if (c == '"') {
    for (size_t i = at + 1; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return s.size();
  }
  // For objects and arrays, depth counts brackets of either kind, and the value ends where depth
  // returns to zero.
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t i = at; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        // This jumps to one before the nested string's end so the loop's ++i lands just past its
        // closing quote. Brackets inside strings, as in {"k":[1,"}"]}, then never change depth.
        i = valueEnd(s, i) - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  // A number, boolean or null runs until a comma, closing bracket or whitespace. Example: for "
  // 1.50 ," starting at the 1, it stops at the space after 1.50.
  size_t i = at;
  while (i < s.size() && std::string_view(",}] \t\r\n").find(s[i]) == std::string_view::npos) ++i;
  return i;
}

// Builds the response text by hand so the id can be spliced in as raw text. The members come out
// in sorted key order: error, id, jsonrpc, or id, jsonrpc, result.
std::string reply(std::string_view id, const json::Value& result, bool isError) {
  std::string out = "{";
  if (isError) {
    out += "\"error\":";
    json::EncodeTo(out, result);
    out += ",";
  }
  out += "\"id\":";
  // id is inserted without escaping; callers pass only text cut from a value in already parsed
  // input.
  out += id;
  out += ",\"jsonrpc\":\"2.0\"";
  if (!isError) {
    out += ",\"result\":";
    json::EncodeTo(out, result);
  }
  out += "}";
  return out;
}

}  // namespace

std::string handleLine(client& c, std::string_view line, const std::string& version) {
  if (base::TrimSpace(line).empty()) return "";
  auto v = json::ParseOutside(line);
  // A batch array, a bare string or anything else that is not an object gets the parse-error
  // reply.
  if (!v || !v->IsObject()) return kParseError;
  const json::Object& o = v->AsObject();
  const json::Value* jsonrpc = o.FindFold("jsonrpc");
  const json::Value* method = o.FindFold("method");
  // jsonrpc and method may be missing or null, but any other non-string type is rejected like
  // unreadable text, e.g. "jsonrpc":2 or "method":["ping"].
  if ((jsonrpc != nullptr && !jsonrpc->IsNull() && !jsonrpc->IsString()) ||
      (method != nullptr && !method->IsNull() && !method->IsString()))
    return kParseError;
  const json::Value* id = o.FindFold("id");
  std::string m = method != nullptr && method->IsString() ? method->AsString() : "";
  // No reply is due for a missing or null id (a notification), for a message with no method such
  // as a response, or for an empty method name.
  if (id == nullptr || id->IsNull() || m.empty()) return "";
  // The id goes back exactly as it came.
  size_t at = id->Offset();
  std::string rawId(line.substr(at, valueEnd(line, at) - at));
  const json::Value* params = o.FindFold("params");
  json::Object p;
  // If params is missing or not an object, p stays empty and every lookup below falls back to its
  // default.
  if (params != nullptr && params->IsObject()) p = params->AsObject();

  if (m == "initialize") {
    std::string want;
    if (const json::Value* pv = p.FindFold("protocolVersion"); pv != nullptr && pv->IsString())
      want = pv->AsString();
    // The reply echoes the requested version when it is in the known list; otherwise, and for a
    // missing or non-string version, it offers this default.
    std::string answer = "2025-06-18";
    for (const char* known : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"})
      if (want == known) answer = want;
    json::Value result =
        json::Map({{"protocolVersion", answer},
                   {"capabilities", json::Map({{"tools", json::Map({{"listChanged", false}})}})},
                   {"serverInfo", json::Map({{"name", "vantorel-studio"},
                                             {"title", "Vantorel Studio"},
                                             {"version", version}})},
                   {"instructions", kInstructions}});
    return reply(rawId, result, false);
  }
  if (m == "ping") return reply(rawId, json::Value(json::Object()), false);
  if (m == "tools/list") return reply(rawId, json::Map({{"tools", toolList()}}), false);
  if (m == "prompts/list") return reply(rawId, json::Map({{"prompts", json::Array{}}}), false);
  if (m == "resources/list") return reply(rawId, json::Map({{"resources", json::Array{}}}), false);
  if (m == "tools/call") {
    std::string name;
    json::Object args;
    if (const json::Value* n = p.FindFold("name"); n != nullptr && n->IsString())
      name = n->AsString();
    if (const json::Value* a = p.FindFold("arguments"); a != nullptr && a->IsObject())
      args = a->AsObject();
    auto r = callTool(c, name, args);
    json::Object result;
    // A tool failure still comes back as a successful JSON-RPC result. The error text goes into
    // the content and isError is set, so the caller reads the message as tool output.
    std::string text = r ? *r : r.error().What();
    result.Set("content", json::Array{json::Map({{"type", "text"}, {"text", text}})});
    if (!r) result.Set("isError", true);
    return reply(rawId, json::Value(std::move(result)), false);
  }
  // Any other method that has an id gets error -32601, with the method name in the message.
  return reply(rawId, json::Map({{"code", -32601}, {"message", "method not found: " + m}}), true);
}

int RunMCP(const std::string& dataDir, const std::string& version) {
  client c(dataDir, std::chrono::milliseconds(15000));
  std::string buf;
  std::string line;
  bool tooLong = false;
  bool eof = false;
  char chunk[1 << 16];
  // Writes the whole reply plus a line feed, looping over partial writes and EINTR. Any other
  // write error drops the rest of that reply without a report.
  auto writeOut = [](const std::string& s) {
    std::string out = s + "\n";
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = ::write(1, out.data() + off, out.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      off += static_cast<size_t>(n);
    }
  };
  auto handle = [&](std::string_view l) {
    // While tooLong is set, the line's content has already been thrown away, so the parse-error
    // reply goes out instead. The flag is reset for the next line.
    std::string r = tooLong ? std::string(kParseError) : handleLine(c, l, version);
    tooLong = false;
    if (!r.empty()) writeOut(r);
  };
  while (!eof) {
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
      break;
    }
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (chunk[i] != '\n') continue;
      // After a line overflows, its remaining bytes up to the next line feed are skipped.
      if (!tooLong) line.append(chunk + start, i - start);
      handle(line);
      line.clear();
      start = i + 1;
    }
    if (!tooLong) {
      line.append(chunk + start, static_cast<size_t>(n) - start);
      // An endless line is answered as unreadable, never buffered without end.
      if (line.size() > kMaxMCPLine) {
        tooLong = true;
        line.clear();
        // shrink_to_fit hands back the memory of the buffer that grew past kMaxMCPLine.
        line.shrink_to_fit();
      }
    }
  }
  // A last line that has no line feed at end of input is still handled, and so is one that
  // overflowed.
  if (!line.empty() || tooLong) handle(line);
  return 0;
}

}  // namespace vantorel::bridge
