// Strand2: cooperative threads with stacks of their own on the host's only
// thread.  A thread body runs until it gives control back (Strand2Return,
// reached only through STWaitInput, Sleep, STGetChar and ExitModule); the
// host's call that switched into it then returns, and a later call switches
// back onto the thread's stack.  Only one context runs at a time, and only
// while a host call is in progress.
//
// Lifetimes: a context and its stack live from Strand2Create until the body
// finishes (freed inside the host call that saw it finish) or FreeContext.
// Freeing a suspended context abandons its stack: no destructor of an object
// on that stack runs, so a thread body keeps nothing that owns memory across
// a wait.  No C++ exception may leave a thread body (it would end the
// process).
#pragma once

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <strand/sanitizer.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>

#if !defined(__x86_64__)
#error "The thread engine's context switch exists for x86-64 (System V) only."
#endif

// Where a switch saved a stack's registers.  The field names are the
// engine's historical ones; on x86-64 each is a 64-bit slot holding:
//
//   field      x86-64 content
//   j_sp       rsp as it is after the saving call returns
//   j_ss       r12 (a flat address space has no stack segment)
//   j_flag     MXCSR in bits 0-31, x87 control word in bits 32-47 (the
//              callee-saved floating-point control state)
//   j_cs       r13
//   j_ip       return address of the saving call (rip)
//   j_bp       rbp
//   j_di       r14
//   j_es       r15
//   j_si       rbx
//   j_ds       always 0 (no data segment)
//   j_excep    carried, never written by a save
//   j_context  carried, never written by a save
//
// A save writes the first ten.  The offsets are fixed: the assembly in
// src/switch_x86_64.S addresses them.
struct JumpBuffer {
    uint64_t j_sp;
    uint64_t j_ss;
    uint64_t j_flag;
    uint64_t j_cs;
    uint64_t j_ip;
    uint64_t j_bp;
    uint64_t j_di;
    uint64_t j_es;
    uint64_t j_si;
    uint64_t j_ds;
    uint64_t j_excep;
    uint64_t j_context;
};
static_assert(sizeof(JumpBuffer) == 96);

// One running or suspended thread body.  Allocated zero-filled as a block of
// kStrandContextSize bytes; the first four fields are the ones the rest of the
// module may read, the others belong to the engine.
struct StrandContext {
    void* stack;            // the mapping the body's stack lives in (guard pages at its low end)
    uint16_t running;       // 1 from creation or resumption until the body gives control back
    uint16_t finished;      // 1 once the body gave control back for the last time
    JumpBuffer saved;       // where the body stopped when it last gave control back

    size_t stackMapped;     // bytes of the mapping, guard included
    int owner;              // channel the thread serves, or kStrandBackground
    unsigned valgrindStack; // the stack's registration with Valgrind
    void* fakeStack;        // AddressSanitizer's fake stack of the suspended body
    StrandContext* next;    // every live context, for the stack-overflow check
    StrandContext* previous;
};
constexpr size_t kStrandContextSize = 160;
static_assert(sizeof(StrandContext) <= kStrandContextSize);
constexpr int kStrandBackground = -1;

// ---- contexts and switching ----------------------------------------------

// Runs entry on a new stack until it gives control back.  Returns the
// suspended context, or null when the body already finished (or no stack
// could be had).  entry takes nothing and never returns; it ends with
// Strand2Return(1).  Only on the host's side (not inside a thread).
StrandContext* Strand2Create(void (*entry)());
// Resumes a suspended context.  Nonzero: the body finished and the context
// is freed; 0: it is suspended again.  Inline, below.
int Strand2Process(StrandContext* context);
// On a thread's own stack: gives control back to the host's call.  Returns
// when the context is resumed; with finished = 1 it never returns.  Inline,
// below.
void Strand2Return(int finished);
// Host side, after a switch back: clears the running flag and returns the
// finished flag of the current context.
int HandleReturn();
// Does nothing while the context runs; otherwise unmaps its stack and frees it.
void FreeContext(StrandContext* context);
// True when no context is running (a host call may be served).
bool Strand2NotInThread();
// The context being created, resumed or left; null after it is freed.
StrandContext* Strand2Current();
// Contexts allocated and not yet freed.
int Strand2LiveContexts();

// A new stack block, or null.  The selector is the host's stack segment
// register; on a flat address space it names no separate stack, so the
// block is a fresh stack of Strand2StackSize() bytes (see the source for why
// it is not a copy).  Freed by FreeContext of the context that holds it.
void* CloneSegment(unsigned selector);
// Debug dump of a save area, one line per field.
void ShowJump(const JumpBuffer* save, const char* label);

// ---- settings ----------------------------------------------------------------

// On (the default): new stacks come from CloneSegment; off: from a plain
// fresh block.  Both give a fresh stack of the same size.
void Strand2SetClone(bool on);
bool Strand2Clone();
// Usable bytes of each new stack, rounded up to whole pages; the guard
// region below comes on top.  Default 128 KiB, or TIDINGS_STRAND_STACK_SIZE
// (bytes) from the environment when that is set.
void Strand2SetStackSize(size_t bytes);
size_t Strand2StackSize();

// ---- channel scheduling -----------------------------------------------------

// Allocates the per-channel tables (HostChannelCount entries).  Once, from
// the application object's constructor.
void Strand2Setup();
// The module's logon, input and logoff routine: 1 keeps the user in the module.
int STLineInput();
// Status router's handler for status 240.
void FastChars();
// Last call of every channel thread body.
[[noreturn]] void ExitModule();
// Gives control back until the channel's next event (then in HostStatus).
void STWaitInput();
// One cycle (channel thread) or the given seconds (background thread).
void Sleep(int seconds);
// One character read from the channel; waits for it.  0 when wait is 0 and
// the channel is gone.
int STGetChar(int wait);
// Hang-up: frees the channel's context and clears its flags.
void STFreeChannel(int channel);
// Background thread: the scheduled routine, and what arms it.
void rtBackbone();
void STStartBackbone(int seconds);

// ---- utilities built on Sleep ----------------------------------------------
void STCheckTypeAhead();
bool STTimeSliceUsed(uint32_t limit);
int WaitOutputDrained();
// The record file is the host's handle (the framework's record-file object
// passes the one it wraps).  Its position is remembered before the first
// sleep and the record re-read there, with keyNumber, before returning 0.
int PaceOutput(HostRecordFile* file, int keyNumber);

// ---- the switches, inline ------------------------------------------------
// A switch lands in the middle of the other side's call chain, so every
// return after it goes where the processor did not expect; each call level
// around the jump costs a mispredicted return on each side.  Strand2Process
// and Strand2Return are therefore inline in their callers, around the
// assembly switch; what is rare (a fatal stop, a finished body, the debug
// lines) stays out of line or behind a branch.

namespace strand::detail {

// The engine's state these share with src/context.cpp.
extern StrandContext* current;  // being created, resumed or left
extern JumpBuffer host;         // where the host's call stood at the switch
// The value a thread's switch back hands the host when the thread ended in
// a fatal stop rather than giving control back.
constexpr int kFatalSwitch = 2;
// HostFatal with the text of the stop the thread raised.
[[noreturn]] void FatalArrival();
[[noreturn]] void ReturnOutsideThread();
#if defined(STRAND_ASAN)
// AddressSanitizer is told of every switch: start before leaving a stack,
// finish after arriving.
void LeaveHost(StrandContext* context);
void ArriveOnHost();
void LeaveThread(StrandContext* context, bool forGood);
void ArriveOnThread(StrandContext* context);
#endif

}  // namespace strand::detail

extern "C" {
// The assembly switch (src/switch_x86_64.S): saves the callee-saved
// registers into save, restores target's and returns where target's call
// stood; returns here when something switches back to save, with its value.
// In jumps into threads, Out back to the host.
int StrandSwitchIn(JumpBuffer* save, const JumpBuffer* target, int value) __attribute__((visibility("hidden")));
int StrandSwitchOut(JumpBuffer* save, const JumpBuffer* target, int value) __attribute__((visibility("hidden")));
}

inline int Strand2Process(StrandContext* context) {
    namespace d = strand::detail;
    DebugLog("- Strand2Process: %Fp", static_cast<void*>(context));
    // Entering a thread from inside another would overwrite the host's save.
    assert(Strand2NotInThread());
    d::current = context;
    context->running = 1;
#if defined(STRAND_ASAN)
    d::LeaveHost(context);
#endif
    int arrival = StrandSwitchIn(&d::host, &context->saved, 1);
#if defined(STRAND_ASAN)
    d::ArriveOnHost();
#endif
    if (arrival == d::kFatalSwitch) [[unlikely]]
        d::FatalArrival();
    // HandleReturn's work.
    int result = 0;
    if (StrandContext* left = d::current) {
        left->running = 0;
        result = left->finished;
    }
    if (result) [[unlikely]]
        FreeContext(context);
    DebugLog("- Strand2Process returning: %d", result);
    return result;
}

inline void Strand2Return(int finished) {
    namespace d = strand::detail;
    DebugLog("- Strand2Return: %d", finished);
    StrandContext* context = d::current;
    if (!context || !context->running) [[unlikely]]
        d::ReturnOutsideThread();
    if (finished) context->finished = 1;
    DebugLog("- Setjmp stored thread context, jumping to return");
#if defined(STRAND_ASAN)
    d::LeaveThread(context, finished != 0);
#endif
    StrandSwitchOut(&context->saved, &d::host, 1);
#if defined(STRAND_ASAN)
    d::ArriveOnThread(context);
#endif
    DebugLog("- Returned from setjmp, must be continuing thread exec");
}
