// The debug library: every _DebugLog call becomes one line of the log file,
// behind a local time stamp.  The file is named by the setting
// TIDINGS_DEBUG_LOG (environment), else ORBDEBUG.LOG in the current
// directory.  The file is opened for each line and closed after it, so a
// crash loses nothing already logged, the operator may move the log away at
// any time, and a change of the setting or of the current directory takes
// effect with the next line.
//
// _DebugSetOutput(0) stops writing, any other value resumes it (writing is on
// from the start).  _DebugForceReset empties the log file.
//
// Formats are printf's, plus the far modifier of the module's formats: "%Fp"
// (and "%Fs") print as "%p" ("%s").  Lines carry what callers wrote (topics,
// file names): control characters and bytes that are not UTF-8 are written
// as \xNN, as in the host's log, so that reading the log never drives the
// operator's terminal.
#include <base/log_safe.hpp>

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#define ORBDEBUG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool g_output = true;

const char* LogName() {
    const char* name = std::getenv("TIDINGS_DEBUG_LOG");
    return name && *name ? name : "ORBDEBUG.LOG";
}

// Copies format into out without the far or near modifier ('F', 'N') of its
// conversions.  Pre: out has room for strlen(format) + 1 bytes.
void StripFar(const char* format, char* out) {
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            *out++ = *p++;
            continue;
        }
        *out++ = *p++;
        if (*p == '%') {
            *out++ = *p++;
            continue;
        }
        while (*p && std::strchr("-+ #0123456789.*", *p)) *out++ = *p++;
        if (*p == 'F' || *p == 'N') ++p;  // both are plain pointers here
    }
    *out = '\0';
}

}  // namespace

ORBDEBUG_EXPORT void _DebugLog(const char* format, ...) {
    if (!g_output || !format) return;
    FILE* log = std::fopen(LogName(), "a");
    if (!log) return;
    char* plain = static_cast<char*>(std::malloc(std::strlen(format) + 1));
    if (!plain) {
        std::fclose(log);
        return;
    }
    StripFar(format, plain);

    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(log, "%s.%03ld ", stamp, static_cast<long>(now.tv_usec / 1000));

    va_list arguments, again;
    va_start(arguments, format);
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, plain, arguments);
    va_end(arguments);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, plain, again);
    va_end(again);
    std::free(plain);
    std::string safe = base::LogSafe(line);
    std::fwrite(safe.data(), 1, safe.size(), log);
    std::fputc('\n', log);
    std::fclose(log);
}

ORBDEBUG_EXPORT void _DebugSetOutput(int value) { g_output = value != 0; }

ORBDEBUG_EXPORT void _DebugForceReset(void) {
    if (FILE* emptied = std::fopen(LogName(), "w")) std::fclose(emptied);
}
