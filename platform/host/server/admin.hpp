// The account commands of `tessera` (user, class, key).
#pragma once

#include <tessera/board_settings.hpp>

#include <string>
#include <vector>

namespace tessera::server {

bool IsAdminCommand(const std::string& word);
// The usage of the account commands, to standard error.
void PrintAdminUsage();
// Pre: the current directory is the host directory.  args[0] is the
// command word.  Returns the exit status.
int RunAdminCommand(const std::vector<std::string>& args, const BoardSettings& settings);

}  // namespace tessera::server
