/*
 * Expands {{key|filter:arg|...}} placeholders in scene text and evaluates conditions against a
 * Resolver. Render finds each placeholder with findPlaceholder, which scans by hand the way a
 * regular expression would. It then looks the key up, splits the filter text with splitFilters and
 * runs each filter through applyFilter in order. Every step is bounded: argument and value bytes
 * are cut on UTF-8 boundaries, filters per placeholder and total filter work are capped, and the
 * output is held to kMaxRenderBytes. EvalCond parses a comparison with matchComparison, compares
 * numbers when both sides parse and text otherwise, and treats a bare key as a truth test.
 */
#include "data/template.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "base/text.h"
#include "base/unicode_case.h"
#include "data/human.h"

namespace vantorel::data {
namespace {

// Bounds for counts that come from scene text: sane inputs never reach them, and a scene
// cannot ask for gigabytes of padding.
constexpr int64_t kMaxWidth = 4096;
constexpr int64_t kMaxDecimals = 20;

// The regular expressions' \s.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Letters here are lowercase only; used for the {name} groups a filter may contain.
bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
// Characters of keys in conditions: both cases, digits, '_', '.' and '-'.
bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// i points at "{{". The key run reaches the first '{', '}' or '|'. Filters, if any, start at '|'
// and may contain {word} groups but no other brace, and the match must end in "}}". For "{{
// cpu.load |round:1}}" the key is "cpu.load", the filter text is "|round:1" with its bar, and end
// is just past "}}".
std::optional<PlaceholderMatch> matchAt(std::string_view s, size_t i) {
  const size_t n = s.size();
  size_t p = i + 2;
  const size_t r0 = p;
  while (p < n && s[p] != '{' && s[p] != '}' && s[p] != '|') ++p;
  if (p == r0) return std::nullopt;
  // Group 1 leaves the surrounding white space to the \s* around it; a key of white space only
  // keeps its last character, the one the lazy group must take.
  std::string_view run = s.substr(r0, p - r0);
  size_t lead = 0;
  while (lead < run.size() && isSpace(run[lead])) ++lead;
  std::string_view key;
  // A key of only white space, as in "{{  }}", becomes its last blank.
  if (lead == run.size()) {
    key = run.substr(run.size() - 1);
  } else {
    size_t end = run.size();
    while (end > lead && isSpace(run[end - 1])) --end;
    key = run.substr(lead, end - lead);
  }
  size_t q = p;
  if (q < n && s[q] == '|') {
    while (q < n) {
      const char c = s[q];
      if (c == '}') break;
      if (c == '{') {
        size_t j = q + 1;
        while (j < n && isWordChar(s[j])) ++j;
        // A '{' not followed by word characters and a '}' stops the scan on that brace, so the
        // "}}" test below fails.
        if (j == q + 1 || j >= n || s[j] != '}') break;
        q = j + 1;
        continue;
      }
      ++q;
    }
  }
  if (q + 1 >= n || s[q] != '}' || s[q + 1] != '}') return std::nullopt;
  return PlaceholderMatch{i, q + 2, key, s.substr(p, q - p)};
}

// splitFilters split on ':', so joining restores text such as "HH:mm" for label, map and default.
std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(':');
    out += args[i];
  }
  return out;
}

// A number argument as written: missing or empty takes the default, anything unreadable is 0.
double argFloat(const std::vector<std::string>& args, size_t index, double def) {
  if (index >= args.size() || args[index].empty()) return def;
  return parseFloat(args[index]).value_or(0);
}

std::string argText(const std::vector<std::string>& args, size_t index, std::string_view def) {
  if (index >= args.size() || args[index].empty()) return std::string(def);
  return args[index];
}

// Fixed notation; a negative count gives the shortest form that reads back the same.
std::string fixed(double x, int64_t decimals) {
  if (decimals < 0) return base::FormatFloatPlain(x);
  // Decimals above kMaxDecimals are capped.
  return base::FormatFixed(x, static_cast<int>(std::min(decimals, kMaxDecimals)));
}

// Stops once the text is longer than any value may be; the caller cuts it to the limit.
std::string repeat(std::string_view s, int64_t times, std::string out = {}) {
  // The size test comes before each append, so the text may pass kMaxValueBytes by one piece. The
  // out parameter lets bar append its empty part to the filled part.
  for (int64_t i = 0; i < times && out.size() <= kMaxValueBytes; ++i) out += s;
  return out;
}

std::string clockText(int64_t s) {
  // 125 gives "2:05"; 3725 gives "1:02:05".
  if (s < 3600) return fmt::format("{}:{:02d}", s / 60, s % 60);
  return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string truncText(const std::string& text, int64_t length) {
  // Lengths count runes, not bytes. A longer text keeps length-1 runes plus the ellipsis, so
  // "abcdef" at 4 gives "abc…"; a length of 1 or less leaves the text whole.
  if (length <= 1 || static_cast<int64_t>(base::RuneCount(text)) <= length) return text;
  return base::FirstRunes(text, size_t(length - 1)) + "…";
}

std::string linesText(const std::string& text, int64_t count) {
  std::vector<std::string> lines = base::Split(text, "\n");
  // A count of 0 or less, or at least the number of lines, returns the text unchanged.
  if (count <= 0 || count >= static_cast<int64_t>(lines.size())) return text;
  std::string out;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[static_cast<size_t>(i)];
  }
  return out;
}

std::string padText(const std::string& text, int64_t width, bool left) {
  // Width counts runes and is capped at kMaxWidth; a text already that wide is returned as is.
  width = std::min(width, kMaxWidth);
  const int64_t have = static_cast<int64_t>(base::RuneCount(text));
  if (have >= width) return text;
  std::string blanks(static_cast<size_t>(width - have), ' ');
  return left ? blanks + text : text + blanks;
}

std::string mapText(const std::vector<std::string>& args, const std::string& text) {
  // Arguments are rejoined with ':' and split on ','. Pieces without '=' are skipped, and the
  // first piece whose trimmed left side equals the text, ignoring case, gives its right side
  // untrimmed. map:1=On,0=Off turns "1" into "On"; no match returns the text.
  for (const auto& piece : base::Split(joinArgs(args), ",")) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    if (base::EqualFold(base::TrimSpace(std::string_view(piece).substr(0, eq)), text)) {
      return piece.substr(eq + 1);
    }
  }
  return text;
}

// Order matters: numberInput treats every op up to Time as numeric, so a new numeric op belongs
// before Time and a text op after it.
enum class Op {
  Round,
  Int,
  Pct,
  Bytes,
  Rate,
  GB,
  MB,
  SI,
  Duration,
  Uptime,
  Clock,
  C2F,
  Mul,
  Div,
  Add,
  Bar,
  Time,
  Upper,
  Lower,
  Title,
  Trunc,
  Lines,
  Pad,
  PadR,
  Prefix,
  Label,
  Suffix,
  Map,
  Default,
};

const std::unordered_map<std::string_view, Op>& ops() {
  // Several names share an op; the table is built once, on first use.
  static const std::unordered_map<std::string_view, Op> table = {
      {"round", Op::Round},    {"fixed", Op::Round},
      {"dp", Op::Round},       {"int", Op::Int},
      {"floor", Op::Int},      {"pct", Op::Pct},
      {"percent", Op::Pct},    {"bytes", Op::Bytes},
      {"rate", Op::Rate},      {"gb", Op::GB},
      {"mb", Op::MB},          {"si", Op::SI},
      {"count", Op::SI},       {"duration", Op::Duration},
      {"uptime", Op::Uptime},  {"mmss", Op::Clock},
      {"clock", Op::Clock},    {"c2f", Op::C2F},
      {"fahrenheit", Op::C2F}, {"mul", Op::Mul},
      {"div", Op::Div},        {"add", Op::Add},
      {"bar", Op::Bar},        {"time", Op::Time},
      {"upper", Op::Upper},    {"lower", Op::Lower},
      {"title", Op::Title},    {"trunc", Op::Trunc},
      {"truncate", Op::Trunc}, {"lines", Op::Lines},
      {"pad", Op::Pad},        {"padr", Op::PadR},
      {"prefix", Op::Prefix},  {"label", Op::Label},
      {"suffix", Op::Suffix},  {"unit", Op::Suffix},
      {"map", Op::Map},        {"default", Op::Default},
  };
  return table;
}

bool numberInput(Op op) { return op <= Op::Time; }

}  // namespace

// A "{{" that does not open a placeholder is skipped one byte at a time, so in "{{{{k}}" the match
// found starts at index 2.
std::optional<PlaceholderMatch> findPlaceholder(std::string_view text, size_t from) {
  for (size_t i = from;; ++i) {
    i = text.find("{{", i);
    if (i == std::string_view::npos) return std::nullopt;
    if (auto m = matchAt(text, i)) return m;
  }
}

// After optional blanks, the key must be followed directly by an operator. "cpu.load >= 80" gives
// key cpu.load, op ">=" and operand "80", while "a b > 1" is no comparison.
std::optional<ComparisonMatch> matchComparison(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  const size_t k0 = i;
  while (i < s.size() && isKeyChar(s[i])) ++i;
  if (i == k0) return std::nullopt;
  const std::string_view key = s.substr(k0, i - k0);
  while (i < s.size() && isSpace(s[i])) ++i;
  // Two-character operators come first, so ">=" is not read as ">".
  static constexpr std::array<std::string_view, 8> kOps = {
      ">=", "<=", "==", "!=", ">", "<", "=", "~"};
  std::string_view op;
  for (std::string_view o : kOps) {
    if (s.substr(i, o.size()) == o) {
      op = o;
      break;
    }
  }
  if (op.empty()) return std::nullopt;
  i += op.size();
  while (i < s.size() && isSpace(s[i])) ++i;
  size_t end = s.size();
  while (end > i && isSpace(s[end - 1])) --end;
  const std::string_view operand = s.substr(i, end - i);
  // "." stops at a line feed, so an operand spanning lines is no comparison at all.
  if (operand.find('\n') != std::string_view::npos) return std::nullopt;
  return ComparisonMatch{key, op, operand};
}

std::vector<filter> splitFilters(std::string_view text) {
  std::vector<filter> out;
  // Empty pieces are skipped, including the one before the leading '|' that matchAt leaves in the
  // filter text.
  for (const auto& raw : base::Split(text, "|")) {
    std::string_view piece = base::TrimSpace(raw);
    if (piece.empty()) continue;
    std::vector<std::string> parts = base::Split(piece, ":");
    filter f;
    // Names are trimmed and lowercased; arguments keep their spaces and are only cut to
    // kMaxArgBytes on a UTF-8 boundary.
    f.name = base::LowerText(base::TrimSpace(parts[0]));
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].size() > kMaxArgBytes)
        parts[i].resize(base::CutUTF8(parts[i], kMaxArgBytes).size());
      f.args.push_back(std::move(parts[i]));
    }
    out.push_back(std::move(f));
  }
  return out;
}

// After trimming, only an optional sign and decimal digits count. Anything else, such as "1.5",
// "", a bare sign or a value past 64 bits, gives the default.
int64_t argInt(const std::vector<std::string>& args, size_t index, int64_t def) {
  if (index >= args.size()) return def;
  std::string_view s = base::TrimSpace(args[index]);
  const size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() == sign) return def;
  for (size_t i = sign; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
  }
  // std::from_chars accepts '-' but not a leading '+'.
  if (s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return def;  // beyond 64 bits
  return v;
}

Value applyFilter(std::string_view name, const std::vector<std::string>& args, const Value& value) {
  auto it = ops().find(name);
  // Unknown names pass the value on unchanged.
  if (it == ops().end()) return value;
  const Op op = it->second;
  if (numberInput(op)) {
    std::optional<double> num = toFloat(value);
    // A numeric filter on a value that toFloat cannot read leaves it untouched.
    if (!num) return value;
    const double x = *num;
    switch (op) {
      case Op::Round:
        // 0 decimals by default; a negative argument gives the shortest exact form.
        return fixed(x, argInt(args, 0, 0));
      case Op::Int:
        // Non-finite numbers have no whole-number form: they pass on as they are.
        if (!std::isfinite(x)) return value;
        return std::to_string(base::SafeInt(std::floor(x)));
      case Op::Pct:
        return fixed(x, argInt(args, 0, 0)) + "%";
      case Op::Bytes:
        return HumanBytes(x);
      case Op::Rate:
        return HumanBytes(x) + "/s";
      case Op::GB:
        // Bytes per GiB, 1 decimal by default: 1610612736 gives "1.5".
        return fixed(x / 1073741824.0, argInt(args, 0, 1));
      case Op::MB:
        // Bytes per MiB, whole by default.
        return fixed(x / 1048576.0, argInt(args, 0, 0));
      case Op::SI:
        return SI(x);
      case Op::Duration:
        if (!std::isfinite(x)) return value;
        return HumanDuration(x);
      case Op::Uptime:
        if (!std::isfinite(x)) return value;
        return HumanMinutes(x);
      case Op::Clock:
        if (!std::isfinite(x)) return value;
        return clockText(base::SafeInt(x));
      case Op::C2F:
        // Celsius to Fahrenheit: 100 gives 212.
        return x * 9 / 5 + 32;
      case Op::Mul:
        return x * argFloat(args, 0, 1);
      case Op::Div: {
        const double d = argFloat(args, 0, 1);
        // Dividing by 0 returns the value unchanged.
        if (d == 0) return value;
        return x / d;
      }
      case Op::Add:
        return x + argFloat(args, 0, 0);
      case Op::Bar: {
        // Arguments are width:fill:empty:scale, with defaults 10, "#", "-" and 100. At 40 the
        // ratio is 0.4 and 4 of 10 cells fill, giving "####------".
        const int64_t w = std::clamp<int64_t>(argInt(args, 0, 10), 0, kMaxWidth);
        double scale = argFloat(args, 3, 100);
        // Zero, negative or NaN scales fall back to 100.
        if (!(scale > 0)) scale = 100;
        double ratio = x / scale;
        // The ratio is held to 0..1, with NaN counting as 0.
        ratio = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, 1.0);
        const int64_t filled = base::SafeRound(static_cast<double>(w) * ratio, 0, w);
        return repeat(argText(args, 2, "-"), w - filled, repeat(argText(args, 1, "#"), filled));
      }
      case Op::Time:
        if (!std::isfinite(x)) return value;
        // The format is the first argument, HH:mm when it is missing or empty.
        return FormatTime(LocalTime(base::SafeInt(x)), argText(args, 0, "HH:mm"));
      default:
        return value;
    }
  }
  const std::string text = toString(value);
  switch (op) {
    case Op::Upper:
      return base::UpperText(text);
    case Op::Lower:
      return base::LowerText(text);
    case Op::Title:
      return base::TitleText(text);
    case Op::Trunc:
      return truncText(text, argInt(args, 0, 20));
    case Op::Lines:
      return linesText(text, argInt(args, 0, 3));
    case Op::Pad:
      return padText(text, argInt(args, 0, 0), true);
    case Op::PadR:
      return padText(text, argInt(args, 0, 0), false);
    case Op::Prefix:
      // Prefix and suffix use only the first argument. Label joins all arguments with ':' and adds
      // one space, so label:CPU on 45 gives "CPU 45".
      return (args.empty() ? std::string() : args[0]) + text;
    case Op::Label:
      return joinArgs(args) + " " + text;
    case Op::Suffix:
      return text + (args.empty() ? std::string() : args[0]);
    case Op::Map:
      return mapText(args, text);
    default:
      // default and any other op reach here and return the value; default acts only in Render, on
      // absent values.
      return value;
  }
}

namespace {

// Numbers add no work; only string bytes are counted.
size_t textBytes(const Value& v) { return v.IsString() ? v.AsString().size() : 0; }

// A long text value is cut before the next filter reads it.
void cutValue(Value& v) {
  if (!v.IsString() || v.AsString().size() <= kMaxValueBytes) return;
  std::string& s = v.AsString();
  s.resize(base::CutUTF8(s, kMaxValueBytes).size());
}

}  // namespace

std::string Render(std::string_view text, const Resolver& resolver) {
  // Text without "{{" is returned whole, with no placeholder work.
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(std::min(text.size(), kMaxRenderBytes));
  size_t work = 0;
  size_t pos = 0;
  bool spent = false;
  // The loop stops once the output passes the limit or the work budget is spent.
  while (out.size() <= kMaxRenderBytes && !spent) {
    auto m = findPlaceholder(text, pos);
    if (!m) break;
    // Literal text is appended up to one byte past kMaxRenderBytes, which is enough to end the
    // loop; the final cut trims it.
    out.append(text.substr(pos, std::min(m->begin - pos, kMaxRenderBytes + 1 - out.size())));
    pos = m->end;
    std::optional<Value> v = resolver.Lookup(base::TrimSpace(m->key));
    // An empty string counts as absent, like a missing key.
    const bool present = v && !(v->IsString() && v->AsString().empty());
    std::vector<filter> filters = splitFilters(m->filters);
    // Filters beyond kMaxFilters are dropped.
    if (filters.size() > kMaxFilters) filters.resize(kMaxFilters);
    if (!present) {
      auto d = std::find_if(filters.begin(), filters.end(),
                            [](const filter& f) { return f.name == "default"; });
      // An absent value shows the default filter's arguments, or "--" without one; no other filter
      // runs.
      out += d != filters.end() ? joinArgs(d->args) : "--";
      continue;
    }
    Value cur = std::move(*v);
    cutValue(cur);
    for (const auto& f : filters) {
      // Both the input and output bytes of every step are charged, so a long value filtered many
      // times exhausts kRenderWork.
      work += textBytes(cur);
      cur = applyFilter(f.name, f.args, cur);
      cutValue(cur);
      work += textBytes(cur);
      if (work > kRenderWork) {
        spent = true;
        break;
      }
    }
    // A placeholder whose filters ran out of work shows nothing: a half-filtered value would
    // look like a real one.
    if (!spent) out += toString(cur);
  }
  // The text after the last placeholder is added only when the work was not spent.
  if (!spent && out.size() <= kMaxRenderBytes) {
    out.append(text.substr(pos, kMaxRenderBytes + 1 - out.size()));
  }
  // Cut on a UTF-8 boundary, so no character is split.
  if (out.size() > kMaxRenderBytes) out.resize(base::CutUTF8(out, kMaxRenderBytes).size());
  return out;
}

bool EvalCond(std::string_view condition, const Resolver& resolver) {
  const std::string_view cond = base::TrimSpace(condition);
  if (cond.empty()) return false;
  if (auto m = matchComparison(cond)) {
    std::string_view operand = m->operand;
    // Any run of quote characters is stripped from each end, whether the quotes match or not.
    while (!operand.empty() && (operand.front() == '"' || operand.front() == '\'')) {
      operand.remove_prefix(1);
    }
    while (!operand.empty() && (operand.back() == '"' || operand.back() == '\'')) {
      operand.remove_suffix(1);
    }
    std::optional<Value> v = resolver.Lookup(m->key);
    // A missing key makes every comparison false, != included.
    if (!v) return false;
    const std::string_view op = m->op;
    // When both sides are numbers, "=" and "==" test equality numerically, and cpu.load 85 with
    // ">= 80" is true.
    if (op != "~") {
      std::optional<double> a = toFloat(*v);
      std::optional<double> b = parseFloat(base::TrimSpace(operand));
      if (a && b) {
        if (op == "<") return *a < *b;
        if (op == "<=") return *a <= *b;
        if (op == ">") return *a > *b;
        if (op == ">=") return *a >= *b;
        if (op == "!=") return *a != *b;
        return *a == *b;
      }
    }
    const std::string lhs = toString(*v);
    // Otherwise text is compared: equality ignores case, while < and > compare bytes with case.
    if (op == "=" || op == "==") return base::EqualFold(lhs, operand);
    if (op == "!=") return !base::EqualFold(lhs, operand);
    if (op == "<") return lhs < operand;
    if (op == ">") return lhs > operand;
    // ~ is a case-insensitive substring test, applied to text even when both sides are numbers.
    if (op == "~") return base::LowerText(lhs).find(base::LowerText(operand)) != std::string::npos;
    return false;  // <= and >= have no text meaning
  }
  // A bare key is true when it is a nonzero number, or text other than empty and "off".
  std::optional<Value> v = resolver.Lookup(cond);
  if (!v) return false;
  if (std::optional<double> f = toFloat(*v)) return *f != 0;
  const std::string text = toString(*v);
  return !text.empty() && text != "off";
}

}  // namespace vantorel::data
