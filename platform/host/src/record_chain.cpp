/*
 * Links append-only records into a SHA-256 chain on insert and later recomputes that chain to find
 * changes. Link is the one place where a digest is made: the insert trigger reaches it through
 * ChainFunction, and CheckChain calls it directly, so both sides hash alike. A connection must
 * pass through RegisterChain before it inserts, because the trigger looks the function up by name;
 * checking needs no registration.
 */
#include "record_chain.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstring>

namespace tessera::records {
namespace {

// A null or empty part adds nothing to the digest, so the first record's link is the hash of its
// data alone.
void Link(const void* previous, int previousLength, const void* data, int dataLength,
          unsigned char out[crypto_hash_sha256_BYTES]) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    if (previous && previousLength > 0)
        crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(previous), static_cast<size_t>(previousLength));
    if (data && dataLength > 0)
        crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(data), static_cast<size_t>(dataLength));
    crypto_hash_sha256_final(&state, out);
}

void ChainFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    Link(sqlite3_value_blob(arguments[0]), sqlite3_value_bytes(arguments[0]), sqlite3_value_blob(arguments[1]),
         sqlite3_value_bytes(arguments[1]), digest);
    // The digest lives on this stack frame, so SQLite has to take its own copy.
    sqlite3_result_blob(context, digest, sizeof digest, SQLITE_TRANSIENT);
}

}  // namespace

const char* AppendOnlySchema() {
    // The link is added after the insert because an automatically assigned position is not known
    // before it. It builds on the link with the highest position, so records must arrive in
    // ascending position for CheckChain's walk to reproduce it.
    return "CREATE TABLE chain (pos INTEGER PRIMARY KEY, link BLOB NOT NULL);\n"
           "CREATE TRIGGER append_only_update BEFORE UPDATE ON records "
           "BEGIN SELECT RAISE(ABORT, 'append-only record file'); END;\n"
           "CREATE TRIGGER append_only_delete BEFORE DELETE ON records "
           "BEGIN SELECT RAISE(ABORT, 'append-only record file'); END;\n"
           "CREATE TRIGGER append_only_link AFTER INSERT ON records BEGIN INSERT INTO chain VALUES (NEW.pos, "
           "tessera_chain((SELECT link FROM chain ORDER BY pos DESC LIMIT 1), NEW.data)); END;\n"
           "CREATE TRIGGER chain_update BEFORE UPDATE ON chain "
           "BEGIN SELECT RAISE(ABORT, 'append-only record file'); END;\n"
           "CREATE TRIGGER chain_delete BEFORE DELETE ON chain "
           "BEGIN SELECT RAISE(ABORT, 'append-only record file'); END;\n";
}

int RegisterChain(sqlite3* db) {
    // A repeated initialisation returns 1, which is success; only a negative result is a failure.
    if (sodium_init() < 0) return SQLITE_ERROR;
    return sqlite3_create_function_v2(db, "tessera_chain", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ChainFunction,
                                      nullptr, nullptr, nullptr);
}

std::string CheckChain(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    const char* triggers =
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('append_only_update', "
        "'append_only_delete', 'append_only_link', 'chain_update', 'chain_delete')";
    if (sqlite3_prepare_v2(db, triggers, -1, &stmt, nullptr) != SQLITE_OK) return "CANNOT READ ITS CHAIN";
    // The 5 is the number of names in the query's list and must change together with it.
    bool guarded = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 5;
    sqlite3_finalize(stmt);
    if (!guarded) return "CHANGED: the guards of an append-only file were removed";

    // A record changed in place breaks its own link; one removed breaks the
    // next one's, or, when it was the last, leaves its link or its position
    // behind.
    const char* walk =
        "SELECT r.pos, r.data, c.link FROM records r LEFT JOIN chain c ON c.pos = r.pos ORDER BY r.pos";
    if (sqlite3_prepare_v2(db, walk, -1, &stmt, nullptr) != SQLITE_OK) return "CANNOT READ ITS CHAIN";
    unsigned char previous[crypto_hash_sha256_BYTES];
    bool first = true;
    // Stays 0 when there are no records, so a leftover link at position 1 or above still counts as
    // a removal.
    int64_t last = 0;
    std::string fault;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        last = sqlite3_column_int64(stmt, 0);
        unsigned char expected[crypto_hash_sha256_BYTES];
        Link(first ? nullptr : previous, first ? 0 : static_cast<int>(sizeof previous), sqlite3_column_blob(stmt, 1),
             sqlite3_column_bytes(stmt, 1), expected);
        const void* link = sqlite3_column_blob(stmt, 2);
        // The left join keeps a record that has no link row; its link then reads as null and is
        // reported here.
        if (!link || sqlite3_column_bytes(stmt, 2) != static_cast<int>(sizeof expected) ||
            memcmp(link, expected, sizeof expected) != 0) {
            fault = "CHANGED: the record at position " + std::to_string(last) +
                    " (or one before it) is not as it was added";
            break;
        }
        memcpy(previous, expected, sizeof previous);
        first = false;
    }
    sqlite3_finalize(stmt);
    // Tested before rc, which is still SQLITE_ROW when a mismatch ended the loop.
    if (!fault.empty()) return fault;
    if (rc != SQLITE_DONE) return "CANNOT READ ITS CHAIN";
    // With records 1 to 5 and the fifth deleted, the walk ends at 4: link 5 is counted, and if
    // that is gone too, the sequence still holds 5.
    const char* tail =
        "SELECT (SELECT count(*) FROM chain WHERE pos > ?1), "
        "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'records'), 0)";
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, nullptr) != SQLITE_OK) return "CANNOT READ ITS CHAIN";
    sqlite3_bind_int64(stmt, 1, last);
    if (sqlite3_step(stmt) == SQLITE_ROW && (sqlite3_column_int64(stmt, 0) > 0 || sqlite3_column_int64(stmt, 1) > last))
        fault = "CHANGED: records after position " + std::to_string(last) + " were removed";
    sqlite3_finalize(stmt);
    return fault;
}

}  // namespace tessera::records
