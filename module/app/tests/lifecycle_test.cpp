// The order in which TALVO.DLL starts and stops, seen from the host's side:
// this program defines the host routines the module calls at start-up and
// shutdown, notes each call that comes from inside TALVO.DLL, and passes it
// on to the host library.  The module cannot tell.
#include <host/host.h>
#include <tessera/harness.hpp>

#include <board_test/board.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using tessera::test::Harness;

namespace {

// Filled by NOTE in order of arrival. The test swaps it into an empty vector after start-up and
// again after shutdown, so each phase starts from an empty list and whatever is noted later stands
// out.
std::vector<std::string> g_calls;
// A close hands over only the pointer, so the name is remembered at open, whoever opened the file.
// A pointer not found here is noted as "?".
std::map<const void*, std::string> g_recordNames;
HostMessageFile* g_messages = nullptr;
ClientAppDescriptor* g_agent = nullptr;
unsigned g_channelArea = 0;
// While this is set, HostUploadSucceeded and HostClientStatus answer here themselves and the host
// library is not reached.
bool g_probing = false;
bool g_agentAnswered = false;

// The first argument serves only to deduce the function's type. RTLD_NEXT finds the definition
// after this program's own in the search order; calling the plain name from a wrapper would call
// the wrapper again without end.
template <class F>
F Real(F, const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// REAL(HostRecordOpen) becomes Real(&HostRecordOpen, "HostRecordOpen"). The lookup by plain name
// works because the routines have C linkage.
#define REAL(name) Real(&name, #name)

// Finds the loaded object that contains the address and compares its file name alone, so the
// directory it was loaded from does not matter. An address in no known object counts as not from
// the module.
bool FromModule(const void* returnAddress) {
    Dl_info info{};
    return dladdr(returnAddress, &info) && info.dli_fname &&
           std::filesystem::path(info.dli_fname).filename() == "TALVO.DLL";
}
// Has to be a macro: inside a helper function the return address would lie in this program. The
// text is evaluated only for calls from the module, so an AgentState() in it does not probe for
// other callers.
#define NOTE(text) \
    do { \
        if (FromModule(__builtin_return_address(0))) g_calls.push_back(text); \
    } while (0)

// Whether the client/server agent still answers: its end-of-upload routine
// reaches the host's status answer only through a live agent object.
bool AgentAlive() {
    if (!g_agent || !g_agent->transferEnd) return false;
    g_probing = true;
    g_agentAnswered = false;
    g_agent->transferEnd();
    g_probing = false;
    return g_agentAnswered;
}
const char* AgentState() { return AgentAlive() ? " (agent alive)" : " (agent gone)"; }

}  // namespace

extern "C" {

const char* HostModuleName(const char* definitionFile) {
    NOTE(std::string("module name from ") + definitionFile);
    return REAL(HostModuleName)(definitionFile);
}

void HostScheduleRoutine(int seconds, void (*routine)(void)) {
    NOTE("timer " + std::to_string(seconds));
    REAL(HostScheduleRoutine)(seconds, routine);
}

HostRecordFile* HostRecordOpen(const char* name, unsigned maximumLength, int mode, int owner) {
    NOTE("open " + std::string(name) + " " + std::to_string(maximumLength));
    HostRecordFile* file = REAL(HostRecordOpen)(name, maximumLength, mode, owner);
    if (file) g_recordNames[file] = name;
    return file;
}

void HostRecordClose(HostRecordFile* file) {
    auto known = g_recordNames.find(file);
    // The state is probed before the real close, so it tells whether the agent was there when the
    // close was asked for.
    NOTE("close " + (known == g_recordNames.end() ? std::string("?") : known->second) + AgentState());
    REAL(HostRecordClose)(file);
}

HostMessageFile* HostOpenMessageFile(const char* name) {
    NOTE("open " + std::string(name));
    HostMessageFile* file = REAL(HostOpenMessageFile)(name);
    if (FromModule(__builtin_return_address(0))) g_messages = file;
    return file;
}

int HostCloseMessageFile(HostMessageFile* file) {
    // The null check keeps a null file from matching g_messages while that is still null.
    NOTE(std::string(file && file == g_messages ? "close TALVO.MCV" : "close another message file") + AgentState());
    return REAL(HostCloseMessageFile)(file);
}

void HostDeclareChannelArea(unsigned size) {
    NOTE("channel area");
    if (FromModule(__builtin_return_address(0))) g_channelArea = size;
    REAL(HostDeclareChannelArea)(size);
}

int HostRegisterModule(ModuleDescriptor* descriptor) {
    NOTE("register module " + std::string(descriptor->name));
    return REAL(HostRegisterModule)(descriptor);
}

const char* HostStringOption(int number) {
    NOTE("string option " + std::to_string(number));
    return REAL(HostStringOption)(number);
}

int HostMakeDirectory(const char* path) {
    NOTE("make directory " + std::string(path));
    return REAL(HostMakeDirectory)(path);
}

FILE* HostFileOpen(const char* path, const char* mode) {
    // Only this one file is noted; other opens pass through unrecorded. The null check protects
    // strcmp.
    if (path && strcmp(path, "TALVOLST.NUM") == 0) NOTE("open TALVOLST.NUM " + std::string(mode));
    return REAL(HostFileOpen)(path, mode);
}

void HostRegisterClientApp(ClientAppDescriptor* descriptor) {
    NOTE("register client application " + std::string(descriptor->name));
    if (FromModule(__builtin_return_address(0))) g_agent = descriptor;
    REAL(HostRegisterClientApp)(descriptor);
}

void HostClientLogonHook(void (*routine)(void)) {
    NOTE(routine ? "client logon hook" : "client logon hook (none)");
    REAL(HostClientLogonHook)(routine);
}

void HostRegisterClientPacket(const char* application, const char* packetName, const PacketLayout* layout) {
    NOTE("client packet " + std::string(application) + " " + packetName);
    REAL(HostRegisterClientPacket)(application, packetName, layout);
}

// No upload stands behind a probe, so it is told that one succeeded.
int HostUploadSucceeded(void) { return g_probing ? 1 : REAL(HostUploadSucceeded)(); }

int HostClientStatus(int code, int length, const char* text, int reserved1, int reserved2) {
    if (g_probing) {
        // Reaching this point is the proof of life; the status itself is dropped.
        g_agentAnswered = true;
        return 0;
    }
    return REAL(HostClientStatus)(code, length, text, reserved1, reserved2);
}

}  // extern "C"

namespace {

TEST(Lifecycle, StartsUpAndShutsDownInItsOrder) {
    g_calls.clear();
    g_recordNames.clear();
    g_messages = nullptr;
    g_agent = nullptr;
    std::vector<std::string> startup, shutdown;
    {
        Harness h;
        h.writeFile("TALVO.MSG", board_test::ReadSource(TALVO_MSG));
        h.installModule(TALVO_MDF, TALVO_DLL);
        ASSERT_TRUE(h.start()) << h.fatal().value_or("");
        startup.swap(g_calls);
        ASSERT_TRUE(AgentAlive());
        h.shutdown();
        EXPECT_FALSE(h.fatal());
        shutdown.swap(g_calls);
        EXPECT_FALSE(AgentAlive()) << "the agent outlived the shutdown";
    }
    // Unloading the module after a clean shutdown closes nothing a second time.
    EXPECT_TRUE(g_calls.empty()) << testing::PrintToString(g_calls);

    const std::vector<std::string> expectedStartup = {
        "module name from TALVO.MDF",
        "timer 1",
        "open TALVOART.DAT 8115",
        "open TALVOUSR.DAT 32",
        "open TALVOSEE.DAT 38",
        "open TALVOAUD.DAT 1068",
        "open TALVO.MCV",
        "channel area",
        "register module Tidings",
        "string option 9",
        "string option 11",
        "string option 3",
        "make directory TALVO",
        "open TALVOLST.NUM rb",
        "register client application TALVO",
        "client logon hook",
        "string option 2",
        "client packet TALVO sau:newarticle",
        "client packet TALVO sau:articlemodify",
    };
    EXPECT_EQ(startup, expectedStartup);
    EXPECT_GE(g_channelArea, 6840u + 8115u);

    // The application goes first, its storage in this order, while the agent
    // is still there to be destroyed second.
    const std::vector<std::string> expectedShutdown = {
        "close TALVO.MCV (agent alive)",
        "close TALVOART.DAT (agent alive)",
        "close TALVOUSR.DAT (agent alive)",
        "close TALVOSEE.DAT (agent alive)",
        "close TALVOAUD.DAT (agent alive)",
    };
    EXPECT_EQ(shutdown, expectedShutdown);
}

}  // namespace
