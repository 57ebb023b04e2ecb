#include <framework/application.hpp>
#include <framework/dispatch.hpp>

#include <host/host.h>

namespace {

CommandRow* g_requestTable = nullptr;
CommandRow* g_packetTable = nullptr;

const char* IncomingText(void* item) {
    const char* text = item ? HostPacketText(item) : nullptr;
    return text ? text : "";
}

char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether text begins with command (prefix) or is command, letters folded
// as the host folds them.  Every text a client sends is looked up here, and
// most rows part from it within the first few bytes: the comparison stops
// there rather than measuring the whole command first.
bool Matches(const char* text, const char* command, bool prefix) {
    for (; *command; ++text, ++command)
        if (*text != *command && Folded(*text) != Folded(*command)) return false;
    return prefix || *text == '\0';
}

// The first row matching text, or null.
const CommandRow* Find(const CommandRow* table, const char* text) {
    if (!table) return nullptr;
    for (const CommandRow* row = table; row->command; ++row)
        if (Matches(text, row->command, row->prefix != 0)) return row;
    return nullptr;
}

bool MayUse(const CommandRow& row) { return HostUserMayUse(row.key ? row.key : "") != 0; }

}  // namespace

void SetCommandTables(CommandRow* requestTable, CommandRow* packetTable) {
    g_requestTable = requestTable;
    g_packetTable = packetTable;
}

int DispatchRequest(int direction, void* item) {
    const char* text = IncomingText(item);
    if (const CommandRow* row = Find(g_requestTable, text)) {
        // A matched row settles the request: without the key or a routine, neither later rows nor
        // the agent are tried.
        if (!MayUse(*row) || !row->request) return HostClientDefault;
        return row->request(direction, item, text);
    }
    return AgentObject ? AgentObject->OnRequest(direction, item, text) : HostClientDefault;
}

int DispatchPacket(void* packet, int count, int a, int b) {
    const char* name = IncomingText(packet);
    if (const CommandRow* row = Find(g_packetTable, name)) {
        if (!MayUse(*row) || !row->packet) return HostClientDefault;
        return row->packet(packet, count, a, b, name);
    }
    return AgentObject ? AgentObject->OnPacket(packet, count, a, b, name) : HostClientDefault;
}
