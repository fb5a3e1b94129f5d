// The scene checker: what will go wrong on the pad with a scene as its author wrote it, in
// plain sentences with a fix each, for people and for agents that design screens through the
// API. Pure: no I/O, nothing changed, nothing kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/picture_size.h"
#include "display/scene.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::display {

// One finding.
struct Problem {
  std::string Level;  // "error", "warning" or "tip"
  std::string Code;
  int64_t Widget = -1;  // position in the widget list from 0; -1 for the screen or key lights
  std::string Name;     // the widget's name when Widget is a valid position
  std::string Message;
  std::string Fix;

  bool operator==(const Problem&) const = default;
};

// level, code, widget (always), name (left out when empty), message, fix.
base::json::Value ProblemToJSON(const Problem& p);
base::json::Value ProblemsToJSON(const std::vector<Problem>& list);

// A picture of the library as the checker sees it.
struct LibraryPicture {
  int64_t W = 0;
  int64_t H = 0;
  bool Exists = false;
};

// What the checker needs beside the scene. The lookups are optional; an absent one switches off
// the checks that need it. They are called only from within Check, on the calling task.
struct CheckEnv {
  display::Settings Settings;
  std::function<bool(std::string_view key)> Known;
  std::function<std::vector<std::string>()> CurrentKeys;
  std::function<LibraryPicture(std::string_view name)> LibraryImage;
};

// Every finding, errors first, then warnings, then tips, each level in the order found.
std::vector<Problem> Check(const Scene& scene, const CheckEnv& env);

// --- the text and key checks ---

// The label of the finding's subject: the quoted widget name, "widget 3", "Key light group 2".
using LabelFn = std::function<std::string()>;
// Appends one finding: level, code, position, message, fix.
using ReportFn = std::function<void(std::string_view level, std::string_view code, int64_t pos,
                                    std::string message, std::string fix)>;

// One widget text: its bindings and their filters, its {symbols}, the characters the pad's
// font lacks. An empty text is not checked.
void checkText(std::string_view text, int64_t pos, const LabelFn& label, const ReportFn& report,
               const CheckEnv& env);
// One live-value key; `use` names where it was found ("text", "rule", "fill", "bind", "bind2",
// "key lights"). Reports at most one finding.
void checkKey(std::string_view key, int64_t pos, const LabelFn& label, const ReportFn& report,
              std::string_view use, const CheckEnv& env);
// The candidate nearest to the key, favouring the key's own family ("cpu." for "cpu.lod").
std::optional<std::string> closest(std::string_view key,
                                   std::span<const std::string_view> candidates);
// Levenshtein distance over bytes.
int64_t editDistance(std::string_view a, std::string_view b);
// Some widget text holds "{{" or some graphic binds a key.
bool hasBindings(const Scene& scene);

// The keys the built-in screens bind, sorted; built once per process.
const std::vector<std::string>& builtinKeys();
// The graphic kinds the renderer draws, sorted (22).
std::span<const std::string_view> graphicKinds();
// The LVGL symbol names a text may write between braces (59).
std::span<const std::string_view> lvglSymbols();
// The filter names the checker accepts, in byte order (39).
std::span<const std::string_view> filterNames();

// One code the checker reports, with its level and what it means.
struct ProblemCode {
  std::string_view Code;
  std::string_view Level;
  std::string_view Meaning;
};
// Every code of Check and UnknownFields, screen checks first, in the order they run.
std::span<const ProblemCode> problemCodes();

// --- the fit check's measure: a text on the pad as the web UI's preview draws it ---

// The size of the pad's font in pixels, and the blank a text box keeps at its left and right.
inline constexpr double kPadFontSize = 16;
inline constexpr int64_t kPadTextInset = 6;
// The advance of one printable ASCII character in pixels (the pad's font has no others); 0 for
// anything else. Generated from the preview's font (tools/pad_font_widths.py).
double padCharWidth(char c);
// The width in pixels of one line of pad text; a {symbol} the pad knows is one glyph as wide as
// the font is high.
double padLineWidth(std::string_view line);
// The lines a text takes in a box `width` pixels wide: its own line breaks and, with `wrap`, a
// break before each word that would pass the right edge (a word wider than the box breaks
// where it reaches the edge).
std::vector<std::string> padLines(std::string_view text, double width, bool wrap);

// What the program itself gives the built-in screens' live values on this system when the PC
// reports no temperature sensor and no graphics card: its own texts, this system's words among
// them (the sensor window's "no sensors" note, the details page of the missing graphics card).
// The fit check measures them in every text box that binds one of their keys.
const std::map<std::string, base::json::Value, std::less<>>& builtinWords();

// "#" and six hexadecimal digits, nothing else.
bool readableColor(std::string_view s);

// One binding of a text: \{\{\s*([^}|]*?)\s*(\|[^}]*)?\}\}, leftmost first.
struct BindingMatch {
  size_t Begin = 0;
  size_t End = 0;
  std::string_view Key;      // without the white space around it
  std::string_view Filters;  // "|..." or empty
};
std::vector<BindingMatch> findBindings(std::string_view text);
// The names of \{([a-z_0-9]+)\}, leftmost first.
std::vector<std::string_view> findSymbols(std::string_view text);
// The first group of ^\s*([A-Za-z0-9_.\-]+) on a rule's condition, or none.
std::optional<std::string_view> ruleKey(std::string_view cond);

}  // namespace vantorel::display
