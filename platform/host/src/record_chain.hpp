// The digest chain of append-only record files: each record's link is the
// SHA-256 of the link before it and the record's bytes, kept in the file's
// `chain` table by a trigger that calls tessera_chain().  Every connection
// the host opens has the function; a tool without it cannot add a record.
#pragma once

#include <sqlite3.h>

#include <string>

namespace tessera::records {

// The SQL schema an append-only file adds to its records table.
const char* AppendOnlySchema();
// Makes tessera_chain() known to a connection.
int RegisterChain(sqlite3* db);
// Follows the chain of an append-only file from its first record: empty
// when every record is there as it was added, else what was changed.
std::string CheckChain(sqlite3* db);

}  // namespace tessera::records
