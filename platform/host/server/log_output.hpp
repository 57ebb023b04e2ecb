// Where the board's log lines go: the journal when systemd gave us its
// stream (each line with its sd-daemon priority, without our time stamp:
// the journal keeps its own), the LogFile= of VAVIVA.CFG (reopened on SIGHUP,
// so that logrotate can move it away), or standard error.
#pragma once

#include <base/status.hpp>

#include <asio.hpp>

#include <filesystem>
#include <string>

namespace tessera::server {

// True when standard error is the journal stream systemd named in
// JOURNAL_STREAM (the device and inode must match, not only be set: a
// program started from a service's shell inherits the variable).
bool LogToJournal();

// Installs the log output for the whole process; call before the first line.
void InstallLogOutput();

// From now on the lines go to `file` (appended; made with mode 0640), unless
// they go to the journal.  Empty: standard error.
base::Status UseLogFile(const std::filesystem::path& file);
// The file the lines go to, or empty.
std::filesystem::path LogFilePath();
// Opens the file again under its name (after a rename by logrotate).
base::Status ReopenLogFile();

// SIGHUP reopens the log file on the loop.
class LogReopenSignal {
public:
    explicit LogReopenSignal(asio::io_context& io);
    ~LogReopenSignal();

private:
    void Wait();
    asio::signal_set signals_;
};

// `tessera -d DIR reopen-log`: asks the board running there to reopen its
// log (SIGHUP to the process that holds the board's control socket).
int RunReopenLog();

}  // namespace tessera::server
