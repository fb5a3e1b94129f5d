// Puts the program's hooks, status line and MCP server entry into the AI tools' own settings
// files, and takes them out again, keeping everything of the user's.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace vantorel::integ {

std::string ClaudeSettingsPath();
std::string ClaudeDesktopConfigPath();
// statusline.before-vantorel.json beside the Claude Code settings.
std::string statusLineBackup();

// Each returns the backup made, or "" when the file did not exist before.
base::Result<std::string> InstallClaudeHooks(const std::string& exe, bool remove);
base::Result<std::string> InstallClaudeStatusLine(const std::string& exe, bool remove);
base::Result<std::string> InstallClaudeDesktop(const std::string& exe, bool remove);
// Re-points what is installed to exe; one message per change. On error, the messages so far.
struct RefreshResult {
  std::vector<std::string> messages;
  base::Status status;
};
RefreshResult RefreshClaude(const std::string& exe);

bool ClaudeHooksInstalled();
std::string ClaudeStatusLineState();  // "none", "ours" or "theirs"
std::string PreviousStatusLine();
bool ClaudeDesktopInstalled();

std::string StatusLineCommand(const std::string& exe);
std::string shortPath(const std::string& path);
bool samePath(std::string a, std::string b);

}  // namespace vantorel::integ
