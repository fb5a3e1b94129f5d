// Daily totals of AI use (kept in ai-usage.json) and the facts of the AI tool's status line.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "data/value.h"

namespace vantorel::integ {

struct limitWindow {
  double used_percentage = 0;
  double resets_at = 0;  // Unix seconds
};

struct sessionTotal {
  double cost = 0, added = 0, removed = 0;
};

// What the AI tool pipes to its status-line command.
// What the program keeps of one text an AI tool hands over in a hook or status-line payload (a
// session id, a folder, a model's name, a message): the screens show a line of it.
inline constexpr size_t kMaxAIText = 4096;

struct StatusLineData {
  std::string session_id;
  std::string cwd;
  std::string model_id;
  std::string model_display_name;
  double total_cost_usd = 0;
  double total_lines_added = 0;
  double total_lines_removed = 0;
  double context_window_size = 0;
  std::optional<double> used_percentage;  // absent differs from 0
  std::optional<limitWindow> five_hour;
  std::optional<limitWindow> seven_day;
};

// Decodes the status-line JSON; "status line data is not JSON: ..." on failure.
base::Result<StatusLineData> ParseStatusLineData(std::string_view data);
// The one-line text the status-line mode prints.
std::string StatusLineText(base::WallTime now, const StatusLineData& d);

std::string untilText(base::Duration d);
std::string shortHM(double seconds);
std::string thousands(double x);
std::string LimitColor(double used);
// "YYYY-MM-DD" of now in local time.
std::string localDay(base::WallTime now);
// "HH:MM" in local time.
std::string localHHMM(base::WallTime now);

class usage {
 public:
  usage();
  void load(const std::string& path, base::WallTime now);
  void event(std::string_view name, base::Duration took, base::WallTime now);
  void statusLine(base::WallTime now, const StatusLineData& d);
  void addTime(const std::map<std::string, double>& secs, base::WallTime now);
  void reply(const std::string& app, base::WallTime now);
  void values(base::WallTime now, bool hooks, data::Batch& out);

  // The record as stored in the file.
  base::json::Value toJSON() const;

 private:
  void today(base::WallTime now);
  void used(base::WallTime now);
  void save(bool force, base::WallTime now);
  void fromJSON(const base::json::Value& v);

  mutable std::mutex mu_;
  std::string file_;
  std::string Day;
  int64_t Prompts = 0, Replies = 0, Tools = 0;
  double Work = 0;
  std::map<std::string, sessionTotal> Sessions;
  std::optional<limitWindow> Five, Seven;
  std::string Model;
  double Context = 0, CtxSize = 0;
  bool HasCtx = false;
  std::string Session;
  base::WallTime LastLine{};
  std::map<std::string, double> Front;
  std::map<std::string, int64_t> AppReply;
  base::WallTime First{};
  base::WallTime saved_{};
  bool everSaved_ = false;
};

}  // namespace vantorel::integ
