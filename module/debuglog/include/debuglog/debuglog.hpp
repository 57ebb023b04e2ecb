// The module's diagnostic lines.  They go to the optional debug library
// ORBDEBUG.DLL, bound on the first call; without it every call is empty.
// Formats are printf-style; "%Fp" prints a pointer.
#pragma once

extern "C" {
extern void (*DebugSetOutput)(int value);
extern void (*DebugForceReset)(void);
extern void (*DebugLog)(const char* format, ...);
// Where DebugLog points once binding found no library.
void DebugLogEmpty(const char* format, ...) __attribute__((visibility("hidden")));
}

// A call DebugLog(...) tests the entry before it calls: without the library
// a debug line costs one compare and a branch that always goes the same
// way, and its arguments are not evaluated.  Anything that points DebugLog
// at a routine of its own (the library, a test's capture) is called as
// before.  The name alone, without a call, is still the entry itself.
#define DebugLog(...) \
    (__builtin_expect(DebugLog != DebugLogEmpty, 0) ? DebugLog(__VA_ARGS__) : static_cast<void>(0))
