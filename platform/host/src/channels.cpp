// The channel table and who is on each channel: the accounts and classes
// that give a caller his keys, the input line a module reads and the
// channel routines a module calls.
#include "session_parts.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/messages.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/text.hpp>
#include <tessera/text_edge.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tessera {
namespace {

struct ClassEntry {
    HostClass record;
    std::vector<std::string> keys;
};

// The host: the one owner of every caller's Channel (see channel.hpp), and
// of the accounts and classes that give callers their keys.
struct Host {
    std::vector<Channel> channels;
    std::set<int> queued;  // channels whose injected queue is not empty (or was)
    std::map<std::string, Account> accounts;  // by upper-case user ID
    std::vector<std::unique_ptr<ClassEntry>> classes;
};
Host g_host;
std::string g_keysText;
size_t g_inputLength = 0;

bool HasKeyIn(const std::vector<std::string>& keys, const char* key) {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return HostSameText(k.c_str(), key); });
}

const ClassEntry* FindClass(const char* name) {
    for (auto& c : g_host.classes)
        if (HostSameText(c->record.name, name)) return c.get();
    return nullptr;
}

void LinkClasses() {
    for (size_t i = 0; i < g_host.classes.size(); ++i)
        g_host.classes[i]->record.next = i + 1 < g_host.classes.size() ? &g_host.classes[i + 1]->record : nullptr;
    HostClassTable = g_host.classes.empty() ? nullptr : &g_host.classes.front()->record;
}

}  // namespace

// Makes the channel and module current, as the host does before every call.
void MakeCurrent(int channel, int module) {
    Channel& c = ChannelAt(channel);
    HostCurrentChannel = channel;
    HostCurrentUser = &c.user;
    HostCurrentAccount = &c.account.record;
    HostCurrentClass = const_cast<HostClass*>(FindClass(c.account.record.className) ? &FindClass(c.account.record.className)->record : nullptr);
    // Cleared first, so that a call without a module, or with one whose area size is zero, leaves
    // null here and not the area of the module that ran before.
    HostChannelArea = nullptr;
    if (module < 0) return;
    // A channel nobody has used yet has no areas: they come with its first call.
    if (static_cast<size_t>(module) >= c.areas.size() && static_cast<size_t>(module) < Modules().size()) EnsureAreas(c);
    if (static_cast<size_t>(module) < c.areas.size() && !c.areas[module].empty())
        HostChannelArea = c.areas[module].data();
}

// Gives the channel one zeroed area per module. An area that already has the right size keeps its
// contents, so repeated calls do no harm; one whose module changed its area size starts again from
// zeros.
void EnsureAreas(Channel& c) {
    const auto& modules = Modules();
    if (c.areas.size() < modules.size()) c.areas.resize(modules.size());
    for (size_t i = 0; i < modules.size(); ++i)
        if (c.areas[i].size() != modules[i].areaSize) c.areas[i].assign(modules[i].areaSize, 0);
}

void EnsureEveryChannelsAreas() {
    // Only channels in use: the others get theirs when first used, so a
    // board of many configured lines pays for the callers it has.
    for (auto& c : g_host.channels)
        if (!c.areas.empty()) EnsureAreas(c);
}

std::set<int>& QueuedChannels() { return g_host.queued; }

int HoldChannel(int limit) {
    int end = std::min(limit, static_cast<int>(g_host.channels.size()));
    for (int i = 1; i < end; ++i) {
        Channel& c = g_host.channels[static_cast<size_t>(i)];
        if (c.held) continue;
        c.held = true;
        c.outputPending = 0;
        return i;
    }
    return -1;
}

void FreeChannel(int channel) {
    if (!ValidChannel(channel) || channel == 0) return;
    Channel& c = ChannelAt(channel);
    c.held = false;
    // Its module areas go back until a line takes the channel again.
    std::vector<std::vector<char>>().swap(c.areas);
}

void SetInputLine(std::string_view line) {
    // A longer line is cut, leaving one byte for the terminator.
    size_t n = std::min(line.size(), sizeof HostInputLine - 1);
    if (n) memcpy(HostInputLine, line.data(), n);
    HostInputLine[n] = '\0';
    g_inputLength = n;
    // The words are found and the line is left whole: a module reads either.
    HostParseInput();
    HostRestoreInput();
}

void SetChannelCount(int count) {
    g_host.channels.clear();
    g_host.queued.clear();
    g_host.channels.resize(static_cast<size_t>(std::max(count, 1)));
    for (size_t i = 0; i < g_host.channels.size(); ++i) {
        g_host.channels[i].number = static_cast<int>(i);
        g_host.channels[i].inputLimit = HostOutputSize;
    }
    HostChannelCount = static_cast<int>(g_host.channels.size());
}

Charset ChannelCharset(int channel) {
    // A number outside the table gets UTF-8 and does not end in HostFatal as ChannelAt would.
    if (!ValidChannel(channel)) return Charset::Utf8;
    return (ChannelAt(channel).user.flags & HOST_USER_CP437) ? Charset::Cp437 : Charset::Utf8;
}

// Stored text is single-byte whatever the terminal: its controls are sorted
// out here, its letters converted on the way out.  What a client wrote has
// lines as long as its window, wrapped here for his screen.
std::string ShownFor(int channel, std::string_view text) {
    std::string shown = ShownText(text, Charset::Cp437);
    if (!ValidChannel(channel)) return shown;
    unsigned width = ChannelAt(channel).user.screenWidth;
    return width > 1 ? WrapLines(shown, width - 1) : shown;
}

bool ValidChannel(int channel) { return channel >= 0 && static_cast<size_t>(channel) < g_host.channels.size(); }

Channel& ChannelAt(int channel) {
    if (!ValidChannel(channel)) HostFatal("NO SUCH CHANNEL: %d", channel);
    return g_host.channels[static_cast<size_t>(channel)];
}

void DefineAccount(const Account& account) { g_host.accounts[Upper(account.record.userId)] = account; }

const Account* FindAccount(std::string_view userId) {
    auto it = g_host.accounts.find(Upper(userId));
    return it == g_host.accounts.end() ? nullptr : &it->second;
}

void DefineClass(const HostClass& cls, const std::vector<std::string>& keys) {
    auto entry = std::make_unique<ClassEntry>();
    entry->record = cls;
    entry->keys = keys;
    g_host.classes.push_back(std::move(entry));
    LinkClasses();
}

void ClearAccountsAndClasses() {
    g_host.accounts.clear();
    g_host.classes.clear();
    LinkClasses();
    HostCurrentClass = nullptr;
}

void ResetChannels() {
    g_host.channels.clear();
    g_host.queued.clear();
    ClearAccountsAndClasses();
    HostChannelCount = 0;
}

void Channel::EndCall() {
    online = false;
    user = HostUser{};
    injected.clear();
    rawInput.clear();
    roundModule = -1;
    roundKind = 0;
    sink = nullptr;
    menu.reset();
    mailDraft.reset();
    editor.reset();
    downloadBegun.reset();
    transfer.reset();
    hostSend = 0;
    notices.clear();
}

void Connect(int channel, OutputSink sink) {
    Channel& c = ChannelAt(channel);
    // A call starts from nothing, even where the last one was never hung up.
    c.EndCall();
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

}  // namespace tessera

using tessera::ChannelAt;

extern "C" {

HostClass* HostClassTable = nullptr;
HostClass* HostCurrentClass = nullptr;
char HostInputLine[HOST_INPUT_SIZE];
int HostInputWordCount = 0;
char* HostInputWords[HOST_MAX_WORDS];
char* HostInputWordEnds[HOST_MAX_WORDS];

// Splits the line in place: each word's end is overwritten with a zero and the word arrays point
// into the line. "GO  CHAT" has length 8; word 0 starts at 0 and ends at 2, word 1 starts at 4 and
// ends at 8, and only position 2 becomes zero. Words beyond HOST_MAX_WORDS stay in the line
// unsplit.
void HostParseInput(void) {
    using tessera::g_inputLength;
    g_inputLength = strlen(HostInputLine);
    HostInputWordCount = 0;
    char* p = HostInputLine;
    char* end = HostInputLine + g_inputLength;
    while (p < end && HostInputWordCount < HOST_MAX_WORDS) {
        while (p < end && *p == ' ') ++p;
        // Trailing spaces end the loop here without counting an empty word.
        if (p >= end) break;
        HostInputWords[HostInputWordCount] = p;
        while (p < end && *p != ' ') ++p;
        HostInputWordEnds[HostInputWordCount] = p;
        ++HostInputWordCount;
        if (p < end) *p++ = '\0';
    }
    // Word 0 points at the line even when the count is 0, so a module that reads it without
    // checking the count does not follow a stale pointer.
    if (HostInputWordCount == 0) {
        HostInputWords[0] = HostInputLine;
        HostInputWordEnds[0] = HostInputLine;
    }
}

void HostRestoreInput(void) {
    using tessera::g_inputLength;
    // A line emptied since it was parsed (input discarded) stays empty.
    if (HostInputWordCount == 0) return;
    // Undoes the split by turning the zeros inside the known length back into spaces. The word
    // pointers stay valid, but each word now runs on to the end of the line, so its end must be
    // taken from HostInputWordEnds.
    for (size_t i = 0; i < g_inputLength; ++i)
        if (HostInputLine[i] == '\0') HostInputLine[i] = ' ';
    HostInputLine[g_inputLength] = '\0';
}

int HostInputPending(void) {
    return tessera::ValidChannel(HostCurrentChannel) && !ChannelAt(HostCurrentChannel).rawInput.empty();
}

void HostFlushOutput(int channel) {
    // The amount waiting is the distance from the buffer's start to the write pointer. The buffer
    // is cleared even when the channel is invalid or has no sink, so such output is dropped and
    // cannot reach the next caller.
    size_t n = static_cast<size_t>(HostOutputPointer - HostOutputBuffer);
    if (n && tessera::ValidChannel(channel)) {
        auto& c = ChannelAt(channel);
        if (c.sink) c.sink(std::string_view(HostOutputBuffer, n));
    }
    HostClearOutput();
}

// The account's own keys are tried first, then those of its class. An account whose class is not
// defined has just its own keys.
int HostUserHasKey(const char* key) {
    if (!key || !HostCurrentAccount || !tessera::ValidChannel(HostCurrentChannel)) return 0;
    auto& c = ChannelAt(HostCurrentChannel);
    if (tessera::HasKeyIn(c.account.keys, key)) return 1;
    const auto* cls = tessera::FindClass(c.account.record.className);
    return cls && tessera::HasKeyIn(cls->keys, key);
}

int HostUserMayUse(const char* key) {
    // A null or empty key means there is no lock, so everybody passes.
    if (!key || !*key) return 1;
    return HostUserHasKey(key);
}

// A leading '&' asks for a class, anything else for a user ID. Keys "A" and "B" give "A B"; an
// unknown name gives an empty text. The result lives in one shared buffer that the next call
// overwrites.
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

void ChannelInjectStatus(int channel, int status) {
    if (!tessera::ValidChannel(channel)) return;
    ChannelAt(channel).injected.push_back(status);
    tessera::g_host.queued.insert(channel);
}

// Returns -1 for an invalid or offline channel, which sets it apart from 0, an online channel with
// nothing waiting.
int ChannelInputCount(int channel) {
    if (!tessera::ValidChannel(channel)) return -1;
    auto& c = ChannelAt(channel);
    return c.online ? static_cast<int>(c.rawInput.size()) : -1;
}

// Copies at most inputLimit bytes and leaves the rest for the next call: with 100 bytes waiting
// and a limit of 80, it returns 80 and 20 remain. No terminator is written, and the buffer must
// have room for the limit. A negative limit counts as 0.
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
    // The comparison comes first so that the subtraction cannot go below zero.
    return pending >= static_cast<size_t>(HostOutputSize) ? 0 : HostOutputSize - static_cast<int>(pending);
}

// Goes straight to the sink, past HostOutputBuffer, so it arrives ahead of text still waiting
// there for HostFlushOutput.
void ChannelSendText(int channel, const char* text) {
    if (!tessera::ValidChannel(channel) || !text) return;
    auto& c = ChannelAt(channel);
    if (c.sink) c.sink(text);
}

// Results rotate through eight slots, so up to eight may be used in one print call. A returned
// pointer is good until the eighth call after it, which reuses the slot.
const char* HostShownText(const char* text) {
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

}  // extern "C"
