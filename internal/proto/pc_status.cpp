/*
 * Converts the PC status record to and from JSON. ToJSON writes time first and cmd last, with each
 * hardware section between them only when present and its fields in a fixed order. ParsePcStatus
 * parses the text, then reads the same fields back through a Fields cursor, creating a section
 * inside the callback for its object, and reports a single error once every field has been tried.
 */
#include "proto/pc_status.h"

#include "base/json.h"
#include "base/json_outside.h"

namespace vantorel::proto {

namespace json = base::json;

json::Value PcStatus::ToJSON() const {
  json::RecordBuilder r;
  r.Add("time", time);
  // An absent section is left out entirely rather than written as null.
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

base::Result<PcStatus> ParsePcStatus(std::string_view text) {
  auto v = json::ParseOutside(text);
  if (!v) return base::Fail(v.error());
  PcStatus p;
  // cmd starts at 0 here, whatever the struct's default, before the text is read.
  p.cmd = 0;
  json::Fields f(*v);
  f.Get("time", p.time);
  f.Object("board", [&](json::Fields& g) {
    // The section is created inside the callback, so it exists only if the callback runs for that
    // key.
    auto& b = p.board.emplace();
    g.Get("temp", b.temp).Get("rpm", b.rpm).Get("tick", b.tick);
  });
  f.Object("cpu", [&](json::Fields& g) {
    auto& c = p.cpu.emplace();
    g.Get("temp", c.temp).Get("tempMax", c.tempMax).Get("load", c.load);
    g.Get("consume", c.consume).Get("tjMax", c.tjMax);
    g.Get("core1DistanceToTjMax", c.core1DistanceToTjMax).Get("core1Temp", c.core1Temp);
  });
  f.Object("gpu", [&](json::Fields& g) {
    auto& c = p.gpu.emplace();
    g.Get("temp", c.temp).Get("tempMax", c.tempMax).Get("load", c.load);
    g.Get("consume", c.consume).Get("rpm", c.rpm).Get("memUsed", c.memUsed);
    g.Get("memTotal", c.memTotal).Get("freq", c.freq);
  });
  f.Object("storage", [&](json::Fields& g) {
    auto& s = p.storage.emplace();
    g.Get("temp", s.temp).Get("read", s.read).Get("write", s.write).Get("percent", s.percent);
  });
  f.Object("memory", [&](json::Fields& g) {
    auto& m = p.memory.emplace();
    g.Get("used", m.used).Get("avail", m.avail).Get("percent", m.percent);
  });
  f.Object("network", [&](json::Fields& g) {
    auto& n = p.network.emplace();
    g.Get("up", n.up).Get("down", n.down).Get("linkUp", n.linkUp);
  });
  f.Get("cmd", p.cmd);
  // Errors are looked at only here, after every field call has been made.
  if (!f.ok()) return base::Fail(f.Status().error());
  return p;
}

}  // namespace vantorel::proto
