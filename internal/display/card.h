// A pop-up card: a short alert with the sender's name, a title and a body.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vantorel::display {

// A pop-up card on the pad: the one record of it for the engine, the controller, the alerts,
// the API and the plug-in host.
struct Card {
  std::string App;
  std::string Title;
  std::string Body;
  std::string Icon;   // carried along; every card shows the bell
  std::string Color;  // "#RRGGBB"; empty for the default accent
  double Seconds = 0;
  bool Flash = false;
  bool Force = false;  // set in code only: the card shows even while the screen is kept

  bool operator==(const Card&) const = default;
};

inline constexpr const char* kCardColor = "#38BDF8";
// What a card or message keeps of a text from outside: more than a banner or a card shows, and
// the status that names it stays small.
inline constexpr size_t kMaxCardText = 2048;
inline constexpr size_t kMaxCardApp = 256;
// The sender named on a card that came without one, and on a message shown as a banner.
inline constexpr const char* kMessageApp = "Message";

base::json::Value CardToJSON(const Card& c);
// The card with its texts cut to the bounds above, at character boundaries.
Card CutCard(Card c);
base::Result<Card> CardFromJSON(const base::json::Value& v);

// Text for the pad's font: joiners, symbols, variation selectors and emoji removed, white space
// runs joined by one space, trimmed.
std::string padSafe(std::string_view text);
// padSafe, then cut to n characters, the last being "…" when cut.
std::string truncRunes(std::string_view text, int64_t n);
// The quoted form of a text for log lines, cut to 40 bytes with "..." when longer.
std::string strconvQuote(std::string_view text);

}  // namespace vantorel::display
