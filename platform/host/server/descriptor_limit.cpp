/*
 * Works out how many file descriptors the settings call for and raises the process's limit towards
 * that number. When the full number is refused, it settles for the hard limit and returns a text
 * with the limit in force, which EnsureDescriptors logs.
 */
#include "descriptor_limit.hpp"

#include <tessera/core.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tessera::server {
namespace {

constexpr long kSpare = 256;

// The kernel's ceiling on any process's limit; 0 when it cannot be read.
long KernelCeiling() {
    std::ifstream in("/proc/sys/fs/nr_open");
    long n = 0;
    return in >> n ? n : 0;
}

}  // namespace

// With 100 callers and 50 at login this gives 100 + 50 + 256 = 406.
long DescriptorsNeeded(const BoardSettings& settings) {
    return static_cast<long>(settings.maxCallers) + settings.maxAtLogin + kSpare;
}

std::string RaiseDescriptorLimit(long needed) {
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0) return std::string("cannot read the file descriptor limit: ") + strerror(errno);
    const rlim_t want = static_cast<rlim_t>(needed);
    if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur >= want) return {};
    if (now.rlim_cur == RLIM_INFINITY) return {};
    rlimit raised = now;
    if (now.rlim_max == RLIM_INFINITY || now.rlim_max >= want) {
        raised.rlim_cur = want;
    } else {
        // Above the hard limit only a privileged process may go.
        raised.rlim_cur = raised.rlim_max = want;
    }
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return {};
    // Kept because the second setrlimit below may overwrite errno, and the message must give the
    // first failure.
    int error = errno;
    // What it can have, it takes.
    if (now.rlim_cur < now.rlim_max && now.rlim_max != RLIM_INFINITY) {
        // With soft 1024, hard 4096 and 5000 needed, the board ends up with 4096; now changes only
        // on success, so the message names the real limit.
        rlimit most = now;
        most.rlim_cur = now.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &most) == 0) now = most;
    }
    std::string why = "the settings need " + std::to_string(needed) + " file descriptors (MaxCallers= and MaxAtLogin= and " +
                      std::to_string(kSpare) + " more) but the board may have only " +
                      std::to_string(static_cast<unsigned long long>(now.rlim_cur)) + " (" + strerror(error);
    // Looked at before EPERM, since a request above this ceiling fails with EPERM too, and raising
    // the service's limit would not help then.
    long ceiling = KernelCeiling();
    if (ceiling > 0 && needed > ceiling)
        why += "; the system allows at most " + std::to_string(ceiling) + ", fs.nr_open";
    else if (error == EPERM)
        why += "; raise LimitNOFILE= of the service or the hard limit (ulimit -Hn)";
    why += "): callers past that are told the board is full";
    return why;
}

void EnsureDescriptors(const BoardSettings& settings) {
    if (std::string why = RaiseDescriptorLimit(DescriptorsNeeded(settings)); !why.empty()) Log("warning: " + why);
}

}  // namespace tessera::server
