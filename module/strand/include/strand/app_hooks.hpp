// What the thread engine runs inside a channel's thread, given to it by
// whoever sits above it (the module's framework, or a test module) before
// Strand2Setup.  A body that is not given does nothing.
#pragma once

struct StrandBodies {
    void (*logon)() = nullptr;     // the application's OnLogon
    void (*input)() = nullptr;     // the application's OnInput
    void (*logoff)() = nullptr;    // the application's OnLogoff
    void (*backbone)() = nullptr;  // the application's OnBackbone
};

void StrandSetBodies(const StrandBodies& bodies);
