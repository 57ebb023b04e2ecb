/*
 * Offers to rename the directory \RIZE6 on the destination's drive and then enters whichever
 * directory the installation will use. The dialog first asks for a yes or no, then for a new name
 * until an acceptable one is typed; after that the root is entered, the target name is freed, the
 * rename is done and the destination string is updated to match. The drive table's current
 * directory and the process's working directory are changed together. The caller lends two full
 * screen buffers: the first holds the screen as it was on entry, the second what an error box
 * covers. Esc leaves by throwing Leave.
 */
#include <flow/old_directory.hpp>

#include <flow/leave.hpp>

#include <support/fields.hpp>
#include <support/files.hpp>

#include <dos/letter_case.hpp>
#include <dos/path.hpp>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tidings::flow {
namespace {

using support::Screen;
namespace box = support::box;
namespace key = support::key;

constexpr uint8_t kOnBlue = 0x1F;
constexpr uint8_t kDestinationColours = 0x2B;  // light cyan on green
// Matches the width of the destination field that is printed at the end.
constexpr size_t kMaxPath = 44;

bool NameFilter(uint16_t k, std::string&) {
    // Codes above 0x7F are refused before the cast, which would otherwise cut a key code such as
    // 0x4841 down to the letter 0x41, "A".
    if (k > 0x7F) return false;
    char c = static_cast<char>(k);
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&()+-.=@[]^_{}", c) != nullptr;
}

const char* ChangeError(int error) {
    switch (error) {
        case ENOENT: case ENOTDIR: return "Path or file name not found";
        case EACCES: case EPERM: return "Permission denied";
        case EXDEV: return "Not same device";
        default: return "Unknown error";
    }
}

const char* RenameError(int error) {
    switch (error) {
        case ENOENT: case ENOTDIR: return "No such file or directory";
        case EACCES: case EPERM: return "Permission denied";
        case EXDEV: return "Not same device";
        default: return "Unknown error";
    }
}

using dos::Upper;

// Waits for Enter; other keys are ignored.
void WaitForEnter(Screen& screen) {
    screen.refresh();
    while (screen.readKey() != key::kEnter) {
    }
}

// Shows an error box over the name dialog until Enter.
void NameError(Screen& screen, const support::Sheets& sheets, const support::Box& b, uint8_t* save) {
    screen.beep();
    screen.saveBytes(save, 0, support::kImageSize);
    sheets.open(screen, b);
    WaitForEnter(screen);
    screen.showBytes(save, 0, support::kImageSize);
}

// A directory change of the drive table, mirrored in the process; the
// errno of what failed, 0 when it worked.
int ChangeInto(dos::DriveTable& drives, const std::string& dosPath) {
    base::Status changed = drives.ChangeDirectory(dosPath);
    // The status is reduced to ENOENT, as the messages here are chosen by errno.
    if (!changed.ok()) return ENOENT;
    // The second fallback keeps a failure from being reported as 0 when errno was left unset.
    return EnterCurrentDirectory(drives) ? 0 : errno ? errno : ENOENT;
}

}  // namespace

// Sets the process's working directory to the current directory of the table's current drive. On
// false errno tells why: it is set by hand where no system call failed, and by chdir otherwise.
bool EnterCurrentDirectory(dos::DriveTable& drives) {
    char drive = drives.CurrentDrive();
    if (!drive) {
        errno = ENOENT;
        return false;
    }
    auto resolved = dos::ResolvePath(drives, drives.CurrentDirectory(drive));
    if (!resolved.ok()) {
        errno = ENOENT;
        return false;
    }
    return ::chdir(resolved->c_str()) == 0;
}

void RenameOldDirectory(Screen& screen, const support::Sheets& sheets, support::Errors& errors,
                        dos::DriveTable& drives, OldDirectory state, std::string& destination,
                        uint8_t* const saves[2]) {
    // The drive with its colon, such as "C:"; the destination is expected to begin with it.
    const std::string drive = destination.substr(0, 2);
    const std::string saved = destination;
    screen.setAttribute(kOnBlue);
    uint8_t* entry = saves[0];
    screen.saveBytes(entry, 0, support::kImageSize);

    const bool own = state == OldDirectory::kDestination;
    sheets.open(screen, own ? box::kRenameOld : box::kRenameExisting);
    screen.setAttribute(kOnBlue);
    if (own) {
        screen.printAt(31, 12, "%s", drive.c_str());
    } else {
        screen.printAt(23, 10, "%s", drive.c_str());
        screen.printAt(44, 12, "%s", drive.c_str());
    }
    std::string answer = "Yes";
    if (!support::EditField(screen, own ? 51 : 50, 7, 4, answer, support::YesNoFilter,
                            support::kFieldChoice | support::kFieldInWindow))
        throw Leave{kExitEscapeRename};
    // With any answer but yes the destination and both current directories stay as they were, and
    // the screen is put back.
    if (!support::SameText(answer, "YES")) {
        screen.showBytes(entry, 0, support::kImageSize);
        screen.refresh();
        return;
    }

    std::string name = "VAVIVA";
    for (;;) {
        // Each round starts from the entry screen, so the dialog is drawn afresh after an error
        // box.
        screen.showBytes(entry, 0, support::kImageSize);
        sheets.open(screen, box::kNewName);
        screen.setAttribute(kOnBlue);
        screen.printInWindow(41, 2, "%s", drive.c_str());
        if (!support::EditField(screen, 44, 2, 9, name, NameFilter, support::kFieldUpper | support::kFieldInWindow))
            throw Leave{kExitEscapeRename};
        // This is the directory's present name, so a rename to it would change nothing.
        if (support::SameText(name, "RIZE6")) {
            NameError(screen, sheets, box::kNamesMatch, saves[1]);
        } else if (name.empty()) {
            NameError(screen, sheets, box::kInvalidName, saves[1]);
        } else {
            break;
        }
        // A refused entry is replaced by the proposed name, so the operator does not begin from
        // the bad one.
        name = "VAVIVA";
    }

    // "C:" and "VAVIVA" give "C:\VAVIVA".
    destination = drive + "\\" + name;
    if (destination.size() > kMaxPath) destination.resize(kMaxPath);
    // The current directory moves to the root first, so that it is neither the directory about to
    // be renamed nor the empty one about to be removed.
    if (int e = ChangeInto(drives, drive + "\\"))
        errors.fatal("Error changing to root directory!\n                  (%s)", ChangeError(e));

    // The new name must be free: an empty directory of that name goes, one
    // that holds files keeps the old directory where it is.
    auto target = dos::ResolvePath(drives, destination);
    std::error_code ec;
    // The tests run from left to right and rmdir is reached only for an existing directory. It
    // succeeds only on an empty one, so files under the new name are never deleted.
    bool free = !target.ok() || !std::filesystem::is_directory(*target, ec) || ::rmdir(target->c_str()) == 0;
    if (free) {
        auto old = dos::ResolvePath(drives, drive + "\\RIZE6");
        // Resolved again because the rmdir above may have removed the directory that the first
        // result named.
        target = dos::ResolvePath(drives, destination);
        // Stands when one of the two paths cannot be resolved and rename is therefore not called.
        int e = ENOENT;
        if (old.ok() && target.ok()) e = std::rename(old->c_str(), target->c_str()) == 0 ? 0 : errno;
        if (e) errors.fatal("Error renaming directory \"%s\"\n                  (%s)", Upper(saved).c_str(), RenameError(e));
    } else {
        screen.beep();
        sheets.open(screen, box::kNotEmpty);
        screen.refresh();
        for (;;) {
            uint16_t k = screen.readKey();
            if (k == key::kEsc) throw Leave{kExitEscape};
            if (k == key::kEnter) break;
        }
        // The rename did not take place, so the destination goes back to the name it had on entry.
        destination = saved;
    }

    // Reached after a rename and after a refused one; the root was entered above, so the
    // destination has to be entered again in both cases.
    if (int e = ChangeInto(drives, destination))
        errors.fatal("Error switching to directory \"%s\"\n                  (%s)", Upper(destination).c_str(),
                     ChangeError(e));
    screen.showBytes(entry, 0, support::kImageSize);
    screen.setAttribute(kDestinationColours);
    // Pads and cuts to 44 columns, so a shorter path leaves no remains of the longer one before
    // it.
    screen.printAt(14, 12, "%-44.44s", destination.c_str());
    screen.refresh();
}

}  // namespace tidings::flow
