/*
 * Finds keys in a scene body's JSON that no scene record reads, and turns reader errors into
 * readable sentences. A `Schema`, built once, forms a tree of `Record`s, each holding its keys in
 * byte order and `FieldDef`s that may lead to a child record or a list of them. `Walker` walks the
 * parsed body from the scene record, visiting each object's members in byte order and descending
 * where a `FieldDef` leads. For each unmatched key it files a warning whose fix comes from
 * `fixFor`, which tries the alias table, then `closestName`, then the record's full key list.
 * `JSONError` works out line and column from a decode error's offset, then either quotes nearby
 * text for a syntax error or names the field and the two kinds for a type error.
 */
#include "display/check/fields.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/json_outside.h"
#include "base/text.h"
#include "display/check/check_internal.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// Declared ahead so that `FieldDef` can point at a `Record`.
struct Record;

// What a key leads to: a plain value, a record, or a list of records.
struct FieldDef {
  // The schema spelling of the key; lookups also match it without regard to ASCII case.
  std::string_view key;
  // The record walked into under this key; null means the value is never looked inside.
  const Record* record = nullptr;
  // True when the value is an array whose elements are each walked as `record`; false when the
  // value itself is walked as `record`.
  bool list = false;
};

// `fields` and `keys` run in parallel: `fields` serves lookup and descent, while `keys` serves
// alias checks, suggestions and the "use one of" list, which prints in this order.
struct Record {
  std::span<const FieldDef> fields;  // in byte order
  std::span<const std::string_view> keys;
};

// The JSON keys of the scene records, in byte order.
constexpr std::array<std::string_view, 4> kStateKeys = {"color", "icon", "label", "match"};
// "fontSize" is a real graphic key here, so only a widget's fontSize hits the alias table's
// "remove it" note; the graphic's copy passes silently.
constexpr std::array<std::string_view, 30> kSpecKeys = {
    "align",  "bare",  "bg",       "bind",       "bind2",    "card",   "chars", "color",
    "color2", "crit",  "decimals", "end",        "fontSize", "format", "icon",  "kind",
    "label",  "max",   "min",      "mutedColor", "refresh",  "states", "steps", "textColor",
    "tile",   "tiles", "unit",     "variants",   "warn",     "window"};
constexpr std::array<std::string_view, 6> kLineKeys = {"bind", "i", "kind", "n", "step", "thick"};
constexpr std::array<std::string_view, 4> kZoneKeys = {"bind", "color", "keys", "max"};
constexpr std::array<std::string_view, 9> kLEDKeys = {
    "bind", "brightness", "color", "color2", "effect", "keys", "on", "speed", "zones"};
constexpr std::array<std::string_view, 4> kRuleKeys = {"bg", "fg", "if", "text"};
// Neither "color" nor "bind" is a widget key, so in a widget these reach the alias table ("color"
// becomes fg; "key" becomes bind, which a widget lacks).
constexpr std::array<std::string_view, 29> kWidgetKeys = {"align",
                                                          "alt",
                                                          "bg",
                                                          "border",
                                                          "border_color",
                                                          "border_radius",
                                                          "col",
                                                          "col_span",
                                                          "dir",
                                                          "every",
                                                          "fg",
                                                          "fill",
                                                          "fit",
                                                          "graphic",
                                                          "h",
                                                          "image",
                                                          "line",
                                                          "log",
                                                          "long_mode",
                                                          "name",
                                                          "row",
                                                          "row_span",
                                                          "rules",
                                                          "text",
                                                          "thick",
                                                          "type",
                                                          "w",
                                                          "x",
                                                          "y"};
constexpr std::array<std::string_view, 4> kGridKeys = {"cols", "gap", "pad", "rows"};
constexpr std::array<std::string_view, 14> kSceneKeys = {
    "accent", "background", "every_second", "fullscreen", "grid",     "id",      "layout",
    "leds",   "name",       "notes",        "refresh",    "template", "updated", "widgets"};

// Gives each key a `FieldDef` with no child record and no list, so the walker accepts the key and
// never looks into its value.
template <size_t N>
constexpr std::array<FieldDef, N> plain(const std::array<std::string_view, N>& keys) {
  std::array<FieldDef, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = FieldDef{keys[i], nullptr, false};
  return out;
}

// Starts from `plain` and overwrites each entry whose key equals a link's key; a link whose key is
// not in the table changes nothing.
template <size_t N>
std::array<FieldDef, N> nested(const std::array<std::string_view, N>& keys,
                               std::initializer_list<FieldDef> links) {
  std::array<FieldDef, N> out = plain(keys);
  for (const FieldDef& l : links) {
    for (auto& f : out) {
      if (f.key == l.key) f = l;
    }
  }
  return out;
}

// Built once; the tables are fixed.
struct Schema {
  std::array<FieldDef, 4> stateF = plain(kStateKeys);
  Record state{stateF, kStateKeys};
  std::array<FieldDef, 30> specF = nested(kSpecKeys, {{"states", &state, true}});
  Record spec{specF, kSpecKeys};
  std::array<FieldDef, 6> lineF = plain(kLineKeys);
  Record line{lineF, kLineKeys};
  std::array<FieldDef, 4> zoneF = plain(kZoneKeys);
  Record zone{zoneF, kZoneKeys};
  std::array<FieldDef, 9> ledF = nested(kLEDKeys, {{"zones", &zone, true}});
  Record leds{ledF, kLEDKeys};
  std::array<FieldDef, 4> ruleF = plain(kRuleKeys);
  Record rule{ruleF, kRuleKeys};
  std::array<FieldDef, 29> widgetF = nested(
      kWidgetKeys, {{"rules", &rule, true}, {"graphic", &spec, false}, {"line", &line, false}});
  Record widget{widgetF, kWidgetKeys};
  std::array<FieldDef, 4> gridF = plain(kGridKeys);
  Record grid{gridF, kGridKeys};
  std::array<FieldDef, 14> sceneF = nested(
      kSceneKeys, {{"grid", &grid, false}, {"widgets", &widget, true}, {"leds", &leds, false}});
  Record scene{sceneF, kSceneKeys};

  Schema() = default;
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
};

// One shared instance, made on the first call. `Walker` relies on this single instance when it
// compares a record's address with `schema().scene`.
const Schema& schema() {
  static const Schema s;
  return s;
}

// `means` is either the key the alias stands for or a note in parentheses that tells the user to
// remove the key.
struct Alias {
  std::string_view key;
  std::string_view means;
};

// The aliases apply in every record, but `fixFor` names a target only when that target is a key of
// the record being walked. For example, "columns" gives cols inside the grid but the full list in
// a widget. A key that exactly matches a field of the current record is found by `findField` and
// never reaches this table.
constexpr std::array<Alias, 30> fieldAliases = {{
    {"color", "fg"},
    {"colour", "fg"},
    {"textColor", "fg"},
    {"text_color", "fg"},
    {"foreground", "fg"},
    {"background", "bg"},
    {"backgroundColor", "bg"},
    {"background_color", "bg"},
    {"borderColor", "border_color"},
    {"rowSpan", "row_span"},
    {"colSpan", "col_span"},
    {"rowspan", "row_span"},
    {"colspan", "col_span"},
    {"column", "col"},
    {"longMode", "long_mode"},
    {"value", "text"},
    {"label", "text"},
    {"content", "text"},
    {"src", "image"},
    {"type_", "type"},
    {"columns", "cols"},
    {"bind_key", "bind"},
    {"key", "bind"},
    {"kind_", "kind"},
    {"width", "w"},
    {"height", "h"},
    {"fontSize", "(the pad has one font size)"},
    {"font", "(the pad has one font)"},
    {"font_size", "(the pad has one font size)"},
    {"size", "(the pad has one font size)"},
}};

// Tries exact matches first, then ASCII case-insensitive ones. So "Grid" and "Row_Span" count as
// known, and the walker descends into "Grid" as the grid record.
const FieldDef* findField(const Record& r, std::string_view key) {
  for (const auto& f : r.fields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : r.fields) {
    if (base::EqualFoldASCII(f.key, key)) return &f;
  }
  return nullptr;
}

// There are three outcomes. A parenthesised alias gives "Remove it …". An alias whose target is in
// this record gives "Did you mean …". Anything else falls back to the full key list. When an alias
// exists but its target isn't in the record, `closestName` is not tried at all. For example,
// "kind_" in a widget lists every widget key.
std::string fixFor(const Record& r, std::string_view key) {
  const auto alias = std::find_if(fieldAliases.begin(), fieldAliases.end(),
                                  [&](const Alias& a) { return a.key == key; });
  if (alias != fieldAliases.end()) {
    if (alias->means.starts_with("(")) return fmt::format("Remove it {}.", alias->means);
    if (std::find(r.keys.begin(), r.keys.end(), alias->means) != r.keys.end()) {
      return fmt::format("Did you mean {}?", base::Quote(alias->means));
    }
  } else if (auto name = closestName(key, r.keys)) {
    return fmt::format("Did you mean {}?", base::Quote(*name));
  }
  std::string list;
  for (size_t i = 0; i < r.keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += r.keys[i];
  }
  return "Remove it, or use one of: " + list + ".";
}

// Collects problems in `out`, in the order the recursive walk meets them.
class Walker {
 public:
  std::vector<Problem> out;

  // Non-objects are skipped, so wrong kinds such as `"widgets":"x"` are left to the scene reader.
  // Members are sorted by their raw key bytes, so uppercase keys come first. A nested object's
  // reports appear where its key falls in that order: for "Alpha", "Grid", "leds", "zeta", the
  // reports from Grid come between those for Alpha and zeta. `path` starts empty and gains ".key"
  // at each level; `widget` stays -1 outside the scene's widget list.
  void walkFields(const json::Value& v, const Record& r, const std::string& path, int64_t widget) {
    if (!v.IsObject()) return;
    std::vector<const json::Member*> members;
    members.reserve(v.AsObject().size());
    for (const auto& m : v.AsObject()) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    for (const json::Member* m : members) {
      const FieldDef* f = findField(r, m->key);
      if (f == nullptr) {
        report(r, path, m->key, widget);
        continue;
      }
      // Plain values need no further checking once their key is known.
      if (f->record == nullptr) continue;
      const std::string sub = path + "." + m->key;
      if (!f->list) {
        walkFields(m->value, *f->record, sub, widget);
        continue;
      }
      // A list field holding a non-array is left to the scene reader, like any other wrong kind.
      if (!m->value.IsArray()) continue;
      // Only the scene's own widget list gives positions; deeper lists pass theirs on.
      const bool widgets = &r == &schema().scene && f->key == "widgets";
      const auto& items = m->value.AsArray();
      for (size_t i = 0; i < items.size(); ++i) {
        // Element paths read like ".leds.zones[0]"; `report` drops the leading dot.
        walkFields(items[i], *f->record, fmt::format("{}[{}]", sub, i),
                   widgets ? int64_t(i) : widget);
      }
    }
  }

 private:
  // At the top level `path` is empty and the message begins "The screen: "; otherwise the path
  // without its leading dot is the prefix.
  void report(const Record& r, const std::string& path, const std::string& key, int64_t widget) {
    Problem p;
    p.Level = "warning";
    p.Code = "unknown_field";
    p.Widget = widget;
    const std::string prefix = path.empty() ? std::string("The screen: ") : path.substr(1) + ": ";
    p.Message =
        fmt::format("{}{} isn't a field Studio reads, so it's ignored.", prefix, base::Quote(key));
    p.Fix = fixFor(r, key);
    out.push_back(std::move(p));
  }
};

// Drops underscores and lowercases ASCII letters, so "Row_Span", "rowSpan" and "rowspan" all
// become "rowspan", and "longmode" matches "long_mode".
std::string squash(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  return out;
}

// Line and column of an offset, both from 1.
std::pair<int64_t, int64_t> lineColumn(std::string_view body, size_t offset) {
  const size_t end = std::min(offset, body.size());
  int64_t line = 1;
  int64_t col = 1;
  for (size_t i = 0; i < end; ++i) {
    if (body[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace

// A body that fails to parse, or whose top level is not an object, gives no problems. The walk
// starts at the scene record with an empty path and widget -1.
std::vector<Problem> UnknownFields(std::string_view body) {
  auto doc = json::ParseOutside(body);
  if (!doc) return {};
  Walker w;
  w.walkFields(*doc, schema().scene, "", -1);
  return std::move(w.out);
}

// The first pass returns the first candidate equal to the name after squashing. Otherwise, only
// edit distances of at most 2 are accepted, because `bestD` starts at 3. The strict `<` keeps the
// earliest of equal candidates, so "aa" picks "ab" over "ac". The bound of `bestD - 1` lets
// `boundedDistance` stop early with a value that fails the `<` test.
std::optional<std::string> closestName(std::string_view name,
                                       std::span<const std::string_view> candidates) {
  const std::string plain = squash(name);
  for (std::string_view c : candidates) {
    if (squash(c) == plain) return std::string(c);
  }
  std::optional<std::string> best;
  int64_t bestD = 3;
  for (std::string_view c : candidates) {
    const size_t diff = c.size() > name.size() ? c.size() - name.size() : name.size() - c.size();
    // The distance is at least the length difference.
    if (int64_t(diff) >= bestD) continue;
    const int64_t d = check_internal::boundedDistance(name, c, bestD - 1);
    if (d < bestD) {
      bestD = d;
      best = std::string(c);
    }
  }
  return best;
}

// List element types are described recursively, so a list of lists reads "a list [...] of a list
// [...] of a number". A list with no element type ends in "value", and kinds outside the switch
// fall back to the type's name.
std::string typeWords(const json::TypeDesc& t) {
  using K = json::TypeDesc::Kind;
  switch (t.kind) {
    case K::Bool:
      return "true or false";
    case K::Number:
      return "a number";
    case K::Text:
      return "text (a string in quotes)";
    case K::Object:
      return "an object {...}";
    case K::List:
      return "a list [...] of " + (t.element ? typeWords(*t.element) : std::string("value"));
    case K::Other:
      break;
  }
  return t.name;
}

// An error that is not a JSON decode error is reported only by its text. Type errors name the
// field path or "the screen", then the expected and found kinds, then the position.
std::string JSONError(std::string_view body, const base::Error& err) {
  const json::DecodeError* d = json::DecodeErrorOf(err);
  if (d == nullptr) return "The JSON isn't valid: " + err.What();
  const auto [line, col] = lineColumn(body, d->offset);
  if (d->kind == json::DecodeError::Kind::Syntax) {
    const size_t at = std::min(d->offset, body.size());
    // The quoted window spans at most 30 bytes before the offset and 10 after it, clamped to the
    // body. Newlines become spaces so the sentence stays on one line.
    const size_t from = at > 30 ? at - 30 : 0;
    const size_t to = std::min(body.size(), at + 10);
    std::string near(body.substr(from, to - from));
    std::replace(near.begin(), near.end(), '\n', ' ');
    return fmt::format(
        "The JSON isn't valid at line {}, column {} (near {}): {}. Check for a missing comma or "
        "quote, or a comma after the last item.",
        line, col, base::Quote(near), d->description);
  }
  return fmt::format("{} should be {}, not a JSON {} (line {}, column {}).",
                     d->field.empty() ? std::string("the screen") : d->field,
                     typeWords(d->expected), d->found, line, col);
}

}  // namespace vantorel::display
