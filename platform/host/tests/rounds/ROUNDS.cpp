// Three modules in one shared object (definitions ROUNDA, ROUNDB, ROUNDC),
// for the host's rounds over several modules.  Each writes every call it
// gets into one trace that the test reads through RoundsTrace.
//
// A caller whose user ID is "Kept-" followed by module letters is kept by
// those modules at logon and at logoff; a keeping module's input routine
// lets him go on the line "done".  The line "inject" queues status 9 and
// then status 3 for the caller's channel.
#include <host/host.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_trace;

template <char Letter>
struct Rounds {
    static void Note(const char* event, bool withLine = false) {
        char line[200];
        std::snprintf(line, sizeof line, "%c %s @%d %u %d", Letter, event, HostCurrentChannel,
                      HostCurrentUser ? HostCurrentUser->userClass : 0u, HostStatus);
        g_trace += line;
        if (withLine) g_trace += std::string(" [") + HostInputLine + "]";
        g_trace += '\n';
    }
    static int Keeps() {
        const char* id = HostCurrentAccount ? HostCurrentAccount->userId : "";
        return std::strncmp(id, "Kept-", 5) == 0 && std::strchr(id + 5, Letter) != nullptr;
    }
    static int Logon() {
        Note("logon");
        return Keeps();
    }
    static int Input() {
        Note("input", true);
        if (std::strcmp(HostInputLine, "inject") == 0) {
            ChannelInjectStatus(HostCurrentChannel, 9);
            ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_INPUT);
        }
        return std::strcmp(HostInputLine, "done") != 0;
    }
    static void Status() { Note("status"); }
    static int Logoff() {
        Note("logoff");
        return Keeps();
    }
    static void Hangup() {
        char line[40];
        std::snprintf(line, sizeof line, "%c hangup @%d\n", Letter, HostCurrentChannel);
        g_trace += line;
    }

    static int Init(const char* definition) {
        HostCopyBounded(descriptor.name, HostModuleName(definition), sizeof descriptor.name);
        HostRegisterModule(&descriptor);
        return 0;
    }
    static inline ModuleDescriptor descriptor = {"", Logon, Input, Status, nullptr, Logoff, Hangup,
                                                 nullptr, nullptr, nullptr};
};

}  // namespace

#define ROUNDS_EXPORT extern "C" __attribute__((visibility("default")))

ROUNDS_EXPORT int _INIT__ROUNDA() { return Rounds<'A'>::Init("ROUNDA.MDF"); }
ROUNDS_EXPORT int _INIT__ROUNDB() { return Rounds<'B'>::Init("ROUNDB.MDF"); }
ROUNDS_EXPORT int _INIT__ROUNDC() { return Rounds<'C'>::Init("ROUNDC.MDF"); }

// Everything noted since the last call, one call a line.
ROUNDS_EXPORT const char* RoundsTrace() {
    static std::string taken;
    taken.swap(g_trace);
    g_trace.clear();
    return taken.c_str();
}
