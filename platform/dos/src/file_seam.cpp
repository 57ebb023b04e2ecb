/*
 * Puts the C and POSIX file calls behind functions that can be told to fail. Each file operation
 * first asks Fault(), which takes the next step of one shared plan, so calls are counted across
 * all operations together. On a planned failure errno is set and the operation returns its failure
 * value without making the real call, except that Close still closes. Otherwise the real call's
 * result decides.
 */
#include <dos/file_seam.hpp>

#include <base/fault_plan.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dos::seam {
namespace {

constinit base::FaultPlan g_plan;

// True when this call is to fail; errno is then set.
bool Fault() {
    std::optional<int> error = g_plan.Next();
    if (error) errno = *error;
    return error.has_value();
}

}  // namespace

void FailNthCall(long n, int error, long times) { g_plan.FailNthCall(n, error, times); }
void ClearFaults() { g_plan.Clear(); }
long Calls() { return g_plan.Calls(); }
long FaultsFired() { return g_plan.Fired(); }
bool FaultsPending() { return g_plan.Pending(); }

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
    // A short count is returned as it stands, without a flush.
    return n;
}

int Close(std::FILE* file) {
    if (Fault()) {
        // The stream is released even when failure is reported, so the caller must not close it
        // again.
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
    // Unlike Remove, this refuses an empty directory.
    return ::unlink(path.c_str()) == 0;
}

bool RenameExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (Fault()) return false;
    // An existing target makes the call fail instead of being replaced, in one atomic step.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool Commit(std::FILE* file) {
    if (Fault()) return false;
    // The order matters: fsync sees only what fflush has already handed to the kernel.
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
