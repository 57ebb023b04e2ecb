// The application and agent objects: one of each per loaded module.  The
// framework owns the two registration records and routes every host call to
// a virtual operation of one of the objects.
//
// Lifetimes: the module's start-up routine constructs one object of a class
// derived from MApplication, then one derived from MAgent (see object.hpp
// for Construct and the free flag).  The host's shutdown call destroys both
// with the free flag, so objects registered with the host must be allocated
// (Construct with null storage), not placed in caller storage.  A destroyed
// object is removed from ApplicationObject / AgentObject, so a late host call
// never reaches it.
#pragma once

#include <host/host.h>

#include <cstdint>

class MApplication {
public:
    // definitionFile: the module's .MDF, whose "Module name:" becomes the
    // ModuleDescriptor name.  Binds the debug entries, sets up the thread
    // engine, becomes the module's application object and arms the
    // one-second timer.  Does not register: the derived class calls Register
    // once its files are open.
    explicit MApplication(const char* definitionFile);
    MApplication(const MApplication&) = delete;
    MApplication& operator=(const MApplication&) = delete;

    // Slots in order; the destructor is slot 0.
    virtual ~MApplication();
    virtual void OnLogon();                 // in the channel's thread
    virtual void OnInput();                 // in the channel's thread
    virtual void OnLogoff();                // in the channel's thread
    virtual void OnStatus();                // the host's default status handling
    virtual int OnInjected();               // delivers the output buffer to HostOtherUser; 1
    virtual void OnHangup();
    virtual void OnCleanup();
    virtual void OnAccount(void* argument);
    virtual void OnTimer();                 // once, about a second after construction
    virtual void OnBackbone();              // in the background thread

    // Registers the ModuleDescriptor; keeps the host's number in moduleNumber.
    void Register();

    int16_t moduleNumber = 0;
};

class MAgent {
public:
    // applicationName: at most 8 characters (longer names are cut).
    // Registers the ClientAppDescriptor and becomes the module's agent.
    explicit MAgent(const char* applicationName);
    MAgent(const MAgent&) = delete;
    MAgent& operator=(const MAgent&) = delete;

    virtual ~MAgent();                                                         // slot 0
    virtual int OnRequest(int direction, void* item, const char* text);        // HostClientDefault
    virtual int OnPacket(void* packet, int count, int a, int b, const char* name); // HostClientDefault
    virtual int OnTransferEnd();                                               // 0
    virtual int OnClientRoutine4();                                            // 0
};

// The module-wide objects; null until constructed and after destruction.
extern MApplication* ApplicationObject;
extern MAgent* AgentObject;

// The registration records.  The name of ApplicationDescriptor is filled by
// the MApplication constructor, that of AgentDescriptor by MAgent's.
extern ModuleDescriptor ApplicationDescriptor;
extern ClientAppDescriptor AgentDescriptor;

// The routines the records hold (besides the thread engine's STLineInput
// and the dispatchers of dispatch.hpp).
void StatusRouter();
int InjectRouter();
void HangupRouter();
void CleanupRouter();
void AccountRouter(void* argument);
void ShutdownRoutine();
void TimerRoutine();
int TransferEndRouter();
int ClientRoutine4Router();

extern "C" {
// Exported entry points that take nothing and do nothing.
void _SC_MAPP(void);
void _SC_STRANDNT(void);
}
