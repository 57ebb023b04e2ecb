/*
 * Makes a copy of a board's directory and puts one back, with SHA-256 sums tying the two together.
 * Backup walks the directory, sorts the files into SQLite stores and the rest, copies the stores
 * page by page and the others byte by byte, and gathers one Entry for each copy. The sorted
 * entries become the manifest, which is renamed into place last, so its presence marks a finished
 * backup. Restore reads that manifest, hashes every listed file before it writes, then copies each
 * under a temporary name while it holds the board's lock, and ends with a check of the stores.
 */
#include "backup.hpp"

#include "startup.hpp"
#include "store_check.hpp"

#include <tessera/core.hpp>

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace tessera::server {
namespace {

namespace fs = std::filesystem;

// One line of the manifest. CopyHashed fills in the size and sum but leaves the path empty, since
// it does not know the board's root; RunBackup sets the path before it keeps the entry.
struct Entry {
    std::string path;  // relative, with '/'
    uint64_t size = 0;
    // 64 lower-case hex digits as Hex writes them; restore compares the text exactly, so the case
    // of the letters counts.
    std::string sha256;
};

// Two digits for each byte, high half first: 0xAF gives digits[10] and digits[15], "af". A 32-byte
// digest therefore becomes the 64 characters that ReadManifest insists on.
std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Goes by content, not by the file's extension. The literal has 15 characters and its closing NUL
// makes the 16 bytes compared. A file shorter than that fails the read and is copied as an
// ordinary file, as a database still at zero bytes would be.
bool IsDatabase(const fs::path& file) {
    char header[16] = {};
    std::ifstream in(file, std::ios::binary);
    return in.read(header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

// Copies `from` to `to` (or only reads it when `to` is empty), with its
// size and SHA-256; the copy reaches the disk before this returns.
base::Result<Entry> CopyHashed(const fs::path& from, const fs::path& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return base::Status::IOError("cannot read " + from.string() + ": " + strerror(errno));
    // Stays -1 when there is nothing to write; the write loop and the fsync below both test for
    // it.
    int out = -1;
    if (!to.empty()) {
        out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            // Kept before close, which may set errno itself and so spoil the message.
            int why = errno;
            close(in);
            return base::Status::IOError("cannot write " + to.string() + ": " + strerror(why));
        }
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    Entry entry;
    std::vector<unsigned char> buffer(1 << 16);
    std::string problem;
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = "cannot read " + from.string() + ": " + strerror(errno);
            break;
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        entry.size += static_cast<uint64_t>(n);
        // write may take less than it was given. If 65536 bytes were read and 40000 went out, the
        // next turn starts at offset 40000 with 25536 left. With no output file the loop body
        // never runs.
        for (ssize_t done = 0; out >= 0 && done < n;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                problem = "cannot write " + to.string() + ": " + strerror(errno);
                break;
            }
            done += w;
        }
        // The break after a failed write leaves only the inner loop; this one ends the reading
        // too.
        if (!problem.empty()) break;
    }
    close(in);
    if (out >= 0) {
        // Delayed write errors can first show up here, so a failed fsync counts as a failed copy.
        // The partial file is left for the caller to deal with.
        if (problem.empty() && fsync(out) != 0) problem = "cannot write " + to.string() + ": " + strerror(errno);
        close(out);
    }
    if (!problem.empty()) return base::Status::IOError(problem);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    entry.sha256 = Hex(digest, sizeof digest);
    return entry;
}

// SQLite's online backup, all pages in one step: one read transaction, which
// in the stores' WAL mode never holds up the board's writers, and a copy of
// one moment of the store.
base::Status BackupDatabase(const fs::path& from, const fs::path& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    std::string problem;
    // Made by us, owner-only like the other copies: SQLite would create it
    // by the umask, and the accounts' copy holds every password's hash.
    int made = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return base::Status::IOError("cannot make " + to.string() + ": " + std::strerror(errno));
    close(made);
    // Opened without SQLITE_OPEN_CREATE, so a store that has vanished since the walk is an error
    // and not a new, empty database. On failure SQLite still hands back a handle that carries the
    // message, except when it had no memory for one.
    if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        problem = "cannot open " + from.string() + ": " + (source ? sqlite3_errmsg(source) : "out of memory");
    else if (sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        problem = "cannot make " + to.string() + ": " + (target ? sqlite3_errmsg(target) : "out of memory");
    if (problem.empty()) {
        sqlite3_busy_timeout(source, 5000);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        if (!backup) {
            problem = "cannot back up " + from.string() + ": " + sqlite3_errmsg(target);
        } else {
            int rc = SQLITE_OK;
            // A step of -1 asks for all the remaining pages at once. Busy or locked is worth
            // another try: up to 100 of them with 50 ms between, about 5 seconds of sleep on top
            // of what the busy timeout waits. Any other result ends the loop.
            for (int tries = 0; tries < 100; ++tries) {
                rc = sqlite3_backup_step(backup, -1);
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
                sqlite3_sleep(50);
            }
            sqlite3_backup_finish(backup);
            // SQLITE_DONE is the only success. SQLITE_OK would mean that pages remain, and a loop
            // that ran out of tries still holds the busy or locked code.
            if (rc != SQLITE_DONE) problem = "cannot back up " + from.string() + ": " + sqlite3_errstr(rc);
        }
    }
    // The copy stands alone: no journal beside it, so that it restores as
    // one file.
    if (problem.empty() &&
        sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        problem = "cannot finish " + to.string() + ": " + sqlite3_errmsg(target);
    // Both handles are closed on every path, a failed open included; closing a null handle does
    // nothing. The messages were copied into the string beforehand, as they belong to the handles.
    sqlite3_close(source);
    sqlite3_close(target);
    if (!problem.empty()) return base::Status::IOError(problem);
    return base::Status::Ok();
}

// True only if the name without its suffix is a known store: "a.db-wal" is a journal when "a.db"
// is in the set, while a lone "notes-wal" is an ordinary file and gets copied. The set must be
// complete before the first call.
bool IsJournalOf(const std::string& name, const std::set<std::string>& databases) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0 &&
            databases.count(name.substr(0, name.size() - n)))
            return true;
    }
    return false;
}

// Local time, for the manifest's heading only; ReadManifest skips that line, so nothing depends on
// its form.
std::string Now() {
    time_t now = time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

// Something that exists but is not a directory counts as not empty, so a plain file given as the
// destination is refused.
bool EmptyOrMissing(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return true;
    return fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
}

// Compares whole components, so /srv/board2 is not inside /srv/board, though the text begins
// alike. Equal paths count as inside. The empty last component that a trailing slash produces ends
// the comparison.
bool Inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end() && !o->empty(); ++i, ++o)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// A rename lives in the directory, not in the file, so the directory needs its own fsync to keep
// the new name through a power cut. Failure is not reported.
void SyncDirectory(const fs::path& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The MANIFEST lines: "SHA256  SIZE  PATH"; '#' lines are comments.
base::Result<std::vector<Entry>> ReadManifest(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return base::Status::NotFound(file.string() + " is missing: this is not a complete backup");
    std::vector<Entry> entries;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counts comments and blank lines too, so that the number in the message matches the one
        // an editor shows.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Entry e;
        std::string size;
        fields >> e.sha256 >> size;
        // The path is the rest of the line after the blanks, not one more word, so a name with
        // spaces in it comes through whole.
        fields >> std::ws;
        std::getline(fields, e.path);
        fs::path p(e.path);
        // Restore joins this path to the target directory. An absolute path or a ".." component
        // could lead out of it, so "a/../b" is refused even though it would end up inside.
        bool safe = !e.path.empty() && p.is_relative() &&
                    std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".." || part == "."; });
        // The digits are checked before the conversion because stoull accepts a leading minus sign
        // and stops quietly at the first character that is not a digit.
        if (e.sha256.size() != 64 || size.empty() || size.find_first_not_of("0123456789") != std::string::npos || !safe)
            return base::Status::Corruption(file.string() + " line " + std::to_string(number) + " is damaged");
        e.size = std::stoull(size);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

int RunBackup(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::cerr << "usage: tessera [-d HOSTDIR] backup DEST   (DEST new or empty)\n";
        return 2;
    }
    fs::path board = HostDirectory();
    std::error_code ec;
    // The weak form, since the destination need not exist yet.
    fs::path dest = fs::weakly_canonical(fs::path(args[1]), ec);
    if (!EmptyOrMissing(dest)) {
        std::cerr << "tessera: " << dest.string() << " is not empty; a backup goes into a new or empty directory\n";
        return 1;
    }
    // A copy inside the board would be met by the walk below and become part of later backups.
    if (Inside(dest, board)) {
        std::cerr << "tessera: " << dest.string() << " is inside the board's directory; back up elsewhere\n";
        return 1;
    }
    fs::create_directories(dest, ec);
    if (ec) {
        std::cerr << "tessera: cannot make " << dest.string() << ": " << ec.message() << "\n";
        return 1;
    }

    // The walk only collects names. Directory order is not fixed, so a journal may turn up before
    // its store; sorting journals out has to wait until all the store names are known.
    std::vector<fs::path> databases, others;
    std::set<std::string> databaseNames;
    for (fs::recursive_directory_iterator it(board, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Symbolic links are left out, and the iterator does not descend through linked
        // directories either, so the copy holds only what lies in the board itself.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        fs::path rel = it->path().lexically_relative(board);
        std::string name = rel.generic_string();
        // The whole relative path is compared, so only the lock file at the top is skipped.
        if (name == kBoardLockName) continue;
        if (IsDatabase(it->path())) {
            databases.push_back(rel);
            databaseNames.insert(name);
        } else {
            others.push_back(rel);
        }
    }
    if (ec) {
        std::cerr << "tessera: cannot read " << board.string() << ": " << ec.message() << "\n";
        return 1;
    }

    std::vector<Entry> manifest;
    auto fail = [&](const base::Status& why) {
        std::cerr << "tessera: backup failed: " << why.message() << "\n"
                  << "The incomplete copy in " << dest.string() << " has no " << kManifestName
                  << " and cannot be restored.\n";
        return 1;
    };
    auto started = std::chrono::steady_clock::now();
    // The stores first, each as one moment of it; then the files around them.
    for (auto& rel : databases) {
        fs::create_directories((dest / rel).parent_path(), ec);
        if (base::Status copied = BackupDatabase(board / rel, dest / rel); !copied.ok()) return fail(copied);
        // The sum is taken from the copy, not from the store: a running board may have changed the
        // store since, and restore will check the copy's bytes.
        auto hashed = CopyHashed(dest / rel, {});
        if (!hashed) return fail(hashed.status());
        hashed->path = rel.generic_string();
        manifest.push_back(*hashed);
        std::cout << "store  " << hashed->path << " (" << hashed->size << " bytes)\n";
    }
    size_t files = 0;
    for (auto& rel : others) {
        // What the journals held is already in the online backup's copy; beside that copy they
        // would not belong to it.
        if (IsJournalOf(rel.generic_string(), databaseNames)) continue;
        fs::create_directories((dest / rel).parent_path(), ec);
        auto copied = CopyHashed(board / rel, dest / rel);
        if (!copied) {
            if (!fs::exists(board / rel)) continue;  // gone while we looked: an upload ended, a temp file
            return fail(copied.status());
        }
        copied->path = rel.generic_string();
        manifest.push_back(*copied);
        ++files;
    }
    // Puts stores and other files in one order by path, whatever order the walk met them in.
    std::sort(manifest.begin(), manifest.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    // Written last and renamed into place: a backup with a manifest is whole.
    fs::path temporary = dest / (std::string(kManifestName) + ".tmp");
    {
        std::ofstream out(temporary);
        out << "# tessera backup of " << board.string() << ", " << Now() << "\n"
            << "# SHA-256  size  path; tessera restore " << dest.string() << " DIR checks each\n";
        for (auto& e : manifest) out << e.sha256 << "  " << e.size << "  " << e.path << "\n";
        // Forces the buffered text out now, so that a full disk shows in the stream's state before
        // the rename.
        out.flush();
        if (!out) return fail(base::Status::IOError("cannot write " + temporary.string()));
    }
    {
        // The stream gives no descriptor to sync, so the closed file is opened again; fsync covers
        // the file's data whichever descriptor wrote it.
        int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    fs::rename(temporary, dest / kManifestName, ec);
    if (ec) return fail(base::Status::IOError("cannot write the manifest: " + ec.message()));
    SyncDirectory(dest);
    uint64_t bytes = 0;
    for (auto& e : manifest) bytes += e.size;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::cout << "Backed up " << board.string() << " into " << dest.string() << ": " << databases.size()
              << " store(s) and " << files << " other file(s), " << bytes << " bytes, in " << ms << " ms.\n"
              << "Restore it with: tessera restore " << dest.string() << " DIR\n";
    return 0;
}

// Works in this order: check all of the backup, refuse unsuitable targets, take the board's lock,
// copy file by file, check the stores. Nothing is written before the first two are through.
int RunRestore(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    bool force = false;
    for (size_t i = 1; i < args.size(); ++i) {
        // Accepted in any position; the other words keep their order as SRC and DIR.
        if (args[i] == "--force") force = true;
        else words.push_back(args[i]);
    }
    if (words.size() != 2) {
        std::cerr << "usage: tessera restore SRC DIR [--force]   (SRC a backup made by tessera backup;\n"
                     "       DIR new or empty; --force writes over the files of a board that is not running)\n";
        return 2;
    }
    std::error_code ec;
    fs::path source = fs::weakly_canonical(fs::absolute(words[0]), ec);
    fs::path target = fs::weakly_canonical(fs::absolute(words[1]), ec);
    auto manifest = ReadManifest(source / kManifestName);
    if (!manifest) {
        std::cerr << "tessera: " << manifest.status().message() << "\n";
        return 1;
    }
    // Every file is checked before one is written: a damaged backup must not
    // leave half a board.
    for (auto& e : *manifest) {
        auto found = CopyHashed(source / e.path, {});
        // The first thing wrong is the one reported: unreadable, then size, then checksum. An
        // empty string means the file matches its entry.
        std::string problem = !found                   ? found.status().message()
                              : found->size != e.size  ? "its size is " + std::to_string(found->size) + ", not " + std::to_string(e.size)
                              : found->sha256 != e.sha256 ? "its checksum differs from the manifest's"
                                                        : "";
        if (!problem.empty()) {
            std::cerr << "tessera: the backup's " << e.path << " is damaged (" << problem << "); nothing was restored\n";
            return 1;
        }
    }
    // Refused in both directions, and for the same directory, as either would mix the restored
    // files with the backup being read. --force does not lift this.
    if (Inside(target, source) || Inside(source, target)) {
        std::cerr << "tessera: restore into a directory apart from the backup\n";
        return 1;
    }
    // With --force, files that the manifest does not list stay where they are, apart from journals
    // beside the names restored.
    if (!EmptyOrMissing(target) && !force) {
        std::cerr << "tessera: " << target.string() << " is not empty; restore into a new or empty directory, "
                  << "or add --force to write the backup's files over it (the board there must be stopped)\n";
        return 1;
    }
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target)) {
        std::cerr << "tessera: cannot make " << target.string() << (ec ? ": " + ec.message() : "") << "\n";
        return 1;
    }
    // Held while the files go in, so that no board starts on half of them.
    auto lock = BoardLock::Acquire(target);
    if (!lock) {
        std::cerr << "tessera: " << lock.status().message() << "\n";
        return 1;
    }
    for (auto& e : *manifest) {
        fs::path to = target / e.path;
        fs::create_directories(to.parent_path(), ec);
        // Written beside its final place, so the rename stays within one directory and the old
        // file is replaced in one step by a complete one.
        fs::path part = to;
        part += ".restoring";
        auto copied = CopyHashed(source / e.path, part);
        // Hashed a second time because the backup could have changed since the first pass; only
        // the bytes just copied count.
        if (!copied || copied->sha256 != e.sha256) {
            fs::remove(part, ec);
            std::cerr << "tessera: cannot restore " << e.path << ": "
                      << (copied ? std::string("it changed while it was read") : copied.status().message()) << "\n";
            return 1;
        }
        // A journal left beside a store written over would be played into it.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(fs::path(to.string() + suffix), ec);
        fs::rename(part, to, ec);
        if (ec) {
            std::cerr << "tessera: cannot restore " << e.path << ": " << ec.message() << "\n";
            return 1;
        }
    }
    SyncDirectory(target);
    std::cout << "Restored " << manifest->size() << " file(s) from " << source.string() << " into " << target.string()
              << ".\nThe restored stores:\n";
    // Points the process at the restored board before the check runs; its result becomes the exit
    // status.
    fs::current_path(target, ec);
    SetHostDirectory(target);
    int checked = RunStoreCommand({"check"});
    if (checked == 0)
        std::cout << "Start the board with: tessera " << target.string() << "\n";
    return checked;
}

}  // namespace tessera::server
