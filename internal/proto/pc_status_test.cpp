/*
 * Checks the PC status record in both directions. ToJSON must write its keys in a fixed order and
 * leave absent parts out. ParsePcStatus must read a plug-in's text and refuse the whole record on
 * a wrongly typed part or trailing text. Each parse is judged by marshalling the parsed record
 * again and comparing the strings, so a case checks exactly what would be sent.
 */
#include "proto/pc_status.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "proto/frames.h"

namespace vantorel::proto {
namespace {

TEST(PcStatusTest, KeysInThePadsOrderAndAbsentPartsLeftOut) {
  PcStatus bare;
  bare.time = 1700000000;
  // With no part set, only time and cmd are written, and cmd keeps its default of kPcStatusCmd.
  EXPECT_EQ(Marshal(bare.ToJSON()), R"({"time":1700000000,"cmd":1230})");

  PcStatus full;
  full.time = 7;
  full.board = PcBoard{.temp = 30.5, .rpm = 900, .tick = 3};
  full.cpu = PcCPU{1, 2, 3, 4, 5, 6, 7};
  full.gpu = PcGPU{1, 2, 3, 4, 5, 6, 7, 8};
  full.storage = PcStorage{1, 2, 3, 4};
  full.memory = PcMemory{1.25, 2, 3};
  full.network = PcNetwork{0.1, 0.2, 1};
  EXPECT_EQ(Marshal(full.ToJSON()),
            R"({"time":7,"board":{"temp":30.5,"rpm":900,"tick":3},)"
            R"("cpu":{"temp":1,"tempMax":2,"load":3,"consume":4,"tjMax":5,)"
            R"("core1DistanceToTjMax":6,"core1Temp":7},)"
            R"("gpu":{"temp":1,"tempMax":2,"load":3,"consume":4,"rpm":5,"memUsed":6,)"
            R"("memTotal":7,"freq":8},)"
            R"("storage":{"temp":1,"read":2,"write":3,"percent":4},)"
            R"("memory":{"used":1.25,"avail":2,"percent":3},)"
            R"("network":{"up":0.1,"down":0.2,"linkUp":1},"cmd":1230})");
}

TEST(PcStatusTest, ReadsWhatAPlugInSends) {
  const std::string full =
      R"({"time":5,"board":{"temp":30.5,"rpm":900,"tick":3},"cpu":{"temp":1,"tempMax":2,)"
      R"("load":3,"consume":4,"tjMax":5,"core1DistanceToTjMax":6,"core1Temp":7},)"
      R"("gpu":{"temp":1,"tempMax":2,"load":3,"consume":4,"rpm":5,"memUsed":6,"memTotal":7,)"
      R"("freq":8},"storage":{"temp":1,"read":2,"write":3,"percent":4},)"
      R"("memory":{"used":1,"avail":2,"percent":3},"network":{"up":1,"down":2,"linkUp":1},)"
      R"("cmd":1230})";
  // A record without cmd comes back with cmd 0 rather than kPcStatusCmd. A part given as an empty
  // object comes back with every field zero, while a null part stays absent.
  struct Case {
    std::string in;
    std::string back;  // the record written again; empty: reading fails
  } cases[] = {
      {full, full},
      {R"({"CMD":1230,"event":"pc","Cpu":{"TEMP":55,"extra":true},"gpu":null,"board":{}})",
       R"({"time":0,"board":{"temp":0,"rpm":0,"tick":0},"cpu":{"temp":55,"tempMax":0,"load":0,)"
       R"("consume":0,"tjMax":0,"core1DistanceToTjMax":0,"core1Temp":0},"cmd":1230})"},
      {R"({"storage":{}})",
       R"({"time":0,"storage":{"temp":0,"read":0,"write":0,"percent":0},"cmd":0})"},
      {R"({"cmd":1230,"cpu":5})", ""},
      {R"({"cmd":1230,"board":{"tick":1.5}})", ""},
      {R"({"cmd":1230,"cpu":{"temp":"hot"}})", ""},
      {R"({"cmd":1230} trailing)", ""},
      {R"([1230])", ""},
  };
  for (const auto& c : cases) {
    auto p = ParsePcStatus(c.in);
    // These are the cases that must fail: a part that is not an object, a fractional tick, a
    // string temperature, text after the object, and a top-level array.
    if (c.back.empty()) {
      EXPECT_FALSE(p) << c.in;
      continue;
    }
    // ASSERT ends the test at the first unexpected refusal and prints the parser's own error.
    ASSERT_TRUE(p) << c.in << ": " << p.error().What();
    EXPECT_EQ(Marshal(p->ToJSON()), c.back);
  }
}

}  // namespace
}  // namespace vantorel::proto
