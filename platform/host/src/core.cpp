// The host's state and its plain operations: output, texts, memory, time,
// fatal stops, the log and the schedule.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/session.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Keeps the process-wide state behind the C-style host calls and the tessera functions that
// control them. Text gathers in one fixed buffer through a moving write pointer, while short
// formatted texts come from a ring of reused buffers. Time rests on a millisecond timer, TimerNow,
// which dates and times follow only while a clock is set; otherwise they come from the system.
// Scheduled routines wait in a list until RunDueRoutines or AdvanceTimer takes them out and runs
// them. Failures that cannot be survived go through HostFatal, which logs before it ends the
// process.
constexpr int kOutputSize = 32768;
// The extra byte holds the terminating zero when the output is completely full.
char g_output[kOutputSize + 1];
char g_scratch[HOST_SCRATCH_SIZE];

constexpr int kFormatBuffers = 8;
constexpr int kFormatSize = 4096;
char g_format[kFormatBuffers][kFormatSize];
int g_formatNext = 0;

std::filesystem::path g_hostDirectory = ".";
tessera::FatalHandler g_fatalHandler;
tessera::LogSink g_logSink;

struct Scheduled {
    uint64_t due;
    void (*routine)();
};
std::vector<Scheduled> g_schedule;

// The timer: real milliseconds since start plus what a test moved it on.
const auto g_started = std::chrono::steady_clock::now();
// Added to the real time while the timer runs; while it is frozen, this is the whole timer value.
uint64_t g_timerOffset = 0;

// The clock a test set, as seconds since the epoch in local terms.
bool g_clockSet = false;
time_t g_clockBase = 0;      // the set clock's time_t
uint64_t g_clockAtTimer = 0; // timer value when the clock was set

// A frozen timer moves only when a test advances it, so that how long the
// machine takes between two steps of a test never decides what falls due.
bool g_timerFrozen = false;

uint64_t TimerNow() {
    if (g_timerFrozen) return g_timerOffset;
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - g_started).count();
    return static_cast<uint64_t>(real) + g_timerOffset;
}

std::tm LocalNow() {
    std::tm out{};
    if (g_clockSet) {
        // Whole seconds only: 2999 ms after the clock was set, it has moved on by 2.
        time_t t = g_clockBase + static_cast<time_t>((TimerNow() - g_clockAtTimer) / 1000);
        gmtime_r(&t, &out);  // the set clock is kept as if it were UTC
        return out;
    }
    time_t t = time(nullptr);
    localtime_r(&t, &out);
    return out;
}

// Appends formatted text at the output pointer, never past the buffer.
int AppendV(const char* format, va_list args) {
    // Relies on the output pointer lying within the buffer: a pointer past the end would make this
    // unsigned room enormous.
    size_t room = static_cast<size_t>(HostOutputBuffer + HostOutputSize - HostOutputPointer);
    int n = vsnprintf(HostOutputPointer, room + 1, format, args);
    if (n < 0) return 0;
    // vsnprintf returns the length it wanted, not what it stored. With room for 10, a 25-character
    // text stores 10, so the pointer moves by 10 and stays inside the buffer.
    size_t written = std::min(static_cast<size_t>(n), room);
    HostOutputPointer += written;
    *HostOutputPointer = '\0';
    return static_cast<int>(written);
}

}  // namespace

extern "C" {

int HostCurrentChannel = 0;
int HostStatus = 0;
HostUser* HostCurrentUser = nullptr;
HostAccount* HostCurrentAccount = nullptr;
void* HostChannelArea = nullptr;
char* HostScratchBuffer = g_scratch;
int HostChannelCount = 0;
int HostOtherUser = 0;
int HostInputIdleWord = 0;

char* HostOutputBuffer = g_output;
char* HostOutputPointer = g_output;
int HostOutputSize = kOutputSize;

void HostPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(format, args);
    va_end(args);
}

void HostClearOutput(void) {
    HostOutputPointer = HostOutputBuffer;
    *HostOutputPointer = '\0';
}

// The result lives in a shared ring and is overwritten by the eighth call after this one, counting
// those made by HostDateText and HostTimeText. Copy it to keep it longer. Text beyond 4095
// characters is cut.
const char* HostFormat(const char* format, ...) {
    char* buffer = g_format[g_formatNext];
    g_formatNext = (g_formatNext + 1) % kFormatBuffers;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, kFormatSize, format, args);
    va_end(args);
    return buffer;
}

int HostSameText(const char* a, const char* b) {
    // Two nulls count as the same text; a null and a real text, even an empty one, do not.
    if (!a || !b) return a == b;
    return strcasecmp(a, b) == 0;
}

int HostStartsWith(const char* text, const char* prefix) {
    if (!text || !prefix) return 0;
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Size counts the terminating zero, so at most size - 1 characters are copied. A null source gives
// an empty text, and a size of 0 leaves the destination untouched, without even a terminator.
char* HostCopyBounded(char* destination, const char* source, unsigned size) {
    if (size == 0) return destination;
    size_t n = source ? strnlen(source, size - 1) : 0;
    if (n) memcpy(destination, source, n);
    destination[n] = '\0';
    return destination;
}

void* HostAllocate(size_t size) {
    // malloc may answer a request for 0 bytes with null, which would be taken here for running out
    // of memory.
    void* block = malloc(size ? size : 1);
    if (!block) HostFatal("OUT OF MEMORY ALLOCATING %zu BYTES", size);
    return block;
}

void* HostAllocateZeroed(size_t size) {
    void* block = calloc(1, size ? size : 1);
    if (!block) HostFatal("OUT OF MEMORY ALLOCATING %zu BYTES", size);
    return block;
}

void HostFree(void* block) { free(block); }

// Wraps to 0 after 2^32 ms, about 49.7 days, so compare ticks by unsigned difference.
uint32_t HostTimerTicks(void) { return static_cast<uint32_t>(TimerNow()); }

uint16_t HostToday(void) {
    std::tm t = LocalNow();
    // Years since 1980 sit above bit 9, the month in bits 5 to 8 and the day in bits 0 to 4. 15
    // March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639.
    return static_cast<uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint16_t HostTimeNow(void) {
    std::tm t = LocalNow();
    // Seconds are halved to fit five bits, so odd ones round down: 13:45:31 is stored as 28079 and
    // reads back as 13:45:30.
    return static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

const char* HostDateText(uint16_t date) {
    return HostFormat("%02u/%02u/%02u", (date >> 5) & 15u, date & 31u, ((date >> 9) + 1980u) % 100u);
}

const char* HostTimeText(uint16_t time) {
    return HostFormat("%02u:%02u:%02u", time >> 11, (time >> 5) & 63u, (time & 31u) * 2u);
}

double HostDateTimeSerial(uint16_t date, uint16_t time) {
    std::tm t{};
    t.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
    t.tm_mon = static_cast<int>(((date >> 5) & 15u)) - 1;
    t.tm_mday = static_cast<int>(date & 31u);
    t.tm_hour = 12;
    // Read as UTC, so the machine's time zone and daylight saving cannot shift the day. 15 March
    // 2024 is day 19797 since 1970 and becomes 45366; a time of 12:00 adds 0.5.
    time_t noon = timegm(&t);
    // 25569 days lie between 30 December 1899 and 1 January 1970.
    double days = std::floor(static_cast<double>(noon) / 86400.0) + 25569.0;
    double seconds = (time >> 11) * 3600.0 + ((time >> 5) & 63u) * 60.0 + (time & 31u) * 2.0;
    return days + seconds / 86400.0;
}

void HostScheduleRoutine(int seconds, void (*routine)(void)) {
    if (!routine) return;
    // A negative delay counts as 0. The routine does not run here but at the next RunDueRoutines,
    // and only once, since its entry is removed first.
    g_schedule.push_back({TimerNow() + static_cast<uint64_t>(std::max(seconds, 0)) * 1000u, routine});
}

void HostLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tessera::Log(text);
}

void HostFatal(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        // Nothing of the host's may be left half-built on the stack: the
        // harness's handler does not return.
        std::string line = std::string("FATAL: ") + text;
        tessera::Log(line);
    }
    // Reached after the line is logged. With no handler, or one that returns, the process ends
    // below without running destructors or exit handlers, so callers such as HostAllocate need no
    // path for a failed block.
    if (g_fatalHandler) g_fatalHandler(text);
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // extern "C"

namespace tessera {

const std::filesystem::path& HostDirectory() { return g_hostDirectory; }
void SetHostDirectory(const std::filesystem::path& directory) { g_hostDirectory = directory; }
void SetFatalHandler(FatalHandler handler) { g_fatalHandler = std::move(handler); }
void SetLogSink(LogSink sink) { g_logSink = std::move(sink); }

void Log(std::string_view line) {
    std::string safe = LogSafe(line);
    // A sink gets the line without a time stamp and replaces standard error. The stamp below
    // follows a clock set by SetClock.
    if (g_logSink) {
        g_logSink(safe);
        return;
    }
    std::tm t = LocalNow();
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    std::cerr << stamp << ' ' << safe << std::endl;
}

void SetClock(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    g_clockBase = timegm(&t);
    // Pairs the set time with the present timer value; LocalNow adds what the timer has gained
    // since, so the set clock stands still while the timer is frozen.
    g_clockAtTimer = TimerNow();
    g_clockSet = true;
}

void ClearClock() { g_clockSet = false; }

void RunDueRoutines() {
    // A routine may schedule another: take the due ones out first.
    uint64_t now = TimerNow();
    std::vector<Scheduled> due;
    for (auto it = g_schedule.begin(); it != g_schedule.end();) {
        if (it->due <= now) {
            due.push_back(*it);
            it = g_schedule.erase(it);
        } else {
            ++it;
        }
    }
    // Stable, so routines due at the same millisecond run in the order they were scheduled.
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.due < b.due; });
    for (auto& s : due) {
        // Set again before each routine, so that a channel chosen by one does not carry over to
        // the next.
        HostCurrentChannel = 0;
        s.routine();
    }
}

void AdvanceTimer(uint32_t milliseconds) {
    // Step through the due times so that routines run in their order and a
    // routine scheduled by another can fall due within the same advance.
    uint64_t target = TimerNow() + milliseconds;
    for (;;) {
        uint64_t next = UINT64_MAX;
        for (auto& s : g_schedule) next = std::min(next, s.due);
        // An empty schedule leaves next at its maximum, which also ends the loop here. From 1000,
        // an advance of 5000 has target 6000: a routine due at 3000 that schedules another 2
        // seconds on gets that one run at 5000 too.
        if (next > target) break;
        uint64_t now = TimerNow();
        if (next > now) g_timerOffset += next - now;
        RunDueRoutines();
        DeliverQueued();
    }
    uint64_t now = TimerNow();
    // On a running timer the routines themselves take real time and may have carried it past the
    // target already.
    if (target > now) g_timerOffset += target - now;
}

// Unlike AdvanceTimer, runs nothing: routines that fall due wait for the next RunDueRoutines.
void MoveTimerOn(uint32_t milliseconds) { g_timerOffset += milliseconds; }

// Milliseconds until the earliest routine, 0 when one is already due, and -1 when none is
// scheduled.
int64_t NextRoutineDueIn() {
    if (g_schedule.empty()) return -1;
    uint64_t next = UINT64_MAX;
    for (auto& s : g_schedule) next = std::min(next, s.due);
    uint64_t now = TimerNow();
    return next > now ? static_cast<int64_t>(next - now) : 0;
}

void FreezeTimer(bool frozen) {
    // Must come before the flag changes, because TimerNow reads the offset differently in each
    // state.
    g_timerOffset = TimerNow();
    g_timerFrozen = frozen;
    if (!frozen) {
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - g_started).count();
        // Takes out the real time that TimerNow will add again. Frozen at 5000 and released at
        // real time 3000, the offset becomes 2000 and the timer goes on from 5000. At real time
        // 8000 the limit keeps the offset at 0 instead of wrapping, and the timer goes on from
        // 8000.
        g_timerOffset -= std::min<uint64_t>(g_timerOffset, static_cast<uint64_t>(real));
    }
}

void ResetCore() {
    // Due times are timer values, so they would mean nothing once the offset is reset. The host
    // directory, fatal handler and log sink stay as they were set.
    g_schedule.clear();
    g_timerOffset = 0;
    g_timerFrozen = false;
    g_clockSet = false;
    HostClearOutput();
    HostCurrentChannel = 0;
    HostStatus = 0;
    HostCurrentUser = nullptr;
    HostCurrentAccount = nullptr;
    HostChannelArea = nullptr;
}

}  // namespace tessera
