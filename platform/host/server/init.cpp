/*
 * Copies a board's files from the installed tree into a directory, either to start a board or to
 * refresh one. RunInit first finds the installed files from the running program's own path, then
 * decides from the presence of VAVIVA.CFG whether the directory is a board, and refuses one that
 * is neither a board nor empty. Files then go in one by one through Put, and their names collect
 * in three lists from which the closing report is written. A failed copy ends the run at once and
 * leaves the files already copied in place.
 */
#include "init.hpp"

#include <dos/letter_case.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tessera::server {
namespace {

namespace fs = std::filesystem;

// The texts and definitions: the operator's once they are in a board.
const char* const kShipped[] = {"TSSPRIME.MSG", "TALVO.MSG", "TALVO.MDF"};

// A file that cannot be opened reads as empty, so callers check that both files exist before they
// compare.
std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Same(const fs::path& a, const fs::path& b) { return Contents(a) == Contents(b); }

// Copied under a temporary name and renamed, so that a board never sees
// half a file.
bool Put(const fs::path& from, const fs::path& to, std::string& problem) {
    fs::path part = to;
    // Appended to the name, as in TALVO.MSG.new-copy, so the copy lies in the target's own
    // directory and the rename stays within one file system.
    part += ".new-copy";
    std::error_code ec;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        // Called without ec, which still holds the copy's or rename's error for the message.
        fs::remove(part);
        problem = "cannot write " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

int RunInit(const std::vector<std::string>& args) {
    // args[0] is the word init itself, args[1] the directory. Wrong usage returns 2, later
    // failures 1.
    if (args.size() != 2) {
        std::cerr << "usage: tessera init DIR   (a new board in DIR, from the installed files)\n";
        return 2;
    }
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // Two levels up from the program: /opt/x/bin/tessera gives /opt/x, and so /opt/x/share/tidings
    // and /opt/x/lib/tidings.
    fs::path top = program.parent_path().parent_path();
    fs::path share = top / "share" / "tidings", lib = top / "lib" / "tidings";
    if (ec || !fs::is_regular_file(share / "VAVIVA.CFG")) {
        std::cerr << "tessera: the board's shipped files are not installed beside " << program.string() << " (no "
                  << (share / "VAVIVA.CFG").string() << ").\n"
                  << "Install the package (or cmake --install), or in the source tree start a board with ./tidings run DIR.\n";
        return 1;
    }
    // The directory need not exist yet. The path is made absolute so that the commands printed at
    // the end work from anywhere.
    fs::path dir = fs::weakly_canonical(fs::absolute(args[1]), ec);
    bool existing = fs::is_regular_file(dir / "VAVIVA.CFG");
    if (!existing && fs::exists(dir) && !fs::is_empty(dir, ec)) {
        std::cerr << "tessera: " << dir.string() << " holds files but no VAVIVA.CFG; a new board goes into a new or empty "
                  << "directory\n";
        return 1;
    }
    if (!fs::exists(dir)) {
        fs::create_directories(dir, ec);
        if (ec) {
            std::cerr << "tessera: cannot make " << dir.string() << ": " << ec.message() << "\n";
            return 1;
        }
        // Only a directory made here gets this mode: the owner has full access, the group may read
        // and enter, others nothing. An empty one that was there keeps its own.
        chmod(dir.c_str(), 0750);
    }

    std::vector<std::string> made, updated, offered;
    std::string problem;
    auto fail = [&] {
        std::cerr << "tessera: " << problem << "\n";
        return 1;
    };
    if (!existing) {
        // This goes first because it marks the directory as a board. If a later copy fails, a
        // second run finds a board and adds what is missing, instead of refusing a directory with
        // files but no VAVIVA.CFG.
        if (!Put(share / "VAVIVA.CFG", dir / "VAVIVA.CFG", problem)) return fail();
        made.push_back("VAVIVA.CFG");
    }
    for (const char* name : kShipped) {
        fs::path shipped = share / name, mine = dir / name;
        if (!fs::exists(shipped)) continue;
        if (!fs::exists(mine)) {
            if (!Put(shipped, mine, problem)) return fail();
            made.push_back(name);
        } else if (!Same(shipped, mine)) {
            // His file stays as it is; the installed one waits beside it.
            fs::path beside = mine;
            beside += ".NEW";
            // Replaces a .NEW left by an earlier run, so the offered file is the one installed
            // now.
            if (!Put(shipped, beside, problem)) return fail();
            offered.push_back(name);
        }
    }
    // Programs follow the installed version.
    for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Compared in upper case, so .dll counts too; the copy keeps the name's own case.
        if (dos::Upper(it->path().extension().string()) != ".DLL") continue;
        fs::path mine = dir / name;
        // Taken before Put, after which the file would exist either way; it decides between
        // updated and made.
        bool had = fs::exists(mine);
        if (had && Same(it->path(), mine)) continue;
        if (!Put(it->path(), mine, problem)) return fail();
        (had ? updated : made).push_back(name);
    }

    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (auto& n : names) out += (out.empty() ? "" : ", ") + n;
        return out;
    };
    if (existing) {
        std::cout << dir.string() << " is a board already; its VAVIVA.CFG, texts and records stay as they are.\n";
        if (!made.empty()) std::cout << "Added: " << list(made) << "\n";
        if (!updated.empty()) std::cout << "Programs brought up to the installed version: " << list(updated) << "\n";
        for (auto& name : offered) {
            std::string kind = dos::Upper(fs::path(name).extension().string()) == ".MDF" ? "mdf" : "msg";
            std::cout << "The installed " << name << " differs from the board's: it is in " << name
                      << ".NEW; merge it with\n  tsmerge " << kind << " " << (dir / name).string() << " "
                      << (dir / name).string() << ".NEW " << (dir / name).string() << ".MERGED\n";
        }
        if (made.empty() && updated.empty() && offered.empty()) std::cout << "Nothing to change.\n";
        return 0;
    }
    std::cout << "Made a new board in " << dir.string() << ":\n"
              << "  VAVIVA.CFG    the board's settings, every one commented (ports 2323 for\n"
              << "                telnet, 2324 for the client)\n"
              << "  TSSPRIME.MSG  the host's texts\n"
              << "  TALVO.MSG     the news module's texts and options\n"
              << "  TALVO.MDF     its definition; TALVO.DLL the module\n"
              << "No accounts or records yet: the first start makes them.\n"
              << "Next:\n"
              << "  1. Look through " << (dir / "VAVIVA.CFG").string() << " (ports, addresses, limits).\n"
              << "  2. Start the board: tessera " << dir.string() << "\n"
              << "     (or, for /var/lib/tidings/NAME owned by the user tidings:\n"
              << "     systemctl enable --now tidings@NAME)\n"
              << "  3. The first start prints the system operator Sysop's password once;\n"
              << "     change it with\n"
              << "     tessera -d " << dir.string() << " user set Sysop --password\n"
              << "  4. Callers: telnet HOST 2323; the client: TALVO000 --host HOST --port 2324\n";
    return 0;
}

}  // namespace tessera::server
