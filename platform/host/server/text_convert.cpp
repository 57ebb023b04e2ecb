/*
 * Finds text in the board's record files that is stored as UTF-8 instead of the configured code
 * page, reports it, and converts it on request. Definition files say where the text fields lie;
 * both entry points read that list and go through each file's records with Walk. Conversion
 * refuses to start while the board answers, and for each file it scans first, then backs up, and
 * only then rewrites. Walk works on the currently selected record file, so its callback must not
 * select another.
 */
#include "text_convert.hpp"

#include "control.hpp"

#include <dos/code_page_text.hpp>
#include <dos/letter_case.hpp>
#include <host/host.h>
#include <tessera/board_settings.hpp>
#include <tessera/files.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace tessera::server {
namespace {

namespace fs = std::filesystem;

// One text field of a record file: zero-terminated within its width; width
// 0 runs to the end of the record.
struct TextField {
    unsigned offset = 0;
    unsigned width = 0;
};

// "Record text: FILE OFFSET WIDTH" lines of every definition file, by file.
std::map<std::string, std::vector<TextField>> DescribedTexts() {
    std::map<std::string, std::vector<TextField>> out;
    std::error_code ec;
    // The error_code forms do not throw: a directory that cannot be listed ends the loop with
    // whatever was gathered.
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || dos::Upper(it->path().extension().string()) != ".MDF") continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string label1, label2, file;
            // A number missing from the end of the line leaves its -1 in place, and the range
            // check below then rejects the line.
            long offset = -1, width = -1;
            words >> label1 >> label2 >> file >> offset >> width;
            if (dos::Upper(label1) != "RECORD" || dos::Upper(label2) != "TEXT:" || file.empty()) continue;
            if (offset < 0 || offset > 65535 || width < 0 || width > 65535) {
                std::cerr << "tessera: " << it->path().filename().string() << ": a text line that does not read: " << line
                          << "\n";
                continue;
            }
            // The upper-case key gathers lines that spell the same file name differently under one
            // entry.
            out[dos::Upper(file)].push_back({static_cast<unsigned>(offset), static_cast<unsigned>(width)});
        }
    }
    return out;
}

// The text of a field in a record of `length` bytes (empty when the record
// ends before it).
std::string_view FieldText(const char* record, unsigned length, const TextField& f) {
    if (f.offset >= length) return {};
    // A field may be cut short by the record: with length 100, offset 90 and width 30, the end is
    // 100 and ten bytes are read. Both numbers were limited to 65535, so the sum cannot overflow.
    unsigned end = f.width ? std::min(length, f.offset + f.width) : length;
    std::string_view field(record + f.offset, end - f.offset);
    // Without a zero byte, find gives npos and the whole field is the text. The view points into
    // the record, so it changes when the record is rewritten.
    return field.substr(0, field.find('\0'));
}

// Scan fills the first three counts, and the conversion fills only the last two.
struct Counts {
    uint64_t records = 0;
    uint64_t invalid = 0;  // fields with a byte the code page leaves undefined
    uint64_t utf8 = 0;     // fields that read as UTF-8 from an older build
    uint64_t converted = 0;
    uint64_t replaced = 0;  // characters the code page lacked, now "?"
};

constexpr unsigned kLongestRecord = 65535;

// Walks every record of the file (opened the way a module opens it);
// `change` may rewrite the record and give its new length.
template <typename Change>
void Walk(const std::string& name, Change change) {
    HostRecordFile* file = HostRecordOpen(name.c_str(), kLongestRecord, 0, 0);
    HostRecordSelect(file);
    // All positions are gathered before the first record is changed, so no update takes place
    // while the query is being stepped through.
    std::vector<uint32_t> positions;
    for (int found = HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST); found; found = HostRecordQueryStep(HOST_QUERY_NEXT))
        positions.push_back(HostRecordPosition());
    // One byte more than the longest record, so the zero written after it always fits.
    std::vector<char> record(kLongestRecord + 1);
    for (uint32_t at : positions) {
        if (!HostRecordGetAtPosition(record.data(), at, 0, 0)) continue;
        unsigned length = file->lastLength;
        record[length] = '\0';
        // A callback result of 0 means unchanged, and the record is not written. A failed write is
        // reported and the walk goes on.
        if (unsigned changed = change(record.data(), length); changed && !HostRecordUpdateVar(record.data(), changed))
            std::cerr << "tessera: " << name << ": the record at position " << at << " could not be written back\n";
    }
    HostRecordClose(file);
}

Counts Scan(const std::string& name, const std::vector<TextField>& fields, int codePage) {
    Counts c;
    Walk(name, [&](char* record, unsigned length) -> unsigned {
        ++c.records;
        for (const TextField& f : fields) {
            std::string_view text = FieldText(record, length, f);
            // UTF-8 is tested first, so a field adds to one of the two counts at most.
            if (dos::LooksLikeUtf8(text)) ++c.utf8;
            else if (!dos::ValidInCodePage(text, codePage)) ++c.invalid;
        }
        // Never asks for a write, which keeps the scan read-only.
        return 0;
    });
    return c;
}

// A copy of the whole database, written by SQLite so that what its journal
// still holds is in the copy too.
bool Backup(const fs::path& from, const fs::path& to) {
    sqlite3 *source = nullptr, *copy = nullptr;
    // If the source does not open, the copy is never tried and stays null, which sqlite3_close
    // accepts.
    bool ok = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_open_v2(to.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* b = sqlite3_backup_init(copy, "main", source, "main");
        // -1 copies all pages in one step; any result but SQLITE_DONE, such as a busy database,
        // counts as a failed backup.
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        // The backup must be finished before either connection is closed.
        if (b) sqlite3_backup_finish(b);
    }
    sqlite3_close(copy);
    sqlite3_close(source);
    return ok;
}

int BoardCodePageSetting() { return ReadBoardSettings("VAVIVA.CFG", nullptr).textCodePage; }

std::string Plural(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

// Returns the number of files with misplaced text, not the number of fields, and changes nothing.
int ReportTexts() {
    const int codePage = BoardCodePageSetting();
    int files = 0;
    for (auto& [name, fields] : DescribedTexts()) {
        auto path = ResolveHostPath(name);
        std::error_code ec;
        // A definition may describe a file this board does not have; it is passed over before Walk
        // would open it.
        if (!path || !fs::exists(*path, ec)) continue;
        Counts c = Scan(name, fields, codePage);
        if (!c.utf8 && !c.invalid) continue;
        ++files;
        std::cout << name << ": texts not in code page " << codePage << ":";
        if (c.utf8) std::cout << " " << Plural(c.utf8, "field holds", "fields hold") << " UTF-8 from an older build";
        if (c.utf8 && c.invalid) std::cout << ";";
        if (c.invalid) std::cout << " " << Plural(c.invalid, "field holds", "fields hold") << " bytes the code page leaves undefined";
        std::cout << "\n";
        if (c.utf8) std::cout << "    tessera convert-text --from utf-8 rewrites the UTF-8 ones, after a backup\n";
    }
    return files;
}

bool IsConvertTextCommand(const std::string& word) { return word == "convert-text"; }

int RunConvertText(const std::vector<std::string>& args) {
    const int codePage = BoardCodePageSetting();
    // The first argument is the command word itself, so a valid call has exactly three.
    if (args.size() != 3 || args[1] != "--from" || dos::Upper(args[2]) != "UTF-8") {
        std::cerr << "usage: tessera [-d HOSTDIR] convert-text --from utf-8\n";
        return 2;
    }
    // Any answer to "who" is taken to mean a running board, whose files must not be rewritten
    // underneath it.
    if (SendControl("who")) {
        std::cerr << "tessera: the board is running: shut it down first (tessera shutdown)\n";
        return 1;
    }
    int status = 0;
    uint64_t total = 0;
    for (auto& described : DescribedTexts()) {
        const std::string& name = described.first;
        const std::vector<TextField>& fields = described.second;  // a lambda below takes it
        auto path = ResolveHostPath(name);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) continue;
        // A file without UTF-8 gets neither a backup nor a rewrite, so a second run leaves
        // converted files alone.
        if (!Scan(name, fields, codePage).utf8) continue;
        // The backup goes beside the file, under a name no other takes.
        fs::path backup = *path;
        backup += ".UTF8";
        // For X.DAT the names tried are X.DAT.UTF8, X.DAT.UTF8-1, X.DAT.UTF8-2 and so on, so an
        // earlier backup is kept.
        for (int n = 1; fs::exists(backup, ec); ++n) backup = fs::path(path->string() + ".UTF8-" + std::to_string(n));
        if (!Backup(*path, backup)) {
            std::cerr << "tessera: " << name << ": no backup could be written to " << backup.filename().string()
                      << "; nothing in it was changed\n";
            // The failure decides the exit status, but the remaining files are still converted.
            status = 1;
            continue;
        }
        Counts c;
        Walk(name, [&](char* record, unsigned length) -> unsigned {
            unsigned newLength = 0;
            bool changed = false;
            for (const TextField& f : fields) {
                std::string_view text = FieldText(record, length, f);
                if (!dos::LooksLikeUtf8(text)) continue;
                dos::Replaced r;
                std::string stored = dos::Utf8ToCodePage(text, codePage, &r);  // never longer
                char* at = record + f.offset;
                std::memcpy(at, stored.data(), stored.size());
                // Clears what the shorter text leaves behind: if six bytes became five, one zero
                // is written. Only the view's size is used here, since its bytes have just been
                // overwritten.
                std::memset(at + stored.size(), 0, text.size() - stored.size());
                // A field that runs to the end of the record shortens it to the text and its zero:
                // offset 20 with five bytes stored gives length 26.
                if (f.width == 0) newLength = f.offset + static_cast<unsigned>(stored.size()) + 1;
                ++c.converted;
                c.replaced += r.count;
                changed = true;
            }
            // When only fixed-width fields changed, the record keeps its length; with no change at
            // all the 0 tells Walk not to write.
            if (changed && !newLength) newLength = length;
            return newLength;
        });
        total += c.converted;
        std::cout << name << ": " << Plural(c.converted, "text field", "text fields") << " converted from UTF-8";
        if (c.replaced) std::cout << " (" << Plural(c.replaced, "character", "characters") << " the code page lacks became \"?\")";
        std::cout << "; as it was, it is kept as " << backup.filename().string() << "\n";
    }
    // Held back after a failed backup, because that file does hold UTF-8 and the message would be
    // untrue.
    if (!total && !status) std::cout << "No text field holds UTF-8: nothing was changed.\n";
    return status;
}

}  // namespace tessera::server
