// What the channel scheduling and the stacks need of the contexts beyond
// the public API.  Engine-internal.
#pragma once

#include <strand/strand.hpp>

namespace strand {

// Strand2Create for a thread that serves `owner` (a channel, or
// kStrandBackground); the owner names the thread in a stack-overflow stop.
StrandContext* CreateFor(void (*entry)(), int owner);

// The host's fatal stop for a condition found inside a thread, raised on the
// host's stack in the host call that entered the thread (the thread is
// abandoned there), so that whatever unwinds a fatal stop starts from one
// consistent stack.  Outside a thread it is HostFatal itself.  May be called
// from the fault handler.
[[noreturn]] void FatalOnHost(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace strand
