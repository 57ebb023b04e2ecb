// The installer's one way to fail: the fatal-error box with its log in
// PAXCAT.OUT, the out-of-memory screen behind a guarded allocator, the
// critical-error box for failing disks and devices, and the bounded format.
//
// The recovery point is the main program's `catch (const Leave&)`: a
// fatal error throws Leave{70} (out of memory Leave{49}) to it once
// armRecovery() has been called.  Without one, and for a second error while
// the first is handled, the program ends through the terminate hook (by
// default std::exit, after the program's exit routine); tests give a hook
// that throws.  The Screen and Sheets given
// must outlive the Errors object.
#pragma once

#include <support/error_sink.hpp>
#include <support/screen.hpp>
#include <support/sheets.hpp>

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace tidings::support {

// How a run ends early, whether by a fatal error or by a dialog (ESC): the
// exit status, with the screen to be left already drawn.  The main sequence
// catches it and leaves through its one exit routine; nothing already done
// on disk is undone.
struct Leave {
    int status;
};

inline constexpr int kExitFatal = 70;
inline constexpr int kExitOutOfMemory = 49;
inline constexpr int kExitSecondError = 80;
inline constexpr int kExitNoRecovery = 90;

// What the operating system knows of a failing disk or device operation.
struct CriticalError {
    bool characterDevice = false;
    std::string device;  // a character device's name (8 characters shown)
    char drive = 'C';    // a disk's drive letter
    bool writing = false;
};
enum class CriticalAnswer { Abort, Retry, Ignore };

class Errors {
public:
    Errors(Screen& screen, const Sheets& sheets);

    void armRecovery() { recovery_ = true; }
    void setExitRoutine(std::function<void()> routine) { exitRoutine_ = std::move(routine); }
    void setTerminate(std::function<void(int code)> terminate) { terminate_ = std::move(terminate); }
    void setLogHook(std::function<void(const std::string& logName)> hook) { logHook_ = std::move(hook); }
    void setContext(std::string text) { context_ = std::move(text); }
    // The compiled message file's "MSG:" text, asked for when an error is logged.
    void setMessageContext(std::function<std::string()> context) { messageContext_ = std::move(context); }
    // Where PAXCAT.OUT is appended to: the current directory unless told.
    void setLogDirectory(std::filesystem::path directory) { logDirectory_ = std::move(directory); }
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    [[noreturn]]
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void fatal(const char* format, ...);
    [[noreturn]] void vfatal(const char* format, va_list args);
    [[noreturn]] void fatalText(const std::string& message);
    [[noreturn]] void outOfMemory();
    // The choice of the user; the screen under the box is put back first.
    CriticalAnswer critical(const CriticalError& error);
    // Ends the run after "Abort" in the critical-error box.
    [[noreturn]] void abortRun();
    // A sink for the message-file reader and the flow's libraries.
    ErrorSink sink();

    // Formats into the next of four 120-byte buffers; a result of 120
    // characters or more is fatal, naming the caller's code address.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3), noinline))
#endif
    const char* spr(const char* format, ...);
    const char* vspr(const void* caller, const char* format, va_list args);

    int depth() const { return depth_; }
    std::string dateText() const;
    std::string timeText() const;

private:
    [[noreturn]] void end(int code);
    // Step 1 of both errors: a second one ends the run here.
    void enter();
    void showBox(bool blink);
    // Appends to PAXCAT.OUT; false when it cannot be opened.
    bool appendLog(const std::string& text);
    [[noreturn]] void leave(int code);

    Screen& screen_;
    const Sheets& sheets_;
    bool recovery_ = false;
    bool logFlag_ = true;
    int depth_ = 0;
    int savedColumn_ = 0, savedRow_ = 0;
    std::function<void()> exitRoutine_;
    std::function<void(int)> terminate_;
    std::function<void(const std::string&)> logHook_;
    std::function<std::string()> messageContext_;
    std::function<std::time_t()> clock_;
    std::string context_;
    std::filesystem::path logDirectory_ = ".";
    char sprBuffers_[4][120] = {};
    int nextSpr_ = 0;
};

// Guarded allocation: a failure shows the out-of-memory screen and never
// returns.  failAt(n) makes the nth allocation from now fail, for tests.
class Allocator {
public:
    explicit Allocator(Errors& errors) : errors_(errors) {}
    void* allocate(size_t size);
    void* allocateZeroed(size_t size);
    // A new block of newSize; the smaller size's bytes are copied from `old`
    // (when given) and `old` is freed.
    void* resize(void* old, size_t oldSize, size_t newSize);
    char* duplicate(const char* text);
    void release(void* block);
    void failAt(long n) { failAt_ = n; }
    long calls() const { return calls_; }

private:
    void* checked(void* block);
    Errors& errors_;
    long failAt_ = 0;
    long calls_ = 0;
};

}  // namespace tidings::support
