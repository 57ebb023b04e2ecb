// The three debug entries start at binders; the first call through any of
// them binds all three, to the debug library when it loads and to empty
// routines otherwise.  The triggering call itself is dropped: binding was its
// work.  The library is never unloaded.
#include <debuglog/debuglog.hpp>

#include <extender/extender.h>

namespace {

void EmptySetOutput(int) {}
void EmptyForceReset() {}

ExtenderModule* g_debugLibrary = nullptr;

void Bind() {
    DebugSetOutput = EmptySetOutput;
    DebugForceReset = EmptyForceReset;
    DebugLog = DebugLogEmpty;
    char failed[EXTENDER_FAILED_NAME_SIZE];
    g_debugLibrary = ExtenderLoadModule("ORBDEBUG.DLL", failed);
    if (!g_debugLibrary) return;
    // An export the library lacks keeps its empty routine.
    if (auto log = ExtenderProcAddress(g_debugLibrary, "_DebugLog"))
        DebugLog = reinterpret_cast<void (*)(const char*, ...)>(log);
    if (auto setOutput = ExtenderProcAddress(g_debugLibrary, "_DebugSetOutput"))
        DebugSetOutput = reinterpret_cast<void (*)(int)>(setOutput);
    if (auto forceReset = ExtenderProcAddress(g_debugLibrary, "_DebugForceReset"))
        DebugForceReset = reinterpret_cast<void (*)()>(forceReset);
}

void BindSetOutput(int) { Bind(); }
void BindForceReset() { Bind(); }
void BindLog(const char*, ...) { Bind(); }

}  // namespace

extern "C" {
void DebugLogEmpty(const char*, ...) {}

void (*DebugSetOutput)(int value) = BindSetOutput;
void (*DebugForceReset)(void) = BindForceReset;
void (*DebugLog)(const char* format, ...) = BindLog;
}
