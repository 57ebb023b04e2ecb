// One thread per channel: which host events create, resume and end them,
// and the waits (line, cycle, character) that give control back.  Also the
// background thread, which belongs to no channel.
#include "engine.hpp"

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <strand/app_hooks.hpp>

#include <cstdint>

namespace {

// Per channel, HostChannelCount entries each, allocated by Strand2Setup.
StrandContext** g_contexts = nullptr;
uint16_t* g_cycleInjected = nullptr;  // a 240 we asked for has not arrived yet
uint16_t* g_waitingChar = nullptr;    // the thread waits in STGetChar
size_t g_tableEntries = 0;

uint32_t g_dispatchMark = 0;     // HostTimerTicks at the latest dispatch into a thread
int g_channelThread = 1;         // 0 while the background thread runs
StrandContext* g_background = nullptr;
StrandBodies g_bodies;

void Run(void (*body)()) {
    if (body) body();
}

void LogonEntry() {
    Run(g_bodies.logon);
    ExitModule();
}

void LogoffEntry() {
    Run(g_bodies.logoff);
    ExitModule();
}

void InputEntry() {
    HostRestoreInput();
    HostParseInput();
    Run(g_bodies.input);
    ExitModule();
}

void BackgroundEntry() {
    Run(g_bodies.backbone);
    Strand2Return(1);
}

void LogReentry() {
    DebugLog("*** Attempted status-%d Strand2 re-entry! UserID: %s", HostStatus,
             HostCurrentAccount ? HostCurrentAccount->userId : "");
}

bool OutputPending() { return HostOutputPointer != HostOutputBuffer; }

}  // namespace

void StrandSetBodies(const StrandBodies& bodies) { g_bodies = bodies; }

void Strand2Setup() {
    DebugLog("- S2DOS Strand2Setup invoked");
    size_t channels = HostChannelCount > 0 ? static_cast<size_t>(HostChannelCount) : 1;
    g_contexts = static_cast<StrandContext**>(HostAllocateZeroed(channels * sizeof *g_contexts));
    g_cycleInjected = static_cast<uint16_t*>(HostAllocateZeroed(channels * sizeof *g_cycleInjected));
    g_waitingChar = static_cast<uint16_t*>(HostAllocateZeroed(channels * sizeof *g_waitingChar));
    g_tableEntries = channels;
}

namespace {

// The tables live as long as the module.  When the host unloads it, the
// threads still suspended are given up with it.
__attribute__((destructor)) void ReleaseTables() {
    if (!g_contexts) return;
    for (size_t i = 0; i < g_tableEntries; ++i) FreeContext(g_contexts[i]);
    FreeContext(g_background);
    HostFree(g_contexts);
    HostFree(g_cycleInjected);
    HostFree(g_waitingChar);
    g_contexts = nullptr;
    g_background = nullptr;
}

}  // namespace

int STLineInput() {
    DebugLog("STLineInput @ %Fp", reinterpret_cast<void*>(&STLineInput));
    if (!Strand2NotInThread()) {
        LogReentry();
        return 0;
    }
    g_dispatchMark = HostTimerTicks();
    HostBeforeDispatch();

    const int channel = HostCurrentChannel;
    if (!g_contexts[channel]) {
        void (*entry)() = nullptr;
        switch (HostCurrentUser->userClass) {
        case SUPLON: entry = LogonEntry; break;
        case SUPLOF: entry = LogoffEntry; break;
        case USRACTIVE: entry = InputEntry; break;
        default: HostFatal("UNKNOWN USRCLS: %u", static_cast<unsigned>(HostCurrentUser->userClass));
        }
        StrandContext* created = strand::CreateFor(entry, channel);
        g_contexts[channel] = created;
        DebugLog("# New context on channel: %02X -> %Fp", HostChannelCodes(channel), static_cast<void*>(created));
    } else {
        if (HostCurrentUser->flags & HOST_USER_DISCARD) {
            ChannelClearInput(channel);
            HostInputLine[0] = '\0';
            HostInputWordCount = 0;
            HostInputWords[0] = HostInputLine;
            HostInputWordEnds[0] = HostInputLine;
        }
        DebugLog("# Re-using existing context on channel: %02X -> %Fp", HostChannelCodes(channel),
                 static_cast<void*>(g_contexts[channel]));
        if (Strand2Process(g_contexts[channel])) {
            DebugLog("# Context is gone, NULLing handle!");
            g_contexts[channel] = nullptr;
        }
    }
    if (OutputPending()) HostFlushOutput(channel);
    if (!g_contexts[channel]) {
        DebugLog("# Context went away strangely");
        return 0;
    }
    return 1;
}

void FastChars() {
    const int channel = HostCurrentChannel;
    if (HostStatus == HOST_STATUS_CYCLE) g_cycleInjected[channel] = 0;
    if (!Strand2NotInThread()) {
        LogReentry();
        return;
    }
    // A thread waiting for a character stays asleep until one is there; the
    // cycle is only kept going.
    if (g_waitingChar[channel] && HostStatus == HOST_STATUS_CYCLE && ChannelInputCount(channel) == 0) {
        HostInputIdleWord = 0;
        if (g_cycleInjected[channel]) {
            DebugLog("FastChars() attempted to inject extra cycle");
            return;
        }
        ChannelInjectStatus(channel, HOST_STATUS_CYCLE);
        g_cycleInjected[channel] = 1;
        return;
    }
    if (!g_contexts[channel]) return;
    g_dispatchMark = HostTimerTicks();
    DebugLog("# H-processing status: %d", HostStatus);
    if (Strand2Process(g_contexts[channel])) g_contexts[channel] = nullptr;
    if (OutputPending()) HostFlushOutput(channel);
}

void ExitModule() {
    DebugLog("- ExitModule invoked");
    if (HostStatus != HOST_STATUS_INPUT) {
        DebugLog("- Non status-3, waiting for status-3");
        unsigned userClass = HostCurrentUser->userClass;
        if ((userClass == SUPLON || userClass == SUPLOF) && HostStatus == POLSTS) {
            DebugLog("- Skipping wait for POLSTS/SUPLON/SUPLOF shortcut");
        } else {
            // The visit must end inside an input call: only its 0 result
            // tells the host that the user leaves the module.
            ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_INPUT);
            do {
                Strand2Return(0);
            } while (HostStatus != HOST_STATUS_INPUT);
        }
    }
    Strand2Return(1);
    HostFatal("STRAND2: FINISHED THREAD WAS RESUMED");
}

void STWaitInput() {
    if (g_channelThread == 0) strand::FatalOnHost("ST: UNABLE TO GET LINE INPUT IN BACKGROUND THREAD!");
    Strand2Return(0);
}

void Sleep(int seconds) {
    if (g_channelThread) {
        const int channel = HostCurrentChannel;
        if (HostCurrentUser->flags & HOST_USER_CLIENT) strand::FatalOnHost("ATTEMPT TO SLEEP FROM C/S USER!");
        if (g_cycleInjected[channel]) {
            DebugLog("Sleep() attempted to inject extra cycle");
        } else {
            ChannelInjectStatus(channel, HOST_STATUS_CYCLE);
            g_cycleInjected[channel] = 1;
        }
    } else {
        HostScheduleRoutine(seconds ? seconds : 1, rtBackbone);
    }
    Strand2Return(0);
}

int STGetChar(int wait) {
    const int channel = HostCurrentChannel;
    if (!wait && ChannelInputCount(channel) < 0) return 0;
    while (ChannelInputCount(channel) <= 0) {
        g_waitingChar[channel] = 1;
        Sleep(0);
        g_waitingChar[channel] = 0;
    }
    char byte = 0;
    ChannelSetInputLimit(channel, 1);
    ChannelReadInput(channel, &byte);
    ChannelSetInputLimit(channel, HostOutputSize);
    return static_cast<unsigned char>(byte);
}

void STFreeChannel(int channel) {
    if (!g_contexts || channel < 0 || channel >= HostChannelCount) return;
    if (g_contexts[channel]) {
        FreeContext(g_contexts[channel]);
        g_contexts[channel] = nullptr;
    }
    g_cycleInjected[channel] = 0;
    g_waitingChar[channel] = 0;
}

void rtBackbone() {
    // Read back at the end: a switch that lost this frame shows here.
    volatile uint32_t mark = 0x12345678;
    DebugLog("^ rt-Backbone in");
    g_channelThread = 0;
    g_dispatchMark = HostTimerTicks();
    if (!g_background) {
        g_background = strand::CreateFor(BackgroundEntry, kStrandBackground);
    } else if (Strand2Process(g_background)) {
        g_background = nullptr;
    }
    g_channelThread = 1;
    DebugLog("^ rt-Backbone out, Mark: %08lX", static_cast<unsigned long>(mark));
}

void STStartBackbone(int seconds) { HostScheduleRoutine(seconds, rtBackbone); }

void STCheckTypeAhead() {
    if (HostInputPending()) {
        HostFlushOutput(HostCurrentChannel);
        STWaitInput();
    }
    HostRestoreInput();
}

bool STTimeSliceUsed(uint32_t limit) { return static_cast<uint32_t>(HostTimerTicks() - g_dispatchMark) > limit; }

int WaitOutputDrained() {
    const int channel = HostCurrentChannel;
    while (ChannelOutputRoom(channel) < HostOutputSize - 1) {
        Sleep(0);
        if (HostCurrentUser->flags & HOST_USER_DISCARD) return 1;
    }
    return 0;
}

int PaceOutput(HostRecordFile* file, int keyNumber) {
    const int channel = HostCurrentChannel;
    // The record file's one position is shared by every user; while this
    // thread sleeps another may move it, so the record is re-read here.
    HostRecordSelect(file);
    const uint32_t position = HostRecordPosition();
    do {
        Sleep(0);
        if (HostStatus == HOST_STATUS_INPUT) {
            STWaitInput();
            return 1;
        }
    } while (ChannelOutputRoom(channel) < 2048);
    HostRecordSelect(file);
    HostRecordGetAtPosition(file->recordBuffer, position, keyNumber, 0);
    return 0;
}
