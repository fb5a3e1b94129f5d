// The MCP server: JSON-RPC 2.0, one message per line, tools that drive the pad through the API.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "bridge/bridge.h"

namespace vantorel::bridge {

// The reply line (without its line feed) for one input line; empty when none is due.
std::string handleLine(client& c, std::string_view line, const std::string& version);
// The twelve tools as "tools/list" sends them.
base::json::Value toolList();
base::Result<std::string> callTool(client& c, const std::string& name,
                                   const base::json::Object& args);

std::string argStr(const base::json::Object& args, std::string_view key);
base::Result<base::json::Value> screenArg(const base::json::Object& args);
std::string problemsText(std::string_view answer);
std::string healthLine(client& c, const std::string& name);
// The value-list text of pad_list_values.
std::string valueList(std::string_view answer, const std::string& prefix);
// The 4 s wait of pad_save_screen; tests shorten it.
extern std::chrono::milliseconds saveShowWait;

}  // namespace vantorel::bridge
