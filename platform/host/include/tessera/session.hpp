// Channels, modules and the event rounds: the part of the host that the
// server's front ends (telnet, the client listener) and the harness share.
#pragma once

#include <host/host.h>
#include <tessera/channel.hpp>
#include <tessera/terminal.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

struct LoadedModule {
    std::string fileName;       // e.g. TALVO.DLL
    std::string definition;     // e.g. TALVO.MDF
    void* handle = nullptr;
    ModuleDescriptor* descriptor = nullptr;
    ClientAppDescriptor* clientApp = nullptr;
    unsigned areaSize = 0;
    void (*clientLogonHook)() = nullptr;
    struct Packet {
        std::string application;
        std::string name;
        const PacketLayout* layout;
    };
    std::vector<Packet> packets;  // layouts of the packets its clients write
};

// ---- channels ----------------------------------------------------------
void SetChannelCount(int count);
Channel& ChannelAt(int channel);  // fatal when out of range
bool ValidChannel(int channel);
// A line takes the first channel from 1 that no line holds, below `limit`;
// -1 when every one is held.
int HoldChannel(int limit);
// The line is gone, after its call ended: the channel and its areas go back.
void FreeChannel(int channel);
// Makes the channel's caller the current user, as before a host call.
void MakeCurrent(int channel, int module = -1);  // module: index, -1 for none

// What the caller's terminal takes 8-bit bytes for (his account's flags),
// and text another user wrote made fit for it: stored text (the board's
// code page, one byte a character) without controls or sequences (see
// ShownText), its lines wrapped for his screen width.  The conversion to
// his character set comes after, where all his output goes out.
Charset ChannelCharset(int channel);
std::string ShownFor(int channel, std::string_view text);

// ---- modules -------------------------------------------------------------
// Loads the modules that the host directory's .MDF files name.  Definition
// files are read in name order; a missing library or export is logged and
// skipped.  Returns the number of modules registered.
int LoadModules();
std::string DefinitionField(const std::filesystem::path& file, std::string_view field);
std::vector<std::filesystem::path> DefinitionFiles();
std::vector<LoadedModule>& Modules();  // index + 1 is the module number
int ModuleNumber(std::string_view descriptiveName); // 0 when unknown
void ShutdownModules();
// Runs the module's constructor code with this module as the one that
// declares areas and registers.
void BeginModuleInit(int index);
void EndModuleInit();

// ---- accounts ---------------------------------------------------------------
void DefineAccount(const Account& account);
const Account* FindAccount(std::string_view userId);
void DefineClass(const HostClass& cls, const std::vector<std::string>& keys);
void ClearAccountsAndClasses();

// ---- event rounds (all return after the queued statuses are delivered) -------
void Connect(int channel, OutputSink sink);
void LogonRound(int channel, std::string_view userId);
void EnterModule(int channel, int moduleNumber);
void InputLine(int channel, std::string_view line);
void TypeCharacters(int channel, std::string_view characters);
void StatusEvent(int channel, int status);
void LogoffRound(int channel);
void Hangup(int channel);
// The caller left: hang-up, logoff round, hang-up.
void EndCall(int channel);
void CleanupRound();
// Delivers queued statuses: at most `rounds` passes over the channels
// (0: the passes that follow each event, see SetPassesAfterEvent).
void DeliverQueued(int rounds = 0);
// How many passes over the queued statuses follow each event before the
// caller gets control back.  The harness takes many, so a test sees an
// event's whole effect; the server takes one and lets its loop deliver the
// rest, so that other callers' input is read between a module's cycles.
void SetPassesAfterEvent(int passes);
bool AnythingQueued();

// ---- time ------------------------------------------------------------------
// A clock that tests can set; unset, the system's local time is used.
void SetClock(int year, int month, int day, int hour, int minute, int second);
void ClearClock();
void AdvanceTimer(uint32_t milliseconds);  // runs routines that fall due
// Moves the timer on and runs nothing: the server's loop runs what fell due.
void MoveTimerOn(uint32_t milliseconds);
// Frozen, the timer moves only through AdvanceTimer (the harness).
void FreezeTimer(bool frozen);
void RunDueRoutines();
int64_t NextRoutineDueIn();                // milliseconds, -1 when none

// The whole host state back to its start (the harness between tests).
void ResetHost();

}  // namespace tessera

namespace tessera {
// Lines that reach the host's own menu (the caller is in no module).
using MenuHandler = std::function<void(int channel, std::string_view line)>;
void SetMenuHandler(MenuHandler handler);
void ResetCore();
void ResetSessions();
}  // namespace tessera
