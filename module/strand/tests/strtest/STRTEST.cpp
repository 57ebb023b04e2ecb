// A module whose terminal side is nothing but the thread engine: logon,
// input and logoff go to STLineInput, cycles to FastChars, hang-up to
// STFreeChannel, and the thread bodies are scripted by the line typed.
// Its debug lines go to the host's log, where the tests read them.
#include "../debug_capture.hpp"

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <strand/app_hooks.hpp>
#include <strand/strand.hpp>
#include <tessera/core.hpp>

#include <cstring>
#include <string>

namespace {

void ToHostLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    tessera::Log("debug: " + strand_test::FormatDebugLine(format, args));
    va_end(args);
}

void Status() {
    if (HostStatus == HOST_STATUS_CYCLE) FastChars();
    else HostPrint("Strtest status %d\n", HostStatus);
}

int Inject() { return 0; }
void Hangup() { STFreeChannel(HostCurrentChannel); }
void Cleanup() {}
void Shutdown() {}

ModuleDescriptor g_descriptor = {"", STLineInput, STLineInput, Status, Inject, STLineInput, Hangup, Cleanup, nullptr,
                                 Shutdown};

bool Is(const char* word) { return HostInputWordCount == 1 && HostSameText(HostInputWords[0], word); }

volatile int g_never = -1;
int Recurse(int depth) {
    if (depth == g_never) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

bool g_backgroundWaits = false;

}  // namespace

// A caller named Waiter is asked a question at logon and answers it with
// his next line; everyone else is greeted and let go at once.
void StrtestLogon() {
    if (HostSameText(HostCurrentAccount->userId, "Waiter")) {
        HostPrint("Strtest logon question?\n");
        STWaitInput();
        HostPrint("Strtest logon answer: %s\n", HostInputLine);
        return;
    }
    HostPrint("Strtest greets %s\n", HostCurrentAccount->userId);
}

void StrtestLogoff() { HostPrint("Strtest bye %s\n", HostCurrentAccount->userId); }

// The menu: everything it keeps between lines lives on the thread's stack.
void StrtestInput() {
    char name[HOST_USERID_SIZE];
    HostCopyBounded(name, HostCurrentAccount->userId, sizeof name);
    const int channel = HostCurrentChannel;
    for (int count = 0;; ++count) {
        HostPrint("Strtest menu for %s (%d)\n", name, count);
        STWaitInput();
        // The host hands the line over whole; its words, NUL-terminated, are
        // the module's to ask for.  A discarded line leaves none.
        HostParseInput();
        char heard[HOST_INPUT_SIZE] = "";
        for (int i = 0; i < HostInputWordCount; ++i) {
            if (i) strncat(heard, " ", sizeof heard - strlen(heard) - 1);
            strncat(heard, HostInputWords[i], sizeof heard - strlen(heard) - 1);
        }
        if (Is("x")) {
            HostPrint("Strtest: leaving\n");
            return;
        } else if (Is("sleep")) {
            Sleep(0);
            HostPrint("slept, woken by %d\n", HostStatus);
        } else if (Is("sleep-leave")) {
            Sleep(0);
            return;  // finishes while the event is the cycle
        } else if (Is("sleep2")) {
            // A line that arrives before the cycle: the second sleep finds
            // the first cycle still outstanding.
            ChannelInjectStatus(channel, HOST_STATUS_INPUT);
            Sleep(0);
            HostPrint("first sleep woken by %d\n", HostStatus);
            Sleep(0);
            HostPrint("second sleep woken by %d\n", HostStatus);
        } else if (Is("getchar")) {
            int c = STGetChar(1);
            HostPrint("got %c\n", c);
        } else if (Is("typeahead")) {
            STCheckTypeAhead();
            HostPrint("checked type-ahead, line now: %s\n", HostInputLine);
        } else if (Is("reenter")) {
            int kept = g_descriptor.input();
            FastChars();
            HostPrint("re-entry gave %d\n", kept);
        } else if (Is("backbone") || Is("backbone-wait")) {
            g_backgroundWaits = Is("backbone-wait");
            STStartBackbone(1);
        } else if (Is("overflow")) {
            HostPrint("%d\n", Recurse(0));
        } else {
            HostPrint("%s heard: %s (%d)\n", name, heard, count + 1);
        }
        if (HostCurrentChannel != channel) HostPrint("resumed on the wrong channel\n");
    }
}

// The background thread runs three passes a couple of seconds apart, or
// (after "backbone-wait") tries to wait for a line, which it may not.
void StrtestBackbone() {
    if (g_backgroundWaits) STWaitInput();
    for (int pass = 1; pass <= 3; ++pass) {
        tessera::Log("backbone pass " + std::to_string(pass));
        Sleep(2);
    }
}

extern "C" __attribute__((visibility("default"))) int StrtestLiveContexts() { return Strand2LiveContexts(); }

extern "C" __attribute__((visibility("default"))) int _INIT__STRTEST() {
    DebugLog = ToHostLog;
    StrandSetBodies({StrtestLogon, StrtestInput, StrtestLogoff, StrtestBackbone});
    Strand2Setup();
    HostCopyBounded(g_descriptor.name, HostModuleName("STRTEST.MDF"), sizeof g_descriptor.name);
    HostRegisterModule(&g_descriptor);
    return 0;
}
