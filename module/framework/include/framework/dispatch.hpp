// Client/server command tables and their dispatchers.
//
// A table is an array of CommandRow ended by a row whose command is null
// (CommandRow{}).  The module hands its two tables to the framework once, at
// start-up, with SetCommandTables; the framework borrows them, so they must
// live as long as the module (static arrays).  Key names may be filled in
// after that, before the first request arrives.
#pragma once

#include <cstdint>

// direction and item as the host passed them; text: the request text.
using RequestRoutine = int (*)(int direction, void* item, const char* text);
// The host's five words (packet pointer, byte count, two more) and the
// packet name.
using PacketRoutine = int (*)(void* packet, int count, int a, int b, const char* name);

struct CommandRow {
    const char* command = nullptr;  // null ends the table
    int16_t prefix = 0;             // nonzero: matches texts that begin with command
    const char* key = nullptr;      // null, or the key the user must hold
    RequestRoutine request = nullptr;  // rows of the request table
    PacketRoutine packet = nullptr;    // rows of the packet table

    constexpr CommandRow() = default;
    constexpr CommandRow(const char* command, int16_t prefix, const char* key, RequestRoutine routine)
        : command(command), prefix(prefix), key(key), request(routine) {}
    constexpr CommandRow(const char* command, int16_t prefix, const char* key, PacketRoutine routine)
        : command(command), prefix(prefix), key(key), packet(routine) {}
};

// Either may be null (no rows).
void SetCommandTables(CommandRow* requestTable, CommandRow* packetTable);

// The first row that matches (case-insensitively: equal, or beginning with a
// prefix row's command) decides: its key must pass HostUserMayUse (no key:
// the empty name), else the answer is HostClientDefault; then its routine
// answers.  Without a match the agent's OnRequest / OnPacket answers
// (HostClientDefault when there is no agent).  A matching row without a
// routine of its table's kind answers HostClientDefault.
int DispatchRequest(int direction, void* item);
int DispatchPacket(void* packet, int count, int a, int b);
