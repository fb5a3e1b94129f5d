// Pieces the checker's files share; not for other callers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "display/check/check.h"

namespace vantorel::display::check_internal {

// The edit distance when it is at most `bound`; otherwise some number above the bound.
int64_t boundedDistance(std::string_view a, std::string_view b, int64_t bound);

struct Nearest {
  std::string Key;
  int64_t Score = 0;
  int64_t Distance = 0;
};
// closest, with the winner's score and distance.
std::optional<Nearest> nearest(std::string_view key, std::span<const std::string_view> candidates);

// The program's own words (builtinWords) in a widget text as the pad shows them in a box
// `width` pixels wide: the keys of theirs that the text binds ("therm.list, deep.page") and the
// lines. Nothing when the text binds none of them.
struct shownWords {
  std::string keys;
  std::vector<std::string> lines;
};
std::optional<shownWords> builtinWordsIn(std::string_view text, double width, bool wrap);

// The text and key checks of one Check call: the store's current keys are asked for once.
class Keys {
 public:
  explicit Keys(const CheckEnv& env) : env_(&env) {}
  void text(std::string_view text, int64_t pos, const LabelFn& label, const ReportFn& report);
  void check(std::string_view key, int64_t pos, const LabelFn& label, const ReportFn& report,
             std::string_view use);

 private:
  void candidates();

  const CheckEnv* env_;
  bool built_ = false;
  struct Verdict {
    bool familyKnown = false;
    std::optional<Nearest> best;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::optional<std::vector<std::string>> current_;
  std::vector<std::string_view> cands_;
  std::unordered_set<std::string_view> families_;
  std::unordered_map<std::string, Verdict, Hash, std::equal_to<>> verdicts_;
};

}  // namespace vantorel::display::check_internal
