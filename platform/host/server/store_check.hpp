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

// Why the account store may not be opened as it is: it is missing or empty
// on a board that holds other stores (a new board has none), where opening
// it would make a new, empty one and lose every account without a word.
// Empty when it may.  Pre: the current directory is the host directory.
std::string MissingAccountsProblem();

// Why the board may not start on its accounts and mail: the above, or
// either store failing the check `tessera check` makes, one line of the
// log each.  Empty when it may start.
std::vector<std::string> StartProblems();

}  // namespace tessera::server
