/*
 * Builds the pet's pose table once, on its first call, and returns a reference to it; each entry
 * sets monkeyPose's fields in declaration order, from the swing angle to the gaze offsets.
 */
#include "gfx/palette.h"

namespace vantorel::gfx {

const std::map<std::string, monkeyPose, std::less<>>& monkeyPoses() {
  // A function-local static is initialised once, even when several threads call at the same time;
  // std::less<> lets callers look a pose up by string_view without making a string.
  static const std::map<std::string, monkeyPose, std::less<>> kPoses = {
      {"idle", {0, "open", "smile", "down", "dangle", false, {}, 0.6, 0.8}},
      {"swingl", {-7, "open", "smile", "down", "dangle", false, {}, -1.2, 0.6}},
      {"swingr", {7, "open", "grin", "down", "dangle", false, {}, 1.2, 0.6}},
      {"blink", {0, "closed", "smile", "down", "dangle", false, {}, 0, 0}},
      {"eat", {0, "happy", "chew", "banana", "dangle", true, {}, 0, 0}},
      {"yawn", {0, "half", "yawn", "down", "dangle", false, {}, 0, 0}},
      {"wave", {0, "happy", "grin", "wave", "dangle", true, {"wavelines"}, 0, 0}},
      {"scratch", {0, "open", "o", "head", "dangle", false, {"question"}, 1.4, -1.4}},
      {"happy", {3, "happy", "grin", "up", "kick", true, {"sparkles"}, 0, 0}},
      {"love", {0, "heart", "smile", "tummy", "dangle", true, {"hearts"}, 0, 0}},
      {"dance", {-4, "happy", "grin", "up", "kick", true, {"notes"}, 0, 0}},
      {"sleep", {0, "closed", "sleep", "tummy", "curl", false, {"zz"}, 0, 0}},
      {"sad", {0, "sad", "frown", "down", "dangle", false, {"tear"}, 0, 1.6}},
      {"hungry", {0, "big", "o", "tummy", "dangle", false, {"bananathought"}, 1.2, -1.0}},
  };
  return kPoses;
}

}  // namespace vantorel::gfx
