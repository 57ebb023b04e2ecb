/*
 * Connects the host's plain function pointers to the virtual operations of one application object
 * and one agent object. The constructors fill in the names of the two static records and publish
 * the objects through ApplicationObject and AgentObject. The routers and thread bodies read those
 * pointers at each call and test them for null first. Channel work handed to STLineInput reaches
 * the application through kThreadBodies, while the other host events go straight through a router.
 */
#include <framework/application.hpp>
#include <debuglog/debuglog.hpp>
#include <framework/dispatch.hpp>
#include <framework/object.hpp>

#include <host/host.h>
#include <strand/app_hooks.hpp>
#include <strand/strand.hpp>

MApplication* ApplicationObject = nullptr;
MAgent* AgentObject = nullptr;

// The initialisers are positional, so each routine must stay in the slot whose call it answers.
ModuleDescriptor ApplicationDescriptor = {
    "",           STLineInput,  STLineInput,   StatusRouter,  InjectRouter,
    STLineInput,  HangupRouter, CleanupRouter, AccountRouter, ShutdownRoutine,
};

ClientAppDescriptor AgentDescriptor = {
    "", DispatchRequest, DispatchPacket, TransferEndRouter, ClientRoutine4Router,
};

// What each channel's thread runs: the application object's operations.
const StrandBodies kThreadBodies = {
    [] { if (ApplicationObject) ApplicationObject->OnLogon(); },
    [] { if (ApplicationObject) ApplicationObject->OnInput(); },
    [] { if (ApplicationObject) ApplicationObject->OnLogoff(); },
    [] { if (ApplicationObject) ApplicationObject->OnBackbone(); },
};

// ---- MApplication ----------------------------------------------------------

MApplication::MApplication(const char* definitionFile) {
    // The module's first debug call: it only binds the debug library.
    DebugSetOutput(1);
    // The bodies look up ApplicationObject when they run, so they can be installed before the
    // pointer is set below.
    StrandSetBodies(kThreadBodies);
    Strand2Setup();
    HostCopyBounded(ApplicationDescriptor.name, HostModuleName(definitionFile), sizeof ApplicationDescriptor.name);
    ApplicationObject = this;
    // TimerRoutine receives no argument and finds the object through ApplicationObject, so the
    // pointer is set first.
    HostScheduleRoutine(1, TimerRoutine);
}

// The comparison protects a newer object: if B was constructed after A, destroying A leaves the
// pointer at B.
MApplication::~MApplication() {
    if (ApplicationObject == this) ApplicationObject = nullptr;
}

void MApplication::OnLogon() {}
void MApplication::OnInput() {}
void MApplication::OnLogoff() {}
void MApplication::OnStatus() { HostDefaultStatus(); }

// Works on HostOtherUser, not on HostCurrentChannel. When that channel has no record the flag is
// skipped, and the result is still 1.
int MApplication::OnInjected() {
    ChannelSendText(HostOtherUser, HostOutputBuffer);
    ChannelAfterInject(HostOtherUser, 1);
    if (HostUser* user = HostChannelRecord(HostOtherUser)) user->flags |= HOST_USER_INJECTED;
    return 1;
}

void MApplication::OnHangup() {}
void MApplication::OnCleanup() {}
void MApplication::OnAccount(void*) {}
void MApplication::OnTimer() {}
void MApplication::OnBackbone() {}

void MApplication::Register() {
    moduleNumber = static_cast<int16_t>(HostRegisterModule(&ApplicationDescriptor));
    DebugLog("** %s -> %d", ApplicationDescriptor.name, moduleNumber);
}

// ---- MAgent ----------------------------------------------------------------

MAgent::MAgent(const char* applicationName) {
    // A null name becomes an empty one. The copy comes before registration, which hands over the
    // whole record.
    HostCopyBounded(AgentDescriptor.name, applicationName ? applicationName : "", sizeof AgentDescriptor.name);
    HostRegisterClientApp(&AgentDescriptor);
    AgentObject = this;
}

MAgent::~MAgent() {
    if (AgentObject == this) AgentObject = nullptr;
}

int MAgent::OnRequest(int, void*, const char*) { return HostClientDefault; }
int MAgent::OnPacket(void*, int, int, int, const char*) { return HostClientDefault; }
int MAgent::OnTransferEnd() { return 0; }
int MAgent::OnClientRoutine4() { return 0; }

// ---- routers -----------------------------------------------------------------
// The host may call a router after shutdown destroyed the objects (a timer
// armed less than a second before, say); those calls do nothing.

void StatusRouter() {
    // The cycle status goes to FastChars alone, with or without an application object, so an
    // OnStatus override does not see it.
    if (HostStatus == HOST_STATUS_CYCLE)
        FastChars();
    else if (ApplicationObject)
        ApplicationObject->OnStatus();
}

int InjectRouter() { return ApplicationObject ? ApplicationObject->OnInjected() : 0; }

// OnHangup runs before STFreeChannel, so an override can still work with the channel's state.
// STFreeChannel is called even when no application object is left.
void HangupRouter() {
    if (ApplicationObject) ApplicationObject->OnHangup();
    STFreeChannel(HostCurrentChannel);
}

void CleanupRouter() {
    if (ApplicationObject) ApplicationObject->OnCleanup();
}

void AccountRouter(void* argument) {
    if (ApplicationObject) ApplicationObject->OnAccount(argument);
}

// Destroy gets a copy of each pointer, so the globals become null only through the destructors; a
// repeated call then passes null and does nothing. The application goes first, so AgentObject is
// still set while its destructor runs.
void ShutdownRoutine() {
    // Each destructor takes its object out of the module pointers.
    Destroy(ApplicationObject, kFreeObject);
    Destroy(AgentObject, kFreeObject);
}

void TimerRoutine() {
    if (ApplicationObject) ApplicationObject->OnTimer();
}

int TransferEndRouter() { return AgentObject ? AgentObject->OnTransferEnd() : 0; }
int ClientRoutine4Router() { return AgentObject ? AgentObject->OnClientRoutine4() : 0; }


// ---- exported do-nothing entries ---------------------------------------------

extern "C" __attribute__((visibility("default"))) void _SC_MAPP(void) {}
extern "C" __attribute__((visibility("default"))) void _SC_STRANDNT(void) {}
