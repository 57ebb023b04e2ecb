// Child programs, as DOS runs them: the caller waits for the exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dos {

// Where a child's standard streams go: the caller's, or (for a program whose
// output would draw over a full-screen display) none, with nothing to read.
enum class Streams { kInherited, kQuiet };

// Runs `program` with `arguments` in `directory` (the current one when
// empty) and waits for it.  Its exit status; -1 when it cannot be started
// (missing, not executable) or does not end normally (a signal).
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& directory = {}, Streams streams = Streams::kInherited);

// Free space of the file system holding `path`, in KB, as DOS reports it:
// available clusters x sectors per cluster x bytes per sector / 1024, in
// 32 bits.  -1 when the path cannot be asked about.
long FreeKilobytes(const std::filesystem::path& path);

}  // namespace dos
