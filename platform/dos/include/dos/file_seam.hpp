// The file operations of the installer and of the host's file routines,
// behind one seam so that tests can
// make the Nth call fail with an errno of their choice (and keep failing for
// a number of calls), as a full disk or a drive that is not ready would.
//
// Each call sets errno on failure, as the C library does.  The fault plan
// is process-wide; tests set it and clear it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace dos::seam {

// From the next call on: calls 1..n-1 go through, calls n..n+times-1 fail
// with `error`, later calls go through again.  n = 0 clears the plan.
void FailNthCall(long n, int error, long times = 1);
void ClearFaults();
// Calls made through the seam since the plan was last set.
long Calls();
// True when the plan still has failures to give.
bool FaultsPending();
// Calls that failed by the plan since it was last set.
long FaultsFired();

std::FILE* Open(const std::filesystem::path& path, const char* mode);
size_t Read(void* buffer, size_t size, std::FILE* file);
size_t Write(const void* buffer, size_t size, std::FILE* file);
int Close(std::FILE* file);
bool MakeDirectory(const std::filesystem::path& path);
bool Rename(const std::filesystem::path& from, const std::filesystem::path& to);
bool Remove(const std::filesystem::path& path);
// Removes a file, never a directory.
bool RemoveFile(const std::filesystem::path& path);
// Renames without replacing what `to` names (EEXIST); EINVAL where the file
// system cannot promise that.
bool RenameExclusive(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes the file and puts it on the disk.
bool Commit(std::FILE* file);

// The errors that are the critical errors of DOS: the disk or device failed,
// is full, is write-protected or is not there.
bool IsCriticalError(int error);

}  // namespace dos::seam
