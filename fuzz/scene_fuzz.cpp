// Arbitrary scene JSON through decoding, normalisation, resolution and the frame compiler: no
// crash, and no frame the pad would refuse.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/text.h"
#include "data/value.h"
#include "display/grid_frames.h"
#include "display/resolve.h"
#include "display/scene.h"

namespace {
using namespace vantorel;

// Values(20) and Values(90) differ in every numeric key, and "color" turns from "nope" into a hex
// colour above 50; "title" mixes multibyte UTF-8, quotes and angle brackets.
class Values : public data::Resolver {
 public:
  explicit Values(double v) {
    m_["cpu.load"] = v;
    m_["v.0"] = v / 100;
    m_["v.1"] = "0.5";
    m_["color"] = v > 50 ? "#ff8800" : "nope";
    m_["title"] = "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \"q\" <b>";
  }
  std::optional<data::Value> Lookup(std::string_view key) const override {
    auto it = m_.find(key);
    // An unknown key resolves to nothing.
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, data::Value, std::less<>> m_;
};

void checkFrames(const std::vector<std::string>& frames) {
  for (const auto& f : frames) {
    // Each frame must fit kFrameLimit bytes and be valid UTF-8.
    if (f.size() > display::kFrameLimit || !base::ValidUTF8(f)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = display::ParseScene(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  display::Scene s = std::move(*parsed);
  s.Normalize();
  // A normalised scene reads back as itself from its file form.
  auto back = display::ParseScene(display::EncodeSceneFile(s));
  if (!back) __builtin_trap();
  // The reread scene is normalised too, so the two normalised forms are compared.
  back->Normalize();
  if (!(*back == s)) __builtin_trap();

  // Every cell rectangle must be non-negative and lie inside the screen width and the canvas
  // height.
  for (const auto& r : s.CellRects()) {
    if (r.X < 0 || r.Y < 0 || r.W < 0 || r.H < 0 || r.X + r.W > display::kScreenW ||
        r.Y + r.H > s.canvasH()) {
      __builtin_trap();
    }
  }
  auto picture = [](int i, const display::Rect&, const display::Widget& w) {
    // Every third widget index gets no picture name; the others get "p<i>.png".
    return std::make_pair(i % 3 == 0 ? std::string() : "p" + std::to_string(i) + ".png", false);
  };
  auto first = display::Resolve(s, Values(20), picture);
  // A second resolution with other values gives UpdateFrames real changes, including the colour
  // going from invalid to valid.
  auto next = display::Resolve(s, Values(90), picture);
  for (const auto& r : first) {
    if (!base::ValidUTF8(r.Text)) __builtin_trap();
  }
  if (auto frames = display::SetupFrames(s, first, "start")) checkFrames(*frames);
  // Updates are compiled both in place and not.
  for (bool inPlace : {true, false}) {
    if (auto upd = display::UpdateFrames(s, first, next, inPlace)) checkFrames(upd->Frames);
  }
  return 0;
}
