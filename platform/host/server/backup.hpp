// `tessera backup DEST` and `tessera restore SRC DIR`: a copy of a board
// that may be running (its SQLite stores through SQLite's online backup,
// which does not stop the board's writers, then every other file of the
// directory), with a MANIFEST of sizes and SHA-256 sums that restore checks
// before it writes anything.
#pragma once

#include <string>
#include <vector>

namespace tessera::server {

inline constexpr const char* kManifestName = "MANIFEST";

// Pre: the current directory is the host directory; args[1] is DEST, made
// absolute.  Returns the exit status.
int RunBackup(const std::vector<std::string>& args);

// args: restore SRC DIR [--force].  Runs outside any board directory.
// Returns the exit status (that of the check of the restored stores).
int RunRestore(const std::vector<std::string>& args);

}  // namespace tessera::server
