// `tessera init DIR`: a new board from the files installed with the
// program (share/tidings and lib/tidings beside its bin/), or, over a board
// that exists, the installed programs brought in and the installed texts
// offered beside the operator's.
#pragma once

#include <string>
#include <vector>

namespace tessera::server {

// args: init DIR.  Runs outside any board directory.  Returns the exit status.
int RunInit(const std::vector<std::string>& args);

}  // namespace tessera::server
