// Thread contexts and the switches between the host's stack and theirs.
//
// Every switch is one StrandSwitchIn or StrandSwitchOut: it saves the side that leaves and
// restores the other side's save area (the host's call saves into g_host as
// it enters a thread, a thread into its context as it gives control back).
// Only a new thread's first switch is a StrandSave and a jump onto its stack.
// Nothing is allocated or copied per switch, and without the debug library
// a switch does no more around the jump than mark the context running.
//
// Under AddressSanitizer each switch is announced (start before leaving a
// stack, finish after arriving), so that its stack checks and its no-return
// handling follow the stack actually in use.
#include "engine.hpp"
#include "sanitizer.hpp"
#include "stacks.hpp"
#include "switch.hpp"

#include <debuglog/debuglog.hpp>
#include <host/host.h>

#include <signal.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(STRAND_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace strand::detail {

StrandContext* current = nullptr;
JumpBuffer host;

}  // namespace strand::detail

namespace {

using strand::detail::kFatalSwitch;
StrandContext*& g_current = strand::detail::current;
JumpBuffer& g_host = strand::detail::host;
bool g_clone = true;
void (*g_entry)() = nullptr;         // the body a new stack starts with

char g_fatalText[512];

#if defined(STRAND_ASAN)
void* g_hostFakeStack = nullptr;
const void* g_hostStackLow = nullptr;  // learnt on every arrival in a thread
size_t g_hostStackSize = 0;
#endif

}  // namespace

namespace strand::detail {

void LeaveHost([[maybe_unused]] StrandContext* context) {
#if defined(STRAND_ASAN)
    __sanitizer_start_switch_fiber(&g_hostFakeStack, strand::StackLow(context->stack),
                                   strand::StackUsable(context->stack));
#endif
}

void ArriveOnHost() {
#if defined(STRAND_ASAN)
    __sanitizer_finish_switch_fiber(g_hostFakeStack, nullptr, nullptr);
#endif
}

void LeaveThread([[maybe_unused]] StrandContext* context, [[maybe_unused]] bool forGood) {
#if defined(STRAND_ASAN)
    // A stack that is never entered again has no fake frames to keep.
    __sanitizer_start_switch_fiber(forGood ? nullptr : &context->fakeStack, g_hostStackLow, g_hostStackSize);
#endif
}

void ArriveOnThread([[maybe_unused]] StrandContext* context) {
#if defined(STRAND_ASAN)
    __sanitizer_finish_switch_fiber(context ? context->fakeStack : nullptr, &g_hostStackLow, &g_hostStackSize);
#endif
}

void FatalArrival() { HostFatal("%s", g_fatalText); }

void ReturnOutsideThread() { HostFatal("STRAND2: RETURN OUTSIDE A THREAD"); }

}  // namespace strand::detail

namespace {

using strand::detail::ArriveOnHost;
using strand::detail::ArriveOnThread;
using strand::detail::LeaveHost;
using strand::detail::LeaveThread;

// The first frame on every new stack.
[[noreturn]] void ThreadEntry() noexcept {
    ArriveOnThread(nullptr);
    g_entry();
    // An entry routine should end with Strand2Return(1) itself; one that
    // returns anyway is finished here rather than running off its stack.
    Strand2Return(1);
    HostFatal("STRAND2: FINISHED THREAD WAS RESUMED");
}

unsigned CurrentStackSelector() {
    unsigned short selector;
    asm volatile("movw %%ss, %0" : "=r"(selector));
    return selector;
}

}  // namespace

namespace strand {

StrandContext* CreateFor(void (*entry)(), int owner) {
    auto* context = static_cast<StrandContext*>(HostAllocate(kStrandContextSize));
    DebugLog("- Strand2Create: %Fp", context);
    memset(context, 0, kStrandContextSize);
    context->owner = owner;
    g_current = context;
    context->running = 1;

    void* stack = g_clone ? CloneSegment(CurrentStackSelector()) : MapStack(Strand2StackSize());
    context->stack = stack;
    DebugLog("- Stack: %Fp", stack);
    if (!stack) {
        // Without a stack there is nothing to run the body on: no context.
        g_current = nullptr;
        HostFree(context);
        DebugLog("- Strand2Create returning: %Fp", static_cast<void*>(nullptr));
        return nullptr;
    }
    context->stackMapped = MappedBytes(stack);
    context->valgrindStack = RegisterStack(stack);
    Track(context);
    WatchForOverflow();

    int arrival = StrandSave(&g_host);
    if (arrival == 0) {
        DebugLog("- First switch, doing stjump");
        // One instruction hands the stack over (no segment and offset pair to
        // load together), so a signal always finds a whole stack.
        g_entry = entry;
        LeaveHost(context);
        StrandStart(StackTop(stack), ThreadEntry);
    }
    ArriveOnHost();
    if (arrival == kFatalSwitch) HostFatal("%s", g_fatalText);
    DebugLog("- Returning switch, calling HandleReturn");
    StrandContext* result = context;
    if (HandleReturn()) {
        FreeContext(context);
        result = nullptr;
    }
    DebugLog("- Strand2Create returning: %Fp", static_cast<void*>(result));
    return result;
}

void FatalOnHost(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_fatalText, sizeof g_fatalText, format, args);
    va_end(args);
    StrandContext* context = g_current;
    if (!context || !context->running) HostFatal("%s", g_fatalText);
    // From the fault handler SIGSEGV is blocked until the handler returns,
    // which it will not: let the next fault through.
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigprocmask(SIG_UNBLOCK, &faults, nullptr);
    LeaveThread(context, true);
    StrandRestore(&g_host, kFatalSwitch);
}

}  // namespace strand

StrandContext* Strand2Create(void (*entry)()) { return strand::CreateFor(entry, HostCurrentChannel); }

int HandleReturn() {
    StrandContext* context = g_current;
    if (!context) return 0;
    context->running = 0;
    return context->finished;
}

void FreeContext(StrandContext* context) {
    if (!context || context->running) return;
    if (context->stack) {
        strand::Untrack(context);
        strand::DeregisterStack(context->valgrindStack);
        strand::UnmapStack(context->stack);
    }
    // Only the freed context stops being current: clearing it while another
    // thread runs would let the re-entry check pass.
    if (g_current == context) g_current = nullptr;
    HostFree(context);
}

bool Strand2NotInThread() { return !g_current || !g_current->running; }
StrandContext* Strand2Current() { return g_current; }
int Strand2LiveContexts() { return strand::TrackedCount(); }

// The host's stack cannot be copied here: on a flat address space every
// saved frame pointer, return chain and pointer to a local in the copy
// would still point into the host's live stack, and the thread would write
// through them into the host's frames.  The thread gets a fresh stack; what
// a copy carried (the run time's data at the stack's base) lives elsewhere
// on this machine.
void* CloneSegment(unsigned selector) {
    (void)selector;  // flat: the stack segment describes the whole address space
    size_t size = Strand2StackSize();
    void* block = strand::MapStack(size);
    if (!block) {
        DebugLog("- CloneSegment failed to DosGetSegDesc!");
        return nullptr;
    }
    DebugLog("- Cloned stack, %u bytes", static_cast<unsigned>(size));
    return block;
}

void ShowJump(const JumpBuffer* save, const char* label) {
    DebugLog("---- ShowJump: %Fp / %s", static_cast<const void*>(save), label);
    const struct {
        const char* format;
        uint64_t value;
    } lines[] = {
        {"- j_sp: %016lX", save->j_sp},     {"- j_ss: %016lX", save->j_ss},   {"- j_flag: %016lX", save->j_flag},
        {"- j_cs: %016lX", save->j_cs},     {"- j_ip: %016lX", save->j_ip},   {"- j_bp: %016lX", save->j_bp},
        {"- j_di: %016lX", save->j_di},     {"- j_es: %016lX", save->j_es},   {"- j_si: %016lX", save->j_si},
        {"- j_ds: %016lX", save->j_ds},     {"- j_excep: %016lX", save->j_excep},
        {"- j_context: %016lX", save->j_context},
    };
    for (const auto& line : lines) DebugLog(line.format, static_cast<unsigned long>(line.value));
    DebugLog("- ShowJump done");
}

void Strand2SetClone(bool on) { g_clone = on; }
bool Strand2Clone() { return g_clone; }
