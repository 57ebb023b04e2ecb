// The drive table: which Linux folder each DOS drive letter stands for,
// which drive is current, and each drive's current directory.  It belongs
// to its creator (the installer keeps one for its run); the DOS layer keeps
// no table of its own.
#pragma once

#include <base/status.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

class DriveTable {
public:
    // The variable FromEnvironment reads unless told another.
    static constexpr const char* kEnvironmentVariable = "TIDINGS_DRIVES";

    DriveTable() = default;

    // Reads a setting such as "C=/srv/board;D=/mnt/x": entries separated by
    // ";", each a letter (either case), "=" and a folder.  Blanks around the
    // parts and empty entries are ignored; a relative folder is made absolute
    // against the working directory now.  A bad letter, a missing "=" or
    // folder, or a letter given twice is InvalidArgument.  The current drive
    // becomes C: when the table has it, else its first letter.
    static base::Result<DriveTable> Parse(std::string_view setting);
    // Parse of the variable's value; an unset variable gives an empty table.
    static base::Result<DriveTable> FromEnvironment(const char* variable = kEnvironmentVariable);

    // Adds or replaces a drive; its current directory becomes its root.
    base::Status Map(char letter, const std::filesystem::path& folder);
    bool Has(char letter) const;
    std::optional<std::filesystem::path> Folder(char letter) const;
    std::vector<char> Letters() const;  // upper case, in order
    bool empty() const { return drives_.empty(); }

    // The current drive, 0 when the table is empty.
    char CurrentDrive() const { return current_; }
    base::Status SetCurrentDrive(char letter);  // NotFound for a letter not in the table

    // Changes the current directory of the path's drive (the current drive
    // when it names none) without changing the current drive, as DOS does.
    // The directory must exist (NotFound otherwise).
    base::Status ChangeDirectory(std::string_view dosPath);
    // Creates the directory a DOS path names (its parent must exist); the
    // call goes through the file seam.  IOError with the system's reason.
    base::Status MakeDirectory(std::string_view dosPath) const;

    // "C:\VAVIVA" ("C:\" at the root), with the names as they are on disk;
    // empty for a letter not in the table.
    std::string CurrentDirectory(char letter) const;
    // The current directory's names below the drive's folder.
    const std::vector<std::string>* CurrentNames(char letter) const;

private:
    struct Drive {
        std::filesystem::path folder;
        std::vector<std::string> current;
    };
    std::map<char, Drive> drives_;
    char current_ = 0;
};

}  // namespace dos
