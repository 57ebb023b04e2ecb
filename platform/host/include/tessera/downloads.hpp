// Files the host sends to a caller because a module named them: a client's
// file-transfer download, a terminal download, an attachment copied into a
// mail.  A module's word is not enough: the file must be inside the host
// directory and must not be one of the host's own stores, whoever names it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tessera {

// The host's own files: the accounts, the mail, the configuration, the
// control socket and every record file a module definition names, with
// every file the database keeps beside them (whatever begins with a
// store's name: "TSSUSERS.DAT-wal", "-shm", "-journal", ...).  Matched by
// name without regard to case wherever the file lies, and by identity, so
// that another name for the same file (a link, a second directory entry,
// a case the directory listing resolved) is matched too.
bool IsHostStore(const std::filesystem::path& file);

// A file opened for a caller to receive.  What he gets is read through the
// descriptor, which is the file that was checked: the name may lead
// elsewhere by the time the bytes go out.
class OpenedFile {
public:
    OpenedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int fd() const { return fd_; }
    // As it was named, for the name the caller sees and for the log.
    const std::filesystem::path& path() const { return path_; }
    // Its size now; 0 when it cannot be told.
    uint64_t size() const;

private:
    int fd_;
    std::filesystem::path path_;
};

struct SendableFile {
    std::shared_ptr<const OpenedFile> file;  // the file to send
    std::string problem;                     // why there is none
};
// Resolves a DOS path a module named for a caller to receive and opens it.
// The problem quotes at most the first 80 characters of the path.
SendableFile ResolveSendable(std::string_view dosPath);

// Opens a file the host itself put in place (a mail's attachment staged in
// a private folder) for the same senders; a link there is not followed.
// Null, with errno set, when it cannot be opened.
std::shared_ptr<const OpenedFile> OpenOwnFile(const std::filesystem::path& path);

}  // namespace tessera
