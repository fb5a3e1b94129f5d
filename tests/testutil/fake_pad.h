// A fake pad on a pseudo-terminal pair: it answers the identification queries like a pad of a
// chosen model, records every frame it receives with its arrival time, and can send key lines,
// go silent, stop reading or hang up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/process.h"

namespace vantorel::testutil {

// One frame as the pad read it.
struct PadFrame {
  std::string kind;     // "tvq", "cus", "pcs", or "junk" for bytes that start no frame
  std::string payload;  // the command text or the JSON record
  size_t size = 0;      // the whole frame in bytes, header included
  base::MonoTime at;    // arrival of its last byte, on the pad's clock
};

// What the pad answers to the identification queries; an empty text leaves a query unanswered.
struct PadModel {
  std::string type = "6";
  std::string firmware = "41";
  std::string id = "A1B2C3D4";
  std::string profiles = "3";
};

class FakePad {
 public:
  // Opens a pseudo-terminal pair. Path() is a link named `name` in link_dir to the current slave
  // side, so a replugged pad keeps its port name; it exists only while the pad is up (a hang-up
  // or the pad's end removes it), as a real pad's port does, and no longer than this process: a
  // process killed before the pad's end leaves it to a watcher that removes it then. Arrival
  // times are taken from clock (the real monotonic clock when null).
  explicit FakePad(std::string link_dir, PadModel model = {}, const base::Clock* clock = nullptr,
                   std::string name = "ttyACM0");
  ~FakePad();
  FakePad(const FakePad&) = delete;
  FakePad& operator=(const FakePad&) = delete;

  const std::string& Path() const { return link_; }
  std::string TtyPath() const;

  // The reply line to a query (for "e": "e=6"); nullopt makes the pad ignore that query.
  void SetAnswer(const std::string& query, std::optional<std::string> line);
  // A silent pad reads and records frames but answers nothing.
  void SetSilent(bool silent);
  // A pad that stops reading leaves the bytes in the pty until the writer's side is full.
  void StopReading(bool stop);

  // Sends bytes to the program; false once the pad hung up.
  bool SendRaw(std::string_view bytes);
  // Sends one line ended by "\r\n".
  bool SendLine(std::string_view line);
  // Sends the key event line of the given key or knob number and state.
  bool SendKey(int64_t key, int64_t state);

  // Removes Path(), then closes the pseudo-terminal: the program's port sees a hang-up.
  void HangUp();
  // A fresh pseudo-terminal behind the same Path(), made anew.
  void Replug();

  std::vector<PadFrame> Frames() const;
  std::vector<PadFrame> FramesOf(std::string_view kind) const;
  // The texts of the tvq frames, in order.
  std::vector<std::string> Commands() const;
  void ClearFrames();
  // Waits (real time, at most limit) until pred holds for the frames received so far.
  bool WaitFor(const std::function<bool(const std::vector<PadFrame>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool WaitFrames(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // True when every byte the pad sent was read by the program, every byte the program sent was
  // handled, and the pad has been quiet for a moment. Tests step a fake clock only then.
  bool Idle() const;

  // The program's end of the link tells the pad its traffic, so a test can know that both ends
  // have acted on all the other sent (Settled) without timing either. gen is Generation() as it
  // was when the program's port was opened; what a port of an earlier pseudo-terminal tells is
  // dropped.
  uint64_t Generation() const;
  // A port's open flushes what is on its way: before one, waits (real time, at most limit) until
  // the pad has read what the program wrote, unless it stopped reading or hung up.
  void WaitProgramBytesRead(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Before a write of n bytes, then what the write took.
  void ProgramWriting(uint64_t gen, size_t n);
  void ProgramWrote(uint64_t gen, size_t n, size_t taken);
  // n bytes read from the port were acted on.
  void ProgramHandled(uint64_t gen, size_t n);
  // Every byte the program wrote was read and answered by the pad, and every byte the pad sent
  // was read and acted on by the program: nothing is on its way in either direction.
  bool Settled() const;

 private:
  void open();
  void start();
  void stop();
  void loop(std::stop_token st);
  void parse(std::vector<PadFrame>& out);
  void answer(const std::string& command);
  void poke();

  const std::string link_dir_;
  const std::string link_;
  const base::Clock* clock_;
  // Removes link_ once this process ends without the pad's end, when the pipe it waits on
  // closes; the pad's end stops it first, as the path may be another pad's by then.
  std::unique_ptr<base::Process> watcher_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> answers_;
  bool silent_ = false;
  bool stop_reading_ = false;
  bool busy_ = false;  // handling bytes just read
  bool up_ = false;    // the reading thread runs
  std::vector<PadFrame> frames_;
  std::string in_;
  std::string tty_;
  std::chrono::steady_clock::time_point last_sent_{};
  // Traffic of the current pseudo-terminal, each counted before it can show at the other end
  // and acted on only after: a count that lags behind its source means bytes on their way.
  struct traffic {
    uint64_t gen = 0;
    uint64_t sent = 0;             // by the pad
    uint64_t handled = 0;          // the program's bytes, read and answered by the pad
    uint64_t program_wrote = 0;    // by the program
    uint64_t program_handled = 0;  // the pad's bytes, acted on by the program
  } traffic_;

  mutable std::mutex fd_mu_;  // guards the descriptors against a close during a write
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up between sessions
  int poke_ = -1;   // eventfd that wakes the reading thread
  std::jthread thread_;
};

// Adds a tty to a fake sysfs tree: class/tty/<name>/device points at a USB interface whose
// parent device has the vendor id (four hex digits, as sysfs writes it).
void AddSysTty(const std::string& sys_root, const std::string& name, const std::string& vendor);

}  // namespace vantorel::testutil
