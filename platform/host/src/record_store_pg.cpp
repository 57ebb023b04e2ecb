// Record files in the board's shared PostgreSQL store: one table per file
// and a catalogue of them (record_files), so that every host of a board
// reads and writes the same records.  The semantics the modules see are
// record_files.cpp's; this is only the storage under them.
//
// A file's table holds the record position (pos, never handed out twice:
// the catalogue's last_pos counts them), the record's bytes, and each key
// segment's value in a column of its own (bigint for integers; bytea for
// texts, TEXT-NOCASE folded to lower case, so that the database's byte
// order is the order SQLite's NOCASE gives).  Reads are keyset queries that
// read a few rows ahead; what was read ahead is dropped by any write of this
// host and at the end of the event, so another host's writes are seen by
// the next event.
#include <host/host.h>
#include <tessera/board_settings.hpp>
#include <tessera/core.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/shared_store.hpp>

#include "record_store.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace tessera::records {
namespace detail {
namespace {

constexpr unsigned kFirstBatch = 4;
constexpr unsigned kLargestBatch = 256;
constexpr int64_t kLastPosition = 4294967295;

struct Store {
    bool used = false;
    std::string address;
    std::string password;
    std::optional<pg::Connection> connection;
    bool reachable = true;
};

Store& TheStore() {
    static Store store;
    return store;
}

void Reachable(bool now, const std::string& why) {
    Store& s = TheStore();
    if (s.reachable == now) return;
    s.reachable = now;
    std::string line = why;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\t' || c == '\r'; }, ' ');
    Log(now ? "RECORD STORE: REACHED AGAIN" : "RECORD STORE: CANNOT BE REACHED: " + line);
}

// The connection, made again when it is gone; null when the store cannot be
// reached (and then the next call tries again).
pg::Connection* Connected() {
    Store& s = TheStore();
    if (s.connection && !s.connection->lost()) return &*s.connection;
    base::Status made;
    if (s.connection) {
        made = s.connection->Reconnect();
    } else {
        auto c = pg::Connection::Connect(s.address, s.password);
        if (c.ok()) s.connection = std::move(*c);
        else made = c.status();
    }
    Reachable(made.ok(), made.message());
    return made.ok() ? &*s.connection : nullptr;
}

// After a statement met a lost connection: connects again, once.
pg::Connection* Reconnected() {
    Store& s = TheStore();
    if (!s.connection) return Connected();
    base::Status made = s.connection->Reconnect();
    Reachable(made.ok(), made.message());
    return made.ok() ? &*s.connection : nullptr;
}

bool Lost(pg::Connection* c) { return c->failure() == pg::Failure::Lost; }

// A statement, run again on a fresh connection when the first met a lost
// one.  Only for statements that may safely run twice.
base::Result<pg::Rows> Query(const std::string& sql, const std::vector<pg::Param>& params) {
    pg::Connection* c = Connected();
    if (!c) return base::Status::IOError("the shared store cannot be reached");
    auto rows = c->Run(sql, params);
    if (rows.ok() || !Lost(c)) return rows;
    c = Reconnected();
    if (!c) return rows;
    rows = c->Run(sql, params);
    if (!rows.ok() && Lost(c)) Reachable(false, rows.status().message());
    return rows;
}

std::string TableOf(int64_t id) { return "record_file_" + std::to_string(id); }

std::string Fold(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A key value as parameters; `texts` keeps the folded texts alive.
void AddKey(const Key& key, const KeyValue& value, std::vector<pg::Param>& params, std::vector<std::string>& texts) {
    for (size_t i = 0; i < key.segments.size(); ++i) {
        KeyType t = key.segments[i].type;
        if (IsInteger(t)) params.emplace_back(value[i].integer);
        else if (t == KeyType::TextNoCase) params.emplace_back(std::string_view(texts.emplace_back(Fold(value[i].bytes))));
        else params.emplace_back(std::string_view(value[i].bytes));
    }
}

// The record and every key column of it, as the writes bind them.
void AddRecord(const FileDefinition& d, std::string_view record, std::vector<pg::Param>& params,
               std::vector<KeyValue>& values, std::vector<std::string>& texts) {
    params.emplace_back(record);
    values.resize(d.keys.size());
    for (size_t k = 0; k < d.keys.size(); ++k) {
        FromRecord(d.keys[k], reinterpret_cast<const uint8_t*>(record.data()), values[k]);
        AddKey(d.keys[k], values[k], params, texts);
    }
}

std::string KeyColumns(const FileDefinition& d) {
    std::string out;
    for (size_t k = 0; k < d.keys.size(); ++k)
        for (size_t s = 0; s < d.keys[k].segments.size(); ++s) out += ", " + Column(k, s);
    return out;
}

size_t KeyColumnCount(const FileDefinition& d) {
    size_t n = 0;
    for (const Key& k : d.keys) n += k.segments.size();
    return n;
}

// A file's table, its key indexes and, for an append-only file, the
// triggers that refuse every change and the one that chains each new
// record to the one before it.  A unique key's index is on its
// columns alone (that is what keeps it unique, and the position adds
// nothing to its order); any other key's index ends in the position, so
// equal keys come in position order straight from the index.
std::string TableSchema(int64_t id, const FileDefinition& d) {
    std::string t = TableOf(id);
    std::string sql = "CREATE TABLE " + t +
                      " (pos bigint PRIMARY KEY CHECK (pos BETWEEN 1 AND 4294967295), data bytea NOT NULL";
    for (size_t k = 0; k < d.keys.size(); ++k)
        for (size_t s = 0; s < d.keys[k].segments.size(); ++s)
            sql += ", " + Column(k, s) + (IsInteger(d.keys[k].segments[s].type) ? " bigint" : " bytea") + " NOT NULL";
    if (d.appendOnly) sql += ", link bytea NOT NULL";
    sql += ");\n";
    for (size_t k = 0; k < d.keys.size(); ++k)
        sql += std::string("CREATE ") + (d.keys[k].unique ? "UNIQUE " : "") + "INDEX " + t + "_key" +
               std::to_string(k) + " ON " + t + " (" + ColumnList(d, k) + (d.keys[k].unique ? "" : ", pos") + ");\n";
    if (d.appendOnly)
        sql += "CREATE TRIGGER " + t + "_append_only BEFORE UPDATE OR DELETE ON " + t +
               " FOR EACH ROW EXECUTE FUNCTION record_file_append_only();\n"
               "CREATE TRIGGER " + t + "_no_truncate BEFORE TRUNCATE ON " + t +
               " FOR EACH STATEMENT EXECUTE FUNCTION record_file_append_only();\n"
               "CREATE TRIGGER " + t + "_chain BEFORE INSERT ON " + t +
               " FOR EACH ROW EXECUTE FUNCTION record_file_chain();\n";
    return sql;
}

[[noreturn]] void Fail(const std::string& name, const std::string& what) {
    HostFatal("RECORD FILE %s (shared store): %s", name.c_str(), what.c_str());
}

struct Described {
    int64_t id = 0;
    FileDefinition definition;
    unsigned length = 0;
};

// The catalogue's row for `name`; false when there is none.  Fatal when the
// store cannot be read.
bool Lookup(const std::string& name, Described& out) {
    auto rows = Query("SELECT id, keys, length FROM record_files WHERE name = $1", {name});
    if (!rows.ok()) {
        std::string why = rows.status().message();
        if (why.find("record_files") != std::string::npos && why.find("does not exist") != std::string::npos)
            why = "THE SHARED STORE HOLDS NO RECORD FILES YET: run tessera store init";
        Fail(name, "CANNOT READ THE CATALOGUE: " + why);
    }
    if (rows->size() == 0) return false;
    out.id = rows->number(0, 0);
    base::Status parsed = ParseKeys(rows->view(0, 1), out.definition);
    if (!parsed.ok()) Fail(name, "DAMAGED KEY DESCRIPTION: " + parsed.message());
    out.length = static_cast<unsigned>(rows->number(0, 2));
    return true;
}

// Adds the file to the catalogue and makes its table, in one transaction.
// Exists when another host made it first.
// Inside the caller's transaction.
base::Status CreateFileIn(pg::Connection& tx, const std::string& name, const FileDefinition& d, unsigned length,
                          int64_t* idOut) {
    auto made = tx.Run(
        "INSERT INTO record_files (name, keys, length, append_only) VALUES ($1, $2, $3, $4 <> 0) RETURNING id",
        {name, FormatKeys(d), length, static_cast<int64_t>(d.appendOnly ? 1 : 0)});
    if (!made.ok()) return made.status();
    int64_t id = made->number(0, 0);
    if (idOut) *idOut = id;
    return tx.Exec(TableSchema(id, d));
}

base::Status CreateFile(pg::Connection& c, const std::string& name, const FileDefinition& d, unsigned length) {
    return c.Transaction([&](pg::Connection& tx) { return CreateFileIn(tx, name, d, length, nullptr); });
}

}  // namespace

bool UsingSharedStore() { return TheStore().used; }

void ReleaseSharedStore() { TheStore().connection.reset(); }

std::unique_ptr<SharedFile> SharedFile::Open(const std::string& name, const FileDefinition* define,
                                             unsigned maximumLength) {
    if (!Connected()) Fail(name, "THE SHARED STORE CANNOT BE REACHED (" + RedactStoreAddress(TheStore().address) + ")");
    Described found;
    if (!Lookup(name, found)) {
        if (!define) Fail(name, "DOES NOT EXIST AND NO KEY DESCRIPTION NAMES IT");
        auto fits = CheckFits(*define, maximumLength);
        if (!fits.ok()) Fail(name, "KEY DESCRIPTION REFUSED: " + fits.message());
        pg::Connection* c = Connected();
        base::Status made = c ? CreateFile(*c, name, *define, maximumLength)
                              : base::Status::IOError("the shared store cannot be reached");
        // Another host may have made it meanwhile: its description holds.
        if (!made.ok() && (!c || c->failure() != pg::Failure::Duplicate)) Fail(name, "CANNOT CREATE: " + made.message());
        if (!Lookup(name, found)) Fail(name, "CANNOT CREATE: it is not in the catalogue afterwards");
    }
    if (define && FormatKeys(*define) != FormatKeys(found.definition))
        Log("RECORD FILE " + name + ": KEEPS THE KEYS IT WAS CREATED WITH, NOT THOSE OF ITS DEFINITION NOW");
    std::unique_ptr<SharedFile> f(new SharedFile);
    f->name_ = name;
    f->id_ = found.id;
    f->table_ = TableOf(found.id);
    f->definition_ = std::move(found.definition);
    f->walkSql_.resize(f->definition_.keys.size() * kWalks);
    const FileDefinition& d = f->definition_;
    size_t n = KeyColumnCount(d);
    // The position is the one the catalogue's counter took just before, in
    // the same transaction.
    f->insertSql_ = "INSERT INTO " + f->table_ + " (data" + KeyColumns(d) + ", pos) VALUES (" + Parameters('$', 1, n + 1) +
                    ", (SELECT last_pos FROM record_files WHERE id = $" + std::to_string(n + 2) + "))";
    std::string sets = "data = $1";
    int p = 2;
    for (size_t k = 0; k < d.keys.size(); ++k)
        for (size_t s = 0; s < d.keys[k].segments.size(); ++s) sets += ", " + Column(k, s) + " = $" + std::to_string(p++);
    f->updateSql_ = "UPDATE " + f->table_ + " SET " + sets + " WHERE pos = $" + std::to_string(p);
    return f;
}

SharedFile::~SharedFile() = default;

const std::string& SharedFile::WalkSql(int key, Walk walk, unsigned) {
    std::string& sql = walkSql_[static_cast<size_t>(key) * kWalks + walk];
    if (!sql.empty()) return sql;
    const Key& k = definition_.keys[key];
    size_t n = k.segments.size();
    std::string cols = ColumnList(definition_, key);
    // A unique key's order is its value's alone; ordering by the position
    // too would keep the database from reading its index in order.
    std::string asc = " ORDER BY " + cols + (k.unique ? "" : ", pos");
    std::string desc = " ORDER BY " + ColumnList(definition_, key, " DESC") + (k.unique ? "" : ", pos DESC");
    std::string from = "SELECT pos, data FROM " + table_;
    auto limit = [&](size_t at) { return " LIMIT $" + std::to_string(at); };
    switch (walk) {
    case kFirst: sql = from + asc + limit(1); break;
    case kLast: sql = from + desc + limit(1); break;
    case kEqual: sql = from + " WHERE (" + cols + ") = (" + Parameters('$', 1, n) + ") ORDER BY pos" + limit(n + 1); break;
    case kGreaterOrEqual: sql = from + " WHERE (" + cols + ") >= (" + Parameters('$', 1, n) + ")" + asc + limit(n + 1); break;
    case kGreater: sql = from + " WHERE (" + cols + ") > (" + Parameters('$', 1, n) + ")" + asc + limit(n + 1); break;
    case kAfter:
        sql = from + " WHERE (" + cols + ", pos) > (" + Parameters('$', 1, n + 1) + ")" + asc + limit(n + 2);
        break;
    case kBefore:
        sql = from + " WHERE (" + cols + ", pos) < (" + Parameters('$', 1, n + 1) + ")" + desc + limit(n + 2);
        break;
    default: break;
    }
    return sql;
}

bool SharedFile::Fetch(SharedCursor& cursor, int key, Walk walk, const KeyValue& value, uint32_t position) {
    // An equal read answers one get; stepping on from it starts a walk of its own.
    unsigned limit = walk == kEqual ? 1 : cursor.batch;
    std::vector<pg::Param> params;
    std::vector<std::string> texts;
    texts.reserve(definition_.keys[key].segments.size());
    if (walk != kFirst && walk != kLast) AddKey(definition_.keys[key], value, params, texts);
    if (walk == kAfter || walk == kBefore) params.emplace_back(static_cast<int64_t>(position));
    params.emplace_back(static_cast<int64_t>(limit));
    auto rows = Query(WalkSql(key, walk, limit), params);
    cursor.rows.clear();
    cursor.at = 0;
    cursor.more = false;
    if (!rows.ok()) {
        Log("RECORD FILE " + name_ + ": READING FAILED: " + rows.status().message());
        return false;
    }
    int n = rows->size();
    cursor.rows.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        cursor.rows[i].position = static_cast<uint32_t>(rows->number(i, 0));
        cursor.rows[i].data = rows->bytes(i, 1);
    }
    cursor.more = walk != kEqual && static_cast<unsigned>(n) == limit;
    return n > 0;
}

bool SharedFile::Start(SharedCursor& cursor, int key, Walk walk, const KeyValue& value, uint32_t position) {
    cursor.clear();
    cursor.key = key;
    cursor.forward = walk != kLast && walk != kBefore;
    cursor.batch = kFirstBatch;
    return Fetch(cursor, key, walk, value, position);
}

bool SharedFile::Advance(SharedCursor& cursor) {
    if (cursor.at + 1 < cursor.rows.size()) {
        ++cursor.at;
        return true;
    }
    if (!cursor.more) {
        cursor.clear();
        return false;
    }
    // The next batch starts past the last row read, by its key and position.
    KeyValue last;
    const SharedCursor::Row& row = cursor.rows.back();
    FromRecord(definition_.keys[cursor.key], reinterpret_cast<const uint8_t*>(row.data.data()), last);
    uint32_t position = row.position;
    // A walk that goes past its first rows mostly goes on to a screenful
    // or more: each trip to the server costs more than the rows it brings,
    // so the largest batch is reached in three.
    cursor.batch = std::min(cursor.batch * 8, kLargestBatch);
    if (Fetch(cursor, cursor.key, cursor.forward ? kAfter : kBefore, last, position)) return true;
    cursor.clear();
    return false;
}

bool SharedFile::ReadAt(uint32_t position, std::string& data) {
    auto rows = Query("SELECT data FROM " + table_ + " WHERE pos = $1", {static_cast<int64_t>(position)});
    if (!rows.ok()) {
        Log("RECORD FILE " + name_ + ": READING FAILED: " + rows.status().message());
        return false;
    }
    if (rows->size() == 0) return false;
    data = rows->bytes(0, 0);
    return true;
}

int SharedFile::Insert(std::string_view record, uint32_t& position) {
    count_ = -1;
    std::vector<pg::Param> params;
    std::vector<KeyValue> values;
    std::vector<std::string> texts;
    texts.reserve(KeyColumnCount(definition_));
    AddRecord(definition_, record, params, values, texts);
    // Two tries: a connection lost before the commit rolled the insert back
    // on the server, so it is made again on the new connection.
    bool reconnect = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        pg::Connection* c = reconnect ? Reconnected() : Connected();
        reconnect = true;
        if (!c) return 0;
        auto lost = [&](const base::Status& s) {
            if (!Lost(c)) {
                if (c->failure() != pg::Failure::Duplicate)
                    Log("RECORD FILE " + name_ + ": INSERT REFUSED: " + s.message());
                (void)c->Exec("ROLLBACK");
            }
            return Lost(c);
        };
        // The transaction's start, the counter and the record go out
        // together; the commit goes alone, once the position is known, so
        // that a commit whose answer is lost can be looked for by it.
        // The counter row is locked until the commit: hosts take positions
        // one after another, and a refused insert gives its position back.
        params.emplace_back(id_);
        std::vector<pg::Rows> answers;
        base::Status sent = c->RunAll({{"BEGIN", {}},
                                       {"UPDATE record_files SET last_pos = last_pos + 1, count = count + 1 WHERE id = $1 "
                                        "RETURNING last_pos",
                                        {id_}},
                                       {insertSql_, params}},
                                      answers);
        params.pop_back();
        int64_t next = answers.size() >= 2 && answers[1].size() == 1 ? answers[1].number(0, 0) : 0;
        if (!sent.ok()) {
            if (Lost(c)) continue;
            if (answers.size() >= 2 && answers[1].size() == 0) {
                Log("RECORD FILE " + name_ + ": INSERT REFUSED: the file is gone from the catalogue");
                (void)c->Exec("ROLLBACK");
            } else if (next > kLastPosition) {
                Log("RECORD FILE " + name_ + ": INSERT REFUSED: every record position is taken");
                (void)c->Exec("ROLLBACK");
            } else {
                lost(sent);
            }
            return 0;
        }
        base::Status committed = c->Exec("COMMIT");
        if (committed.ok()) {
            position = static_cast<uint32_t>(next);
            return 1;
        }
        if (!Lost(c)) {
            Log("RECORD FILE " + name_ + ": INSERT NOT COMMITTED: " + committed.message());
            return 0;
        }
        // The commit went out but its answer did not come back: the record
        // is there or not.  The connection is worth waiting for a moment
        // here, since failing the insert when it did commit would have the
        // caller write it twice.
        pg::Connection* again = nullptr;
        for (int wait = 0; wait < 30 && !(again = Reconnected()); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!again) {
            Log("RECORD FILE " + name_ + ": INSERT AT POSITION " + std::to_string(next) +
                " MAY HAVE BEEN WRITTEN; THE STORE CANNOT BE REACHED TO TELL");
            return 0;
        }
        auto there = again->Run("SELECT data = $1 FROM " + table_ + " WHERE pos = $2", {record, next});
        if (there.ok() && there->size() == 1 && there->number(0, 0)) {
            position = static_cast<uint32_t>(next);
            return 1;
        }
        if (!there.ok()) return 0;
        reconnect = false;  // not written: a try left goes on the new connection
    }
    return 0;
}

int SharedFile::Update(uint32_t position, std::string_view record) {
    std::vector<pg::Param> params;
    std::vector<KeyValue> values;
    std::vector<std::string> texts;
    texts.reserve(KeyColumnCount(definition_));
    AddRecord(definition_, record, params, values, texts);
    params.emplace_back(static_cast<int64_t>(position));
    // Writing the same bytes twice is harmless: run again after a lost connection.
    auto rows = Query(updateSql_, params);
    if (!rows.ok()) {
        pg::Connection* c = TheStore().connection ? &*TheStore().connection : nullptr;
        if (!c || c->failure() != pg::Failure::Duplicate)
            Log("RECORD FILE " + name_ + ": UPDATE REFUSED: " + rows.status().message());
        return 0;
    }
    return rows->affected() > 0 ? 1 : 0;
}

int SharedFile::Delete(uint32_t position) {
    count_ = -1;
    std::string sql = "WITH gone AS (DELETE FROM " + table_ +
                      " WHERE pos = $1 RETURNING pos) UPDATE record_files SET count = count - (SELECT count(*) FROM gone) "
                      "WHERE id = $2 RETURNING (SELECT count(*) FROM gone)";
    pg::Connection* c = Connected();
    if (!c) return 0;
    auto rows = c->Run(sql, {static_cast<int64_t>(position), id_});
    if (!rows.ok() && Lost(c)) {
        // Whether the delete reached the commit is told by the record: gone
        // is gone, whoever took it.
        c = Reconnected();
        if (!c) return 0;
        auto there = c->Run("SELECT 1 FROM " + table_ + " WHERE pos = $1", {static_cast<int64_t>(position)});
        if (!there.ok()) return 0;
        if (there->size() == 0) return 1;
        rows = c->Run(sql, {static_cast<int64_t>(position), id_});
    }
    if (!rows.ok()) {
        Log("RECORD FILE " + name_ + ": DELETE REFUSED: " + rows.status().message());
        return 0;
    }
    return rows->size() == 1 && rows->number(0, 0) > 0 ? 1 : 0;
}

uint32_t SharedFile::Count() {
    if (count_ >= 0) return static_cast<uint32_t>(count_);
    auto rows = Query("SELECT count FROM record_files WHERE id = $1", {id_});
    if (!rows.ok() || rows->size() != 1) return 0;
    count_ = rows->number(0, 0);
    return static_cast<uint32_t>(count_);
}

void SharedFile::EndEvent() { count_ = -1; }

}  // namespace detail

// ---- the record files' part of the shared store ------------------------------------

namespace {

base::Status CreatePart(pg::Connection& c) {
    return c.Exec(
        "CREATE TABLE IF NOT EXISTS record_files (\n"
        "  id bigserial PRIMARY KEY,\n"
        "  name text NOT NULL UNIQUE,\n"
        "  keys text NOT NULL,\n"
        "  length integer NOT NULL CHECK (length > 0),\n"
        "  append_only boolean NOT NULL,\n"
        "  last_pos bigint NOT NULL DEFAULT 0,\n"
        "  count bigint NOT NULL DEFAULT 0);\n"
        "CREATE OR REPLACE FUNCTION record_file_append_only() RETURNS trigger LANGUAGE plpgsql AS $$\n"
        "BEGIN RAISE EXCEPTION 'the record file % only takes new records', TG_TABLE_NAME; END $$;\n"
        // A record's link is the SHA-256 of the link before it and its own
        // bytes, the chain a SQLite file keeps; whatever link an insert
        // brings is replaced.  Inserts into one file follow one another
        // under the catalogue row's lock, and each query of this function
        // sees what committed before it, so the link before is the last one.
        "CREATE OR REPLACE FUNCTION record_file_chain() RETURNS trigger LANGUAGE plpgsql AS $$\n"
        "DECLARE previous bytea;\n"
        "BEGIN\n"
        "  EXECUTE format('SELECT link FROM %I.%I WHERE pos < $1 ORDER BY pos DESC LIMIT 1', TG_TABLE_SCHEMA,"
        " TG_TABLE_NAME) INTO previous USING NEW.pos;\n"
        "  NEW.link := sha256(coalesce(previous, ''::bytea) || NEW.data);\n"
        "  RETURN NEW;\n"
        "END $$;\n"
        // An append-only table made before the chain gets it here, from
        // its records as they stand.
        "DO $$\n"
        "DECLARE f record; t text; r record; previous bytea;\n"
        "BEGIN\n"
        "  FOR f IN SELECT id FROM record_files WHERE append_only ORDER BY id LOOP\n"
        "    t := 'record_file_' || f.id;\n"
        "    CONTINUE WHEN to_regclass(quote_ident(t)) IS NULL OR EXISTS (SELECT 1 FROM information_schema.columns\n"
        "      WHERE table_schema = current_schema() AND table_name = t AND column_name = 'link');\n"
        "    EXECUTE format('ALTER TABLE %I ADD COLUMN link bytea', t);\n"
        "    EXECUTE format('ALTER TABLE %I DISABLE TRIGGER %I', t, t || '_append_only');\n"
        "    previous := NULL;\n"
        "    FOR r IN EXECUTE format('SELECT pos, data FROM %I ORDER BY pos', t) LOOP\n"
        "      previous := sha256(coalesce(previous, ''::bytea) || r.data);\n"
        "      EXECUTE format('UPDATE %I SET link = $1 WHERE pos = $2', t) USING previous, r.pos;\n"
        "    END LOOP;\n"
        "    EXECUTE format('ALTER TABLE %I ENABLE TRIGGER %I', t, t || '_append_only');\n"
        "    EXECUTE format('ALTER TABLE %I ALTER COLUMN link SET NOT NULL', t);\n"
        "    EXECUTE format('CREATE TRIGGER %I BEFORE INSERT ON %I FOR EACH ROW EXECUTE FUNCTION record_file_chain()',\n"
        "      t || '_chain', t);\n"
        "  END LOOP;\n"
        "END $$;\n");
}

// Every record file of ours under `dir`, by the name a host opens it under.
std::vector<std::pair<std::string, std::filesystem::path>> SqliteFiles(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
        if (ext != ".DAT") continue;
        std::string name = fs::relative(it->path(), dir, ec).generic_string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        out.emplace_back(name, it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

base::Status ImportPart(const std::filesystem::path& dir, pg::Connection& c, std::string& report) {
    auto held = c.Run("SELECT count(*) FROM record_files");
    if (!held.ok()) return held.status();
    if (held->number(0, 0) > 0)
        return base::Status::Exists("the store holds record files already; nothing was copied");
    uint64_t files = 0, records = 0;
    std::string each;
    base::Status done = c.Transaction([&](pg::Connection& tx) -> base::Status {
        files = records = 0;
        each.clear();
        for (const auto& [name, path] : SqliteFiles(dir)) {
            detail::SqliteFile probe;
            // A .DAT that is not one of our record files (the accounts, the
            // mail, a module's own data) is not this part's.
            base::Status read = detail::ReadSqliteFile(path, probe, [](int64_t, std::string_view) {
                return base::Status::Refused("");
            });
            if (read.code() == base::StatusCode::kNotFound) continue;
            if (!read.ok() && read.code() != base::StatusCode::kRefused) return read;
            int64_t id = 0;
            base::Status made = detail::CreateFileIn(tx, name, probe.definition, probe.length ? probe.length : 1, &id);
            if (!made.ok()) return made;
            std::string insert = "INSERT INTO " + detail::TableOf(id) + " (data" + detail::KeyColumns(probe.definition) +
                                 ", pos) VALUES (" + detail::Parameters('$', 1, detail::KeyColumnCount(probe.definition) + 2) + ")";
            detail::SqliteFile file;
            base::Status copied = detail::ReadSqliteFile(path, file, [&](int64_t position, std::string_view data) {
                std::vector<pg::Param> params;
                std::vector<detail::KeyValue> values;
                std::vector<std::string> texts;
                texts.reserve(detail::KeyColumnCount(file.definition));
                detail::AddRecord(file.definition, data, params, values, texts);
                params.emplace_back(position);
                auto r = tx.Run(insert, params);
                return r.ok() ? base::Status::Ok() : r.status();
            });
            if (!copied.ok()) return copied;
            auto counted = tx.Run("UPDATE record_files SET last_pos = $1, count = $2 WHERE id = $3",
                                  {file.lastPosition, static_cast<int64_t>(file.records), id});
            if (!counted.ok()) return counted.status();
            ++files;
            records += file.records;
            each += (each.empty() ? "" : ", ") + name + " " + std::to_string(file.records);
        }
        return base::Status::Ok();
    });
    if (!done.ok()) return done;
    report = "record files: " + std::to_string(files) + " copied, " + std::to_string(records) + " records" +
             (each.empty() ? "" : " (" + each + ")");
    return base::Status::Ok();
}

base::Status ExportPart(pg::Connection& c, const std::filesystem::path& dir, std::string& report) {
    auto catalogue = c.Run("SELECT id, name, keys, length, last_pos FROM record_files ORDER BY name");
    if (!catalogue.ok()) return catalogue.status();
    // Every file is looked for before any is written: a board's files are
    // its operator's, and an export that stops half-way would leave half a board.
    for (int i = 0; i < catalogue->size(); ++i) {
        std::filesystem::path target = dir / catalogue->bytes(i, 1);
        std::error_code ec;
        if (std::filesystem::exists(target, ec))
            return base::Status::Exists(target.string() + " exists already; nothing was written");
    }
    uint64_t records = 0;
    std::string each;
    for (int i = 0; i < catalogue->size(); ++i) {
        std::string name = catalogue->bytes(i, 1);
        detail::SqliteFile file;
        base::Status parsed = ParseKeys(catalogue->view(i, 2), file.definition);
        if (!parsed.ok()) return base::Status::Corruption(name + ": " + parsed.message());
        file.length = static_cast<unsigned>(catalogue->number(i, 3));
        file.lastPosition = catalogue->number(i, 4);
        std::string table = detail::TableOf(catalogue->number(i, 0));
        std::filesystem::path target = dir / name;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        // Read in batches by position, so a large file never sits whole in memory.
        int64_t after = 0;
        pg::Rows batch;
        int at = 0;
        base::Status readFailure;
        uint64_t written = 0;
        base::Status wrote = detail::WriteSqliteFile(target, file, [&](int64_t& position, std::string& data) {
            if (at >= batch.size()) {
                auto rows = c.Run("SELECT pos, data FROM " + table + " WHERE pos > $1 ORDER BY pos LIMIT 1000", {after});
                if (!rows.ok()) {
                    readFailure = rows.status();
                    return false;
                }
                batch = std::move(*rows);
                at = 0;
                if (batch.size() == 0) return false;
            }
            position = after = batch.number(at, 0);
            data = batch.bytes(at, 1);
            ++at;
            ++written;
            return true;
        });
        if (wrote.ok() && !readFailure.ok()) {
            std::filesystem::remove(target, ec);
            wrote = readFailure;
        }
        if (!wrote.ok()) return wrote;
        records += written;
        each += (each.empty() ? "" : ", ") + name + " " + std::to_string(written);
    }
    report = "record files: " + std::to_string(catalogue->size()) + " written, " + std::to_string(records) +
             " records" + (each.empty() ? "" : " (" + each + ")");
    return base::Status::Ok();
}

std::string ColumnType(bool integer) { return integer ? "bigint" : "bytea"; }

// Follows an append-only table's chain from its first record, in batches
// so that a large file never sits whole in memory: empty when every record
// is there as it was added.  `last` gets the last position read.
std::string CheckChain(pg::Connection& c, const std::string& table, int64_t& last) {
    // Triggers turned off (or made to fire only for replication) let
    // anything through, unseen until a record is read.
    auto guards = c.Run("SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass($1) AND tgenabled IN ('O', 'A') "
                        "AND tgname::text IN ($2, $3, $4)",
                        {table, table + "_append_only", table + "_no_truncate", table + "_chain"});
    if (!guards.ok()) return "CANNOT READ ITS CHAIN: " + guards.status().message();
    if (guards->number(0, 0) != 3) return "CHANGED: the guards of an append-only file were removed or turned off";
    if (sodium_init() < 0) return "CANNOT READ ITS CHAIN: no SHA-256";
    unsigned char previous[crypto_hash_sha256_BYTES];
    bool first = true;
    last = 0;
    for (;;) {
        auto rows = c.Run("SELECT pos, data, link FROM " + table + " WHERE pos > $1 ORDER BY pos LIMIT 1000", {last});
        if (!rows.ok()) return "CANNOT READ ITS CHAIN: " + rows.status().message();
        for (int r = 0; r < rows->size(); ++r) {
            last = rows->number(r, 0);
            std::string_view data = rows->view(r, 1), link = rows->view(r, 2);
            crypto_hash_sha256_state state;
            crypto_hash_sha256_init(&state);
            if (!first) crypto_hash_sha256_update(&state, previous, sizeof previous);
            crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
            crypto_hash_sha256_final(&state, previous);
            first = false;
            if (link.size() != sizeof previous || std::memcmp(link.data(), previous, sizeof previous) != 0)
                return "CHANGED: the record at position " + std::to_string(last) + " (or one before it) is not as it was added";
        }
        if (rows->size() < 1000) return "";
    }
}

}  // namespace

std::vector<SharedFileCheck> CheckSharedFiles(pg::Connection& c, std::string* failure) {
    std::vector<SharedFileCheck> out;
    auto catalogue = c.Run("SELECT id, name, keys, count, last_pos, append_only FROM record_files ORDER BY name");
    if (!catalogue.ok()) {
        if (failure) *failure = catalogue.status().message();
        return out;
    }
    for (int i = 0; i < catalogue->size(); ++i) {
        SharedFileCheck& check = out.emplace_back();
        check.name = catalogue->bytes(i, 1);
        FileDefinition d;
        base::Status parsed = ParseKeys(catalogue->view(i, 2), d);
        if (!parsed.ok()) {
            check.problem = "DAMAGED KEY DESCRIPTION: " + parsed.message();
            continue;
        }
        std::string table = detail::TableOf(catalogue->number(i, 0));
        // The table's columns, in order, as its description makes them.
        std::vector<std::string> want = {"pos bigint", "data bytea"};
        for (size_t k = 0; k < d.keys.size(); ++k)
            for (size_t s = 0; s < d.keys[k].segments.size(); ++s)
                want.push_back(detail::Column(k, s) + " " + ColumnType(detail::IsInteger(d.keys[k].segments[s].type)));
        if (d.appendOnly) want.push_back("link bytea");
        auto columns = c.Run(
            "SELECT column_name::text || ' ' || data_type::text FROM information_schema.columns "
            "WHERE table_schema = current_schema() AND table_name = $1 ORDER BY ordinal_position",
            {table});
        if (!columns.ok()) {
            check.problem = "CANNOT READ: " + columns.status().message();
            continue;
        }
        std::vector<std::string> have;
        for (int r = 0; r < columns->size(); ++r) have.push_back(columns->bytes(r, 0));
        if (have.empty()) {
            check.problem = "ITS TABLE " + table + " IS MISSING";
            continue;
        }
        if (have != want) {
            check.problem = "ITS TABLE " + table + " DOES NOT MATCH ITS KEY DESCRIPTION";
            continue;
        }
        auto counted = c.Run("SELECT count(*), coalesce(max(pos), 0) FROM " + table);
        if (!counted.ok()) {
            check.problem = "CANNOT READ: " + counted.status().message();
            continue;
        }
        check.records = static_cast<uint64_t>(counted->number(0, 0));
        if (d.appendOnly) {
            int64_t last = 0;
            check.problem = CheckChain(c, table, last);
            if (check.problem.empty() && counted->number(0, 0) < catalogue->number(i, 3))
                check.problem = "CHANGED: records after position " + std::to_string(last) + " were removed";
            if (!check.problem.empty()) continue;
        }
        if (counted->number(0, 0) != catalogue->number(i, 3))
            check.problem = "HOLDS " + std::to_string(check.records) + " RECORDS, ITS CATALOGUE SAYS " +
                            std::to_string(catalogue->number(i, 3));
        else if (counted->number(0, 1) > catalogue->number(i, 4))
            check.problem = "A RECORD LIES PAST THE LAST POSITION HANDED OUT";
    }
    return out;
}

namespace {

[[maybe_unused]] const bool kRegistered = [] {
    shared::RegisterPart({"record files", 10, CreatePart, ImportPart, ExportPart});
    return true;
}();

}  // namespace

void UseSharedStore(const std::string& address, const std::string& password) {
    detail::Store& s = detail::TheStore();
    s.connection.reset();
    s.used = !address.empty();
    s.address = address;
    s.password = password;
    s.reachable = true;
}

bool UsingSharedStore() { return detail::UsingSharedStore(); }

bool SharedStoreReachable() {
    detail::Store& s = detail::TheStore();
    return !s.used || s.reachable;
}

std::string SharedStoreStatus() {
    detail::Store& s = detail::TheStore();
    if (!s.used) return "";
    std::string where = "Shared store " + RedactStoreAddress(s.address) + ": ";
    auto answered = detail::Query("SELECT 1", {});
    if (answered.ok()) {
        detail::Reachable(true, "");
        return where + "reachable\n";
    }
    // The line says the store cannot be reached already: libpq's reason is
    // what is left to tell, on one line.
    std::string message = answered.status().message(), why;
    size_t said = message.find("cannot be reached");
    size_t colon = said == std::string::npos ? std::string::npos : message.find(": ", said);
    if (colon != std::string::npos) message.erase(0, colon + 2);
    for (char c : message) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        if (c != ' ' || (!why.empty() && why.back() != ' ')) why += c;
    }
    while (!why.empty() && why.back() == ' ') why.pop_back();
    return where + "CANNOT BE REACHED (" + why + ")\n";
}

}  // namespace tessera::records
