// Files the host sends to a caller because a module named them: a client's
// file-transfer download, a terminal download, an attachment copied into a
// mail.  A module's word is not enough: the file must be inside the host
// directory and must not be one of the host's own stores, whoever names it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessera {

// The host's own files: the accounts, the mail, the configuration, the
// control socket and every record file a module definition names, with
// whatever the database keeps beside them (a name that begins with a
// store's name).  Matched by name without regard to case wherever the file
// lies, and by identity, so that another spelling of the same file (a link,
// a case the directory listing resolved) is matched too.
bool IsHostStore(const std::filesystem::path& file);

struct SendableFile {
    std::optional<std::filesystem::path> path;  // the file to send
    std::string problem;                        // why there is none
};
// Resolves a DOS path a module named for a caller to receive.  The problem
// quotes at most the first 80 characters of the path.
SendableFile ResolveSendable(std::string_view dosPath);

}  // namespace tessera
