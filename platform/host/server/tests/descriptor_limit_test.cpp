/*
 * Checks that the settings reader and the descriptor limit code agree on how many callers a board
 * may have. The first test writes settings files and compares what is read with the descriptors
 * asked for. The other two change the process's own limit, so they run in a forked child through
 * InChild, which hands back the number of the failed check.
 */
#include "descriptor_limit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tessera::server {
namespace {


// Runs `body` in a child, whose limits it may change for good; its exit
// status (0: passed, otherwise the failed check's number).
int InChild(const std::function<int()>& body) {
    pid_t pid = fork();
    // _exit skips the exit handlers and the stdio buffers inherited from the test runner, which
    // would otherwise run or be written twice.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // 100 marks a child ended by a signal, apart from the small numbers the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(DescriptorLimit, TheSettingsAcceptSixtyFiveThousandCallersAndNeedTheirDescriptors) {
    auto dir = std::filesystem::path(::testing::TempDir()) / ("limits-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* value;
        int callers;  // what is read; 64: the default stayed
        bool problem;
    } cases[] = {{"65535", 65535, false}, {"65536", 64, true}, {"4097", 4097, false}, {"0", 64, true}};
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read, and each case overwrites the last.
        std::ofstream(dir / "VAVIVA.CFG") << "MaxCallers=" << c.value << "\nMaxAtLogin=100\n";
        std::vector<std::string> problems;
        BoardSettings s = ReadBoardSettings(dir / "VAVIVA.CFG", &problems);
        EXPECT_EQ(s.maxCallers, c.callers) << c.value;
        EXPECT_EQ(!problems.empty(), c.problem) << c.value;
        if (!c.problem) {
            // With 65535 callers and 100 at login, at least 65635 descriptors must be asked for.
            EXPECT_GE(DescriptorsNeeded(s), c.callers + 100L) << c.value;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(DescriptorLimit, RaisesTheSoftLimitUpToWhatIsNeeded) {
    EXPECT_EQ(InChild([] {
                  rlimit low{};
                  getrlimit(RLIMIT_NOFILE, &low);
                  // Without privilege a process cannot pass its hard limit, so a low one counts as
                  // a pass.
                  if (low.rlim_max != RLIM_INFINITY && low.rlim_max < 2000) return 0;  // nothing to raise to here
                  low.rlim_cur = 64;
                  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
                  if (!RaiseDescriptorLimit(2000).empty()) return 2;
                  rlimit now{};
                  getrlimit(RLIMIT_NOFILE, &now);
                  if (now.rlim_cur < 2000) return 3;
                  // Enough already: left alone.
                  if (!RaiseDescriptorLimit(100).empty()) return 4;
                  getrlimit(RLIMIT_NOFILE, &now);
                  return now.rlim_cur >= 2000 ? 0 : 5;
              }),
              0);
}

TEST(DescriptorLimit, SaysWhyWhenTheLimitCannotBeRaised) {
    // Past the kernel's own ceiling not even a privileged process goes.
    long ceiling = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> ceiling;
    if (ceiling <= 0) GTEST_SKIP() << "no /proc/sys/fs/nr_open";
    EXPECT_EQ(InChild([ceiling] {
                  rlimit low{};
                  getrlimit(RLIMIT_NOFILE, &low);
                  low.rlim_cur = 64;
                  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
                  std::string why = RaiseDescriptorLimit(ceiling + 1);
                  if (why.find("need " + std::to_string(ceiling + 1) + " file descriptors") == std::string::npos) return 2;
                  if (why.find("fs.nr_open") == std::string::npos) return 3;
                  // It still takes what it may have.
                  rlimit now{};
                  getrlimit(RLIMIT_NOFILE, &now);
                  // A failed request must still lift the soft limit to the hard one; the second
                  // condition rules out a limit left at 64.
                  return now.rlim_cur == now.rlim_max && now.rlim_cur > 64 ? 0 : 4;
              }),
              0);
}

}  // namespace
}  // namespace tessera::server
