// What the thread engine runs inside a channel's thread.  The module's
// framework defines these (they call the application object's operations);
// a test that links the engine alone defines its own.
#pragma once

void StrandRunLogon();     // the application's OnLogon
void StrandRunInput();     // the application's OnInput
void StrandRunLogoff();    // the application's OnLogoff
void StrandRunBackbone();  // the application's OnBackbone
