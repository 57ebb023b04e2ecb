// The contexts and switches alone, driven from the test's own stack as the
// host's calls would drive them.
#include "../src/sanitizer.hpp"
#include "../src/switch.hpp"
#include "debug_capture.hpp"

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <strand/strand.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Contains;

namespace {

// Tests clear this just before the call under study, so that what they compare is the output of
// that call alone.
std::vector<std::string> g_lines;

// Stands in for the engine's DebugLog pointer and adds one entry per call, so an index in g_lines
// is a position in time. Lines logged on the host's stack and on a thread's stack land in the same
// vector, which is what lets a test check how the two sides interleave.
void Capture(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_lines.push_back(strand_test::FormatDebugLine(format, args));
    va_end(args);
}

// Null is formatted like any other pointer, so the expected text follows the C library's own
// spelling of it.
std::string Pointer(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// Clone mode, stack size and the log hook are process-wide, so each test starts from known values
// and the first two are put back afterwards. The live count in TearDown makes a rule for every
// test here: each thread it creates must be run to its end or released with FreeContext.
class Contexts : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLog = Capture;
        g_lines.clear();
        Strand2SetClone(true);
        // Read rather than assumed, because the starting size may come from the environment.
        savedSize_ = Strand2StackSize();
    }
    void TearDown() override {
        Strand2SetStackSize(savedSize_);
        Strand2SetClone(true);
        EXPECT_EQ(Strand2LiveContexts(), 0);
    }
    size_t savedSize_ = 0;
};

void FinishAtOnce() { Strand2Return(1); }

// The body ends before its first wait, so the whole life of the thread fits inside Strand2Create:
// the switch back makes StrandSave return non-zero, HandleReturn reports the finished mark, and
// the context is freed and null returned.
TEST_F(Contexts, BodyThatFinishesAtOnceLeavesNoContext) {
    StrandContext* context = Strand2Create(FinishAtOnce);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(Strand2LiveContexts(), 0);
    EXPECT_EQ(Strand2Current(), nullptr);
    EXPECT_TRUE(Strand2NotInThread());

    // The order of the lines is what a debug session reads the switch by.
    ASSERT_EQ(g_lines.size(), 8u);
    EXPECT_THAT(g_lines[0], HasSubstr("- Strand2Create: "));
    // Comes before the "- Stack:" line because CloneSegment logs its success before CreateFor logs
    // the block it got.
    EXPECT_EQ(g_lines[1], "- Cloned stack, " + std::to_string(Strand2StackSize()) + " bytes");
    EXPECT_THAT(g_lines[2], HasSubstr("- Stack: "));
    EXPECT_EQ(g_lines[3], "- First switch, doing stjump");
    EXPECT_EQ(g_lines[4], "- Strand2Return: 1");
    EXPECT_EQ(g_lines[5], "- Setjmp stored thread context, jumping to return");
    EXPECT_EQ(g_lines[6], "- Returning switch, calling HandleReturn");
    EXPECT_EQ(g_lines[7], "- Strand2Create returning: " + Pointer(nullptr));
}

int g_waits = 0;
// The count goes up before each switch, so the host reads 1 after Strand2Create and 2 after the
// first Strand2Process. The second Strand2Process leaves the loop and reaches the final return.
void WaitTwiceThenFinish() {
    for (int i = 0; i < 2; ++i) {
        ++g_waits;
        Strand2Return(0);
    }
    Strand2Return(1);
}

TEST_F(Contexts, BodyThatWaitsTwiceIsResumedTwiceAndThenGone) {
    g_waits = 0;
    StrandContext* context = Strand2Create(WaitTwiceThenFinish);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->running, 0);
    EXPECT_EQ(context->finished, 0);
    EXPECT_EQ(g_waits, 1);
    EXPECT_EQ(Strand2LiveContexts(), 1);
    EXPECT_TRUE(Strand2NotInThread());
    EXPECT_EQ(g_lines.back(), "- Strand2Create returning: " + Pointer(context));

    g_lines.clear();
    EXPECT_EQ(Strand2Process(context), 0);
    EXPECT_EQ(g_waits, 2);
    EXPECT_THAT(g_lines, ElementsAre("- Strand2Process: " + Pointer(context),
                                     "- Returned from setjmp, must be continuing thread exec",
                                     "- Strand2Return: 0", "- Setjmp stored thread context, jumping to return",
                                     "- Strand2Process returning: 0"));

    // The non-zero result means the context has been released as well, so from here on the pointer
    // must not be used.
    EXPECT_NE(Strand2Process(context), 0);
    EXPECT_EQ(g_lines.back(), "- Strand2Process returning: 1");
    EXPECT_EQ(Strand2LiveContexts(), 0);
    EXPECT_EQ(Strand2Current(), nullptr);
}

// The value StrandSave returns the second time, after StrandRestore(requested).
int SecondReturn(int requested) {
    JumpBuffer save{};
    // Volatile keeps the count in memory. Held in a callee-saved register it would be set back to
    // 0 by StrandRestore, be 1 again after the increment, and the function would restore for ever.
    // As it is, the first pass sees 1 and jumps, and the second sees 2 and returns the value.
    volatile int rounds = 0;
    int value = StrandSave(&save);
    rounds = rounds + 1;
    if (rounds == 1) {
        // A value that no caller expects, so a wrong first return cannot pass for a correct second
        // one.
        if (value != 0) return -1000;
        StrandRestore(&save, requested);
    }
    return value;
}

// A requested 0 has to arrive as 1, since 0 is how a caller recognises the first return. The -3
// checks that the sign survives the jump.
TEST(Switch, RestoreMakesTheSaveReturnAgainWithItsValueAndZeroAsOne) {
    EXPECT_EQ(SecondReturn(0), 1);
    EXPECT_EQ(SecondReturn(1), 1);
    EXPECT_EQ(SecondReturn(7), 7);
    EXPECT_EQ(SecondReturn(-3), -3);
}

// The presets are non-zero so that a field left alone can be told from one that was written:
// j_excep and j_context must keep theirs, while j_ds must be cleared.
TEST(Switch, SaveLeavesTheCarriedFieldsAlone) {
    JumpBuffer save{};
    save.j_excep = 0x1111;
    save.j_context = 0x2222;
    save.j_ds = 0x3333;
    if (StrandSave(&save) == 0) {
        EXPECT_EQ(save.j_excep, 0x1111u);
        EXPECT_EQ(save.j_context, 0x2222u);
        EXPECT_EQ(save.j_ds, 0u);
        EXPECT_NE(save.j_sp, 0u);
        EXPECT_NE(save.j_ip, 0u);
        EXPECT_EQ(save.j_flag & 0xFFFFFFFFu, _mm_getcsr());
    }
}

bool g_freedWhileRunning = false;
// FreeContext has to return at its running check. If it went on, it would unmap the stack this
// body is executing on. The first return is a wait, so that Strand2Create hands the test a
// context; the second ends the thread when the test resumes it.
void TriesToFreeItself() {
    StrandContext* self = Strand2Current();
    EXPECT_FALSE(Strand2NotInThread());
    FreeContext(self);  // must not pull the stack from under us
    g_freedWhileRunning = Strand2LiveContexts() == 0 || Strand2Current() != self || self->running != 1;
    Strand2Return(0);
    Strand2Return(1);
}

TEST_F(Contexts, FreeingARunningContextDoesNothing) {
    // Starts as true so that the test also fails if the body never gets as far as its check.
    g_freedWhileRunning = true;
    StrandContext* context = Strand2Create(TriesToFreeItself);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(g_freedWhileRunning);
    EXPECT_EQ(Strand2LiveContexts(), 1);
    EXPECT_NE(Strand2Process(context), 0);
}

// Never finishes, so FreeContext is the only way to release a thread with this body.
void WaitForever() {
    for (;;) Strand2Return(0);
}

TEST_F(Contexts, FreeingASuspendedContextReleasesItAndOnlyItsCurrentMark) {
    StrandContext* first = Strand2Create(WaitForever);
    StrandContext* second = Strand2Create(WaitForever);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Strand2LiveContexts(), 2);
    // A thread stays current after it has given control back; only its running mark is cleared.
    // The one entered last is therefore still current here.
    EXPECT_EQ(Strand2Current(), second);
    FreeContext(first);
    EXPECT_EQ(Strand2Current(), second);
    EXPECT_EQ(Strand2LiveContexts(), 1);
    FreeContext(second);
    EXPECT_EQ(Strand2Current(), nullptr);
    EXPECT_EQ(Strand2LiveContexts(), 0);
}

// Each thread keeps its own rounding mode (x87 control word and MXCSR) and
// finds a correctly aligned stack, while the host keeps its own.
unsigned short X87ControlWord() {
    unsigned short word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

struct FloatState {
    unsigned mxcsrRounding;
    unsigned short x87Rounding;
};
// Only the rounding bits are kept. MXCSR also holds sticky exception flags, which ordinary
// arithmetic sets, and comparing those would report differences that have nothing to do with the
// switch.
FloatState CurrentFloatState() { return {_mm_getcsr() & 0x6000u, static_cast<unsigned short>(X87ControlWord() & 0x0C00u)}; }

std::vector<std::string> g_floatFailures;
// Failures are collected as text and checked on the host's side once the thread is done. One third
// prints as 0.333333 whether rounding is downward or to nearest, so that check tests the
// formatting call on this stack and not the mode.
void RoundsDownward() {
    fesetround(FE_DOWNWARD);
    FloatState mine = CurrentFloatState();
    for (int i = 0; i < 3; ++i) {
        Strand2Return(0);
        FloatState now = CurrentFloatState();
        if (now.mxcsrRounding != mine.mxcsrRounding || now.x87Rounding != mine.x87Rounding)
            g_floatFailures.push_back("thread lost its rounding mode");
        alignas(16) char aligned[16];
        if (reinterpret_cast<uintptr_t>(aligned) % 16 != 0) g_floatFailures.push_back("stack misaligned");
        char text[32];
        volatile double third = 1.0 / 3.0;
        snprintf(text, sizeof text, "%.6f", third);
        if (std::string(text) != "0.333333") g_floatFailures.push_back(std::string("printed ") + text);
    }
    Strand2Return(1);
}

TEST_F(Contexts, FloatingPointControlWordsBelongToEachSide) {
    g_floatFailures.clear();
    ASSERT_EQ(fegetround(), FE_TONEAREST);
    FloatState host = CurrentFloatState();
    StrandContext* context = Strand2Create(RoundsDownward);
    ASSERT_NE(context, nullptr);
    int finished = 0;
    // Strand2Create runs the body to its first wait, so three resumptions follow: two reach the
    // remaining waits and the third finishes. The host's mode is checked before each, just after
    // the thread ran with its own.
    while (!finished) {
        FloatState now = CurrentFloatState();
        EXPECT_EQ(now.mxcsrRounding, host.mxcsrRounding);
        EXPECT_EQ(now.x87Rounding, host.x87Rounding);
        finished = Strand2Process(context);
    }
    EXPECT_EQ(fegetround(), FE_TONEAREST);
    EXPECT_THAT(g_floatFailures, ::testing::IsEmpty());
}

// Many threads suspended at once and resumed in shuffled order each find
// their own locals (and the callee-saved registers holding them) intact.
int g_nextId = 0;
std::vector<std::string> g_seen;
// Fills a frame at each level and waits at the deepest, so depth + 1 patterned frames are live
// during the switch. With salt 2001 and depth 2, frame[0] is 2001 * 31 + 14 = 62045. Damage in an
// inner frame changes the salt it returns, which then fails to match the outer frames too, so it
// shows in the final result.
long Deep(int depth, long salt) {
    volatile long frame[8];
    for (int i = 0; i < 8; ++i) frame[i] = salt * 31 + depth * 7 + i;
    if (depth == 0) {
        Strand2Return(0);
    } else {
        salt = Deep(depth - 1, salt);
    }
    long sum = 0;
    for (int i = 0; i < 8; ++i) sum += frame[i] - (salt * 31 + depth * 7 + i);
    return salt + sum;  // sum is 0 when the frame survived
}
void CountsItsOwnVisits() {
    // Copied before the first wait, because the test overwrites g_nextId for the next thread as
    // soon as Strand2Create returns.
    const int id = g_nextId;
    char name[16];
    snprintf(name, sizeof name, "thread-%d", id);
    for (int visit = 1;; ++visit) {
        // The depth runs from 0 to 4 depending on the id, so the threads are suspended with
        // different amounts of stack in use.
        long salt = Deep(id % 5, id * 1000L + visit);
        g_seen.push_back(std::string(name) + " visit " + std::to_string(visit) +
                         (salt == id * 1000L + visit ? "" : " corrupted"));
        if (visit == 4) Strand2Return(1);
    }
}

// Strand2Create leaves each thread waiting inside visit 1 with nothing recorded. Each
// Strand2Process then completes one visit, adds one line and waits inside the next, so the fourth
// finishes the thread, and the four rounds never touch a context after that.
TEST_F(Contexts, ManySuspendedThreadsResumedInShuffledOrderKeepTheirFrames) {
    constexpr int kThreads = 40;
    std::vector<StrandContext*> contexts(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        g_nextId = i;
        contexts[static_cast<size_t>(i)] = Strand2Create(CountsItsOwnVisits);
        ASSERT_NE(contexts[static_cast<size_t>(i)], nullptr);
    }
    EXPECT_EQ(Strand2LiveContexts(), kThreads);
    // A fixed seed makes a failing order repeatable.
    std::mt19937 random(20240601);
    std::vector<int> visits(kThreads, 0);  // resumptions so far
    for (int round = 0; round < 4; ++round) {
        std::vector<int> order(kThreads);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order) {
            g_seen.clear();
            int finished = Strand2Process(contexts[static_cast<size_t>(i)]);
            ++visits[static_cast<size_t>(i)];
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0], "thread-" + std::to_string(i) + " visit " + std::to_string(visits[static_cast<size_t>(i)]));
            EXPECT_EQ(finished != 0, visits[static_cast<size_t>(i)] == 4);
        }
    }
    EXPECT_EQ(Strand2LiveContexts(), 0);
}

// With cloning off, CreateFor calls MapStack directly, and that logs nothing.
TEST_F(Contexts, CloneSwitchOffGivesAFreshStackWithoutTheCloneLines) {
    Strand2SetClone(false);
    StrandContext* context = Strand2Create(WaitTwiceThenFinish);
    ASSERT_NE(context, nullptr);
    EXPECT_THAT(g_lines, Not(Contains(HasSubstr("Cloned stack"))));
    while (!Strand2Process(context)) {
    }
}

size_t g_used = 0;
void UsesMostOfItsStack() {
    // Touches nearly the whole configured stack, from the top down.
    size_t bytes = Strand2StackSize() - 16 * 1024;
    // The 16 KiB left over is room for the frames above this block and for the calls made below
    // it.
    auto* block = static_cast<volatile char*>(__builtin_alloca(bytes));
    for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
    g_used = bytes;
    Strand2Return(1);
}

TEST_F(Contexts, StackSizeSettingGivesThatMuchStack) {
    // With 4096-byte pages, 524388 bytes become 129 pages, or 528384. The body then uses 528384 -
    // 16384 = 512000 bytes, above the 491520 asked for below.
    Strand2SetStackSize(512 * 1024 + 100);  // rounded up to pages
    EXPECT_EQ(Strand2StackSize() % 4096, 0u);
    EXPECT_GE(Strand2StackSize(), 512u * 1024 + 100);
    g_used = 0;
    EXPECT_EQ(Strand2Create(UsesMostOfItsStack), nullptr);
    // Strand2Create also returns null when no stack could be mapped; this shows that the body
    // really ran.
    EXPECT_GT(g_used, 480u * 1024);
    EXPECT_THAT(g_lines, Contains("- Cloned stack, " + std::to_string(Strand2StackSize()) + " bytes"));
}

TEST(ShowJump, PrintsEveryFieldFullWidthInOrder) {
    DebugLog = Capture;
    g_lines.clear();
    JumpBuffer save{};
    uint64_t value = 0x0123456789ABCDEFull;
    // Treats the fields from j_sp to j_context as one run of 64-bit values, so it depends on their
    // being adjacent and declared in the order ShowJump prints them. Each gets a different number,
    // which exposes a swapped label, and the leading zero exposes missing padding.
    for (uint64_t* field = &save.j_sp; field <= &save.j_context; ++field) *field = value++;
    ShowJump(&save, "after wait");
    EXPECT_THAT(g_lines,
                ElementsAre("---- ShowJump: " + Pointer(&save) + " / after wait", "- j_sp: 0123456789ABCDEF",
                            "- j_ss: 0123456789ABCDF0", "- j_flag: 0123456789ABCDF1", "- j_cs: 0123456789ABCDF2",
                            "- j_ip: 0123456789ABCDF3", "- j_bp: 0123456789ABCDF4", "- j_di: 0123456789ABCDF5",
                            "- j_es: 0123456789ABCDF6", "- j_si: 0123456789ABCDF7", "- j_ds: 0123456789ABCDF8",
                            "- j_excep: 0123456789ABCDF9", "- j_context: 0123456789ABCDFA", "- ShowJump done"));
}

// ---- faults: each case ends the process, so each runs in a child ----------

void QuietLog(const char*, ...) {}

// Depth counts up from 0 and does not meet -1 before the stack runs out. Being volatile, the value
// is unknown to the compiler, which cannot treat the recursion as endless.
volatile int g_never = -1;
int Recurse(int depth) {
    if (depth == g_never) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // The addition after the call keeps this from being a tail call that would reuse the frame.
    // Frames stay far smaller than the 64 KiB guard, so the recursion cannot step across it.
    return Recurse(depth + 1) + frame[0];
}
void Overflows() {
    Recurse(0);
    Strand2Return(1);
}

// The channel set before Strand2Create becomes the context's owner. OnFault matches the faulting
// address to that context's guard, and FatalOnHost switches to the host's stack, where CreateFor
// sees kFatalSwitch and raises the stop.
TEST(StackFaults, OverflowHitsTheGuardAndStopsNamingTheChannel) {
    EXPECT_EXIT(
        {
            DebugLog = QuietLog;
            HostCurrentChannel = 5;
            Strand2Create(Overflows);
        },
        ::testing::ExitedWithCode(1), "FATAL: STACK OVERFLOW ON CHANNEL 5");
}

// After a resumption the host's side was saved by the switch, not by the
// save that Strand2Create makes: the stop must come back through it too.
void WaitsThenOverflows() {
    Strand2Return(0);
    Recurse(0);
    Strand2Return(1);
}

// Strand2Create has already returned when the overflow happens, so its frame is gone and only the
// save made on entering through Strand2Process can be restored.
TEST(StackFaults, OverflowAfterAResumptionStopsOnTheHostAsWell) {
    EXPECT_EXIT(
        {
            DebugLog = QuietLog;
            HostCurrentChannel = 6;
            StrandContext* context = Strand2Create(WaitsThenOverflows);
            if (context) Strand2Process(context);
        },
        ::testing::ExitedWithCode(1), "FATAL: STACK OVERFLOW ON CHANNEL 6");
}

void WildAccess() {
    // An address that was mapped once and is not any more.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(page, 4096);
    *static_cast<volatile int*>(page) = 1;
    Strand2Return(1);
}

TEST(StackFaults, OtherFaultsStillEndTheProcessAsBefore) {
#if defined(STRAND_ASAN)
    // The sanitizer's own handler, installed before ours, reports it.
    EXPECT_DEATH(
        {
            DebugLog = QuietLog;
            Strand2Create(WildAccess);
        },
        "SEGV");
#else
    // The address lies in no tracked guard, so OnFault puts the default action back and returns.
    // The access runs again and the signal itself ends the child, not a fatal stop with exit code
    // 1.
    EXPECT_EXIT(
        {
            DebugLog = QuietLog;
            Strand2Create(WildAccess);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

// No thread has been entered in this child, so there is no running context to give control back
// from.
TEST(StackFaults, ReturnOutsideAThreadIsAFatalStop) {
    EXPECT_EXIT(
        {
            DebugLog = QuietLog;
            Strand2Return(0);
        },
        ::testing::ExitedWithCode(1), "STRAND2: RETURN OUTSIDE A THREAD");
}

}  // namespace
