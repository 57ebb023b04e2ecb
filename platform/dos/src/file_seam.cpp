/*
 * Wraps the file calls of the C library and the system so that failures can be planned. Each file
 * operation first asks Fault, which counts the call against the single plan and, when its turn has
 * come, sets errno and makes the operation fail without doing its work. Close is the exception, as
 * it still releases the stream.
 */
#include <dos/file_seam.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dos::seam {
namespace {

struct Plan {
    long failAt = 0;
    long times = 0;
    int error = 0;
    long calls = 0;
    long fired = 0;
};
Plan g_plan;

// True when this call is to fail; errno is then set.
bool Fault() {
    // Counting comes before the test, so the first call is number 1. With failAt 3 and times 2,
    // calls 3 and 4 fail and call 5 goes through.
    ++g_plan.calls;
    if (g_plan.failAt <= 0 || g_plan.calls < g_plan.failAt || g_plan.calls >= g_plan.failAt + g_plan.times)
        return false;
    ++g_plan.fired;
    errno = g_plan.error;
    return true;
}

}  // namespace

void FailNthCall(long n, int error, long times) { g_plan = Plan{n, times, error, 0, 0}; }
void ClearFaults() { g_plan = Plan{}; }
long Calls() { return g_plan.calls; }
long FaultsFired() { return g_plan.fired; }
// Stays true until the last planned failure has been given: with failAt 3 and times 2, until four
// calls are made.
bool FaultsPending() { return g_plan.failAt > 0 && g_plan.calls < g_plan.failAt + g_plan.times - 1; }

std::FILE* Open(const std::filesystem::path& path, const char* mode) {
    if (Fault()) return nullptr;
    return std::fopen(path.c_str(), mode);
}

size_t Read(void* buffer, size_t size, std::FILE* file) {
    if (Fault()) return 0;
    return std::fread(buffer, 1, size, file);
}

size_t Write(const void* buffer, size_t size, std::FILE* file) {
    if (Fault()) return 0;
    size_t n = std::fwrite(buffer, 1, size, file);
    // A full disk often shows only when the buffer is flushed.
    if (n == size && std::fflush(file) != 0) return 0;
    return n;
}

int Close(std::FILE* file) {
    if (Fault()) {
        // The stream is gone after a planned failure too, as after a failed fclose, so the caller
        // must not close it again.
        std::fclose(file);
        return EOF;
    }
    return std::fclose(file);
}

bool MakeDirectory(const std::filesystem::path& path) {
    if (Fault()) return false;
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (Fault()) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Remove(const std::filesystem::path& path) {
    if (Fault()) return false;
    return std::remove(path.c_str()) == 0;
}

bool RemoveFile(const std::filesystem::path& path) {
    if (Fault()) return false;
    return ::unlink(path.c_str()) == 0;
}

bool RenameExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (Fault()) return false;
    // The kernel checks for the target and renames in one step, so no file can appear in between
    // and be overwritten.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool Commit(std::FILE* file) {
    if (Fault()) return false;
    // The order matters: fsync covers only what the kernel already has, so the C library's buffer
    // must be flushed first.
    return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
}

bool IsCriticalError(int error) {
    switch (error) {
    case EIO:
    case ENOSPC:
    case EROFS:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EDQUOT:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

}  // namespace dos::seam
