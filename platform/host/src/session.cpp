// Channels, accounts and the event rounds that carry a caller through the
// modules: logon, entering a module, input lines, injected statuses, logoff.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/messages.hpp>
#include <tessera/records.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/text.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace tessera {
namespace {

// The index is the channel number. SetCurrent points the host's globals into these elements, so
// resizing the vector invalidates them until the next SetCurrent.
std::vector<Channel> g_channels;
// Indexed from 0, while the module numbers handed out and kept in moduleState start at 1.
std::vector<LoadedModule> g_modules;
int g_initModule = -1;  // module whose start-up code is running
std::map<std::string, Account> g_accounts;   // by upper-case user ID
struct ClassEntry {
    HostClass record;
    std::vector<std::string> keys;
};
// Held by pointer so that records keep their addresses as the vector grows; the list under
// HostClassTable and HostCurrentClass refer to them directly.
std::vector<std::unique_ptr<ClassEntry>> g_classes;
MenuHandler g_menu;
// Backs the pointer HostUserKeys returns.
std::string g_keysText;
// Length of the line before parsing cut it up. HostRestoreInput needs it, as strlen would stop at
// the first cut.
size_t g_inputLength = 0;

bool HasKeyIn(const std::vector<std::string>& keys, const char* key) {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return HostSameText(k.c_str(), key); });
}

// With two classes of one name, the one defined first is found.
const ClassEntry* FindClass(const char* name) {
    for (auto& c : g_classes)
        if (HostSameText(c->record.name, name)) return c.get();
    return nullptr;
}

// Rebuilds the whole chain after a change, overwriting whatever `next` a caller's record carried
// in. The last record ends with null, and an empty table has a null head.
void LinkClasses() {
    for (size_t i = 0; i < g_classes.size(); ++i)
        g_classes[i]->record.next = i + 1 < g_classes.size() ? &g_classes[i + 1]->record : nullptr;
    HostClassTable = g_classes.empty() ? nullptr : &g_classes.front()->record;
}

// Makes the channel and module current, as the host does before every call.
void SetCurrent(int channel, int module) {
    Channel& c = ChannelAt(channel);
    HostCurrentChannel = channel;
    HostCurrentUser = &c.user;
    HostCurrentAccount = &c.account.record;
    // Looked up afresh on each call, so a changed class name takes effect at the next one. An
    // unknown class gives null.
    HostCurrentClass = const_cast<HostClass*>(FindClass(c.account.record.className) ? &FindClass(c.account.record.className)->record : nullptr);
    // Cleared first, so a module that declared no area sees null and not the area of the module
    // called before it.
    HostChannelArea = nullptr;
    if (module >= 0 && static_cast<size_t>(module) < c.areas.size() && !c.areas[module].empty())
        HostChannelArea = c.areas[module].data();
}

// Sends what a module wrote but did not flush, so it can't end up in the output of the next
// channel served.
void FlushLeftover(int channel) {
    if (HostOutputPointer != HostOutputBuffer) HostFlushOutput(channel);
}

// An area whose size already matches keeps its contents, which makes repeated calls harmless. A
// differing size refills it with zeros and may move it.
void EnsureAreas(Channel& c) {
    if (c.areas.size() < g_modules.size()) c.areas.resize(g_modules.size());
    for (size_t i = 0; i < g_modules.size(); ++i)
        if (c.areas[i].size() != g_modules[i].areaSize) c.areas[i].assign(g_modules[i].areaSize, 0);
}

void SetLine(std::string_view line) {
    size_t n = std::min(line.size(), sizeof HostInputLine - 1);
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n) memcpy(HostInputLine, line.data(), n);
    HostInputLine[n] = '\0';
    g_inputLength = n;
    // The words are found and the line is left whole: a module reads either.
    HostParseInput();
    HostRestoreInput();
}

// Continues a logon or logoff round from module `from`.
void RunRound(int channel, int kind, size_t from) {
    // A routine that returns non-zero keeps the caller and suspends the round. If module 1 of 0 to
    // 2 does so, lines go to module 1 until its input routine returns 0; DeliverInput then calls
    // this again with `from` 2.
    Channel& c = ChannelAt(channel);
    // Stored so that DeliverInput knows whether to resume a logon or a logoff.
    c.roundKind = kind;
    for (size_t i = from; i < g_modules.size(); ++i) {
        ModuleDescriptor* d = g_modules[i].descriptor;
        int (*routine)() = d ? (kind == SUPLON ? d->logon : d->logoff) : nullptr;
        if (!routine) continue;
        c.user.userClass = static_cast<uint16_t>(kind);
        HostStatus = POLSTS;
        SetCurrent(channel, static_cast<int>(i));
        int keep = routine();
        // Flushed before the result is looked at, so a prompt from a module that keeps the caller
        // still goes out.
        FlushLeftover(channel);
        if (keep) {
            c.roundModule = static_cast<int>(i);
            return;
        }
    }
    c.roundModule = -1;
    c.roundKind = 0;
    c.user.userClass = USRACTIVE;
    // The caller goes offline after the last module has let go. A module holding up the logoff can
    // therefore still exchange lines with them.
    if (kind == SUPLOF) {
        c.online = false;
        c.user.online = 0;
    }
}

// The module a status or line for this channel goes to, or -1.
int Holder(const Channel& c) {
    // A suspended round outranks the module the caller had entered. roundModule counts from 0 with
    // -1 for none; moduleState counts from 1 with 0 for none, hence the subtraction.
    if (c.roundModule >= 0) return c.roundModule;
    if (c.user.moduleState > 0 && c.user.moduleState <= g_modules.size()) return c.user.moduleState - 1;
    return -1;
}

// Hands a line (status 3) to the module that holds the caller.
void DeliverInput(int channel) {
    Channel& c = ChannelAt(channel);
    // An open editor gets the line first, and a line it takes goes no further.
    if (EditorLine(channel, std::string_view(HostInputLine, strlen(HostInputLine)))) return;
    int m = Holder(c);
    if (m < 0) {
        if (g_menu) g_menu(channel, std::string_view(HostInputLine, strlen(HostInputLine)));
        return;
    }
    ModuleDescriptor* d = g_modules[m].descriptor;
    if (!d || !d->input) return;
    HostStatus = HOST_STATUS_INPUT;
    SetCurrent(channel, m);
    // Flag 2 marks one delivery: the line that follows it is handled with
    // the flag set (the module only asks again), and the lines after it
    // behave as before the page.  A page that arrives while this line is
    // being handled marks the next line, not this one.
    bool marked = (c.user.flags & HOST_USER_INJECTED) != 0;
    int keep = d->input();
    if (marked) c.user.flags &= ~HOST_USER_INJECTED;
    FlushLeftover(channel);
    if (keep) return;
    if (c.roundModule >= 0) {
        RunRound(channel, c.roundKind, static_cast<size_t>(c.roundModule) + 1);
    } else {
        // Cleared before the menu runs, because the handler may call EnterModule at once; clearing
        // afterwards would undo that choice.
        c.user.moduleState = 0;
        if (g_menu) g_menu(channel, {});
    }
}

// An input status becomes an empty line and takes the input path, where the module can release the
// caller. Any other status goes to the status routine, whose outcome does not change who holds the
// caller. Without a holder it is dropped.
void DeliverStatus(int channel, int status) {
    Channel& c = ChannelAt(channel);
    if (status == HOST_STATUS_INPUT) {
        SetLine({});
        DeliverInput(channel);
        return;
    }
    int m = Holder(c);
    if (m < 0) return;
    ModuleDescriptor* d = g_modules[m].descriptor;
    if (!d || !d->status) return;
    HostStatus = status;
    SetCurrent(channel, m);
    d->status();
    FlushLeftover(channel);
}

}  // namespace

void MakeCurrent(int channel, int module) { SetCurrent(channel, module); }

// Discards all existing channels and their callers, and makes at least one. References obtained
// from ChannelAt do not survive this.
void SetChannelCount(int count) {
    g_channels.clear();
    g_channels.resize(static_cast<size_t>(std::max(count, 1)));
    for (size_t i = 0; i < g_channels.size(); ++i) {
        g_channels[i].number = static_cast<int>(i);
        // A module that reads raw input without setting a limit needs a buffer of this size.
        g_channels[i].inputLimit = HostOutputSize;
        EnsureAreas(g_channels[i]);
    }
    HostChannelCount = static_cast<int>(g_channels.size());
}

Charset ChannelCharset(int channel) {
    if (!ValidChannel(channel)) return Charset::Utf8;
    return (ChannelAt(channel).user.flags & HOST_USER_CP437) ? Charset::Cp437 : Charset::Utf8;
}

std::string ShownFor(int channel, std::string_view text) { return ShownText(text, ChannelCharset(channel)); }

bool ValidChannel(int channel) { return channel >= 0 && static_cast<size_t>(channel) < g_channels.size(); }

// A bad number is fatal here, so the C functions below test ValidChannel before they call it.
Channel& ChannelAt(int channel) {
    if (!ValidChannel(channel)) HostFatal("NO SUCH CHANNEL: %d", channel);
    return g_channels[static_cast<size_t>(channel)];
}

std::vector<LoadedModule>& Modules() { return g_modules; }

// Returns the number EnterModule takes, or 0 when no module has the name; EnterModule ignores 0.
int ModuleNumber(std::string_view descriptiveName) {
    for (size_t i = 0; i < g_modules.size(); ++i) {
        ModuleDescriptor* d = g_modules[i].descriptor;
        if (d && HostSameText(d->name, std::string(descriptiveName).c_str())) return static_cast<int>(i) + 1;
    }
    return 0;
}

// Between this call and EndModuleInit, the registration functions below file what they are given
// under module `index`.
void BeginModuleInit(int index) { g_initModule = index; }
void EndModuleInit() { g_initModule = -1; }

// Replaces an account with the same ID in any case. A caller already logged on works on a copy and
// sees the change at the next logon.
void DefineAccount(const Account& account) { g_accounts[Upper(account.record.userId)] = account; }

const Account* FindAccount(std::string_view userId) {
    auto it = g_accounts.find(Upper(userId));
    return it == g_accounts.end() ? nullptr : &it->second;
}

void DefineClass(const HostClass& cls, const std::vector<std::string>& keys) {
    auto entry = std::make_unique<ClassEntry>();
    entry->record = cls;
    entry->keys = keys;
    g_classes.push_back(std::move(entry));
    LinkClasses();
}

// Relinking the empty table sets its head to null. The current class is cleared as well, since its
// record has just been freed.
void ClearAccountsAndClasses() {
    g_accounts.clear();
    g_classes.clear();
    LinkClasses();
    HostCurrentClass = nullptr;
}

void SetMenuHandler(MenuHandler handler) { g_menu = std::move(handler); }

// Prepares the channel for a new caller: the previous one's account, queued statuses and typed
// characters go, and module areas are zeroed at their present size. Going online is left to
// LogonRound.
void Connect(int channel, OutputSink sink) {
    Channel& c = ChannelAt(channel);
    c.sink = std::move(sink);
    c.user = HostUser{};
    c.account = Account{};
    c.injected.clear();
    c.rawInput.clear();
    c.roundModule = -1;
    c.roundKind = 0;
    EnsureAreas(c);
    for (auto& a : c.areas) std::fill(a.begin(), a.end(), 0);
}

void LogonRound(int channel, std::string_view userId) {
    Channel& c = ChannelAt(channel);
    // An unknown ID is not refused; the caller goes on with the account already in the channel,
    // blank after Connect, with the ID filled in.
    if (const Account* a = FindAccount(userId)) c.account = *a;
    else HostCopyBounded(c.account.record.userId, std::string(userId).c_str(), HOST_USERID_SIZE);
    c.online = true;
    c.user.online = 1;
    c.user.flags = c.account.record.accountFlags;
    c.user.language = static_cast<uint16_t>(messages::CallerLanguage(c.account.record.language));
    EnsureAreas(c);
    SetLine({});
    RunRound(channel, SUPLON, 0);
    DeliverQueued();
}

// The module's first call is its input routine with an empty line. moduleState has to be set
// before that, as Holder finds the module through it. Numbers out of range are ignored.
void EnterModule(int channel, int moduleNumber) {
    Channel& c = ChannelAt(channel);
    if (moduleNumber < 1 || static_cast<size_t>(moduleNumber) > g_modules.size()) return;
    c.user.userClass = USRACTIVE;
    c.user.moduleState = static_cast<uint8_t>(moduleNumber);
    SetLine({});
    DeliverInput(channel);
    DeliverQueued();
}

void InputLine(int channel, std::string_view line) {
    SetLine(line);
    DeliverInput(channel);
    DeliverQueued();
}

// These characters do not form a line; they wait until a module takes them with ChannelReadInput.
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
    // Leaves the entered module first, so that no module holds the caller once the round is over.
    c.user.moduleState = 0;
    RunRound(channel, SUPLOF, 0);
    DeliverQueued();
}

// Unlike a logoff, no module can hold this up: the hangup routines run in one sweep and their
// results are not used. The channel is wiped afterwards, so they still see the caller's record.
void Hangup(int channel) {
    Channel& c = ChannelAt(channel);
    for (size_t i = 0; i < g_modules.size(); ++i) {
        ModuleDescriptor* d = g_modules[i].descriptor;
        if (!d || !d->hangup) continue;
        SetCurrent(channel, static_cast<int>(i));
        d->hangup();
        HostClearOutput();  // nobody is there to read it
    }
    EndEditing(channel);
    EndTransfers(channel);
    c.online = false;
    c.user = HostUser{};
    c.injected.clear();
    c.rawInput.clear();
    c.roundModule = -1;
    c.roundKind = 0;
    c.sink = nullptr;
}

void CleanupRound() {
    for (size_t i = 0; i < g_modules.size(); ++i) {
        ModuleDescriptor* d = g_modules[i].descriptor;
        if (!d || !d->cleanup) continue;
        // No caller is involved, but SetCurrent needs an existing channel, so channel 0 serves and
        // the output is thrown away.
        SetCurrent(0, static_cast<int>(i));
        d->cleanup();
        HostClearOutput();
    }
    DeliverQueued();
}

void ShutdownModules() {
    for (size_t i = 0; i < g_modules.size(); ++i) {
        ModuleDescriptor* d = g_modules[i].descriptor;
        if (!d || !d->shutdown) continue;
        SetCurrent(0, static_cast<int>(i));
        d->shutdown();
        HostClearOutput();
    }
    // Whatever a module left open is closed with the host.
    records::CloseAll();
    // Closing comes after the loop so that shutdown routines can still use their files.
    messages::CloseAll();
}

bool AnythingQueued() {
    return std::any_of(g_channels.begin(), g_channels.end(), [](const Channel& c) { return !c.injected.empty(); });
}



namespace {
// Bounds the work after one event: a module that injects a new status whenever it gets one would
// otherwise keep DeliverQueued running forever.
int g_passesAfterEvent = 64;
}

void SetPassesAfterEvent(int passes) { g_passesAfterEvent = passes > 0 ? passes : 1; }

// Runs passes until nothing is queued or the limit is reached; zero or less means the default. If
// a status injects a second and that a third, three passes are needed, and with `rounds` 1 the
// second stays queued for a later call.
void DeliverQueued(int rounds) {
    if (rounds <= 0) rounds = g_passesAfterEvent;
    for (int r = 0; r < rounds && (AnythingQueued() || TransfersToStart()); ++r) {
        RunPendingTransfers();
        for (auto& c : g_channels) {
            // Only what was queued before this pass: a status that queues
            // another waits for the next pass, as on the server's loop.
            std::deque<int> now;
            now.swap(c.injected);
            for (int status : now) {
                // The list has already left the channel, so statuses remaining after the caller
                // went offline are dropped, not kept for the next caller.
                if (!c.online) break;
                DeliverStatus(c.number, status);
            }
        }
    }
}

// Channels must be made again with SetChannelCount before any use. The limit from
// SetPassesAfterEvent is not reset.
void ResetSessions() {
    ResetServices();
    g_channels.clear();
    g_modules.clear();
    g_initModule = -1;
    ClearAccountsAndClasses();
    g_menu = nullptr;
    HostChannelCount = 0;
}

}  // namespace tessera

using tessera::ChannelAt;
using tessera::g_modules;

extern "C" {

HostClass* HostClassTable = nullptr;
HostClass* HostCurrentClass = nullptr;
char HostInputLine[HOST_INPUT_SIZE];
int HostInputWordCount = 0;
char* HostInputWords[HOST_MAX_WORDS];
// Each points just past its word. After HostRestoreInput the words are no longer terminated, and
// these mark where they stop.
char* HostInputWordEnds[HOST_MAX_WORDS];

// Cuts the line in place at blanks. "go  north" gives two words starting at 0 and 4 with ends at 2
// and 9, and the blank at 2 becomes a terminator.
void HostParseInput(void) {
    using tessera::g_inputLength;
    g_inputLength = strlen(HostInputLine);
    HostInputWordCount = 0;
    char* p = HostInputLine;
    char* end = HostInputLine + g_inputLength;
    while (p < end && HostInputWordCount < HOST_MAX_WORDS) {
        while (p < end && *p == ' ') ++p;
        if (p >= end) break;
        HostInputWords[HostInputWordCount] = p;
        while (p < end && *p != ' ') ++p;
        HostInputWordEnds[HostInputWordCount] = p;
        ++HostInputWordCount;
        // The last word may end on the line's own terminator, which p must not step past.
        if (p < end) *p++ = '\0';
    }
    // With no words, entry 0 refers to the line itself, so it does not keep a pointer from an
    // earlier line.
    if (HostInputWordCount == 0) {
        HostInputWords[0] = HostInputLine;
        HostInputWordEnds[0] = HostInputLine;
    }
}

void HostRestoreInput(void) {
    using tessera::g_inputLength;
    // A line emptied since it was parsed (input discarded) stays empty.
    if (HostInputWordCount == 0) return;
    // Turns the cuts back into blanks. The word pointers stay valid because nothing moves.
    for (size_t i = 0; i < g_inputLength; ++i)
        if (HostInputLine[i] == '\0') HostInputLine[i] = ' ';
    HostInputLine[g_inputLength] = '\0';
}

int HostInputPending(void) {
    return tessera::ValidChannel(HostCurrentChannel) && !ChannelAt(HostCurrentChannel).rawInput.empty();
}

void HostFlushOutput(int channel) {
    size_t n = static_cast<size_t>(HostOutputPointer - HostOutputBuffer);
    if (n && tessera::ValidChannel(channel)) {
        auto& c = ChannelAt(channel);
        if (c.sink) c.sink(std::string_view(HostOutputBuffer, n));
    }
    // Also done without a sink or a valid channel; the buffer is shared, and text left in it would
    // reach another caller.
    HostClearOutput();
}

// The account's own keys come first, then those of its class.
int HostUserHasKey(const char* key) {
    if (!key || !HostCurrentAccount || !tessera::ValidChannel(HostCurrentChannel)) return 0;
    auto& c = ChannelAt(HostCurrentChannel);
    if (tessera::HasKeyIn(c.account.keys, key)) return 1;
    const auto* cls = tessera::FindClass(c.account.record.className);
    return cls && tessera::HasKeyIn(cls->keys, key);
}

int HostUserMayUse(const char* key) {
    // A null or empty key means no key is required.
    if (!key || !*key) return 1;
    return HostUserHasKey(key);
}

// A leading & asks for a class, anything else for a user, whose class keys are not included. An
// unknown name gives an empty string. The text lasts until the next call.
const char* HostUserKeys(const char* userIdOrClass) {
    using tessera::g_keysText;
    g_keysText.clear();
    const std::vector<std::string>* keys = nullptr;
    if (userIdOrClass && userIdOrClass[0] == '&') {
        if (const auto* cls = tessera::FindClass(userIdOrClass + 1)) keys = &cls->keys;
    } else if (userIdOrClass) {
        if (const auto* a = tessera::FindAccount(userIdOrClass)) keys = &a->keys;
    }
    if (keys)
        for (auto& k : *keys) g_keysText += (g_keysText.empty() ? "" : " ") + k;
    return g_keysText.c_str();
}

HostUser* HostChannelRecord(int channel) {
    return tessera::ValidChannel(channel) ? &ChannelAt(channel).user : nullptr;
}

// Only queues the status, so a module may call this from within its own routine; DeliverQueued
// hands it over later.
void ChannelInjectStatus(int channel, int status) {
    if (tessera::ValidChannel(channel)) ChannelAt(channel).injected.push_back(status);
}

// Returns -1 for a bad or offline channel, which sets it apart from 0, a caller who has typed
// nothing.
int ChannelInputCount(int channel) {
    if (!tessera::ValidChannel(channel)) return -1;
    auto& c = ChannelAt(channel);
    return c.online ? static_cast<int>(c.rawInput.size()) : -1;
}

// Takes at most the input limit and leaves the rest: ten characters with a limit of 4 come out as
// 4, 4 and 2. No terminator is written, and the buffer must hold the limit.
int ChannelReadInput(int channel, char* buffer) {
    if (!tessera::ValidChannel(channel) || !buffer) return 0;
    auto& c = ChannelAt(channel);
    size_t n = std::min(c.rawInput.size(), static_cast<size_t>(std::max(c.inputLimit, 0)));
    memcpy(buffer, c.rawInput.data(), n);
    c.rawInput.erase(0, n);
    return static_cast<int>(n);
}

void ChannelSetInputLimit(int channel, int limit) {
    if (tessera::ValidChannel(channel)) ChannelAt(channel).inputLimit = limit;
}

void ChannelClearInput(int channel) {
    if (tessera::ValidChannel(channel)) ChannelAt(channel).rawInput.clear();
}

int ChannelOutputRoom(int channel) {
    if (!tessera::ValidChannel(channel)) return 0;
    size_t pending = ChannelAt(channel).outputPending;
    // Compared before subtracting, so a backlog larger than the buffer gives 0 and not a negative
    // room.
    return pending >= static_cast<size_t>(HostOutputSize) ? 0 : HostOutputSize - static_cast<int>(pending);
}

// Goes straight to the sink, past HostOutputBuffer, so it overtakes output that has not been
// flushed yet.
void ChannelSendText(int channel, const char* text) {
    if (!tessera::ValidChannel(channel) || !text) return;
    auto& c = ChannelAt(channel);
    if (c.sink) c.sink(text);
}

const char* HostShownText(const char* text) {
    // Eight results stay valid at once, so one print call can use several; the eighth call after a
    // given one reuses its slot.
    static std::string ring[8];
    static size_t next = 0;
    std::string& slot = ring[next];
    next = (next + 1) % 8;
    slot = tessera::ShownFor(HostCurrentChannel, text ? text : "");
    return slot.c_str();
}

void ChannelAfterInject(int channel, int flag) {
    (void)channel;
    (void)flag;
}

unsigned HostChannelCodes(int channel) { return static_cast<unsigned>(channel); }

void HostDefaultStatus(void) {}
void HostBeforeDispatch(void) {}

int HostRegisterModule(ModuleDescriptor* descriptor) {
    int index = tessera::g_initModule;
    // During start-up the module takes the slot chosen by BeginModuleInit; otherwise it is
    // appended as a new one.
    if (index < 0 || static_cast<size_t>(index) >= g_modules.size()) {
        g_modules.push_back({});
        index = static_cast<int>(g_modules.size()) - 1;
    }
    // Only the pointer is kept, so the descriptor must outlive its registration.
    g_modules[index].descriptor = descriptor;
    tessera::Log("module registered: " + std::string(descriptor ? descriptor->name : "?") + " as " +
                 std::to_string(index + 1));
    return index + 1;
}

void HostRegisterClientApp(ClientAppDescriptor* descriptor) {
    int index = tessera::g_initModule;
    if (index >= 0 && static_cast<size_t>(index) < g_modules.size()) g_modules[index].clientApp = descriptor;
}

void HostClientLogonHook(void (*routine)(void)) {
    int index = tessera::g_initModule;
    if (index >= 0 && static_cast<size_t>(index) < g_modules.size()) g_modules[index].clientLogonHook = routine;
}

void HostRegisterClientPacket(const char* application, const char* packetName, const PacketLayout* layout) {
    int index = tessera::g_initModule;
    if (index < 0 || static_cast<size_t>(index) >= g_modules.size() || !application || !packetName) return;
    g_modules[index].packets.push_back({application, packetName, layout});
}

// A second declaration replaces the size and does not add to it. Existing channels are adjusted at
// once, and a changed size empties this module's area on each of them.
void HostDeclareChannelArea(unsigned size) {
    int index = tessera::g_initModule;
    if (index < 0 || static_cast<size_t>(index) >= g_modules.size()) return;
    g_modules[index].areaSize = size;
    for (auto& c : tessera::g_channels) tessera::EnsureAreas(c);
}

}  // extern "C"
