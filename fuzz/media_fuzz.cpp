// What players, plug-ins and search services hand the media code comes from outside: reader
// lines, cover bytes and search results must never crash it, and their results keep their forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "media/builtin.h"
#include "media/online_art.h"
#include "media/palette.h"

namespace {
using namespace vantorel;

bool isHexColour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Splits the input at line feeds into texts.
std::vector<std::string> fields(std::string_view in) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '\n') {
      out.emplace_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 0) {
    // A reader line and the splitter that cuts the stream into lines.
    if (auto l = media::decodePsLine(in); l) {
      const media::Track t = media::trackFromLine(*l, {});
      if (t.HasArtwork() && l->artworkBase64.empty()) std::abort();
      if (!l->error.empty() && media::decodePsLine(media::encodePsLine(*l))->error != l->error) {
        std::abort();
      }
    }
    media::LineSplitter s;
    (void)s.Feed(in, [](std::string_view line) {
      if (line.find('\n') != std::string_view::npos) std::abort();
    });
  } else if (mode == 1) {
    // Cover bytes.
    const media::Palette p = media::ArtPalette(in);
    if (!isHexColour(p.Accent) || !isHexColour(p.Soft) || !isHexColour(p.Edge) ||
        !isHexColour(p.Bg)) {
      std::abort();
    }
  } else {
    // Search results: the track's title, artist and album, then candidates of four lines each.
    const auto f = fields(in);
    if (f.size() < 3) return 0;
    media::Track t;
    t.Title = f[0];
    t.Artist = f[1];
    t.Album = f[2];
    std::vector<media::candidate> cands;
    for (size_t i = 3; i + 4 <= f.size(); i += 4)
      cands.push_back({f[i], f[i + 1], f[i + 2], f[i + 3]});
    auto b = media::best(cands, t);
    if (b && b->art.empty()) std::abort();
    (void)media::firstArtist(t.Artist);
    (void)media::stripExtras(t.Title);
  }
  return 0;
}
