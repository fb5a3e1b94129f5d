// Stand-ins for the display engine and the media hub, and a plug-in client over the real socket.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "plugins/host.h"
#include "proto/frames.h"

namespace vantorel::plugins::testing {

// Records every engine call as one line of text in call order, so a test can compare Calls() with
// the lines it expects; the methods that return a status also fail with the text set by Fail.
class FakeEngine : public Engine {
 public:
  base::Status ActivateScene(const std::string& id) override {
    return record("ActivateScene " + id);
  }
  // Pictures come out in the map's key order, each as " name=value", so {"b":"2","a":"1"} gives
  // "External o s a=1 b=2".
  base::Status External(const std::string& owner, const std::string& screen,
                        const std::map<std::string, std::string>& pictures) override {
    std::string names;
    for (const auto& [n, b] : pictures) names += " " + n + "=" + b;
    return record("External " + owner + " " + screen + names);
  }
  void FlashKeys(const std::string& c, int times) override {
    (void)record("FlashKeys " + c + " " + std::to_string(times));
  }
  void HardwarePayload(const std::string& b) override { (void)record("HardwarePayload " + b); }
  // Fields are joined with '|' and full becomes "full" or "cell", as in "Notify
  // hi|white|black|1.5|cell".
  base::Status Notify(const std::string& text, const std::string& fg, const std::string& bg,
                      double seconds, bool full) override {
    return record("Notify " + text + "|" + fg + "|" + bg + "|" + base::json::NumberText(seconds) +
                  "|" + (full ? "full" : "cell"));
  }
  void PulseKeys(const std::string& c, base::Duration d) override {
    (void)record("PulseKeys " + c + " " + std::to_string(d.count()));
  }
  base::Status SetMode(const std::string& m) override { return record("SetMode " + m); }
  base::Status ShowCard(const Card& c) override {
    return record("ShowCard " + base::json::Encode(display::CardToJSON(c)));
  }
  // Status is answered without recording, so it never shows in Calls() and never fails.
  Value Status() override { return base::json::Map({{"mode", Value("idle")}}); }
  void SweepKeys(const std::string& c) override { (void)record("SweepKeys " + c); }

  std::vector<std::string> Calls() {
    std::lock_guard lk(m_);
    return calls_;
  }
  // Every later recording call returns this error; an empty string makes them succeed again.
  void Fail(std::string e) {
    std::lock_guard lk(m_);
    fail_ = std::move(e);
  }

 private:
  // The call is logged before the failure check, so a failed call still appears in Calls(); the
  // void methods drop the status, so they are logged but cannot fail.
  base::Status record(std::string call) {
    std::lock_guard lk(m_);
    calls_.push_back(std::move(call));
    if (!fail_.empty()) return base::Fail(fail_);
    return base::Ok();
  }
  std::mutex m_;
  std::vector<std::string> calls_;
  std::string fail_;
};

// Keeps the latest track and controller for each source, plus a text log of Update and Remove;
// priority is only written to the log and plays no part in choosing a source.
class FakeHub : public MediaHub {
 public:
  void Update(const std::string& source, int priority, std::shared_ptr<media::Controller> ctl,
              media::Track t) override {
    std::lock_guard lk(m_);
    // A second Update from the same source replaces its track and controller.
    tracks_[source] = t;
    ctl_[source] = std::move(ctl);
    log_.push_back("Update " + source + " " + std::to_string(priority) + " " + t.Title + " " +
                   t.State + " art=" + std::to_string(t.ArtworkBytes().size()));
  }
  void Remove(const std::string& source) override {
    std::lock_guard lk(m_);
    tracks_.erase(source);
    ctl_.erase(source);
    log_.push_back("Remove " + source);
  }
  // The current track is the one whose source name sorts first; with none, a default track marked
  // Stopped is returned with chosen left false.
  media::CurrentTrack Current() override {
    std::lock_guard lk(m_);
    media::CurrentTrack c;
    c.track.State = "Stopped";
    if (tracks_.empty()) return c;
    c.source = tracks_.begin()->first;
    c.track = tracks_.begin()->second;
    c.chosen = true;
    return c;
  }
  // The controller comes from the same first source as Current; the shared_ptr copy keeps it alive
  // after the lock is released, and the call runs outside the lock, so a controller that calls
  // back into the hub does not block on the non-recursive mutex.
  base::Status Command(const std::string& cmd) override {
    std::shared_ptr<media::Controller> ctl;
    {
      std::lock_guard lk(m_);
      if (ctl_.empty()) return base::Fail("no media player is reporting right now");
      ctl = ctl_.begin()->second;
    }
    return ctl->Command(cmd);
  }
  std::vector<std::string> Log() {
    std::lock_guard lk(m_);
    return log_;
  }

 private:
  std::mutex m_;
  std::map<std::string, media::Track> tracks_;
  std::map<std::string, std::shared_ptr<media::Controller>> ctl_;
  std::vector<std::string> log_;
};

// A plug-in as a test drives it: frames out, frames in.
class Client {
 public:
  explicit Client(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  // Throws on a failed dial, so a test stops at the first connection that cannot be made.
  static Client Dial(std::string_view name = kOwnPipe) {
    auto c = plugins::Dial(name);
    if (!c) throw std::runtime_error(c.error().What());
    return Client(*c);
  }
  void Send(uint8_t type, std::string_view payload) {
    auto w = c_->Write(proto::QtlvEncode(type, payload));
    if (!w) throw std::runtime_error(w.error().What());
  }
  // Write errors are dropped, for tests that send partial or broken bytes on purpose.
  void SendRaw(std::string_view bytes) { (void)c_->Write(bytes); }
  // Sends one frame as it goes on the pipe, without a copy of a large payload.
  void SendUncopied(uint8_t type, std::string_view payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    // Keeps magic, version, type and the two zero bytes of a real header and puts the payload's
    // own length after them, little-endian; an empty payload goes out with length 0, whereas Send
    // would send "{}" with length 2.
    std::string head = proto::QtlvEncode(type, "").substr(0, 8);
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(n >> (8 * i) & 0xFF));
    SendRaw(head);
    SendRaw(payload);
  }
  // The next frame, or an error at the end of the stream.
  base::Result<proto::QtlvFrame> Read() { return proto::QtlvRead(*c_); }
  // Reads until a frame of the type arrives.
  std::string Next(uint8_t type) {
    for (;;) {
      auto f = Read();
      // A read failure comes back as its message in angle brackets instead of a throw, so a test
      // can compare it like any payload; frames of other types are skipped.
      if (!f) return "<" + f.error().What() + ">";
      if (f->type == type) return f->payload;
    }
  }
  std::string Hello(std::string_view payload) {
    Send(proto::kHello, payload);
    return Next(proto::kHelloReply);
  }
  // Sends a REQUEST and returns the RESPONSE payload.
  std::string Request(std::string_view command, std::string_view params = "{}", int id = 7) {
    // command is placed unescaped and params verbatim, so both must already be valid inside JSON.
    Send(proto::kRequest, "{\"id\":" + std::to_string(id) + ",\"command\":\"" +
                              std::string(command) + "\",\"parameters\":" + std::string(params) +
                              "}");
    return Next(proto::kResponse);
  }
  // Every frame a request sent before this one has been handled.
  void Sync() { (void)Request("values.get", R"({"keys":["-"]})", 999); }
  Conn& conn() { return *c_; }
  void Close() { (void)c_->Close(); }

 private:
  std::shared_ptr<Conn> c_;
};

}  // namespace vantorel::plugins::testing
