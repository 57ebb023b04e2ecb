// The host's mail store: e-mail copies and the caller's mailbox, one SQLite
// database in the host directory.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/downloads.hpp>
#include <tessera/files.hpp>
#include <tessera/services.hpp>
#include <tessera/pg_link.hpp>
#include <tessera/shared_store.hpp>
#include <tessera/sqlite.hpp>

#include "store_copy.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tessera {
namespace {

constexpr const char* kStore = "TSSMAIL.DAT";
sqlite::Connection g_store;
// A board of several hosts keeps its mail in their shared store.
std::unique_ptr<pg::Link> g_shared;

// Texts are kept as the board's code page has them, which need not be
// the database's encoding: they go as bytes.  The receiver is matched in
// any case, as user IDs are: an ASCII fold of his bytes.
constexpr const char* kSharedSchema =
    "SELECT pg_advisory_xact_lock(7469004);"
    "CREATE TABLE IF NOT EXISTS tss_mail("
    "  id bigserial PRIMARY KEY,"
    "  sender bytea NOT NULL DEFAULT '',"
    "  receiver bytea NOT NULL DEFAULT '',"
    "  receiver_key bytea NOT NULL DEFAULT '',"
    "  subject bytea NOT NULL DEFAULT '',"
    "  body bytea NOT NULL DEFAULT '',"
    "  attach_name bytea NOT NULL DEFAULT '',"
    "  attachment bytea,"
    "  created text NOT NULL DEFAULT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'),"
    "  unread integer NOT NULL DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS tss_mail_receiver ON tss_mail(receiver_key, id);";

// The fold of a receiver's bytes in SQL, for rows that came without one.
constexpr const char* kFoldReceivers =
    "UPDATE tss_mail SET receiver_key = decode(lower(encode(receiver, 'escape')), 'escape')";

std::string Folded(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
// A stepwise send reads its attachment a piece per step and stores the mail
// at the last one, so that a large file never holds the other callers up
// for long.  The work space holds the step count; what has been read waits
// here, by work space, until the mail is stored.
constexpr size_t kStepBytes = 32 * 1024;
constexpr uint32_t kMark = 0x4d41494cu;  // marks a work space MailBegin prepared

struct Workspace {
    uint32_t mark;
    uint32_t step;
};

struct PendingMail {
    std::string attachment;
    bool missing = false;
};
std::map<const void*, PendingMail> g_pending;

sqlite3* Store() {
    if (g_store) return g_store.get();
    auto path = ResolveHostPath(kStore);
    if (!path) {
        Log(std::string("mail: cannot open ") + kStore + ": not inside the host directory");
        return nullptr;
    }
    auto opened = sqlite::Connection::Open(*path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) {
        Log(std::string("mail: cannot open ") + kStore + ": " + opened.status().message());
        return nullptr;
    }
    sqlite::Connection store = std::move(*opened);
    base::Status ready = store.MakeDurable();
    if (ready.ok()) ready = store.Exec(MailSchema());
    if (!ready.ok()) {
        Log(std::string("mail: ") + kStore + ": " + ready.message());
        return nullptr;
    }
    // A store from before mail was marked read: every mail counts as unread.
    // Fails harmlessly once the column is there.
    (void)store.Exec("ALTER TABLE mail ADD COLUMN unread INTEGER NOT NULL DEFAULT 1");
    g_store = std::move(store);
    return g_store.get();
}

}  // namespace

const char* MailSchema() {
    return "CREATE TABLE IF NOT EXISTS mail(id INTEGER PRIMARY KEY, sender TEXT, receiver TEXT COLLATE NOCASE,"
           " subject TEXT, body TEXT, attachName TEXT, attachment BLOB, created TEXT DEFAULT CURRENT_TIMESTAMP,"
           " unread INTEGER NOT NULL DEFAULT 1);";
}

namespace {

std::string Field(const void* header, size_t offset, size_t width) {
    const char* p = static_cast<const char*>(header) + offset;
    return std::string(p, strnlen(p, width));
}

bool WantsAttachment(const void* header, const char* attachmentPath) {
    uint16_t attachFlags;
    memcpy(&attachFlags, static_cast<const char*>(header) + 665, 2);
    return attachFlags && attachmentPath && *attachmentPath;
}

// Up to `most` bytes of the attachment from `offset` on, appended to `out`;
// false when the file cannot be read.
bool ReadAttachment(const char* attachmentPath, size_t offset, size_t most, std::string& out) {
    // A mail's attachment reaches its receiver's mailbox: the same files
    // are refused as for a download.
    SendableFile file = ResolveSendable(attachmentPath);
    if (!file.file) {
        Log("mail: attachment refused: " + file.problem);
        return false;
    }
    uint64_t size = file.file->size();
    if (offset >= size) return true;
    std::string piece(static_cast<size_t>(std::min<uint64_t>(most, size - offset)), '\0');
    size_t got = 0;
    while (got < piece.size()) {
        ssize_t n = pread(file.file->fd(), piece.data() + got, piece.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Log("mail: cannot read " + std::string(attachmentPath) + ": " + strerror(errno));
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    piece.resize(got);
    out += piece;
    return true;
}

// Stores the mail with the attachment already read (`attachment` null: no
// file goes with it).
bool Store(const void* header, const char* text, const std::string* attachment) {
    if (!header) return false;
    std::string attachName = attachment ? Field(header, 638, 27) : std::string();
    static const std::string none;
    if (!attachment) attachment = &none;
    if (g_shared) {
        std::string from = Field(header, 18, 256), to = Field(header, 274, 256), subject = Field(header, 530, 51);
        std::string body = text ? text : "";
        if (!body.empty() && body[0] == '\r') body.erase(0, 1);
        auto r = g_shared->Write("INSERT INTO tss_mail(sender, receiver, receiver_key, subject, body, attach_name, attachment) "
                                 "VALUES($1::bytea, $2::bytea, $3::bytea, $4::bytea, $5::bytea, $6::bytea, $7::bytea)",
                                 {from, to, Folded(to), subject, body, attachName, *attachment});
        if (!r) Log(std::string("mail: cannot store a mail for ") + to + ": " + r.status().message());
        return r.ok();
    }
    sqlite3* db = Store();
    if (!db) return false;
    sqlite::Statement st(db, "INSERT INTO mail(sender, receiver, subject, body, attachName, attachment) VALUES(?,?,?,?,?,?)");
    std::string from = Field(header, 18, 256), to = Field(header, 274, 256), subject = Field(header, 530, 51);
    std::string body = text ? text : "";
    if (!body.empty() && body[0] == '\r') body.erase(0, 1);
    st.text(1, from).text(2, to).text(3, subject).text(4, body).text(5, attachName).blob(6, *attachment);
    bool ok = st.step() == SQLITE_DONE;
    if (!ok) Log(std::string("mail: cannot store a mail for ") + to + ": " + st.error());
    return ok;
}

StoredMail Row(const sqlite::Statement& st) {
    StoredMail m;
    m.id = st.number(0);
    m.from = st.column(1);
    m.to = st.column(2);
    m.subject = st.column(3);
    m.text = st.column(4);
    m.attachmentName = st.column(5);
    m.attachment = st.bytes(6);
    m.created = st.column(7);
    return m;
}

}  // namespace

namespace {

base::Status Unavailable() { return base::Status::IOError(std::string("mail: ") + kStore + " cannot be opened"); }

base::Status Failed(const char* what, const sqlite::Statement& st) {
    return base::Status::IOError(std::string("mail: cannot ") + what + ": " + st.error());
}

base::Status SharedFailed(const char* what, const base::Status& why) {
    return base::Status::IOError(std::string("mail: cannot ") + what + ": " + why.message());
}

constexpr const char* kSharedColumns =
    "SELECT id, sender, receiver, subject, body, attach_name, coalesce(attachment, ''::bytea), created FROM tss_mail";

StoredMail SharedRow(const pg::Rows& r, int i) {
    StoredMail m;
    m.id = r.number(i, 0);
    m.from = r.bytes(i, 1);
    m.to = r.bytes(i, 2);
    m.subject = r.bytes(i, 3);
    m.text = r.bytes(i, 4);
    m.attachmentName = r.bytes(i, 5);
    m.attachment = r.bytes(i, 6);
    m.created = r.bytes(i, 7);
    return m;
}

}  // namespace

base::Status UseSharedMail(const std::string& address, const std::string& password) {
    auto link = std::make_unique<pg::Link>(address, password);
    if (base::Status open = link->Open(); !open.ok()) return open;
    if (base::Status made = link->Transaction([](pg::Connection& c) { return c.Exec(kSharedSchema); }); !made.ok())
        return base::Status(made.code(), "the mail's tables: " + made.message());
    g_store.Close();
    g_shared = std::move(link);
    return base::Status::Ok();
}

base::Result<std::vector<StoredMail>> MailFor(std::string_view userId) {
    std::vector<StoredMail> out;
    if (g_shared) {
        auto r = g_shared->Read(std::string(kSharedColumns) + " WHERE receiver_key = $1::bytea ORDER BY id", {Folded(userId)});
        if (!r) return SharedFailed("read the mailbox", r.status());
        for (int i = 0; i < r->size(); ++i) out.push_back(SharedRow(*r, i));
        return out;
    }
    sqlite3* db = Store();
    if (!db) return Unavailable();
    sqlite::Statement st(db, "SELECT id, sender, receiver, subject, body, attachName, attachment, created FROM mail"
                             " WHERE receiver = ? ORDER BY id");
    st.text(1, userId);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(Row(st));
    if (rc != SQLITE_DONE) return Failed("read the mailbox", st);
    return out;
}

base::Result<StoredMail> MailById(int64_t id) {
    if (g_shared) {
        auto r = g_shared->Read(std::string(kSharedColumns) + " WHERE id = $1", {id});
        if (!r) return SharedFailed("read a mail", r.status());
        if (r->size() == 0) return base::Status::NotFound("mail: no mail " + std::to_string(id));
        return SharedRow(*r, 0);
    }
    sqlite3* db = Store();
    if (!db) return Unavailable();
    sqlite::Statement st(db, "SELECT id, sender, receiver, subject, body, attachName, attachment, created FROM mail"
                             " WHERE id = ?");
    st.integer(1, id);
    int rc = st.step();
    if (rc == SQLITE_ROW) return Row(st);
    if (rc == SQLITE_DONE) return base::Status::NotFound("mail: no mail " + std::to_string(id));
    return Failed("read a mail", st);
}

base::Status DeleteMail(int64_t id) {
    if (g_shared) {
        auto r = g_shared->Write("DELETE FROM tss_mail WHERE id = $1", {id});
        if (!r) return SharedFailed("delete a mail", r.status());
        if (r->affected() != 1) return base::Status::NotFound("mail: no mail " + std::to_string(id));
        return base::Status::Ok();
    }
    sqlite3* db = Store();
    if (!db) return Unavailable();
    sqlite::Statement st(db, "DELETE FROM mail WHERE id = ?");
    st.integer(1, id);
    if (st.step() != SQLITE_DONE) return Failed("delete a mail", st);
    if (sqlite3_changes(db) != 1) return base::Status::NotFound("mail: no mail " + std::to_string(id));
    return base::Status::Ok();
}

base::Status MarkMailRead(int64_t id) {
    if (g_shared) {
        auto r = g_shared->Write("UPDATE tss_mail SET unread = 0 WHERE id = $1", {id});
        return r ? base::Status::Ok() : SharedFailed("mark a mail read", r.status());
    }
    sqlite3* db = Store();
    if (!db) return Unavailable();
    sqlite::Statement st(db, "UPDATE mail SET unread = 0 WHERE id = ?");
    st.integer(1, id);
    if (st.step() != SQLITE_DONE) return Failed("mark a mail read", st);
    return base::Status::Ok();
}

base::Result<bool> HasUnreadMail(std::string_view userId) {
    if (g_shared) {
        auto r = g_shared->Read("SELECT 1 FROM tss_mail WHERE receiver_key = $1::bytea AND unread != 0 LIMIT 1",
                                {Folded(userId)});
        if (!r) return SharedFailed("read the mailbox", r.status());
        return r->size() > 0;
    }
    sqlite3* db = Store();
    if (!db) return Unavailable();
    sqlite::Statement st(db, "SELECT 1 FROM mail WHERE receiver = ? AND unread != 0 LIMIT 1");
    st.text(1, userId);
    int rc = st.step();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Failed("read the mailbox", st);
}

void CloseMail() {
    g_store.Close();
    g_shared.reset();
}

namespace {

const std::vector<StoreTable>& MailTables() {
    static const std::vector<StoreTable> tables = {
        {"mail", "tss_mail", "id,sender,receiver,subject,body,attachName,attachment,created,unread",
         "id,sender,receiver,subject,body,attach_name,attachment,created,unread", "ntttttbtn"},
    };
    return tables;
}

base::Status ImportMail(const std::filesystem::path& hostDirectory, pg::Connection& c, std::string& report) {
    auto file = hostDirectory / kStore;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        report = std::string("mail: no ") + kStore + ", nothing to import";
        return base::Status::Ok();
    }
    auto opened = sqlite::Connection::Open(file, SQLITE_OPEN_READONLY);
    if (!opened) return base::Status::IOError(file.string() + ": " + opened.status().message());
    std::string counts;
    base::Status s = InOneTransaction(c, [&](pg::Connection& t) -> base::Status {
        counts.clear();
        if (base::Status copied = CopySqliteTables(opened->get(), t, MailTables(), counts); !copied.ok()) return copied;
        auto folded = t.Run(kFoldReceivers);
        return folded ? base::Status::Ok() : folded.status();
    });
    if (!s.ok()) return base::Status(s.code(), "mail: " + s.message());
    report = "mail: " + counts;
    return base::Status::Ok();
}

base::Status ExportMail(pg::Connection& c, const std::filesystem::path& hostDirectory, std::string& report) {
    std::string counts;
    base::Status s = ExportSqliteFile(hostDirectory / kStore, MailSchema(),
                                      [&](sqlite3* db) { return CopyPgTables(c, db, MailTables(), counts); });
    if (!s.ok()) return base::Status(s.code(), "mail: " + s.message());
    report = "mail: " + counts;
    return base::Status::Ok();
}

const bool registered = [] {
    shared::RegisterPart({.name = "mail",
                          .order = 30,
                          .create = [](pg::Connection& c) { return c.Exec(kSharedSchema); },
                          .import = ImportMail,
                          .exportTo = ExportMail});
    return true;
}();

}  // namespace

}  // namespace tessera

extern "C" {

void MailBegin(void* workspace) {
    if (!workspace) return;
    tessera::Workspace w{tessera::kMark, 0};
    memcpy(workspace, &w, sizeof w);
    tessera::g_pending.erase(workspace);
}

int MailSendStep(void* workspace, const void* header, const char* text, const char* attachmentPath) {
    if (!workspace) return MailSendNow(header, text, attachmentPath);
    tessera::Workspace w;
    memcpy(&w, workspace, sizeof w);
    if (w.mark != tessera::kMark) {
        w = {tessera::kMark, 0};
        tessera::g_pending.erase(workspace);
    }
    tessera::PendingMail& pending = tessera::g_pending[workspace];
    bool wanted = header && tessera::WantsAttachment(header, attachmentPath);
    // The first step only prepares, so that every send gives the others at
    // least one turn; each later one reads a piece until the file is read.
    bool more = w.step++ == 0;
    if (!more && wanted && !pending.missing) {
        size_t before = pending.attachment.size();
        if (!tessera::ReadAttachment(attachmentPath, before, tessera::kStepBytes, pending.attachment)) pending.missing = true;
        else more = pending.attachment.size() - before == tessera::kStepBytes;
    }
    if (more) {
        memcpy(workspace, &w, sizeof w);
        return 0;
    }
    w.mark = 0;
    memcpy(workspace, &w, sizeof w);
    // A mail that cannot be stored is logged and counts as done, so that a
    // broken store never keeps the caller's dialogue cycling.
    tessera::Store(header, text, wanted && !pending.missing ? &pending.attachment : nullptr);
    tessera::g_pending.erase(workspace);
    return 1;
}

int MailSendNow(const void* header, const char* text, const char* attachmentPath) {
    if (!header) return 0;
    std::string attachment;
    bool with = tessera::WantsAttachment(header, attachmentPath) &&
                tessera::ReadAttachment(attachmentPath, 0, SIZE_MAX / 2, attachment);
    return tessera::Store(header, text, with ? &attachment : nullptr) ? 1 : 0;
}

}  // extern "C"
