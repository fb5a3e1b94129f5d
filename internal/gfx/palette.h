// The fixed colours of the one dark look, the flip-clock colour letters and the pet's poses.
// Constants or built once on first use; read-only afterwards, so any thread may read them.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/color.h"

namespace vantorel::gfx {

inline constexpr RGB black{0, 0, 0};
inline constexpr RGB white{1, 1, 1};

inline constexpr RGB cardTop = Hex("#0D1322", black);
inline constexpr RGB cardBottom = Hex("#080C17", black);
inline constexpr RGB cardEdge = Hex("#1B2437", black);
inline constexpr RGB defaultText = Hex("#F8FAFC", black);
inline constexpr RGB defaultMuted = Hex("#8B98AE", black);
inline constexpr RGB warnColor = Hex("#FBBF24", black);
inline constexpr RGB warnColor2 = Hex("#F97316", black);
inline constexpr RGB critColor = Hex("#F87171", black);
inline constexpr RGB critColor2 = Hex("#E11D48", black);

inline constexpr RGB furLight = Hex("#8B5A2B", black);
inline constexpr RGB furDark = Hex("#6A421F", black);
inline constexpr RGB faceLight = Hex("#F3CFA6", black);
inline constexpr RGB faceShade = Hex("#E2B183", black);
inline constexpr RGB ink = Hex("#2E1B0E", black);
inline constexpr RGB leafMid = Hex("#3FA34D", black);
inline constexpr RGB leafLight = Hex("#5CCB64", black);
inline constexpr RGB leafDark = Hex("#2E7D32", black);
inline constexpr RGB blushPink = Hex("#FF7FA0", black);

inline constexpr RGB sunCore = Hex("#FFE68A", black);
inline constexpr RGB sunOrange = Hex("#FF9F1C", black);
inline constexpr RGB sunAmber = Hex("#FFB547", black);
inline constexpr RGB sunGold = Hex("#FFC94A", black);
inline constexpr RGB moonLight = Hex("#FBF3D5", black);
inline constexpr RGB moonShade = Hex("#D9C27E", black);
inline constexpr RGB cloudTop1 = Hex("#FFFFFF", black);
inline constexpr RGB cloudBottom1 = Hex("#C3D0E4", black);
inline constexpr RGB cloudTop2 = Hex("#C9D2E3", black);
inline constexpr RGB cloudBottom2 = Hex("#7E8BA6", black);
inline constexpr RGB cloudTop3 = Hex("#B9C4D6", black);
inline constexpr RGB cloudBottom3 = Hex("#7A879F", black);
inline constexpr RGB cloudTop4 = Hex("#8B95AC", black);
inline constexpr RGB cloudBottom4 = Hex("#454E63", black);
inline constexpr RGB cloudTop5 = Hex("#97A5BD", black);
inline constexpr RGB cloudBottom5 = Hex("#5F6C85", black);
inline constexpr RGB dropLight = Hex("#9BE1FF", black);
inline constexpr RGB dropBlue = Hex("#2F6BFF", black);

// Flip-clock colour letters and their colour texts.
inline constexpr std::array<std::pair<char, std::string_view>, 6> digitColors = {{
    {'w', "#F8FAFC"},
    {'r', "#FF4D4D"},
    {'a', "#FBBF24"},
    {'g', "#4ADE80"},
    {'b', "#38BDF8"},
    {'d', "#334155"},
}};

// The colour text of a digit letter; nothing for a letter that is not in the table.
constexpr std::optional<std::string_view> digitColor(char letter) {
  for (const auto& [l, c] : digitColors) {
    if (l == letter) return c;
  }
  return std::nullopt;
}

struct monkeyPose {
  double angle = 0;  // swing in degrees
  std::string eyes;
  std::string mouth;
  std::string arm;
  std::string legs;
  bool blush = false;
  std::vector<std::string> extras;
  double gazeX = 0;
  double gazeY = 0;
};

// The 14 poses by exact, case-sensitive name.
const std::map<std::string, monkeyPose, std::less<>>& monkeyPoses();

}  // namespace vantorel::gfx
