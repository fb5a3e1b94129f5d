// Outside text through the desk features' readers: typed lengths, pasted note lines, Sticky
// Notes texts with their layout documents, and the desk state files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "notes/note.h"
#include "notes/sticky.h"
#include "notes/store.h"
#include "office/office.h"
#include "pet/pet.h"
#include "timer/timer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)timer::ParseDuration(in);
  (void)notes::ParseLine(in);
  // The first \x01 byte splits the input into note text and layout document; with no \x01 the
  // whole input is text and the layout is empty, so "ab\x01cd" gives text "ab" and layout "cd".
  size_t cut = in.find('\x01');
  std::string_view text = in.substr(0, cut);
  std::string_view layout = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  auto [title, lines] = notes::windowsNote(text, layout);
  for (const auto& l : lines) {
    // Every line windowsNote returns must be a single line: a line feed inside one traps.
    if (l.Text.find('\n') != std::string::npos) __builtin_trap();
  }
  auto v = base::json::Parse(in);
  // Only input that parses as JSON reaches the state readers below.
  if (!v) return 0;
  auto ts = timer::State::FromJSON(*v);
  // A constant wall time makes the timer step give the same result every time the same input is
  // run.
  timer::clock(ts, base::WallTime(std::chrono::seconds(1'700'000'000)));
  (void)base::json::Encode(ts.ToJSON());
  (void)office::State::FromJSON(*v, office::State{});
  auto ps = pet::State::FromJSON(*v, pet::State{});
  (void)ps.Mood(false);
  if (v->IsArray()) {
    for (const auto& e : v->AsArray()) {
      auto n = notes::clean(notes::NoteFromJSON(e));
      // Cleaning a note must cap its lines at kMaxLines, whatever the JSON held.
      if (n.Lines.size() > notes::kMaxLines) __builtin_trap();
    }
  }
  return 0;
}
