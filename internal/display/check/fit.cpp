// The fit check's measure, and the program's own words that it measures in the boxes binding
// them.
#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "data/deep.h"
#include "data/template.h"
#include "data/thermal.h"
#include "data/value.h"
#include "display/check/check.h"
#include "display/check/check_internal.h"
#include "display/resolve.h"

namespace vantorel::display {

namespace {

bool symbolChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The length of the {symbol} the pad draws as one glyph at the start of s, or 0.
size_t symbolAt(std::string_view s) {
  if (s.empty() || s[0] != '{') return 0;
  size_t j = 1;
  while (j < s.size() && symbolChar(s[j])) ++j;
  if (j == 1 || j >= s.size() || s[j] != '}') return 0;
  const std::string_view name = s.substr(1, j - 1);
  // {drive} is one this pad shows as the word.
  if (name == "drive") return 0;
  const auto known = lvglSymbols();
  return std::find(known.begin(), known.end(), name) != known.end() ? j + 1 : 0;
}

// Appends the lines of one line of text wrapped at width.
void wrapLine(std::string_view line, double width, std::vector<std::string>& out) {
  std::string cur;
  double curW = 0;
  size_t i = 0;
  while (i < line.size()) {
    // A word with the blanks after it: the blanks may pass the edge, as in the preview.
    size_t end = i;
    while (end < line.size() && line[end] != ' ') ++end;
    const double wordW = padLineWidth(line.substr(i, end - i));
    while (end < line.size() && line[end] == ' ') ++end;
    const std::string_view word = line.substr(i, end - i);
    i = end;
    if (!cur.empty() && curW + wordW > width) {
      out.push_back(std::move(cur));
      cur.clear();
      curW = 0;
    }
    if (cur.empty() && wordW > width) {
      // Broken where it reaches the edge, a character (or symbol) at a time.
      size_t k = 0;
      while (k < word.size()) {
        const size_t sym = symbolAt(word.substr(k));
        const size_t n = sym > 0 ? sym : 1;
        const double w = sym > 0 ? kPadFontSize : padCharWidth(word[k]);
        if (!cur.empty() && curW + w > width && word[k] != ' ') {
          out.push_back(std::move(cur));
          cur.clear();
          curW = 0;
        }
        cur.append(word.substr(k, n));
        curW += w;
        k += n;
      }
      continue;
    }
    cur.append(word);
    curW += padLineWidth(word);
  }
  out.push_back(std::move(cur));
}

// The fixed values of a machine without sensors and graphics card.
class wordValues : public data::Resolver {
 public:
  explicit wordValues(const data::Batch& b) : b_(b) {}
  std::optional<data::Value> Lookup(std::string_view key) const override {
    auto it = b_.find(key);
    if (it == b_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const data::Batch& b_;
};

data::Batch collectBuiltinWords() {
  const data::Batch none;
  const wordValues nothing(none);
  data::Batch out = data::ThermalTexts({}, {}, {}, nothing, base::WallTime{});
  // The graphics card's page is the second of five, each shown for 6 s.
  out["deep.page"] = data::DeepPage(nothing, base::WallTime{std::chrono::seconds(6)}).first;
  return out;
}

}  // namespace

double padLineWidth(std::string_view line) {
  double w = 0;
  for (size_t i = 0; i < line.size();) {
    if (const size_t sym = symbolAt(line.substr(i)); sym > 0) {
      w += kPadFontSize;
      i += sym;
      continue;
    }
    w += padCharWidth(line[i]);
    ++i;
  }
  return w;
}

std::vector<std::string> padLines(std::string_view text, double width, bool wrap) {
  std::vector<std::string> out;
  for (;;) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (wrap) {
      wrapLine(line, width, out);
    } else {
      out.emplace_back(line);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<check_internal::shownWords> check_internal::builtinWordsIn(std::string_view text,
                                                                         double width, bool wrap) {
  const data::Batch& words = builtinWords();
  shownWords out;
  std::vector<std::string_view> seen;
  for (const auto& b : findBindings(text)) {
    if (!words.contains(b.Key) || std::find(seen.begin(), seen.end(), b.Key) != seen.end()) {
      continue;
    }
    seen.push_back(b.Key);
    if (!out.keys.empty()) out.keys += ", ";
    out.keys += b.Key;
  }
  if (out.keys.empty()) return std::nullopt;
  out.lines = padLines(padText(data::Render(text, wordValues(words))), width, wrap);
  return out;
}

const data::Batch& builtinWords() {
  // Built by the first caller; concurrent first callers wait for it.
  static const data::Batch words = collectBuiltinWords();
  return words;
}

}  // namespace vantorel::display
