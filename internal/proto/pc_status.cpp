#include "proto/pc_status.h"

#include "base/json.h"

namespace vantorel::proto {

namespace json = base::json;

json::Value PcStatus::ToJSON() const {
  json::RecordBuilder r;
  r.Add("time", time);
  if (board) {
    r.Add("board",
          json::Record({{"temp", board->temp}, {"rpm", board->rpm}, {"tick", board->tick}}));
  }
  if (cpu) {
    r.Add("cpu", json::Record({{"temp", cpu->temp},
                               {"tempMax", cpu->tempMax},
                               {"load", cpu->load},
                               {"consume", cpu->consume},
                               {"tjMax", cpu->tjMax},
                               {"core1DistanceToTjMax", cpu->core1DistanceToTjMax},
                               {"core1Temp", cpu->core1Temp}}));
  }
  if (gpu) {
    r.Add("gpu", json::Record({{"temp", gpu->temp},
                               {"tempMax", gpu->tempMax},
                               {"load", gpu->load},
                               {"consume", gpu->consume},
                               {"rpm", gpu->rpm},
                               {"memUsed", gpu->memUsed},
                               {"memTotal", gpu->memTotal},
                               {"freq", gpu->freq}}));
  }
  if (storage) {
    r.Add("storage", json::Record({{"temp", storage->temp},
                                   {"read", storage->read},
                                   {"write", storage->write},
                                   {"percent", storage->percent}}));
  }
  if (memory) {
    r.Add("memory",
          json::Record(
              {{"used", memory->used}, {"avail", memory->avail}, {"percent", memory->percent}}));
  }
  if (network) {
    r.Add(
        "network",
        json::Record({{"up", network->up}, {"down", network->down}, {"linkUp", network->linkUp}}));
  }
  r.Add("cmd", cmd);
  return r.Done();
}

}  // namespace vantorel::proto
