// The media reader child: follows the desktop's media players and speaks the reader's JSON-line
// protocol on standard output, taking player commands on standard input.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace vantorel::media {

// Runs until standard input ends (0) or no media sessions can be reached (2, after one error
// line). The program's entry calls it for kReaderOption.
int RunMediaReader();

// The error line's text when the platform has no media sessions.
extern const char* const kNoSessionsError;

// One player as seen on one pass.
struct playerSeen {
  std::string name;
  bool playing = false;
};

// The player to follow: the last chosen one while playing, else the first playing one in name
// order, else the last chosen one, else the first; empty when there is none.
std::string choosePlayer(const std::vector<playerSeen>& players, const std::string& last);

// When the picture is next read: every second in a song's first 12 s, every 15 s after.
base::MonoTime nextPictureRead(base::MonoTime now, base::MonoTime songStart);

// The reader's bus command for a player command; empty for unknown lines.
std::string_view playerMethod(std::string_view cmd);

// The file path of a "file://" address (percent escapes decoded); empty for any other address.
std::string filePathOfURL(std::string_view url);

}  // namespace vantorel::media
