// Callers over SSH: one more port of the front door.  An SSH caller's line
// is a telnet caller's line with an encrypted channel under it instead of
// the telnet codec; the login room, the limits, the failure record and the
// session itself are the same.  libssh runs on the loop's thread: it talks
// to one end of a socket pair whose other end the line relays to and from
// the caller's socket, so that the door's output bound and its reading of
// the caller's socket hold for the encrypted bytes as they do for telnet.
#pragma once

#include <base/status.hpp>
#include <tessera/accounts.hpp>
#include <tessera/board_settings.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct ssh_bind_struct;

namespace tessera::server {

class Board;

// The host keys, private to the board (mode 0600, never downloadable).
inline constexpr const char* kSshHostKeyName = "SSHHOST.KEY";     // Ed25519
inline constexpr const char* kSshRsaHostKeyName = "SSHHOSTR.KEY";  // RSA, with SshLegacy=yes

class SshDoor {
public:
    explicit SshDoor(Board& board);
    ~SshDoor();
    SshDoor(const SshDoor&) = delete;
    SshDoor& operator=(const SshDoor&) = delete;

    // With SshPort= set: the host keys (made at the first start), then the
    // port.  Nothing when SshPort=0.
    base::Status Start();
    int port() const { return port_; }

private:
    Board& board_;
    ssh_bind_struct* bind_ = nullptr;
    int port_ = 0;
};

// "SHA256:..." lines of the board's host keys in `dir`, one per key; an
// error when there is none yet.
base::Result<std::vector<std::string>> SshFingerprints(const std::filesystem::path& dir);

// `tessera ssh-fingerprint`.
bool IsSshCommand(const std::string& word);
int RunSshCommand(const std::vector<std::string>& args);
// `tessera user ssh-key add ID FILE | del ID N | list ID`; words from "ssh-key" on.
int SshKeyCommand(AccountStore& store, const std::vector<std::string>& words);

// What libssh makes of one authorized_keys line: empty when it is a public
// key we take, else why not.
std::string SshKeyLineProblem(const std::string& line);

}  // namespace tessera::server
