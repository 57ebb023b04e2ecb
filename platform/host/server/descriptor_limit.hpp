// The process's descriptor limit against what the board's settings need:
// every caller holds a socket, and a board that runs out of descriptors
// turns callers away while the machine is idle.
#pragma once

#include <tessera/board_settings.hpp>

#include <string>

namespace tessera::server {

// Descriptors the board needs with these settings: a socket a caller and
// at the login prompt, and room for the record files, the listening ports,
// the control socket and the children's pipes.
long DescriptorsNeeded(const BoardSettings& settings);

// Raises the soft limit (and the hard one, when the process may) to at
// least `needed`.  Empty when the limit is enough; otherwise why it is not,
// with the limit the board runs with.
std::string RaiseDescriptorLimit(long needed);

// The two at a board's start; a limit it cannot raise is logged, and the
// board runs with what it has.
void EnsureDescriptors(const BoardSettings& settings);

}  // namespace tessera::server
