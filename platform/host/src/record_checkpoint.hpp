// Checkpoints beside the loop for the record files whose commits wait for
// the disk (DEFERRED-SYNC).  Their journal is copied into the file, and both
// forced to the disk, by a connection of a thread of its own: the loop that
// writes them never waits for the disk, at a commit or at a checkpoint.
#pragma once

#include <sqlite3.h>

namespace tessera::records {

// The connection's checkpoints are made beside it from now on.
void CheckpointBeside(sqlite3* db);
// Before the connection closes: the thread's own connection to the same
// file closes first (after a checkpoint under way), so that closing this
// one checkpoints what is left and takes the journal away as before.
void StopCheckpointsBeside(sqlite3* db);

}  // namespace tessera::records
