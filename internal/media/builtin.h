// The built-in media reader: a child process that prints one JSON line per reading and takes
// player commands as lines on its standard input.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/process.h"
#include "media/hub.h"
#include "media/track.h"

namespace vantorel::media {

// The program option that makes the executable run the reader instead of the studio.
inline constexpr std::string_view kReaderOption = "--media-reader";

// One line of the reader.
struct psLine {
  std::string title;
  std::string artist;
  std::string album;
  std::string source;
  std::string state;
  int64_t position = 0;
  int64_t duration = 0;
  std::string artworkBase64;
  std::string artworkMime;
  std::string error;
};

// Fails only when the line is not a JSON object of the right shape.
base::Result<psLine> decodePsLine(std::string_view line);
// The reading a line gives: the picture when its Base64 decodes, none otherwise.
Track trackFromLine(const psLine& l, base::MonoTime at);
// The reader's line of a reading (what the child writes).
std::string encodePsLine(const psLine& l);

// The wait after a run: 2 s after a run over 60 s, else doubled while below 60 s.
base::Duration nextWait(base::Duration wait, base::Duration ran);

struct BuiltinOptions {
  // The child's argument vector; empty: this executable with kReaderOption.
  std::vector<std::string> argv;
  // Extra environment entries for the child ("NAME=value").
  std::vector<std::string> env;
  // Whether a session bus can be reached at all; empty: SessionBusPresent. Without one the
  // reader is not started, only looked for again now and then.
  std::function<bool()> busPresent;
};

// Whether the session bus the reader would use exists: DBUS_SESSION_BUS_ADDRESS's socket (or
// $XDG_RUNTIME_DIR/bus when the variable is unset). A bus at an address that is not a local
// socket path counts as present.
bool SessionBusPresent(const std::vector<std::string>& env = {});

class Builtin : public Controller, public std::enable_shared_from_this<Builtin> {
 public:
  Builtin(Hub& hub, BuiltinOptions opts = {}, base::Clock& clock = base::SystemClock());

  void Run(const base::Context& ctx);
  // Refuses a command holding a line break: it would reach the child as two commands. Never
  // waits for the child: commands queue for its input, and while kCommandQueue of them wait
  // (the child is not reading), a further one is dropped with kBusyError.
  base::Status Command(const std::string& cmd) override;

  static constexpr size_t kCommandQueue = 8;
  static constexpr const char* kBusyError = "media reader is busy, the command was dropped";

 private:
  base::Status runOnce(const base::Context& ctx);
  std::shared_ptr<Controller> self();

  Hub& hub_;
  const BuiltinOptions opts_;
  base::Clock& clock_;
  std::mutex mu_;
  // The running child's command queue, which its writer empties into the child's input.
  base::Chan<std::string>* commands_ = nullptr;
};

inline constexpr size_t kLineStart = 64u << 10;
inline constexpr size_t kLineMax = 16u << 20;

// Splits a stream into lines (a line feed ends one, a carriage return before it is dropped);
// the buffer starts at 64 KiB and may grow to 16 MiB.
class LineSplitter {
 public:
  // Adds bytes; complete lines go to emit. An error when a line grows past the limit.
  template <class F>
  base::Status Feed(std::string_view bytes, F&& emit) {
    while (!bytes.empty()) {
      const auto nl = bytes.find('\n');
      const std::string_view part = bytes.substr(0, nl);
      if (buf_.size() + part.size() > kLineMax) {
        return base::Fail("media reader line is longer than 16 MiB", base::ErrorKind::TooLarge);
      }
      if (buf_.capacity() < kLineStart) buf_.reserve(kLineStart);
      buf_.append(part);
      if (nl == std::string_view::npos) break;
      std::string_view line = buf_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      emit(line);
      release();
      bytes.remove_prefix(nl + 1);
    }
    return base::Ok();
  }
  // The last line without a line feed, at the end of the stream.
  template <class F>
  void Finish(F&& emit) {
    if (buf_.empty()) return;
    std::string_view line = buf_;
    if (line.back() == '\r') line.remove_suffix(1);
    emit(line);
    release();
  }

 private:
  // Empties the buffer; one grown for a long line (a picture) goes back instead of being kept.
  void release() {
    if (buf_.capacity() > kLineStart) {
      std::string().swap(buf_);
    } else {
      buf_.clear();
    }
  }

  std::string buf_;
};

}  // namespace vantorel::media
