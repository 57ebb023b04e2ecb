#include <tessera/salvage.hpp>

#include <tessera/sqlite.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace tessera::salvage {
namespace {

namespace fs = std::filesystem;

void RemoveWithJournal(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ec);
}

// The copy may hold password hashes: nobody but the board reads it.
std::string CopyPrivately(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::string("cannot read it: ") + std::strerror(errno);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        std::string what = std::string("cannot create ") + to.string() + ": " + std::strerror(errno);
        ::close(in);
        return what;
    }
    std::string what;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            what = std::string("cannot read it: ") + std::strerror(errno);
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                what = std::string("cannot write ") + to.string() + ": " + std::strerror(errno);
                break;
            }
            done += w;
        }
        if (!what.empty()) break;
    }
    ::close(in);
    ::close(out);
    return what;
}

std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

struct RootPage {
    std::string name;
    int64_t page = 0;
};

// The tables the damaged schema names, read without parsing their
// declarations.
std::string ReadRoots(sqlite3* db, std::vector<RootPage>& out) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite::Prepare(db, "SELECT name, rootpage FROM sqlite_master WHERE type = 'table'", &st);
    if (rc == SQLITE_OK)
        while ((rc = sqlite::Step(st)) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(st, 0);
            if (name) out.push_back({reinterpret_cast<const char*>(name), sqlite3_column_int64(st, 1)});
        }
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE || rc == SQLITE_OK) return {};
    return sqlite::ErrorText(db, rc);
}

std::string ExecText(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite::Exec(db, sql.c_str(), &error);
    std::string what = rc == SQLITE_OK ? "" : error ? error : sqlite::ErrorText(db, rc);
    sqlite3_free(error);
    return what;
}

// Opens the copy so that a file shorter than its header says, and a schema
// that does not parse, are read as far as they go.
int OpenTolerant(const fs::path& path, sqlite3** db) {
    int rc = sqlite::Open(path, SQLITE_OPEN_READWRITE, db);
    if (rc != SQLITE_OK) return rc;
    sqlite3_extended_result_codes(*db, 1);
    char* error = nullptr;
    rc = sqlite::Exec(*db, "PRAGMA writable_schema = ON", &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(*db);
        *db = nullptr;
    }
    return rc;
}

// From the database header; 0 when it does not say.
unsigned PageSize(const fs::path& path) {
    unsigned char header[18] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof header)) return 0;
    unsigned size = header[16] << 8 | header[17];
    if (size == 1) return 65536;
    if (size < 512 || (size & (size - 1))) return 0;
    return size;
}

}  // namespace

bool HasDatabaseHeader(const fs::path& path) {
    char header[16] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

base::Result<std::unique_ptr<ReadableCopy>> ReadableCopy::Make(const fs::path& damaged, const fs::path& copy,
                                                               const std::vector<Table>& tables) {
    if (!HasDatabaseHeader(damaged)) return base::Status::InvalidArgument("it has no database header");
    std::unique_ptr<ReadableCopy> r(new ReadableCopy);
    RemoveWithJournal(copy);
    r->copy_ = copy;
    if (std::string what = CopyPrivately(damaged, copy); !what.empty()) return base::Status::IOError(what);
    // A file cut inside a page would be read with the page's lost tail as
    // zeros, rows of nothing taken for rows: the part page goes.
    if (unsigned pageSize = PageSize(damaged)) {
        std::error_code ec;
        uintmax_t size = fs::file_size(copy, ec);
        if (!ec && size % pageSize) fs::resize_file(copy, size - size % pageSize, ec);
    }
    // Frames a crash left in the journal are part of the file.
    std::error_code ec;
    fs::path wal = damaged.string() + "-wal";
    if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0)
        if (std::string what = CopyPrivately(wal, copy.string() + "-wal"); !what.empty())
            return base::Status::IOError(what);

    sqlite3* db = nullptr;
    if (int rc = OpenTolerant(copy, &db); rc != SQLITE_OK)
        return base::Status::IOError("cannot open a copy of it: " + sqlite::ErrorText(nullptr, rc));
    std::vector<RootPage> roots;
    std::string what = ReadRoots(db, roots);
    std::string schema;
    for (const Table& t : tables)
        for (const RootPage& root : roots) {
            if (sqlite3_stricmp(root.name.c_str(), t.name.c_str()) != 0 || root.page <= 0) continue;
            std::string columns;
            for (const std::string& c : t.columns) columns += (columns.empty() ? "" : ", ") + c;
            char* row = sqlite3_mprintf("INSERT INTO sqlite_master VALUES ('table', %Q, %Q, %lld, %Q);\n",
                                        t.as.c_str(), t.as.c_str(), static_cast<long long>(root.page),
                                        ("CREATE TABLE " + Quoted(t.as) + " (" + columns + ")").c_str());
            schema += row;
            sqlite3_free(row);
            r->found_.push_back(t.as);
            break;
        }
    // Indexes are left out: the rows are read by rowid alone, and an
    // index is what damage most often leaves disagreeing with its table.
    if (what.empty()) what = ExecText(db, "BEGIN; DELETE FROM sqlite_master;\n" + schema + "COMMIT;");
    sqlite3_close_v2(db);
    if (!what.empty()) return base::Status::Corruption("its schema cannot be read: " + what);
    if (int rc = OpenTolerant(copy, &db); rc != SQLITE_OK)
        return base::Status::IOError("cannot open a copy of it: " + sqlite::ErrorText(nullptr, rc));
    r->db_ = db;
    return r;
}

ReadableCopy::~ReadableCopy() {
    if (db_) sqlite3_close_v2(db_);
    if (!copy_.empty()) RemoveWithJournal(copy_);
}

bool ReadableCopy::has(const std::string& as) const {
    for (auto& f : found_)
        if (f == as) return true;
    return false;
}

uint64_t Walk(sqlite3* db, const std::string& table, const std::string& columns, int64_t lastRowid,
              const std::function<bool(sqlite3_stmt*)>& row, std::string& failure) {
    sqlite3_stmt* scan = nullptr;
    std::string sql = "SELECT rowid" + (columns.empty() ? std::string() : ", " + columns) + " FROM " + Quoted(table) +
                      " WHERE rowid > ?1 ORDER BY rowid";
    if (int rc = sqlite::Prepare(db, sql, &scan); rc != SQLITE_OK) {
        failure = sqlite::ErrorText(db, rc);
        return 0;
    }
    uint64_t unreadableAt = 0;
    int64_t after = std::numeric_limits<int64_t>::min();
    int64_t misses = 0;
    bool inDamage = false;
    bool stopped = false;
    for (;;) {
        sqlite3_bind_int64(scan, 1, after);
        int rc;
        while ((rc = sqlite::Step(scan)) == SQLITE_ROW) {
            after = sqlite3_column_int64(scan, 0);
            misses = 0;
            inDamage = false;
            if (!row(scan)) {
                stopped = true;
                break;
            }
        }
        sqlite3_reset(scan);
        if (rc == SQLITE_DONE || stopped) break;
        int primary = rc & 0xff;
        if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB && primary != SQLITE_IOERR) {
            failure = sqlite::ErrorText(db, rc);
            break;
        }
        if (!inDamage) ++unreadableAt;
        inDamage = true;
        // Damage before the first row: go on from the lowest rowid a row
        // of ours can have.
        if (after == std::numeric_limits<int64_t>::min()) after = 0;
        ++misses;
        if (lastRowid > 0) {
            after += 1;
            if (misses > (1 << 20) || after >= lastRowid) break;
        } else {
            // Past the end of a cut file nothing tells where the rows
            // ended: after a stretch of single steps the steps grow, so
            // that the walk ends soon while a later stretch of rows is
            // still found.
            int64_t step = misses <= 4096 ? 1 : int64_t{1} << std::min<int64_t>(misses - 4096, 62);
            if (after > std::numeric_limits<int64_t>::max() - step) break;
            after += step;
        }
    }
    sqlite3_finalize(scan);
    return unreadableAt;
}

base::Result<fs::path> KeepAside(const fs::path& path) {
    std::error_code ec;
    fs::path kept;
    for (const char* extension : {".BAD", ".BA1", ".BA2", ".BA3", ".BA4", ".BA5", ".BA6", ".BA7", ".BA8", ".BA9"}) {
        fs::path candidate = path;
        candidate.replace_extension(extension);
        if (!fs::exists(candidate, ec)) {
            kept = candidate;
            break;
        }
    }
    if (kept.empty()) return base::Status::IOError(path.string() + ": every name from .BAD to .BA9 is taken");
    fs::rename(path, kept, ec);
    if (ec) return base::Status::IOError(path.string() + ": cannot move it aside: " + ec.message());
    fs::path wal = path.string() + "-wal", shm = path.string() + "-shm";
    // Only a journal with frames in it belongs to the damaged file.
    if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0) fs::rename(wal, kept.string() + "-wal", ec);
    else fs::remove(wal, ec);
    fs::remove(shm, ec);
    return kept;
}

}  // namespace tessera::salvage
