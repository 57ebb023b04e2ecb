// The assembly routines of switch_x86_64.S.
#pragma once

#include <strand/strand.hpp>

extern "C" {
// Saves the callee-saved registers, the stack pointer, the return address
// and the floating-point control words; returns 0, and later the value of
// each StrandRestore of the same buffer.  Like setjmp: a local changed
// between the two returns must be volatile to be trusted after the second.
int StrandSave(JumpBuffer* save) __attribute__((returns_twice));
// Returns from StrandSave(save) again, with value (0 turned into 1).  The
// frame that called StrandSave must still be live on its stack.
[[noreturn]] void StrandRestore(const JumpBuffer* save, int value);
// The same, at its own address, for the jumps into a thread.
[[noreturn]] void StrandResume(const JumpBuffer* save, int value);
// StrandSwitchIn and StrandSwitchOut, the switch of every resumption and
// every wait, are declared in strand.hpp for its inline callers.
// Switches to the stack ending at top and jumps to entry, which never returns.
[[noreturn]] void StrandStart(void* top, void (*entry)());
}
