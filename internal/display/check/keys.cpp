// The checks that look inside texts and live-value keys, and their vocabularies.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/text.h"
#include "display/check/check.h"
#include "display/check/check_internal.h"
#include "display/screens/templates.h"
#include "gfx/kinds.h"

namespace vantorel::display {

namespace {

// Names accepted inside a single-brace symbol, searched linearly by `contains`, and exposed as
// `lvglSymbols` for the fit check's glyph widths.
constexpr std::array<std::string_view, 59> kSymbols = {
    "audio",     "video",     "list",          "ok",    "close",      "power",        "settings",
    "home",      "download",  "refresh",       "mute",  "volume_mid", "volume_max",   "image",
    "tint",      "prev",      "play",          "pause", "stop",       "next",         "eject",
    "left",      "right",     "plus",          "minus", "eye_open",   "eye_close",    "warning",
    "shuffle",   "up",        "down",          "loop",  "directory",  "upload",       "call",
    "cut",       "copy",      "save",          "bars",  "envelope",   "charge",       "paste",
    "bell",      "keyboard",  "gps",           "file",  "wifi",       "battery_full", "battery_3",
    "battery_2", "battery_1", "battery_empty", "usb",   "bluetooth",  "trash",        "edit",
    "backspace", "sd_card",   "new_line"};

// Kept sorted; the unknown_filter fix lists them in this order.
constexpr std::array<std::string_view, 39> kFilters = {
    "48k",   "add",   "bar",      "bytes",      "c2f",   "clock", "count", "default",
    "div",   "dp",    "duration", "fahrenheit", "fixed", "floor", "gb",    "int",
    "label", "lines", "lower",    "map",        "mb",    "mmss",  "mul",   "pad",
    "padr",  "pct",   "percent",  "prefix",     "rate",  "round", "si",    "suffix",
    "time",  "title", "trunc",    "truncate",   "unit",  "upper", "uptime"};

// Appended to every unknown_value fix, after any "Did you mean" suggestion.
constexpr std::string_view kKeyHelp =
    "Check the name on the Live data page, or GET /api/values. Your own values: custom.<name> "
    "(set them with POST /api/values or the pad_set_value tool).";

// \s of the patterns: [\t\n\f\r ].
bool reSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Trims the same whitespace set as `reSpace` from both ends.
std::string_view trimRe(std::string_view s) {
  while (!s.empty() && reSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && reSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only lowercase letters, digits and underscore, so "{OK}" is not treated as a symbol.
bool symbolChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Characters a rule condition's leading key may contain, including dots and hyphens for names such
// as "cpu.load".
bool keyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool contains(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string joined(std::span<const std::string_view> list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += list[i];
  }
  return out;
}

// Returns the key up to its first dot, plus a dot. A key with no dot becomes itself plus a dot:
// "cpu.load" gives "cpu." and "uptime" gives "uptime.". The view refers to `store`, so `store`
// must outlive it and stay unchanged.
std::string_view familyPrefix(std::string_view key, std::string& store) {
  size_t dot = key.find('.');
  store.assign(key.substr(0, dot));
  store.push_back('.');
  return store;
}

// `substr` clamps to the string's length, so a prefix longer than `s` simply fails to match.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text with every binding removed.
std::string withoutBindings(std::string_view text, const std::vector<BindingMatch>& bindings) {
  std::string rest;
  rest.reserve(text.size());
  size_t at = 0;
  for (const auto& b : bindings) {
    rest.append(text.substr(at, b.Begin - at));
    at = b.End;
  }
  rest.append(text.substr(at));
  return rest;
}

void addKeys(std::vector<std::string>& out, std::string_view text) {
  for (const auto& b : findBindings(text)) out.emplace_back(b.Key);
}

// Gathers every key the bundled templates and built-in screens use. These cover bindings in texts,
// colours and rules, a Fill with no "{{" taken as a bare key, graphic and line binds, and the
// leading key of each rule condition.
std::vector<std::string> collectBuiltinKeys() {
  std::vector<std::string> keys;
  auto walk = [&](const std::vector<Scene>& scenes) {
    for (const auto& s : scenes) {
      for (const auto& w : s.Widgets) {
        for (std::string_view t :
             {std::string_view(w.Text), std::string_view(w.Alt), std::string_view(w.Fill),
              std::string_view(w.Fg), std::string_view(w.Bg)}) {
          addKeys(keys, t);
        }
        for (const auto& r : w.Rules) {
          addKeys(keys, r.Text);
          addKeys(keys, r.Fg);
          addKeys(keys, r.Bg);
        }
        if (!w.Fill.empty() && w.Fill.find("{{") == std::string::npos) keys.push_back(w.Fill);
        if (w.Graphic) {
          keys.push_back(w.Graphic->Bind);
          keys.push_back(w.Graphic->Bind2);
        }
        if (w.Line) keys.push_back(w.Line->Bind);
        for (const auto& r : w.Rules) {
          if (auto k = ruleKey(r.If)) keys.emplace_back(*k);
        }
      }
    }
  };
  walk(Templates());
  walk(BuiltinScreens());
  // Sorting is required by the `binary_search` in `Keys::check`. Duplicates are removed, and the
  // empty string left by unset binds is dropped.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  keys.erase(std::remove(keys.begin(), keys.end(), std::string()), keys.end());
  return keys;
}

}  // namespace

// --- patterns ---

bool readableColor(std::string_view s) {
  // Accepts only the seven-character form "#RRGGBB", with hex digits in either case; "#fff" fails.
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    char c = s[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Each "{{" is paired with the first "}" after it, and the pair counts only when a second "}"
// follows at once. `Key` is the text before the first "|", trimmed. `Filters` keeps that leading
// "|". Example: "{{ cpu.load | pct }}" gives Key "cpu.load" and Filters "| pct ". An unclosed "{{"
// ends the search.
std::vector<BindingMatch> findBindings(std::string_view text) {
  std::vector<BindingMatch> out;
  size_t p = 0;
  for (;;) {
    size_t b = text.find("{{", p);
    if (b == std::string_view::npos) break;
    size_t q = text.find('}', b + 2);
    if (q == std::string_view::npos) break;
    if (q + 1 < text.size() && text[q + 1] == '}') {
      std::string_view content = text.substr(b + 2, q - b - 2);
      size_t bar = content.find('|');
      BindingMatch m;
      m.Begin = b;
      m.End = q + 2;
      m.Key = trimRe(content.substr(0, bar));
      if (bar != std::string_view::npos) m.Filters = content.substr(bar);
      out.push_back(m);
      p = q + 2;
    } else {
      // Every start before q meets this lone "}" first.
      p = q + 1;
    }
  }
  return out;
}

// Finds "{name}" made of one or more symbol characters. After a failed match the scan resumes past
// the characters already examined, so "{OK}" and "{ x}" yield nothing.
std::vector<std::string_view> findSymbols(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && symbolChar(text[j])) ++j;
    if (j > i + 1 && j < text.size() && text[j] == '}') {
      out.push_back(text.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      i = j > i + 1 ? j : i + 1;
    }
  }
  return out;
}

std::optional<std::string_view> ruleKey(std::string_view cond) {
  size_t i = 0;
  while (i < cond.size() && reSpace(cond[i])) ++i;
  size_t j = i;
  while (j < cond.size() && keyChar(cond[j])) ++j;
  if (j == i) return std::nullopt;
  return cond.substr(i, j - i);
}

// --- vocabularies ---

std::span<const std::string_view> graphicKinds() {
  // The graphics table's names, sorted; made once.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const gfx::Kind& k : gfx::Kinds()) v.push_back(k.name);
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}
std::span<const std::string_view> lvglSymbols() { return kSymbols; }
std::span<const std::string_view> filterNames() { return kFilters; }

// A sorted, duplicate-free list; `Keys::check` binary-searches it.
const std::vector<std::string>& builtinKeys() {
  // Built by the first caller; concurrent first callers wait for it.
  static const std::vector<std::string> keys = collectBuiltinKeys();
  return keys;
}

// --- distances ---

int64_t editDistance(std::string_view a, std::string_view b) {
  // With no effective bound the early exit never fires, so the result is the exact edit distance.
  return check_internal::boundedDistance(a, b, INT64_MAX);
}

namespace check_internal {

// Levenshtein distance, keeping two rows of length `|b|+1`. If the distance is within `bound`, it
// is exact. Otherwise the result is only some value above `bound`: the least entry of the first
// row that exceeded it. Example: "colr" against "color" gives 1.
int64_t boundedDistance(std::string_view a, std::string_view b, int64_t bound) {
  std::vector<int64_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = int64_t(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = int64_t(i);
    int64_t rowMin = cur[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      int64_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
      rowMin = std::min(rowMin, cur[j]);
    }
    // No later row goes below this row's least entry.
    if (rowMin > bound) return rowMin;
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The limit is max(3, len/3): 3 for a 9-byte key, 4 for a 12-byte key. A candidate outside the
// key's family, meaning it doesn't start with the key's text up to its first dot plus the dot,
// pays 3. Example: for "cpu.lod", "cpu.load" scores 1, while "gpu.load" needs 1 + 3 = 4 > 3 and is
// skipped unmeasured. Ties keep the earlier candidate.
std::optional<Nearest> nearest(std::string_view key, std::span<const std::string_view> candidates) {
  std::string store;
  const std::string_view prefix = familyPrefix(key, store);
  const int64_t limit = std::max<int64_t>(3, int64_t(key.size()) / 3);
  std::optional<Nearest> best;
  for (std::string_view c : candidates) {
    const int64_t penalty = startsWith(c, prefix) ? 0 : 3;
    const int64_t lenDiff =
        int64_t(c.size() > key.size() ? c.size() - key.size() : key.size() - c.size());
    // The distance is at least the length difference: a candidate that cannot come within the
    // limit, or beat the best so far, is not measured.
    if (lenDiff + penalty > limit) continue;
    if (best && lenDiff + penalty >= best->Score) continue;
    // Asks only for distances that would still beat the best score and stay within the limit.
    // Anything larger comes back above `cap` and is rejected by the score test.
    const int64_t cap = (best ? std::min(limit, best->Score - 1) : limit) - penalty;
    const int64_t d = boundedDistance(key, c, cap);
    const int64_t score = d + penalty;
    if (score > limit) continue;
    if (!best || score < best->Score) best = Nearest{std::string(c), score, d};
  }
  return best;
}

}  // namespace check_internal

std::optional<std::string> closest(std::string_view key,
                                   std::span<const std::string_view> candidates) {
  auto n = check_internal::nearest(key, candidates);
  if (!n) return std::nullopt;
  return n->Key;
}

// --- the checks ---

void check_internal::Keys::candidates() {
  // Built on first use by `check`. Keys the environment currently reports come first and the
  // built-in keys after them, so on an equal score `nearest` prefers a current key.
  built_ = true;
  if (env_->CurrentKeys) current_ = env_->CurrentKeys();
  auto& out = cands_;
  out.clear();
  if (current_) {
    out.reserve(current_->size() + builtinKeys().size());
    for (const auto& k : *current_) out.push_back(k);
  }
  for (const auto& k : builtinKeys()) out.push_back(k);
  // A candidate starts with "fam." exactly when its text up to its first "." is "fam".
  for (std::string_view c : out) {
    const size_t dot = c.find('.');
    if (dot != std::string_view::npos) families_.insert(c.substr(0, dot + 1));
  }
}

void check_internal::Keys::check(std::string_view key, int64_t pos, const LabelFn& label,
                                 const ReportFn& report, std::string_view use) {
  const CheckEnv& env = *env_;
  // No report when the environment gives no `Known` callback, when the key is empty, when it is a
  // user's custom.* value, or when the environment already knows it.
  if (!env.Known || key.empty() || startsWith(key, "custom.") || env.Known(key)) return;
  const auto& builtin = builtinKeys();
  if (std::binary_search(builtin.begin(), builtin.end(), key)) return;
  // Building candidates and families only when a key is actually unknown spares texts whose keys
  // are all known.
  if (!built_) candidates();

  // A key used many times is looked up once per call.
  auto memo = verdicts_.find(key);
  if (memo == verdicts_.end()) {
    std::string store;
    const std::string_view prefix = familyPrefix(key, store);
    Verdict v{families_.count(prefix) > 0, nearest(key, cands_)};
    memo = verdicts_.emplace(std::string(key), std::move(v)).first;
  }
  const bool familyKnown = memo->second.familyKnown;
  const auto& best = memo->second.best;
  std::string store;
  const std::string_view prefix = familyPrefix(key, store);
  const std::string lab = label();
  // This tests the raw distance, not the penalised score. A long key can have a best match at
  // distance 3 or more within its larger limit; that match is offered only by the last branch, and
  // only if the family is unknown.
  if (best && best->Distance < 3) {
    report("warning", "unknown_value", pos,
           fmt::format("{} uses the value {} (in its {}), which Studio doesn't have: it shows "
                       "empty (or its default).",
                       lab, base::Quote(key), use),
           fmt::format("Did you mean {}? {}", base::Quote(best->Key), kKeyHelp));
    return;
  }
  // The key's family exists but this exact key doesn't, so the value may simply not have arrived
  // yet. This is a tip, not a warning.
  if (familyKnown) {
    report("tip", "value_not_seen", pos,
           fmt::format("{} uses the value {} (in its {}), which Studio hasn't seen yet: it shows "
                       "empty until it arrives (some values only exist while their app runs).",
                       lab, base::Quote(key), use),
           "If it should be there by now, check the name on the Live data page, or GET "
           "/api/values.");
    return;
  }
  std::string fix(kKeyHelp);
  if (best) fix = fmt::format("Did you mean {}? {}", base::Quote(best->Key), kKeyHelp);
  report("warning", "unknown_value", pos,
         fmt::format("{} uses the value {} (in its {}), and Studio has no values starting {}: it "
                     "shows empty (or its default).",
                     lab, base::Quote(key), use, base::Quote(prefix)),
         std::move(fix));
}

// Works in three passes: the bindings with their keys and filters, the brace symbols outside
// bindings, and non-ASCII characters outside bindings.
void check_internal::Keys::text(std::string_view text, int64_t pos, const LabelFn& label,
                                const ReportFn& report) {
  if (text.empty()) return;
  const auto bindings = findBindings(text);
  for (const auto& b : bindings) {
    if (b.Key.empty()) {
      // In `fmt`, "{{{{ }}}}" prints as "{{ }}", a literal empty binding.
      report("error", "empty_binding", pos, fmt::format("{} has an empty {{{{ }}}}.", label()),
             "Put a value key in it, e.g. {{cpu.load}}.");
      continue;
    }
    check(b.Key, pos, label, report, "text");
    if (b.Filters.empty()) continue;
    // Skips the leading "|". Each piece's name is the part before any ":", trimmed, so "round:2"
    // checks "round". Empty names, as in "{{x|}}", are not reported.
    std::string_view rest = b.Filters.substr(1);
    for (;;) {
      size_t bar = rest.find('|');
      std::string_view piece = rest.substr(0, bar);
      std::string_view name = base::TrimSpace(piece.substr(0, piece.find(':')));
      if (!name.empty() && !contains(kFilters, name)) {
        report("warning", "unknown_filter", pos,
               fmt::format("{} uses the filter {}, which Studio doesn't have: the value shows "
                           "without it.",
                           label(), base::Quote(name)),
               "Filters: " + joined(kFilters) + ".");
      }
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }

  // Symbols and characters are searched only outside bindings, so braces inside "{{...}}" are
  // never taken for symbols.
  const std::string rest = withoutBindings(text, bindings);
  for (std::string_view name : findSymbols(rest)) {
    if (name == "drive") {
      report("warning", "unknown_symbol", pos,
             fmt::format("{} uses {{drive}}, which this pad shows as the word.", label()),
             "Use {sd_card} or {save}, or leave the symbol out.");
    } else if (!contains(kSymbols, name)) {
      report("warning", "unknown_symbol", pos,
             fmt::format("{} uses {{{}}}, which isn't an LVGL symbol: the pad shows it as typed.",
                         label(), name),
             "Seen working on the pad: {settings} {download} {upload} {list} {bell}. Other LVGL "
             "names: {ok} {warning} {play} {pause} {wifi} {home}...");
    }
  }

  std::vector<char32_t> seen;
  // Collects at most six distinct non-ASCII code points, in order of first appearance. Invalid
  // UTF-8 bytes count as U+FFFD.
  for (size_t i = 0; i < rest.size() && seen.size() < 6;) {
    const auto r = base::DecodeRune(rest, i);
    i += r.len;
    const char32_t cp = r.valid ? r.cp : char32_t(0xFFFD);
    if (cp < 0x80 || std::find(seen.begin(), seen.end(), cp) != seen.end()) continue;
    seen.push_back(cp);
  }
  if (seen.empty()) return;
  std::string chars;
  for (char32_t cp : seen) {
    if (!chars.empty()) chars.push_back(' ');
    base::AppendRune(chars, cp);
  }
  report("tip", "unsupported_chars", pos,
         fmt::format("{} has characters the pad's font doesn't have ({}): Studio swaps them for "
                     "look-alikes (é -> e, … -> ..) or leaves them out.",
                     label(), chars),
         "Use plain ASCII and LVGL {symbols}. Emoji never show.");
}

void checkText(std::string_view text, int64_t pos, const LabelFn& label, const ReportFn& report,
               const CheckEnv& env) {
  // A fresh `Keys` for each call, so candidates and verdicts are rebuilt for each text.
  check_internal::Keys keys(env);
  keys.text(text, pos, label, report);
}

void checkKey(std::string_view key, int64_t pos, const LabelFn& label, const ReportFn& report,
              std::string_view use, const CheckEnv& env) {
  check_internal::Keys keys(env);
  keys.check(key, pos, label, report, use);
}

bool hasBindings(const Scene& scene) {
  // Only a widget's Text and its graphic's Bind are looked at; bindings in Fill, colours, rules or
  // the line are not.
  return std::any_of(scene.Widgets.begin(), scene.Widgets.end(), [](const Widget& w) {
    return w.Text.find("{{") != std::string::npos || (w.Graphic && !w.Graphic->Bind.empty());
  });
}

}  // namespace vantorel::display
