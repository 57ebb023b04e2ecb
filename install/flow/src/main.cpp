// install [NOBBS]: the installer on the terminal.
//
// Drives: TIDINGS_DRIVES maps DOS drive letters to folders ("C=/srv/dos-c");
// without it C: is the working directory.  TIDINGS_DISKS names a folder of
// distribution disks DISK1, DISK2 ...: drive A: then holds one of them at a
// time, DISK1 first, and answering the disk prompt for disk n puts DISKn in
// (the operator changing the disk).  Without it, a program started from a
// folder no drive holds finds that folder as A:.
//
// The keys the installer leaves in the keyboard buffer ("TS" and Enter)
// reach the command line after the program: with TIDINGS_KEYS_FILE set
// (platform/dos/run_with_keys.sh sets it) the launcher runs them in the
// directory the installer left current; otherwise they are typed into the
// terminal where the system allows it, after a change into that directory,
// so that the shell finds the command where DOS would.
#include <flow/installer.hpp>

#include <support/cp437.hpp>
#include <support/errors.hpp>
#include <support/files.hpp>
#include <support/screen.hpp>
#include <support/sheets.hpp>
#include <support/terminal.hpp>

#include <dos/drives.hpp>
#include <dos/keyboard_buffer.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tidings;

namespace {

// The DOS path of `file` on the drive whose folder holds it; "" for none.
std::string DosPathOf(const dos::DriveTable& drives, const fs::path& file) {
    for (char letter : drives.Letters()) {
        fs::path folder = fs::weakly_canonical(*drives.Folder(letter));
        fs::path relative = file.lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..") continue;
        std::string path = std::string(1, letter) + ":";
        for (const fs::path& part : relative) path += "\\" + part.string();
        return path;
    }
    return {};
}

// The terminal is given back in its own state, which takes the installer's
// screen away; the screen stays on a DOS machine, with the fatal error or
// the last box on it, so it is written out as text.
// On a terminal it is drawn from the top-left corner over what was there,
// and the bottom row ends without a line feed, which would scroll every row
// up by one: the cursor stays at the start of row 24, where the program's
// exit left it.  Written to a file, every row is a line.
void LeaveScreen(const support::Screen& screen) {
    const bool terminal = isatty(STDOUT_FILENO);
    if (terminal) std::fputs("\033[H\033[2J", stdout);
    for (int row = 0; row < support::kRows; ++row) {
        std::string line;
        for (int column = 0; column < support::kColumns; ++column)
            line += support::Utf8(support::Cp437ToUnicode(screen.characterAt(column, row)));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        const bool last = row == support::kRows - 1;
        std::printf("%s%s", line.c_str(), last && terminal ? "\r" : "\n");
    }
    std::fflush(stdout);
}

// What a shell needs to do what the DOS command line does with the keys:
// DOS would read them in the directory the installer left current and find
// the command there; a shell is still where it was.
std::string ForTheShell(const std::string& keys) {
    size_t end = keys.find('\r');
    std::string command = keys.substr(0, end);
    if (command.empty() || command.find_first_of(" '/") != std::string::npos) return keys;
    std::string dir = fs::current_path().string(), quoted = "'";
    for (char c : dir) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return "cd " + quoted + " && ./" + command + (end == std::string::npos ? "" : keys.substr(end));
}

}  // namespace

int main(int argc, char** argv) {
    auto table = dos::DriveTable::FromEnvironment();
    if (!table.ok()) {
        std::fprintf(stderr, "install: %s: %s\n", dos::DriveTable::kEnvironmentVariable,
                     table.status().message().c_str());
        return 2;
    }
    dos::DriveTable drives = std::move(*table);
    std::error_code ec;
    if (!drives.Has('C')) drives.Map('C', fs::current_path());
    fs::path self = fs::weakly_canonical(fs::read_symlink("/proc/self/exe", ec));

    const char* disks = std::getenv("TIDINGS_DISKS");
    fs::path diskFolder = disks && *disks ? fs::absolute(disks) : fs::path();
    if (!diskFolder.empty()) {
        if (!drives.Map('A', diskFolder / "DISK1").ok()) {
            std::fprintf(stderr, "install: TIDINGS_DISKS: %s holds no DISK1\n", diskFolder.c_str());
            return 2;
        }
    } else if (!ec && DosPathOf(drives, self).empty() && !drives.Has('A')) {
        drives.Map('A', self.parent_path());
    }
    drives.SetCurrentDrive('C');

    support::TerminalBackend terminal;
    if (!terminal.fits()) {
        int columns = terminal.columns(), rows = terminal.rows();
        support::TerminalBackend::Restore();
        std::fprintf(stderr, "The installer needs a screen of 80 x 25; this one is %d x %d.\n", columns, rows);
        return 1;
    }
    support::Screen screen(terminal);
    support::Sheets sheets;
    support::Errors errors(screen, sheets);
    support::Files files(errors);
    dos::BiosDataArea bios;

    flow::InstallerSetup setup{screen, sheets, errors, files, drives, bios, ec ? "" : DosPathOf(drives, self),
                               std::vector<std::string>(argv + 1, argv + argc), {}, {}};
    if (!diskFolder.empty()) {
        setup.diskInserted = [&](int disk) {
            fs::path folder = diskFolder / ("DISK" + std::to_string(disk));
            if (fs::is_directory(folder, ec)) drives.Map('A', folder);
        };
    }
    int status = flow::RunInstaller(setup);
    support::TerminalBackend::Restore();
    LeaveScreen(screen);

    std::string keys = bios.pending();
    if (!keys.empty()) {
        const char* keysFile = std::getenv("TIDINGS_KEYS_FILE");
        bool launcher = keysFile && *keysFile;
        const std::string here = fs::current_path().string();
        if (dos::HandOverToShell(launcher ? keys : ForTheShell(keys), here, STDIN_FILENO) == dos::HandOver::kFailed)
            std::fprintf(stderr, "install: start the board with ./TS in %s\n", here.c_str());
    }
    return status;
}
