// What the channel scheduling needs of the contexts beyond the public API.
#pragma once

#include <strand/strand.hpp>

namespace strand {

// Strand2Create for a thread that serves `owner` (a channel, or
// kStrandBackground); the owner names the thread in a stack-overflow stop.
StrandContext* CreateFor(void (*entry)(), int owner);

}  // namespace strand
