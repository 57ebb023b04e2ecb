// `tessera store init|upgrade|import|export`: the board's shared PostgreSQL
// store (RecordStore=), and the host's start on it.
#pragma once

#include <tessera/board_settings.hpp>

#include <string>
#include <vector>

namespace tessera::server {

bool IsSharedStoreCommand(const std::string& word);
// Pre: the current directory is the host directory; args[0] is "store".
// 0 when done, 1 when refused or failed, 2 for a bad command line.
int RunSharedStoreCommand(const std::vector<std::string>& args, const BoardSettings& settings);

// At the start of a board that names a shared store: connects, checks that
// the store holds an initialised schema and puts the record files there.
// False, after logging why (the address without its password), when the
// board must not start.  True and nothing done on a SQLite board.
bool StartOnSharedStore(const BoardSettings& settings);

}  // namespace tessera::server
