/*
 * Builds and queries the table that ties drive letters to absolute Linux folders. Parse cuts a
 * setting into entries and stores each through Map, then picks the current drive; FromEnvironment
 * only fetches the text for it. Lookups pass their letter through DriveLetter first, so "c" and
 * "C" find the same key. ChangeDirectory and MakeDirectory hand the table itself to the path
 * resolver, which reads the current drive and directories back from it.
 */
#include <dos/drives.hpp>

#include <dos/file_seam.hpp>
#include <dos/path.hpp>

#include <cerrno>
#include <cstring>

#include <cctype>
#include <cstdlib>

namespace fs = std::filesystem;

namespace dos {

using base::Result;
using base::Status;
namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// An upper-case drive letter, or 0 for anything else.
char DriveLetter(char c) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

Result<DriveTable> DriveTable::Parse(std::string_view setting) {
    DriveTable table;
    while (!setting.empty()) {
        size_t end = setting.find(';');
        // With "C=/a;D=/b" the separator is at 4, so the entry is "C=/a" and five characters are
        // dropped. For the last entry end is npos: substr takes the rest and the setting becomes
        // empty, which ends the loop.
        std::string_view entry = Trimmed(setting.substr(0, end));
        setting.remove_prefix(end == std::string_view::npos ? setting.size() : end + 1);
        if (entry.empty()) continue;
        // The first "=" splits the entry, so a folder may itself contain one: "C=/a=b" gives
        // "/a=b".
        size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            return Status::InvalidArgument("drive entry \"" + std::string(entry) + "\" has no \"=\"");
        std::string_view letter = Trimmed(entry.substr(0, equals));
        std::string_view folder = Trimmed(entry.substr(equals + 1));
        char drive = letter.size() == 1 ? DriveLetter(letter[0]) : 0;
        if (!drive) return Status::InvalidArgument("drive entry \"" + std::string(entry) + "\" has no drive letter");
        if (folder.empty()) return Status::InvalidArgument("drive entry \"" + std::string(entry) + "\" has no folder");
        // Map replaces a drive without complaint, so a repeated letter has to be caught here,
        // before the call.
        if (table.Has(drive)) return Status::InvalidArgument(std::string("drive ") + drive + ": is given twice");
        Status s = table.Map(drive, fs::path(folder));
        if (!s.ok()) return s;
    }
    // Map leaves current_ alone, so it is chosen once all entries are in. The map is ordered by
    // letter: "E=/x;D=/y" makes D current, not E.
    if (table.Has('C'))
        table.current_ = 'C';
    else if (!table.empty())
        table.current_ = table.drives_.begin()->first;
    return table;
}

Result<DriveTable> DriveTable::FromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return DriveTable();
    auto table = Parse(value);
    if (!table) return Status::InvalidArgument(std::string(variable) + ": " + table.status().message());
    return table;
}

Status DriveTable::Map(char letter, const fs::path& folder) {
    char drive = DriveLetter(letter);
    if (!drive) return Status::InvalidArgument(std::string("\"") + letter + "\" is not a drive letter");
    if (folder.empty()) return Status::InvalidArgument(std::string("drive ") + drive + ": has no folder");
    std::error_code ec;
    // Fixing the folder now keeps the drive in place if the process changes its working directory
    // later. The folder need not exist, and lexically_normal folds "." and ".." by text alone.
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) return Status::IOError("cannot make " + folder.string() + " absolute: " + ec.message());
    // Assigning a whole new Drive also empties the current directory, whose names belonged to the
    // old folder.
    drives_[drive] = Drive{absolute.lexically_normal(), {}};
    return Status::Ok();
}

// A character that is no letter becomes key 0, which Map never stores, so it is simply not found.
bool DriveTable::Has(char letter) const { return drives_.count(DriveLetter(letter)) != 0; }

std::optional<fs::path> DriveTable::Folder(char letter) const {
    auto it = drives_.find(DriveLetter(letter));
    if (it == drives_.end()) return std::nullopt;
    return it->second.folder;
}

std::vector<char> DriveTable::Letters() const {
    std::vector<char> letters;
    for (auto& [letter, drive] : drives_) letters.push_back(letter);
    return letters;
}

Status DriveTable::SetCurrentDrive(char letter) {
    if (!Has(letter)) return Status::NotFound(std::string("there is no drive ") + letter + ":");
    current_ = DriveLetter(letter);
    return Status::Ok();
}

Status DriveTable::ChangeDirectory(std::string_view dosPath) {
    auto resolved = ResolveNames(*this, dosPath);
    if (!resolved) return resolved.status();
    // Drive 0 means the path had no letter and no drive is current, so there is no entry to keep
    // the directory in.
    if (resolved->drive == 0) return Status::NotFound("there is no current drive");
    std::error_code ec;
    if (!fs::is_directory(resolved->path, ec))
        return Status::NotFound("\"" + std::string(dosPath) + "\" is not a directory");
    // Storing the resolved names, not the caller's text, lets CurrentDirectory show the case used
    // on disk.
    drives_[resolved->drive].current = std::move(resolved->names);
    return Status::Ok();
}

std::string DriveTable::CurrentDirectory(char letter) const {
    auto it = drives_.find(DriveLetter(letter));
    if (it == drives_.end()) return {};
    std::string text{it->first, ':'};
    if (it->second.current.empty()) return text + "\\";
    for (auto& n : it->second.current) text += "\\" + n;
    return text;
}

// The pointer looks into the table: a later ChangeDirectory or Map of the same drive changes what
// it shows, and it must not outlive the table.
const std::vector<std::string>* DriveTable::CurrentNames(char letter) const {
    auto it = drives_.find(DriveLetter(letter));
    return it == drives_.end() ? nullptr : &it->second.current;
}

Status DriveTable::MakeDirectory(std::string_view dosPath) const {
    auto path = ResolvePath(*this, dosPath);
    if (!path.ok()) return path.status();
    if (!seam::MakeDirectory(*path)) return Status::IOError(std::string(dosPath) + ": " + std::strerror(errno));
    return Status::Ok();
}

}  // namespace dos
