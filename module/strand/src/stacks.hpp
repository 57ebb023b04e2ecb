// Thread stacks: mappings with a guard region at their low end, and the
// fault handler that turns a hit in a guard region into the host's fatal
// stop.  Engine-internal.
#pragma once

#include <strand/strand.hpp>

#include <cstddef>

namespace strand {

// Bytes of inaccessible address space below every stack.  Large enough that
// a frame with a record-sized local array cannot step over it.
constexpr size_t kGuardBytes = 64 * 1024;

// Maps a stack of `usable` bytes (rounded up to pages) above a guard region.
// Returns the mapping's base (the guard's first byte), or null.
void* MapStack(size_t usable);
void UnmapStack(void* block);
size_t MappedBytes(const void* block);
// Lowest usable address and size of the usable part, and the address the
// stack pointer starts at (its top, 16-byte aligned).
void* StackLow(const void* block);
size_t StackUsable(const void* block);
void* StackTop(const void* block);

// Debuggers that follow stack switches (Valgrind) learn of the stack here.
unsigned RegisterStack(const void* block);
void DeregisterStack(unsigned id);

// Contexts whose guard regions the fault handler checks.
void Track(StrandContext* context);
void Untrack(StrandContext* context);
int TrackedCount();

// Installs the fault handler (and an alternate signal stack) once.
void WatchForOverflow();

}  // namespace strand
