// The module's diagnostic lines.  They go to the optional debug library
// ORBDEBUG.DLL, bound on the first call; without it every call is empty.
// Formats are printf-style; "%Fp" prints a pointer.
#pragma once

extern "C" {
extern void (*DebugSetOutput)(int value);
extern void (*DebugForceReset)(void);
extern void (*DebugLog)(const char* format, ...);
}
