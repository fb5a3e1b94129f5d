#include "proto/pc_status.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "proto/frames.h"

namespace vantorel::proto {
namespace {

TEST(PcStatusTest, KeysInThePadsOrderAndAbsentPartsLeftOut) {
  PcStatus bare;
  bare.time = 1700000000;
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

}  // namespace
}  // namespace vantorel::proto
