#include <tessera/postgres.hpp>

#include <libpq-fe.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace tessera::pg {
namespace {

// Type OIDs of the columns number() reads (pg_type.dat).
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26;

// SQLSTATEs: a transaction to run again, and a unique key already taken.
bool RetryState(const char* state) {
    return state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
}

// libpq's messages come in several lines with tabs; the board's log and
// the operator's commands show each as one line.
std::string Trimmed(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// A transaction that keeps losing to another host is given up after this
// many tries; by then the hosts are fighting over one row without end.
constexpr int kTransactionTries = 50;

// Named statements kept on one connection.  The host's own texts are a few
// dozen per record file; the bound is for a caller that builds texts
// without end, whose least used statements are dropped again.
constexpr size_t kStatementLimit = 512;

// A statement the server holds no more (dropped by hand), or whose plan
// now gives columns of other types (the table changed under it): preparing
// it afresh mends both.
bool StaleStatement(const char* state) {
    return state && (std::strcmp(state, "26000") == 0 || std::strcmp(state, "0A000") == 0);
}

}  // namespace

Rows::~Rows() {
    if (result_) PQclear(result_);
}
Rows::Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
Rows& Rows::operator=(Rows&& other) noexcept {
    if (this != &other) {
        if (result_) PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

int Rows::size() const { return result_ ? PQntuples(result_) : 0; }
bool Rows::null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string_view Rows::view(int row, int column) const {
    return {PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column))};
}
std::string Rows::bytes(int row, int column) const { return std::string(view(row, column)); }

int64_t Rows::number(int row, int column) const {
    if (null(row, column)) return 0;
    std::string_view v = view(row, column);
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    uint64_t n = 0;
    for (unsigned char c : v.substr(0, 8)) n = (n << 8) | c;
    switch (PQftype(result_, column)) {
        case kBool: return v.empty() ? 0 : p[0] != 0;
        case kInt2: return static_cast<int16_t>(n);
        case kInt4: return static_cast<int32_t>(n);
        case kOid: return static_cast<uint32_t>(n);
        case kInt8: return static_cast<int64_t>(n);
        default: return static_cast<int64_t>(n);
    }
}

int64_t Rows::affected() const {
    const char* n = result_ ? PQcmdTuples(result_) : "";
    return *n ? std::atoll(n) : 0;
}

Connection::~Connection() {
    if (conn_) PQfinish(conn_);
}
Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), address_(std::move(other.address_)),
      password_(std::move(other.password_)), failure_(other.failure_), statements_(std::move(other.statements_)),
      statementClock_(other.statementClock_), statementNames_(other.statementNames_) {
    other.statements_.clear();
}
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (conn_) PQfinish(conn_);
        conn_ = std::exchange(other.conn_, nullptr);
        address_ = std::move(other.address_);
        password_ = std::move(other.password_);
        failure_ = other.failure_;
        statements_ = std::move(other.statements_);
        other.statements_.clear();
        statementClock_ = other.statementClock_;
        statementNames_ = other.statementNames_;
    }
    return *this;
}

base::Result<Connection> Connection::Connect(const std::string& address, const std::string& password) {
    Connection c;
    c.address_ = address;
    c.password_ = password;
    base::Status s = c.Reconnect();
    if (!s.ok()) return s;
    return c;
}

base::Status Connection::Reconnect() {
    if (conn_) PQfinish(conn_);
    // Named statements live in the server's session, which is gone.
    statements_.clear();
    const char* keys[] = {"dbname", "password", "connect_timeout", "application_name", nullptr};
    const char* values[] = {address_.c_str(), password_.empty() ? nullptr : password_.c_str(), "10", "tessera", nullptr};
    // expand_dbname: the address's own parts count, and ours fill in the rest.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string why = conn_ ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
        failure_ = Failure::Lost;
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        return base::Status::IOError("the shared store " + RedactStoreAddress(address_) + " cannot be reached: " + why);
    }
    failure_ = Failure::None;
    // Notices (a table that exists already) are the host's business, not
    // standard error's.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    return base::Status::Ok();
}

bool Connection::lost() const { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }

base::Status Connection::Fail(std::string message, pg_result* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // A failure without a SQLSTATE is libpq's own: the connection broke
    // under the statement.  Class 08 and the server's shutdowns say the same.
    bool gone = lost() || !state || std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0;
    if (gone) failure_ = Failure::Lost;
    else if (RetryState(state)) failure_ = Failure::Retry;
    else if (state && std::strcmp(state, "23505") == 0) failure_ = Failure::Duplicate;
    else failure_ = Failure::Other;
    std::string why = result ? Trimmed(PQresultErrorMessage(result)) : std::string();
    if (why.empty()) why = conn_ ? Trimmed(PQerrorMessage(conn_)) : "no connection";
    if (result) PQclear(result);
    if (failure_ == Failure::Lost)
        return base::Status::IOError("the shared store cannot be reached (" + message + "): " + why);
    if (failure_ == Failure::Retry) return base::Status::Busy(message + ": " + why);
    if (failure_ == Failure::Duplicate) return base::Status::Exists(message + ": " + why);
    return base::Status::IOError(message + ": " + why);
}

const std::string* Connection::Prepared(const std::string& key, const std::string& sql,
                                       const std::vector<unsigned>& types, base::Status& failed) {
    auto found = statements_.find(key);
    if (found != statements_.end()) {
        found->second.used = ++statementClock_;
        return &found->second.name;
    }
    if (statements_.size() >= kStatementLimit) {
        auto least = statements_.begin();
        for (auto it = statements_.begin(); it != statements_.end(); ++it)
            if (it->second.used < least->second.used) least = it;
        Forget(least->first);
    }
    // Names are never used twice on one session, so one whose DEALLOCATE
    // did not get through cannot be met again.
    std::string name = "t" + std::to_string(++statementNames_);
    pg_result* r = PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data());
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
        size_t cut = sql.find_first_of("\n(");
        failed = Fail(sql.substr(0, cut == std::string::npos ? 60 : std::min<size_t>(cut, 60)), r);
        return nullptr;
    }
    PQclear(r);
    Named& made = statements_[key];
    made.name = std::move(name);
    made.used = ++statementClock_;
    return &made.name;
}

void Connection::Forget(const std::string& key) {
    auto it = statements_.find(key);
    if (it == statements_.end()) return;
    // Inside a transaction that already failed the server refuses this
    // too; the statement then stays there, unused, until the session ends.
    if (conn_ && PQtransactionStatus(conn_) != PQTRANS_INERROR) {
        if (pg_result* r = PQexec(conn_, ("DEALLOCATE " + it->second.name).c_str())) PQclear(r);
    }
    statements_.erase(it);
}

// A statement's parameters as libpq takes them, and the key it is kept
// under: the same text with an integer where bytes were before is another
// statement to the server, its parameters' types being fixed when prepared.
struct Connection::Bound {
    Bound(std::string_view sql, const Param* params, size_t count)
        : text(sql), numbers(count), values(count), lengths(count), formats(count), types(count) {
        key = text;
        key += '\0';
        for (size_t i = 0; i < count; ++i) {
            const Param& p = params[i];
            key += p.kind_ == Param::Kind::Integer ? 'i' : 'b';
            switch (p.kind_) {
                case Param::Kind::Null:
                    values[i] = nullptr;
                    break;
                case Param::Kind::Bytes:
                    values[i] = p.bytes_.data() ? p.bytes_.data() : "";
                    lengths[i] = static_cast<int>(p.bytes_.size());
                    formats[i] = 1;
                    break;
                case Param::Kind::Integer: {
                    uint64_t v = static_cast<uint64_t>(p.number_);
                    numbers[i].resize(8);
                    for (int b = 7; b >= 0; --b, v >>= 8) numbers[i][b] = static_cast<char>(v & 0xff);
                    values[i] = numbers[i].data();
                    lengths[i] = 8;
                    formats[i] = 1;
                    types[i] = kInt8;
                    break;
                }
            }
        }
    }
    int count() const { return static_cast<int>(values.size()); }
    std::string shown() const {
        size_t cut = text.find_first_of("\n(");
        return text.substr(0, cut == std::string::npos ? 60 : std::min<size_t>(cut, 60));
    }
    std::string text, key;
    std::vector<std::string> numbers;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
};

base::Result<Rows> Connection::RunParams(std::string_view sql, const Param* params, size_t count) {
    if (!conn_) {
        failure_ = Failure::Lost;
        return base::Status::IOError("the shared store cannot be reached: not connected");
    }
    Bound bound(sql, params, count);
    // Outside a transaction a stale statement is prepared again and run
    // once more; inside one the failure has ended the transaction already.
    bool mayRetry = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    for (int attempt = 0;; ++attempt) {
        base::Status refused;
        const std::string* name = Prepared(bound.key, bound.text, bound.types, refused);
        if (!name) return refused;
        pg_result* r = PQexecPrepared(conn_, name->c_str(), bound.count(), bound.values.data(), bound.lengths.data(),
                                      bound.formats.data(), 1);
        ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
            failure_ = Failure::None;
            return Rows(r);
        }
        if (r && StaleStatement(PQresultErrorField(r, PG_DIAG_SQLSTATE))) {
            Forget(bound.key);
            if (mayRetry && attempt == 0) {
                PQclear(r);
                continue;
            }
        }
        return Fail(bound.shown(), r);
    }
}

base::Status Connection::RunAll(const std::vector<Statement>& statements, std::vector<Rows>& rows) {
    rows.clear();
    if (!conn_) {
        failure_ = Failure::Lost;
        return base::Status::IOError("the shared store cannot be reached: not connected");
    }
    std::vector<Bound> bound;
    std::vector<std::string> names;
    bound.reserve(statements.size());
    for (const Statement& s : statements) {
        bound.emplace_back(s.sql, s.params.data(), s.params.size());
        base::Status refused;
        const std::string* name = Prepared(bound.back().key, bound.back().text, bound.back().types, refused);
        if (!name) return refused;
        names.push_back(*name);
    }
    if (!PQenterPipelineMode(conn_)) return Fail("a pipeline", nullptr);
    bool sent = true;
    for (size_t i = 0; i < bound.size() && sent; ++i)
        sent = PQsendQueryPrepared(conn_, names[i].c_str(), bound[i].count(), bound[i].values.data(),
                                   bound[i].lengths.data(), bound[i].formats.data(), 1) != 0;
    sent = sent && PQpipelineSync(conn_) != 0;
    // Every answer is read up to the sync, even past a failure, so that the
    // connection leaves the pipeline as it entered it.
    base::Status failed;
    std::string stale;
    size_t answered = 0;
    for (bool synced = !sent; !synced;) {
        pg_result* r = PQgetResult(conn_);
        if (!r) {
            if (lost()) break;
            continue;  // the end of one statement's answer
        }
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            synced = true;
        } else if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
            rows.push_back(Rows(r));
            ++answered;
        } else if (st == PGRES_PIPELINE_ABORTED) {
            PQclear(r);
            ++answered;
        } else {
            if (failed.ok()) {
                if (answered < bound.size() && StaleStatement(PQresultErrorField(r, PG_DIAG_SQLSTATE)))
                    stale = bound[answered].key;
                failed = Fail(answered < bound.size() ? bound[answered].shown() : "a pipeline", r);
            } else {
                PQclear(r);
            }
            ++answered;
        }
    }
    if (!sent && !lost()) {
        // Half a pipeline may be out: this session is no use any more.
        PQfinish(conn_);
        conn_ = nullptr;
        statements_.clear();
    }
    if (lost()) {
        // Whatever came back before, the caller has to connect again.
        if (failed.ok() || failure_ != Failure::Lost) failed = Fail("a pipeline", nullptr);
        return failed;
    }
    (void)PQexitPipelineMode(conn_);
    if (!stale.empty()) Forget(stale);
    if (!failed.ok()) return failed;
    failure_ = Failure::None;
    return base::Status::Ok();
}

base::Result<Rows> Connection::Run(std::string_view sql, std::initializer_list<Param> params) {
    return RunParams(sql, params.begin(), params.size());
}
base::Result<Rows> Connection::Run(std::string_view sql, const std::vector<Param>& params) {
    return RunParams(sql, params.data(), params.size());
}

base::Status Connection::Exec(std::string_view sql) {
    if (!conn_) {
        failure_ = Failure::Lost;
        return base::Status::IOError("the shared store cannot be reached: not connected");
    }
    std::string text(sql);
    pg_result* r = PQexec(conn_, text.c_str());
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return Fail(text.substr(0, 60), r);
    PQclear(r);
    failure_ = Failure::None;
    return base::Status::Ok();
}

base::Status Connection::Transaction(const std::function<base::Status(Connection&)>& body, bool serializable) {
    base::Status last;
    for (int attempt = 0; attempt < kTransactionTries; ++attempt) {
        base::Status s = Exec(serializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE" : "BEGIN");
        if (!s.ok()) return s;
        s = body(*this);
        if (s.ok()) s = Exec("COMMIT");
        if (s.ok()) return s;
        Failure why = failure_;
        if (!lost()) (void)Exec("ROLLBACK");
        failure_ = why;
        if (why != Failure::Retry) return s;
        last = s;
    }
    return last;
}

base::Status Connection::Listen(std::string_view channel) {
    for (char c : channel)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return base::Status::InvalidArgument("a notification channel is lower-case letters, digits and '_'");
    if (channel.empty()) return base::Status::InvalidArgument("a notification channel has a name");
    return Exec("LISTEN \"" + std::string(channel) + "\"");
}

base::Status Connection::Notify(std::string_view channel, std::string_view payload) {
    auto r = Run("SELECT pg_notify($1, $2)", {std::string(channel), payload});
    return r.ok() ? base::Status::Ok() : r.status();
}

base::Result<std::vector<Notification>> Connection::TakeNotifications() {
    if (!conn_ || !PQconsumeInput(conn_)) {
        failure_ = Failure::Lost;
        return base::Status::IOError("the shared store cannot be reached: " +
                                     (conn_ ? Trimmed(PQerrorMessage(conn_)) : std::string("not connected")));
    }
    std::vector<Notification> out;
    while (PGnotify* n = PQnotifies(conn_)) {
        out.push_back({n->relname, n->extra ? n->extra : ""});
        PQfreemem(n);
    }
    return out;
}

int Connection::socket() const { return conn_ ? PQsocket(conn_) : -1; }

base::Result<std::string> StorePassword(const BoardSettings& settings, const std::filesystem::path& hostDirectory) {
    if (!settings.recordStorePasswordFile.empty()) {
        std::filesystem::path file = settings.recordStorePasswordFile;
        if (file.is_relative()) file = hostDirectory / file;
        std::ifstream in(file);
        std::string line;
        if (!in || !std::getline(in, line))
            return base::Status::IOError("RecordStorePasswordFile=" + settings.recordStorePasswordFile +
                                         ": the file cannot be read");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    if (const char* p = std::getenv("TESSERA_STORE_PASSWORD")) return std::string(p);
    return std::string();
}

base::Result<Connection> ConnectStore(const BoardSettings& settings, const std::filesystem::path& hostDirectory) {
    if (settings.recordStore.empty()) return base::Status::InvalidArgument("the board names no shared store (RecordStore=)");
    auto password = StorePassword(settings, hostDirectory);
    if (!password.ok()) return password.status();
    return Connection::Connect(settings.recordStore, *password);
}

std::string Identifier(std::string_view name) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
        else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\"";
}

}  // namespace tessera::pg
