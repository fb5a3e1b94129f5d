/*
 * Checks FrameGap against frames built with the proto helpers, one table row per branch, plus a
 * batch of two cus frames. Expected values are written as sums that follow the branch's
 * arithmetic, so a changed constant shows up as the term that moved.
 */
#include "device/frame_gap.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/frames.h"

namespace vantorel::device {
namespace {

using std::chrono::milliseconds;

// A cus frame whose payload is body padded with blanks inside a JSON text to total bytes.
std::string cusOf(const std::string& body, size_t total) {
  // Blanks go before the closing brace, so the JSON stays whole; the count leaves five bytes
  // beside the payload, the same five FrameGap skips.
  std::string payload = body;
  if (total > payload.size() + 5)
    payload.insert(payload.size() - 1, total - payload.size() - 5, ' ');
  return *proto::Cus(payload);
}

std::string images(int n) {
  std::string s;
  // Each picture object ends with a comma, so callers close the list with {}].
  for (int i = 0; i < n; ++i) s += R"({"image":"p)" + std::to_string(i) + R"(.png"},)";
  return s;
}

TEST(FrameGap, Table) {
  struct Row {
    const char* name;
    std::string frame;
    milliseconds want;
  };
  const std::string clear_update = R"({"cmd":"update","clear_canvas":true})";
  const std::string grid_update = R"({"cmd":"update","layout":"grid","clear_canvas":true})";
  // The row with blanks after colons matches no pattern, so even a start command falls to the 15
  // ms base plus 3 ms for 300 bytes.
  const Row rows[] = {
      {"5-byte command", *proto::Tvq("e"), milliseconds(15)},
      {"250-byte pcs", *proto::Pcs(std::string(245, 'x')), milliseconds(17)},
      {"short frame", "cu", milliseconds(15)},
      {"1205-byte update with texts", cusOf(R"({"cmd":"update","texts":[]})", 1205),
       milliseconds(27)},
      {"update that clears the canvas", cusOf(clear_update, 800), milliseconds(40 + 8)},
      {"clearing update with a grid", cusOf(grid_update, 800), milliseconds(450 + 16)},
      {"screen build with three pictures",
       cusOf(R"({"cmd":"start","widgets":[)" + images(3) + "{}]}", 2000), milliseconds(760)},
      {"stop command", cusOf(R"({"cmd":"stop"})", 100), milliseconds(450 + 2)},
      {"two pictures, no screen build", cusOf(R"({"cmd":"update","x":[)" + images(2) + "{}]}", 600),
       milliseconds(60 + 60 + 6)},
      {"blank after each colon matches nothing",
       cusOf(R"({"cmd": "start", "layout": "grid", "image": "a.png"})", 300), milliseconds(15 + 3)},
      {"update without clear", cusOf(R"({"cmd":"update"})", 100), milliseconds(16)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(FrameGap(r.frame), r.want) << r.name << " (" << r.frame.size() << " bytes)";
  }
}

TEST(FrameGap, BatchSearchesLaterFramesAndCountsPictures) {
  // The header of the first frame is skipped; the patterns of later frames count.
  std::string batch = *proto::Cus(R"({"cmd":"update"})") + *proto::Cus(R"({"image":"a.png"})");
  // The first frame holds no picture and the second frame's header bytes are searched along with
  // its text, so one picture yields 60 + 30 plus the length term.
  EXPECT_EQ(FrameGap(batch), milliseconds(60 + 30 + batch.size() / 100));
}

}  // namespace
}  // namespace vantorel::device
