// The event rounds that carry a caller through the modules: logon,
// entering a module, input lines, injected statuses, logoff, hang-up, and
// the clean-up and shutdown rounds over every module.
#include "session_parts.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/messages.hpp>
#include <tessera/records.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace tessera {
namespace {

MenuHandler g_menu;
int g_passesAfterEvent = 64;

void FlushLeftover(int channel) {
    if (HostOutputPointer != HostOutputBuffer) HostFlushOutput(channel);
}

// Continues a logon or logoff round from module `from`.
void RunRound(int channel, int kind, size_t from) {
    Channel& c = ChannelAt(channel);
    c.roundKind = kind;
    for (size_t i = from; i < Modules().size(); ++i) {
        ModuleDescriptor* d = Modules()[i].descriptor;
        int (*routine)() = d ? (kind == SUPLON ? d->logon : d->logoff) : nullptr;
        if (!routine) continue;
        c.user.userClass = static_cast<uint16_t>(kind);
        HostStatus = POLSTS;
        MakeCurrent(channel, static_cast<int>(i));
        records::EventScope scope;
        int keep = routine();
        FlushLeftover(channel);
        if (keep) {
            c.roundModule = static_cast<int>(i);
            return;
        }
    }
    c.roundModule = -1;
    c.roundKind = 0;
    c.user.userClass = USRACTIVE;
    if (kind == SUPLOF) {
        c.online = false;
        c.user.online = 0;
    }
}

// The module a status or line for this channel goes to, or -1.
int Holder(const Channel& c) {
    if (c.roundModule >= 0) return c.roundModule;
    if (c.user.moduleState > 0 && c.user.moduleState <= Modules().size()) return c.user.moduleState - 1;
    return -1;
}

// Hands a line (status 3) to the module that holds the caller.
void DeliverInput(int channel) {
    Channel& c = ChannelAt(channel);
    if (EditorLine(channel, std::string_view(HostInputLine, strlen(HostInputLine)))) return;
    int m = Holder(c);
    if (m < 0) {
        if (g_menu) g_menu(channel, std::string_view(HostInputLine, strlen(HostInputLine)));
        return;
    }
    ModuleDescriptor* d = Modules()[m].descriptor;
    if (!d || !d->input) return;
    HostStatus = HOST_STATUS_INPUT;
    MakeCurrent(channel, m);
    // Flag 2 marks one delivery: the line that follows it is handled with
    // the flag set (the module only asks again), and the lines after it
    // behave as before the page.  A page that arrives while this line is
    // being handled marks the next line, not this one.
    bool marked = (c.user.flags & HOST_USER_INJECTED) != 0;
    records::EventScope scope;
    int keep = d->input();
    if (marked) c.user.flags &= ~HOST_USER_INJECTED;
    FlushLeftover(channel);
    if (keep) return;
    if (c.roundModule >= 0) {
        RunRound(channel, c.roundKind, static_cast<size_t>(c.roundModule) + 1);
    } else {
        c.user.moduleState = 0;
        if (g_menu) g_menu(channel, {});
    }
}

void DeliverStatus(int channel, int status) {
    Channel& c = ChannelAt(channel);
    if (status == HOST_STATUS_INPUT) {
        SetInputLine({});
        DeliverInput(channel);
        return;
    }
    int m = Holder(c);
    if (m < 0) return;
    ModuleDescriptor* d = Modules()[m].descriptor;
    if (!d || !d->status) return;
    HostStatus = status;
    MakeCurrent(channel, m);
    records::EventScope scope;
    d->status();
    FlushLeftover(channel);
}

}  // namespace

void SetMenuHandler(MenuHandler handler) { g_menu = std::move(handler); }

void LogonRound(int channel, std::string_view userId) {
    Channel& c = ChannelAt(channel);
    if (const Account* a = FindAccount(userId)) c.account = *a;
    else HostCopyBounded(c.account.record.userId, std::string(userId).c_str(), HOST_USERID_SIZE);
    c.online = true;
    c.user.online = 1;
    c.user.flags = c.account.record.accountFlags;
    c.user.language = static_cast<uint16_t>(messages::CallerLanguage(c.account.record.language));
    EnsureAreas(c);
    SetInputLine({});
    RunRound(channel, SUPLON, 0);
    DeliverQueued();
}

void EnterModule(int channel, int moduleNumber) {
    Channel& c = ChannelAt(channel);
    if (moduleNumber < 1 || static_cast<size_t>(moduleNumber) > Modules().size()) return;
    c.user.userClass = USRACTIVE;
    c.user.moduleState = static_cast<uint8_t>(moduleNumber);
    SetInputLine({});
    DeliverInput(channel);
    DeliverQueued();
}

void InputLine(int channel, std::string_view line) {
    SetInputLine(line);
    DeliverInput(channel);
    DeliverQueued();
}

void TypeCharacters(int channel, std::string_view characters) {
    ChannelAt(channel).rawInput.append(characters);
    DeliverQueued();
}

void StatusEvent(int channel, int status) {
    DeliverStatus(channel, status);
    DeliverQueued();
}

void LogoffRound(int channel) {
    Channel& c = ChannelAt(channel);
    c.user.moduleState = 0;
    RunRound(channel, SUPLOF, 0);
    DeliverQueued();
}

void Hangup(int channel) {
    Channel& c = ChannelAt(channel);
    for (size_t i = 0; i < Modules().size(); ++i) {
        ModuleDescriptor* d = Modules()[i].descriptor;
        if (!d || !d->hangup) continue;
        MakeCurrent(channel, static_cast<int>(i));
        d->hangup();
        HostClearOutput();  // nobody is there to read it
    }
    c.EndCall();
}

void EndCall(int channel) {
    if (!ValidChannel(channel)) return;
    // The hang-up round first frees whatever dialogue he left half done (a
    // thread resumed by the logoff round would take the logoff for input);
    // the logoff round then runs with nobody to read it, and a second
    // hang-up frees what that round may have started.
    Hangup(channel);
    LogoffRound(channel);
    Hangup(channel);
}

void CleanupRound() {
    for (size_t i = 0; i < Modules().size(); ++i) {
        ModuleDescriptor* d = Modules()[i].descriptor;
        if (!d || !d->cleanup) continue;
        MakeCurrent(0, static_cast<int>(i));
        records::EventScope scope;
        d->cleanup();
        HostClearOutput();
    }
    DeliverQueued();
}

void ShutdownModules() {
    for (size_t i = 0; i < Modules().size(); ++i) {
        ModuleDescriptor* d = Modules()[i].descriptor;
        if (!d || !d->shutdown) continue;
        MakeCurrent(0, static_cast<int>(i));
        d->shutdown();
        HostClearOutput();
    }
    // Whatever a module left open is closed with the host.
    records::CloseAll();
    messages::CloseAll();
}

bool AnythingQueued() {
    // Stale entries (queues a hang-up or a new call emptied) go here, so the
    // answer costs the channels that had something queued, not every slot.
    auto& queued = QueuedChannels();
    for (auto it = queued.begin(); it != queued.end();) {
        if (ValidChannel(*it) && !ChannelAt(*it).injected.empty()) return true;
        it = queued.erase(it);
    }
    return false;
}

void SetPassesAfterEvent(int passes) { g_passesAfterEvent = passes > 0 ? passes : 1; }

void DeliverQueued(int rounds) {
    if (rounds <= 0) rounds = g_passesAfterEvent;
    auto& queued = QueuedChannels();
    // A cycle for a caller whose output has no room at all (his pager waits
    // at its prompt, or his line takes nothing) would only find it full
    // again: it waits, still queued, for the room to come back, so a caller
    // who sits at a More prompt costs no module call every pass.
    std::vector<int> held;
    for (int r = 0; r < rounds && (AnythingQueued() || TransfersToStart()); ++r) {
        RunPendingTransfers();
        // One pass in channel order over the channels with something queued.
        // A status queued meanwhile for a channel further on is met in this
        // pass, one for this channel or before it waits for the next.
        for (int last = -1;;) {
            auto it = queued.upper_bound(last);
            if (it == queued.end()) break;
            int n = *it;
            queued.erase(it);
            last = n;
            if (!ValidChannel(n)) continue;
            Channel& c = ChannelAt(n);
            // Only what was queued before this pass: a status that queues
            // another waits for the next pass, as on the server's loop.
            if (c.online && c.injected.size() == 1 && c.injected.front() == HOST_STATUS_CYCLE &&
                ChannelOutputRoom(n) == 0) {
                held.push_back(n);
                continue;
            }
            std::vector<int> now;
            now.swap(c.injected);
            for (int status : now) {
                if (!c.online) break;
                DeliverStatus(c.number, status);
            }
        }
    }
    for (int n : held) queued.insert(n);
}

void ResetSessions() {
    ResetServices();
    ResetChannels();
    ResetModuleRegistry();
    g_menu = nullptr;
}

}  // namespace tessera
