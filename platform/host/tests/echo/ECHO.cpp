// A module of a few lines that proves loading and routing: it greets at
// logon, echoes lines, reports statuses and leaves on X.
#include <host/host.h>

#include <cstring>

namespace {

int g_module = 0;

int Logon() {
    HostPrint("Echo greets %s.\n", HostCurrentAccount->userId);
    // A caller named Holder is kept for one line, as a logon dialogue would.
    return HostSameText(HostCurrentAccount->userId, "Holder");
}

int Input() {
    if (HostCurrentUser->userClass == SUPLON) {
        HostPrint("Echo heard at logon: %s\n", HostInputLine);
        return 0;
    }
    if (HostInputLine[0] == '\0') {
        HostPrint("Echo: type a line, X to leave.\n");
        return 1;
    }
    if (HostSameText(HostInputLine, "X")) {
        HostPrint("Echo: goodbye.\n");
        return 0;
    }
    if (HostSameText(HostInputLine, "cycle")) ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_CYCLE);
    HostPrint("echo[%d words]: %.*s\n", HostInputWordCount, static_cast<int>(HostInputWordEnds[0] - HostInputWords[0]),
              HostInputWords[0]);
    return 1;
}

void Status() { HostPrint("Echo status %d\n", HostStatus); }
int Logoff() {
    HostPrint("Echo: logoff of %s\n", HostCurrentAccount->userId);
    return 0;
}
void Hangup() {}
void Cleanup() {}
void Shutdown() {}

ModuleDescriptor g_descriptor = {"", Logon, Input, Status, nullptr, Logoff, Hangup, Cleanup, nullptr, Shutdown};

}  // namespace

extern "C" __attribute__((visibility("default"))) int _INIT__ECHO() {
    HostCopyBounded(g_descriptor.name, HostModuleName("ECHO.MDF"), sizeof g_descriptor.name);
    g_module = HostRegisterModule(&g_descriptor);
    return 0;
}
