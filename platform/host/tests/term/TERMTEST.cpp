// A test module for the terminal host: an inject routine that behaves as
// the framework's base one (send the buffer to HostOtherUser, after-inject,
// set his flag 2), a small two-step dialogue kept in the channel area, and
// routines that leave a trace in TERMTEST.LOG so that a test can see them
// run.
#include <host/host.h>

#include <cstring>

namespace {

struct Area {
    int asking;  // 1 while the dialogue waits for the name
};

void Trace(const char* what) {
    FILE* f = HostFileOpen("TERMTEST.LOG", "a");
    if (!f) return;
    fprintf(f, "%s %s %d\n", what, HostCurrentAccount ? HostCurrentAccount->userId : "-", HostCurrentChannel);
    HostFileClose(f);
}

int Logon() { return 0; }

int Input() {
    Area* area = static_cast<Area*>(HostChannelArea);
    HostRestoreInput();
    if (area->asking) {
        area->asking = 0;
        // Only a finished dialogue is stored.
        FILE* f = HostFileOpen("TERMTEST.DAT", "a");
        if (f) {
            fprintf(f, "%s=%s\n", HostCurrentAccount->userId, HostInputLine);
            HostFileClose(f);
        }
        HostPrint("Stored.\n");
        return 1;
    }
    if (HostInputLine[0] == '\0') {
        HostPrint("TermTest ready.\n");
        return 1;
    }
    if (HostSameText(HostInputLine, "x")) {
        HostPrint("TermTest: bye.\n");
        return 0;
    }
    if (HostSameText(HostInputLine, "flag")) {
        HostPrint("flag2=%u\n", (HostCurrentUser->flags & HOST_USER_INJECTED) ? 1u : 0u);
        HostCurrentUser->flags &= ~HOST_USER_INJECTED;
        return 1;
    }
    if (HostSameText(HostInputLine, "ask")) {
        area->asking = 1;
        HostPrint("Name? ");
        return 1;
    }
    if (HostSameText(HostInputLine, "width")) {
        HostPrint("screen %ux%u\n", HostCurrentUser->screenWidth, HostCurrentUser->screenHeight);
        return 1;
    }
    HostPrint("heard [%s]\n", HostInputLine);
    return 1;
}

void Status() {}

int Inject() {
    ChannelSendText(HostOtherUser, HostOutputBuffer);
    ChannelAfterInject(HostOtherUser, 1);
    HostChannelRecord(HostOtherUser)->flags |= HOST_USER_INJECTED;
    return 1;
}

int Logoff() { return 0; }
void Hangup() {
    Area* area = static_cast<Area*>(HostChannelArea);
    Trace(area && area->asking ? "hangup-asking" : "hangup");
    if (area) area->asking = 0;
}
void Cleanup() { Trace("cleanup"); }
void Shutdown() { Trace("shutdown"); }

ModuleDescriptor g_descriptor = {"", Logon, Input, Status, Inject, Logoff, Hangup, Cleanup, nullptr, Shutdown};

}  // namespace

extern "C" __attribute__((visibility("default"))) int _INIT__TERMTEST() {
    HostCopyBounded(g_descriptor.name, HostModuleName("TERMTEST.MDF"), sizeof g_descriptor.name);
    HostDeclareChannelArea(sizeof(Area));
    HostRegisterModule(&g_descriptor);
    return 0;
}
