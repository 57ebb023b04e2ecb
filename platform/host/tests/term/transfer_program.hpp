// A caller's transfer program (rz, sz, sx ...) started for a test's
// terminal client: its standard input and output are pipes the client
// joins to its line, its errors go nowhere.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tessera::test {

struct TransferProgram {
    pid_t pid = -1;
    int in = -1;   // what the program reads (non-blocking)
    int out = -1;  // what it writes
};

// Starts `argv` in `directory`; pid -1 when the pipes could not be made.
inline TransferProgram StartTransferProgram(const std::vector<std::string>& argv, const std::string& directory) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    fcntl(toChild[1], F_SETFL, fcntl(toChild[1], F_GETFL) | O_NONBLOCK);
    return {pid, toChild[1], fromChild[0]};
}

}  // namespace tessera::test
