// `tessera check` and `tessera recover FILE`: the operator's tools for the
// board's stores (the modules' record files, the accounts and the mail).
#pragma once

#include <string>
#include <vector>

namespace tessera::server {

bool IsStoreCommand(const std::string& word);
// Pre: the current directory is the host directory.  args[0] is the
// command word.  Returns the exit status: 0 when every store passed (check)
// or the file was recovered (recover), 1 otherwise, 2 for a bad command line.
int RunStoreCommand(const std::vector<std::string>& args);

}  // namespace tessera::server
