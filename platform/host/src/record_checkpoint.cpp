#include "record_checkpoint.hpp"

#include <tessera/core.hpp>

#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tessera::records {
namespace {

// The journal's length, in pages, past which it is copied into the file:
// what SQLite's own automatic checkpoint waits for.
constexpr int kJournalPages = 1000;

class Checkpointer {
public:
    void Watch(const std::string& path) {
        std::lock_guard lock(mutex_);
        watched_.insert(path);
    }

    // On the loop, from a commit: the file's journal has grown long.
    void Due(const std::string& path) {
        std::string failed;
        {
            std::lock_guard lock(mutex_);
            if (!watched_.count(path) || getpid() != pid_) return;
            failed.swap(failed_);
            due_.insert(path);
            if (!started_) {
                started_ = true;
                // Never joined: at the process's end it may be mid-way
                // through a checkpoint, which the journal makes safe to cut.
                std::thread([this] { Run(); }).detach();
            }
        }
        wake_.notify_one();
        if (!failed.empty()) Log(failed);
    }

    void Forget(const std::string& path) {
        std::unique_lock lock(mutex_);
        watched_.erase(path);
        due_.erase(path);
        if (getpid() != pid_) return;  // a child: the thread stayed with the parent
        idle_.wait(lock, [&] { return busy_ != path; });
        if (auto it = own_.find(path); it != own_.end()) {
            sqlite3_close_v2(it->second);
            own_.erase(it);
        }
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !due_.empty(); });
            std::string path = *due_.begin();
            due_.erase(due_.begin());
            busy_ = path;
            sqlite3*& db = own_[path];  // Forget waits while it is busy
            lock.unlock();
            std::string failed = Checkpoint(path, db);
            lock.lock();
            if (!failed.empty()) failed_ = failed;
            busy_.clear();
            idle_.notify_all();
        }
    }

    // Copies what the journal holds into the file, forcing both to the disk
    // (the connection's synchronous setting is the full one); whatever a
    // reader still needs stays for the next time.  Empty, or what failed.
    static std::string Checkpoint(const std::string& path, sqlite3*& db) {
        if (!db) {
            int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            if (rc != SQLITE_OK) {
                std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
                sqlite3_close_v2(db);
                db = nullptr;
                return "RECORD FILE " + path + ": CHECKPOINT: " + what;
            }
            // A connection knows the file keeps a journal beside it only
            // once it has read the file.
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        }
        int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc == SQLITE_OK || rc == SQLITE_BUSY) return {};
        return "RECORD FILE " + path + ": CHECKPOINT: " + sqlite3_errmsg(db);
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::set<std::string> watched_, due_;
    std::map<std::string, sqlite3*> own_;  // the thread's connections
    std::string busy_;                     // the file a checkpoint is under way in
    std::string failed_;                   // told on the loop at the next commit
    bool started_ = false;
    pid_t pid_ = getpid();
};

// Never destroyed: its thread may still use it while the process ends.
Checkpointer& TheCheckpointer() {
    static Checkpointer* checkpointer = new Checkpointer;
    return *checkpointer;
}

// The journal starts again from its beginning only at a write that finds
// all of it copied into the file; under writes that never pause, the copies
// beside the writer never quite catch up.  Past this length the writer
// copies the little that is left itself, so the journal stays bounded.
constexpr int kJournalBound = 4 * kJournalPages;

int Committed(void*, sqlite3* db, const char* name, int pages) {
    if (pages >= kJournalBound) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (pages >= kJournalPages) TheCheckpointer().Due(sqlite3_db_filename(db, name));
    return SQLITE_OK;
}

}  // namespace

void CheckpointBeside(sqlite3* db) {
    TheCheckpointer().Watch(sqlite3_db_filename(db, "main"));
    // In place of the automatic checkpoint, which would run on the loop.
    sqlite3_wal_hook(db, Committed, nullptr);
}

void StopCheckpointsBeside(sqlite3* db) {
    sqlite3_wal_hook(db, nullptr, nullptr);
    TheCheckpointer().Forget(sqlite3_db_filename(db, "main"));
}

}  // namespace tessera::records
