// The built-in screens: scenes made by code from constants, the catalogue that names them with
// their template tags, and the decision the start-up migrations take for a stored copy.
//
// Every builder takes no arguments, reads no settings, files, clocks or live values, returns a
// new normalised scene and cannot fail; two calls give equal, independent scenes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/scene.h"

namespace vantorel::display {

// --- current designs ---

Scene BigClock();       // "big-clock"
Scene StickyNotes();    // "sticky-notes"
Scene PetScreen();      // "pet"
Scene NetworkScreen();  // "network"
Scene NetWatch();       // "netwatch"
Scene AIDesk();         // "ai-desk"
Scene NowPlaying();     // "now-playing"
Scene DeepSystem();     // "deep-system"
Scene SystemMonitor();  // "system-monitor", named "Pulse"
Scene WeatherScreen();  // "weather"
Scene StatusScreen();   // "office-status"
Scene TimerScreen();    // "timer"
Scene SpaceSaver();     // "saver-space"
Scene RainSaver();      // "saver-rain"
Scene AquariumSaver();  // "saver-aquarium"

// The six early example scenes, tagged with their bare ids. They only feed the checker's set of
// keys that built-in screens bind; they are neither offered nor stored.
std::vector<Scene> Templates();

// The catalogue's current screens in their fixed order (11; no savers, no network screen, no
// first-run designs).
std::vector<Scene> BuiltinScreens();

// The starter set the first run stores: "pulse", "big-clock", "ai-desk", "inbox", "network",
// "deep-system". The big clock and network are the current designs; the other four carry bare
// tags so later migrations can tell them apart.
std::vector<Scene> TemplatesV2();

// --- shared widget patterns ---

// One flip-clock card: a "digit" graphic on black showing character `tile` of the bound text.
Widget digitWidget(std::string name, int64_t row, int64_t col, std::string bind, std::string bind2,
                   int64_t tile, std::string variants);

// The six key-light zones of the system monitor: zone i lights keys 2i+1 and 2i+2.
std::vector<LEDZone> PulseZones();

// --- screensaver texts ---

// A small generator of our own (SplitMix64): the standard library's distributions differ between
// implementations, and a saver's texts must be the same on every machine.
class SaverRandom {
 public:
  explicit SaverRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A whole number from 0 to k - 1, each equally likely (rejection, no modulo bias); 0 when k
  // is 0.
  uint64_t Below(uint64_t k);

 private:
  uint64_t state_;
};

// `length` places, each a blank or (one time in `one_in`) a glyph drawn from the list. A text
// that came out all blank starts with the first glyph.
std::string scatter(uint64_t seed, int64_t length, int64_t one_in,
                    const std::vector<std::string>& glyphs);
// Glyphs in a row, each after 6 + (draw below gap) blanks, until the text holds 110 bytes; then
// 10 blanks, so a circular scroll leaves a gap before the row repeats.
std::string spacedLine(uint64_t seed, const std::vector<std::string>& glyphs, int64_t gap);

// --- catalogue and template tags ---

// One built-in screen: its id, name and template tag, the builder (its result is normalised),
// and its places in BuiltinScreens and TemplatesV2, counted from 1 (0 when not there).
struct CatalogEntry {
  std::string_view ID;
  std::string_view Name;
  std::string_view Template;
  Scene (*Build)();
  int List = 0;
  int Start = 0;
};

// Every built-in screen: the 11 of BuiltinScreens, the network screen, the three savers (which
// share "saver@1") and the four first-run designs of the starter set.
std::span<const CatalogEntry> BuiltinCatalog();

// What the start-up migrations do with a stored scene for one catalogue entry.
enum class TemplateAction {
  Keep,     // leave the stored copy with all its edits alone
  Rewrite,  // write the entry's scene over it (the caller keeps the replaced file beside it)
  Upgrade,  // write the entry's current design under the stored scene's own id and name
};
std::string_view ActionName(TemplateAction a);  // "keep", "rewrite", "upgrade"

// The design word of a tag: the text before "@", or the whole tag.
std::string_view designWord(std::string_view tag);

// The decision for `stored` (nullptr when no scene with the entry's id is stored):
// - a missing scene is written (Rewrite);
// - first-run designs (bare tags) never replace a stored scene: otherwise Keep;
// - a tag equal to the entry's, compared exactly and case-sensitively, keeps the copy;
// - for the AI desk, big clock and network designs, any stored scene (whatever its id) tagged
//   with the bare design word or another version is upgraded (it keeps its id and name);
// - a stored scene with the entry's id and another tag is rewritten;
// - anything else is not this entry's business: Keep.
TemplateAction TemplateRefresh(const Scene* stored, const CatalogEntry& entry);

// The entry's current design saved under the stored scene's id and name (the Upgrade action).
Scene UpgradedScene(const Scene& stored, const CatalogEntry& entry);

// What the platform's notifications are called on the screens: "Windows notifications",
// "desktop notifications".
std::string_view NotificationsName();

}  // namespace vantorel::display
