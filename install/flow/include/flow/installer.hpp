// The installer's main sequence: from the source and destination prompts
// over the disks, the space check, the text-block question, the archive
// copy and the member rules to the host clean-up, the release notes, the
// host's message file, PAXIREC.TXT and the final step.
//
// Everything the run needs of its surroundings is given in InstallerSetup;
// all of it must outlive the run.  The run changes the drive table's current
// drive and directory and the process's working directory (the destination).
#pragma once

#include <support/errors.hpp>
#include <support/files.hpp>
#include <support/screen.hpp>
#include <support/sheets.hpp>

#include <dos/drives.hpp>
#include <dos/keyboard_buffer.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tidings::flow {

struct InstallerSetup {
    support::Screen& screen;
    support::Sheets& sheets;
    support::Errors& errors;
    support::Files& files;
    dos::DriveTable& drives;
    dos::BiosDataArea& bios;
    // The program's own DOS path ("A:\INSTALL"); empty when unknown (the
    // default source is then the current directory).
    std::string programPath;
    // The command line after the program's name.
    std::vector<std::string> arguments;
    // The operator answered the disk prompt for disk n with a key other than
    // ESC: a drive of changeable media may now hold that disk.
    std::function<void(int disk)> diskInserted;
    // Free KB of the file system holding a folder (-1: cannot tell); by
    // default what the DOS layer reports.
    std::function<int64_t(const std::filesystem::path&)> freeKilobytes;
};

// Runs the installation; the exit status (0 done, 1 ESC, 2 ESC in the
// rename questions, 70 a fatal error).  The keys of the final step are left
// in `setup.bios`.
int RunInstaller(InstallerSetup& setup);

// The fields of disk 1's identification file.
struct DiskIdentity {
    int fields = 0;  // how many were read in order
    long disks = 0;
    long files = 0;
    int64_t bytes = 0;
    std::string words[3];  // cut to 15, 5 and 5 characters
    // The option words by position: the last field present, and NOBBS as
    // word 1 of four fields or word 2 of five or six.
    bool check() const;
    bool nobbs() const;
};
DiskIdentity ReadDiskIdentity(const std::string& text);

}  // namespace tidings::flow
