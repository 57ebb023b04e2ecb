// Thread stacks and their guard regions.
//
// A stack is one private anonymous mapping:
//
//   base                base+kGuardBytes                         base+mapped
//   | guard (no access) | usable stack, grows down  <- top | Trailer |
//
// The block pointer the engine keeps is the Trailer's address, which is also
// where the stack pointer starts.  Pages are committed only when touched, so
// a suspended thread costs the pages its deepest call reached.
#include "stacks.hpp"

#include "engine.hpp"
#include "sanitizer.hpp"

#include <host/host.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#if defined(STRAND_ASAN)
#include <sanitizer/asan_interface.h>
#endif
#if defined(TIDINGS_HAVE_VALGRIND)
#include <valgrind/valgrind.h>
#endif

namespace strand {
namespace {

struct Trailer {
    char* base;
    size_t mapped;
    uint64_t reserved[2];  // keeps the top 16-byte aligned
};
static_assert(sizeof(Trailer) % 16 == 0);

constexpr size_t kDefaultStackSize = 128 * 1024;
constexpr size_t kAltStackBytes = 256 * 1024;

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t RoundToPages(size_t bytes) {
    size_t page = PageSize();
    if (bytes == 0) bytes = 1;
    return (bytes + page - 1) / page * page;
}

size_t InitialStackSize() {
    if (const char* setting = getenv("TIDINGS_STRAND_STACK_SIZE")) {
        char* end = nullptr;
        unsigned long long bytes = strtoull(setting, &end, 10);
        if (end != setting && *end == '\0' && bytes > 0) return RoundToPages(static_cast<size_t>(bytes));
    }
    return kDefaultStackSize;
}

size_t g_stackSize = InitialStackSize();

const Trailer* TrailerOf(const void* block) { return static_cast<const Trailer*>(block); }

StrandContext* g_tracked = nullptr;
int g_trackedCount = 0;

bool g_watching = false;
struct sigaction g_previousAction;
stack_t g_previousAltStack;
void* g_altStack = nullptr;

// Runs on the alternate stack: the faulting thread's own stack is exhausted.
// The fault is synchronous, so the engine's list is in a consistent state.
void OnFault(int signal, siginfo_t* info, void* ucontext) {
    auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (StrandContext* c = g_tracked; c; c = c->next) {
        auto low = reinterpret_cast<uintptr_t>(TrailerOf(c->stack)->base);
        if (address < low || address >= low + kGuardBytes) continue;
        if (c->owner == kStrandBackground) FatalOnHost("STACK OVERFLOW IN BACKGROUND THREAD");
        FatalOnHost("STACK OVERFLOW ON CHANNEL %d", c->owner);
    }
    // Not ours: whoever handled the signal before us (a sanitizer, say) gets
    // it; with nobody, the default action, by re-running the faulting access.
    if (g_previousAction.sa_flags & SA_SIGINFO) {
        if (g_previousAction.sa_sigaction) {
            g_previousAction.sa_sigaction(signal, info, ucontext);
            return;
        }
    } else if (g_previousAction.sa_handler != SIG_DFL && g_previousAction.sa_handler != SIG_IGN) {
        g_previousAction.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGSEGV, &fallback, nullptr);
    g_watching = false;
}

// The engine can live in a module that the host unloads: hand the signal
// back before the handler's code goes away.
__attribute__((destructor)) void StopWatching() {
    if (!g_watching) return;
    struct sigaction current;
    if (sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == OnFault)
        sigaction(SIGSEGV, &g_previousAction, nullptr);
    stack_t alt;
    if (g_altStack && sigaltstack(nullptr, &alt) == 0 && alt.ss_sp == g_altStack) {
        sigaltstack(&g_previousAltStack, nullptr);
        munmap(g_altStack, kAltStackBytes);
        g_altStack = nullptr;
    }
    g_watching = false;
}

}  // namespace

void* MapStack(size_t usable) {
    size_t mapped = kGuardBytes + RoundToPages(usable);
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED) return nullptr;
    if (mprotect(base, kGuardBytes, PROT_NONE) != 0) {
        munmap(base, mapped);
        return nullptr;
    }
    auto* trailer = reinterpret_cast<Trailer*>(static_cast<char*>(base) + mapped - sizeof(Trailer));
    trailer->base = static_cast<char*>(base);
    trailer->mapped = mapped;
    return trailer;
}

void UnmapStack(void* block) {
    const Trailer* trailer = TrailerOf(block);
    char* base = trailer->base;
    size_t mapped = trailer->mapped;
#if defined(STRAND_ASAN)
    // Frames abandoned on this stack leave their red zones poisoned; the
    // next mapping at this address must not inherit them.
    __asan_unpoison_memory_region(base + kGuardBytes, mapped - kGuardBytes);
#endif
    munmap(base, mapped);
}

size_t MappedBytes(const void* block) { return TrailerOf(block)->mapped; }
void* StackLow(const void* block) { return TrailerOf(block)->base + kGuardBytes; }
size_t StackUsable(const void* block) {
    return static_cast<size_t>(static_cast<const char*>(block) - TrailerOf(block)->base) - kGuardBytes;
}
void* StackTop(const void* block) { return const_cast<void*>(block); }

unsigned RegisterStack(const void* block) {
#if defined(TIDINGS_HAVE_VALGRIND)
    return VALGRIND_STACK_REGISTER(StackLow(block), StackTop(block));
#else
    (void)block;
    return 0;
#endif
}

void DeregisterStack(unsigned id) {
#if defined(TIDINGS_HAVE_VALGRIND)
    VALGRIND_STACK_DEREGISTER(id);
#else
    (void)id;
#endif
}

void Track(StrandContext* context) {
    context->previous = nullptr;
    context->next = g_tracked;
    if (g_tracked) g_tracked->previous = context;
    g_tracked = context;
    ++g_trackedCount;
}

void Untrack(StrandContext* context) {
    if (context->previous) context->previous->next = context->next;
    else if (g_tracked == context) g_tracked = context->next;
    if (context->next) context->next->previous = context->previous;
    context->next = context->previous = nullptr;
    --g_trackedCount;
}

int TrackedCount() { return g_trackedCount; }

void WatchForOverflow() {
    if (g_watching) return;
    // The handler needs a stack of its own: the one that overflowed is full.
    if (!g_altStack) {
        void* alt = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (alt != MAP_FAILED) {
            stack_t wanted{};
            wanted.ss_sp = alt;
            wanted.ss_size = kAltStackBytes;
            if (sigaltstack(&wanted, &g_previousAltStack) == 0) g_altStack = alt;
            else munmap(alt, kAltStackBytes);
        }
    }
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &g_previousAction) == 0) g_watching = true;
}

}  // namespace strand

void Strand2SetStackSize(size_t bytes) { strand::g_stackSize = strand::RoundToPages(bytes); }
size_t Strand2StackSize() { return strand::g_stackSize; }
