/*
 * Helpers for one Now Playing reading: a key that identifies the song, the live position, a short
 * picture hash and a JSON record. Free functions also normalise player states, turn player ids
 * into display names and tell picture formats apart by their first bytes.
 */
#include "media/track.h"

#include <limits>

#include "base/sha256.h"
#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::media {

std::string Track::Key() const {
  std::string k;
  // The +3 covers the three separators, so the string allocates only once.
  k.reserve(Source.size() + Title.size() + Artist.size() + Album.size() + 3);
  k += Source;
  k += '|';
  k += Title;
  k += '|';
  k += Artist;
  k += '|';
  k += Album;
  return k;
}

// Example: PositionMs 5000 with 10 s since At while Playing gives 15000, which a DurationMs of
// 12000 caps to 12000. A negative result becomes 0, and a DurationMs of 0 or less means no cap.
int64_t Track::Pos(const base::Clock& clock) const {
  int64_t p = PositionMs;
  if (State == "Playing" && At) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Mono() - *At);
    // Saturate rather than overflow near the 64-bit limit.
    if (__builtin_add_overflow(p, int64_t(elapsed.count()), &p)) {
      p = elapsed.count() > 0 ? std::numeric_limits<int64_t>::max()
                              : std::numeric_limits<int64_t>::min();
    }
  }
  if (DurationMs > 0 && p > DurationMs) p = DurationMs;
  return p <= 0 ? 0 : p;
}

void Track::HashArt() {
  // An empty shared picture counts as none, which clears any stale hash.
  if (!HasArtwork()) {
    ArtHash.clear();
    return;
  }
  ArtHash = base::HexDigest(base::Sha256(*Artwork), 8);
}

base::json::Value Track::ToJSON() const {
  base::json::RecordBuilder b;
  // Add writes every field; the three Text fields are left out when empty, as the test's expected
  // output shows for artworkMime and artFrom.
  b.Add("title", Title)
      .Add("artist", Artist)
      .Add("album", Album)
      .Add("source", Source)
      .Add("state", State)
      .Add("position", PositionMs)
      .Add("duration", DurationMs)
      .Text("artworkMime", ArtworkMime)
      .Text("artHash", ArtHash)
      .Text("artFrom", ArtFrom);
  return b.Done();
}

std::string NormalizeState(std::string_view text) {
  // Anything other than the four accepted spellings, including empty text, maps to Stopped.
  const std::string s = base::ToLowerASCII(base::TrimSpace(text));
  if (s == "play" || s == "playing") return "Playing";
  if (s == "pause" || s == "paused") return "Paused";
  return "Stopped";
}

namespace {

bool hasSuffix(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

}  // namespace

std::string FriendlySource(std::string_view id) {
  // For packaged-app ids, the part after the last '!' names the app. Backslashes then become
  // slashes and trailing slashes are dropped, so a path yields its last component.
  if (const auto bang = id.rfind('!'); bang != std::string_view::npos) id = id.substr(bang + 1);
  std::string path(id);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // Only .exe and .EXE are stripped; a mixed-case suffix such as .Exe stays.
  if (hasSuffix(name, ".exe")) name.resize(name.size() - 4);
  if (hasSuffix(name, ".EXE")) name.resize(name.size() - 4);
  const std::string low = base::LowerText(name);
  // Matching is by substring on the lowered name, and the first match in this order wins.
  auto has = [&](std::string_view w) { return low.find(w) != std::string::npos; };
  if (has("spotify")) return "Spotify";
  if (has("zunemusic") || has("mediaplayer")) return "Media Player";
  if (has("chrome")) return "Chrome";
  if (has("msedge") || has("edge")) return "Edge";
  if (has("firefox")) return "Firefox";
  if (has("applemusic") || has("itunes")) return "Apple Music";
  if (has("vlc")) return "VLC";
  return name;
}

// The length guards come first, so short input falls through to "unknown". PNG is matched on bytes
// 1 to 3 only, and only with at least 8 bytes.
std::string_view ArtKind(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
  if (b.size() >= 8 && b.substr(1, 3) == "PNG") return "png";
  if (b.size() >= 6 && b.substr(0, 3) == "GIF") return "gif";
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return "bmp";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return "unknown";
}

}  // namespace vantorel::media
