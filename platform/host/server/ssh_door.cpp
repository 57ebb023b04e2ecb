/*
 * Lets callers reach the board over SSH, with libssh run inside the board's event loop. Each
 * caller's network bytes go into one end of a local socket pair, libssh works on the other end,
 * and the encrypted bytes it writes come back the same way to his socket. Pump drives this and
 * carries a connection from the key exchange through the login to an open channel, where the
 * terminal session runs. A password check finishes later, so its message is held meanwhile and no
 * further message is taken. The rest prepares host keys and libssh's settings, and serves the
 * commands that show fingerprints and edit callers' keys.
 */
#include "ssh_door.hpp"

#include "board.hpp"
#include "connection.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/messages.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal.hpp>
#include <tessera/terminal_texts.hpp>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

// libssh's message interface is marked deprecated in favour of callbacks,
// but a callback must answer an authentication at once, and a password
// here waits for the check queue: the message is kept and answered then.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tessera::server {
namespace {

// Modern algorithms only, unless the operator asks for the older ones that
// terminal programs of the BBS world still offer (SETTINGS.md names them).
constexpr const char* kKex = "curve25519-sha256,curve25519-sha256@libssh.org";
// Each legacy list holds the whole modern one as well. SSH settles on the client's first choice
// that the server also offers, so a current client still gets a modern algorithm when the older
// ones are turned on.
constexpr const char* kKexLegacy =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "diffie-hellman-group16-sha512,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kCiphersLegacy =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr,"
    "aes256-cbc,aes192-cbc,aes128-cbc";
// These matter to the CTR ciphers; chacha20-poly1305 and the GCM ciphers authenticate their
// packets themselves.
constexpr const char* kMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
constexpr const char* kMacsLegacy =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1";
constexpr const char* kHostKeys = "ssh-ed25519";
// The three RSA names are signature schemes for one and the same RSA key, which Start loads only
// when the older algorithms are asked for.
constexpr const char* kHostKeysLegacy = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// Bounds of what one line may make the loop hold: his bytes libssh has
// not taken yet, and output the channel's window does not let out.
constexpr size_t kInputLimit = 1u << 20;
constexpr size_t kChannelLimit = 1u << 20;
constexpr size_t kChunk = 16384;

// Outside text (a peer's version line, names) reaches the log as visible
// characters only, and not without end.
std::string Escaped(std::string_view text) {
    // A line feed becomes \x0a. The backslash is escaped too, so a caller who types the four
    // characters \x0a shows up as \x5cx0a and cannot be taken for a real line feed. The cut is at
    // 400 bytes of input, which may give up to 1600 characters before the dots.
    std::string out;
    for (unsigned char c : text.substr(0, 400)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > 400) out += "...";
    return out;
}

void LogFromLibrary(int priority, const char* function, const char* buffer, void*) {
    (void)function;
    // libssh's levels rise with detail, so a number above SSH_LOG_WARNING is a debugging message.
    Log("ssh: " + std::string(priority <= SSH_LOG_WARNING ? "" : "(debug) ") + Escaped(buffer ? buffer : ""));
}

void InitLibrary() {
    // Both the door and the command-line helpers come through here, in whichever order; the flag
    // lets the set-up run once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        ssh_init();
        ssh_set_log_callback(LogFromLibrary);
        ssh_set_log_level(SSH_LOG_WARNING);
    });
}

// Frees the key on every way out of a function, early returns included. It is the sole owner, so
// it must not be copied: both copies would free the same key.
struct KeyHolder {
    ssh_key key = nullptr;
    ~KeyHolder() {
        if (key) ssh_key_free(key);
    }
};

// Gives the SHA-256 fingerprint in the form that SSH clients show. It is for display, so a failure
// yields "?" and no error. The hash and the text are two allocations of libssh, each with its own
// release function.
std::string FingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "?";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    std::string out = text ? text : "?";
    if (text) ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return out;
}

// The host key in the file, made when the file is missing.  Written
// through a descriptor opened 0600 and never replaced: a board keeps its
// identity, and callers' known_hosts stay right.
base::Result<std::string> EnsureHostKey(const std::filesystem::path& file, enum ssh_keytypes_e type, int bits) {
    KeyHolder k;
    if (std::filesystem::exists(file)) {
        struct stat st {};
        // The mask 077 picks the rights of group and others: 0644 leaves 044 and leads to the
        // chmod, 0600 leaves 0 and does not.
        if (stat(file.c_str(), &st) == 0 && (st.st_mode & 077)) {
            chmod(file.c_str(), 0600);
            Log(file.filename().string() + ": others could read the host key; it is private again (mode 0600)");
        }
        // A file that is there but cannot be read as a key is an error that stops the start.
        // Falling through to make a new key would give callers a host they do not know.
        if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &k.key) != SSH_OK)
            return base::Status::IOError(file.string() + ": not a host key this board can read");
        return FingerprintOf(k.key);
    }
    if (ssh_pki_generate(type, bits, &k.key) != SSH_OK) return base::Status::IOError("cannot make a host key");
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(k.key, nullptr, nullptr, nullptr, &text) != SSH_OK || !text)
        return base::Status::IOError("cannot write the host key");
    std::string body = text;
    ssh_string_free_char(text);
    // O_EXCL makes the open fail if another process has created the file since the test above, so
    // a key made there is not overwritten.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return base::Status::IOError(file.string() + ": " + strerror(errno));
    // The whole text must be written and reach the disk. Otherwise the file is removed, since half
    // a key would make the import above fail at each later start.
    bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok) {
        std::filesystem::remove(file);
        return base::Status::IOError(file.string() + ": cannot write the host key");
    }
    Log("new SSH host key " + file.filename().string());
    return FingerprintOf(k.key);
}

// ---- one SSH caller -------------------------------------------------------------------------

class SshConnection final : public Connection {
public:
    SshConnection(Board& board, asio::ip::tcp::socket socket, std::string address, int channel)
        : Connection(board, std::move(socket), std::move(address), channel), board_(board) {
        // Goes with the call of Heard in Pump: bytes alone can come from a port scanner, so they
        // are not to count as word from a caller.
        HearOnRead(false);
    }

    ~SshConnection() override { FreeSession(); }

    // The session on its pair of sockets, and the server's version line.
    bool Begin(ssh_bind bind) {
        // libssh wants a descriptor it can read and write by itself, while the real socket stays
        // with Connection and its queue. So pair[0] is kept here and pair[1] is handed to libssh
        // as if it were the network.
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
            Log("ssh " + address() + ": " + strerror(errno));
            return false;
        }
        ours_ = pair[0];
        session_ = ssh_new();
        if (!session_ || ssh_bind_accept_fd(bind, session_, pair[1]) != SSH_OK) {
            // Without a session nobody has taken pair[1], so it is closed here. ours_ is already
            // set and is closed by FreeSession when the object goes.
            if (!session_) close(pair[1]);
            Log("ssh " + address() + ": " + Escaped(session_ ? ssh_get_error(bind) : "no session"));
            return false;
        }
        // In blocking mode a key exchange short of bytes would hold the loop, and with it all
        // other callers. The first Pump sends the version line without waiting for the client's.
        ssh_set_blocking(session_, 0);
        Pump();
        return true;
    }

private:
    // The usual path is Handshake to Auth in Pump, Auth to Session in Authenticated, then Gone.
    // Gone can follow any stage; from then on Live() is false and the session is no longer pumped.
    enum class Stage { Handshake, Auth, Session, Gone };

    std::shared_ptr<SshConnection> Me() { return std::static_pointer_cast<SshConnection>(shared_from_this()); }

    // ---- the transport under the session ----
    void Received(std::string_view bytes) override {
        if (stage_ == Stage::Gone) return;  // his goodbye while the line lingers, or bytes after the end
        toLibrary_.append(bytes);
        // toLibrary_ grows when libssh does not empty its end of the pair. The size is tested
        // after the append, so one read may take it past the limit before the line is ended.
        if (toLibrary_.size() > kInputLimit) {
            Log("ssh " + address() + ": sends faster than it is read, disconnected");
            End({});
            return;
        }
        Pump();
    }
    void StartTerminal() override {}
    void SendToCaller(std::string_view bytes) override {
        // With no channel open there is nowhere to put terminal output, and it is dropped. A text
        // that must reach him during the login goes through Banner instead.
        if (stage_ != Stage::Session || !channel_ || bytes.empty()) return;
        toChannel_.append(bytes);
        // What counts is all that earlier flushes left behind: once his window has stayed shut
        // until over 1 MiB waits, the next text ends in Overflowed.
        if (toChannel_.size() > kChannelLimit) {
            Overflowed();
            return;
        }
        // FlushChannel makes libssh write packets into the pair, and Drain carries them on to his
        // socket. The other way round they would lie in the pair until some later event.
        FlushChannel();
        Drain();
        PumpSoon();
    }
    // The channel is binary clean already.
    void SetBinary(bool) override {}
    bool BinaryReady() const override { return true; }
    int TerminalWidth() const override { return width_; }
    int TerminalHeight() const override { return height_; }
    const char* DoorName() const override { return "ssh"; }

    void EndTerminal() override {
        if (stage_ == Stage::Gone || !session_) return;
        if (channel_ && stage_ == Stage::Session) {
            // His client closes the connection once it has the exit status
            // and the channel's close: a close of ours at the same moment
            // would cut off what it still sends, and it would report the
            // session as failed.  He gets a moment for it.
            FlushChannel();
            // The order matters: the remaining output goes first, then the status, then the end of
            // data and the close, after which nothing more can be sent on the channel.
            ssh_channel_request_send_exit_status(channel_, exitStatus_);
            ssh_channel_send_eof(channel_);
            ssh_channel_close(channel_);
            Drain();
            // Set after the flush and the drain, because FlushChannel works only in Stage::Session
            // and Drain asks libssh to write on only before Gone.
            stage_ = Stage::Gone;
            lingering_ = true;
            linger_ = std::make_unique<asio::steady_timer>(board_.io(), std::chrono::seconds(2));
            // The weak pointer lets the line go before the two seconds are over; the timer does
            // not keep it alive.
            linger_->async_wait([weak = std::weak_ptr<SshConnection>(Me())](std::error_code ec) {
                auto c = weak.lock();
                if (ec || !c || !c->lingering_) return;
                c->lingering_ = false;
                c->CloseWhenFlushed();
            });
            return;
        }
        Drain();
        // No terminal was running, so there is no channel to close in good order. libssh writes
        // its disconnect message into the pair and closes its end; what is in the pair can still
        // be read, and the second Drain sends it.
        ssh_disconnect(session_);
        stage_ = Stage::Gone;
        channel_ = nullptr;  // freed with the session
        Drain();
    }
    bool Lingers() const override { return lingering_; }

    // ---- libssh on the loop ----
    // Runs libssh on what came until it has nothing more to do, and hands
    // out what it wrote.
    void Pump() {
        // A handler run from the loop below can come back here, for example through a password's
        // answer. libssh is not entered a second time: the flag asks the running loop for another
        // round.
        if (pumping_) {
            pumpAgain_ = true;
            return;
        }
        pumping_ = true;
        // A handler may end the line and let go of its last other owner; this keeps the object
        // until the loop is left.
        auto keep = shared_from_this();
        bool unfinished = false;
        // The bound shares the loop between the lines: 64 rounds with one read of 16 KiB each hand
        // on at most 1 MiB of his data before the others get their turn.
        for (int round = 0; round < 64 && Live(); ++round) {
            pumpAgain_ = false;
            bool moved = Feed();
            if (stage_ == Stage::Handshake) {
                // The third outcome, SSH_AGAIN, needs no branch: the replies made so far go out
                // through Drain below, and the exchange goes on when more bytes come.
                int rc = ssh_handle_key_exchange(session_);
                if (rc == SSH_OK) {
                    stage_ = Stage::Auth;
                    // Only a finished handshake shows there is a caller.
                    Heard();
                    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY |
                                                       SSH_AUTH_METHOD_INTERACTIVE);
                    moved = true;
                } else if (rc == SSH_ERROR) {
                    Failed("handshake");
                    break;
                }
            }
            if (stage_ == Stage::Auth || stage_ == Stage::Session) {
                // While a password waits for its check no further message is taken; they stay
                // queued in libssh. So a client that sends several guesses at once has them
                // checked one after another.
                while (Live() && !pending_) {
                    ssh_message m = ssh_message_get(session_);
                    if (!m) break;
                    moved = true;
                    OnMessage(m);
                }
                if (!Live()) break;
                // What he types before his shell is granted waits inside libssh, since no login or
                // greeting is running yet to take it.
                if (shell_ && channel_ && ssh_channel_is_open(channel_)) {
                    char buffer[kChunk];
                    int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        moved = true;
                        OnData(std::string_view(buffer, static_cast<size_t>(n)));
                    }
                }
                if (!Live()) break;
                if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
                    Failed("connection");
                    break;
                }
                if (channel_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))) {
                    // He closed his end: as a dropped telnet line.
                    Drain();
                    Dropped();
                    break;
                }
            }
            if (!Live()) break;
            FlushChannel();
            // Taking bytes out of the pair counts as progress, because it makes room in which
            // libssh can write more in the next round.
            if (Drain()) moved = true;
            unfinished = moved || pumpAgain_;
            if (!unfinished) break;
        }
        pumping_ = false;
        // A burst the rounds did not finish goes on after the other lines'
        // events, not when his next bytes come (which may wait for ours).
        if (Live() && (unfinished || !toLibrary_.empty())) PumpSoon();
    }

    // Output may make libssh read as well (window changes, his typing):
    // what it took is looked at after the handler that runs now.
    void PumpSoon() {
        // Many writes in one handler need one posted Pump, not one each. While Pump runs none is
        // posted: its loop goes round again after a message or data has been handled.
        if (pumpPosted_ || pumping_) return;
        pumpPosted_ = true;
        // self keeps the object alive until the handler runs, but the line may have ended by then,
        // hence the second look at Live().
        asio::post(board_.io(), [this, self = Me()] {
            pumpPosted_ = false;
            if (Live()) Pump();
        });
    }

    // To be asked again after each call that may end the line, before session_ or channel_ is
    // used: closing runs FreeSession, which frees both.
    bool Live() const { return stage_ != Stage::Gone && !closed() && !closing(); }

    // His bytes to libssh's end of the pair.
    bool Feed() {
        bool moved = false;
        while (!toLibrary_.empty() && ours_ >= 0) {
            // A full pair takes a part or nothing, and the rest stays in toLibrary_ for the next
            // round. MSG_NOSIGNAL turns a closed far end into an error instead of a SIGPIPE that
            // would kill the process.
            ssize_t n = ::send(ours_, toLibrary_.data(), toLibrary_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            toLibrary_.erase(0, static_cast<size_t>(n));
            moved = true;
        }
        return moved;
    }

    // What libssh wrote, to his socket through the door's bounded queue.
    bool Drain() {
        bool moved = false;
        char buffer[kChunk];
        // One call moves at most 256 reads of 16 KiB, which is 4 MiB. closed() and ours_ are
        // looked at before each read because Write may close the line.
        for (int i = 0; i < 256 && !closed() && ours_ >= 0; ++i) {
            ssize_t n = ::recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                // Room in the pair again: libssh writes what it still holds.
                if (moved && stage_ != Stage::Gone && session_ && ssh_get_status(session_) == 0 &&
                    ssh_blocking_flush(session_, 0) == SSH_OK) {
                    n = ::recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        Write(std::string_view(buffer, static_cast<size_t>(n)));
                        continue;
                    }
                }
                break;
            }
            moved = true;
            Write(std::string_view(buffer, static_cast<size_t>(n)));
        }
        return moved;
    }

    void FlushChannel() {
        while (!toChannel_.empty() && channel_ && stage_ == Stage::Session && ssh_channel_is_open(channel_)) {
            // Offers up to 32 KiB at a time. libssh may take less when his window is smaller, so
            // just the part it took is removed and the rest keeps its order.
            size_t size = std::min(toChannel_.size(), kChunk * 2);
            int n = ssh_channel_write(channel_, toChannel_.data(), static_cast<uint32_t>(size));
            if (n <= 0) break;  // his window is shut until he reads
            toChannel_.erase(0, static_cast<size_t>(n));
        }
    }

    void Failed(const char* what) {
        if (!Live()) return;
        const char* why = session_ ? ssh_get_error(session_) : "";
        Log("ssh " + address() + ": " + what + " ended" + (why && *why ? std::string(": ") + Escaped(why) : ""));
        // Set before Dropped or End, so that an EndTerminal reached from them returns at once and
        // leaves the broken session alone. The error text is logged first because it belongs to
        // the session.
        stage_ = Stage::Gone;
        if (online()) {
            Dropped();
            return;
        }
        End({});
    }

    // A closed line holds no descriptors while it waits for the sweep: a
    // flood of short connections would run the board out of them.
    void BeforeClose() override {
        Connection::BeforeClose();
        // Cancelling cannot call back a timer handler that is already queued; the cleared flag
        // makes that handler do nothing.
        lingering_ = false;
        if (linger_) linger_->cancel();
        FreeSession();
    }

    void FreeSession() {
        // The held message goes before the session it came from. Every handle is reset here, so
        // the second run, from the destructor after BeforeClose, finds nothing left to free.
        FreePending();
        stage_ = Stage::Gone;
        channel_ = nullptr;
        if (session_) ssh_free(session_);  // closes libssh's end of the pair and frees the channel
        session_ = nullptr;
        if (ours_ >= 0) close(ours_);
        ours_ = -1;
    }

    void FreePending() {
        if (pending_) ssh_message_free(pending_);
        pending_ = nullptr;
    }

    void Reply(ssh_message m, bool ok) {
        // The 0 means that the login is complete and no second method is wanted. The message is
        // only answered here; freeing it stays with the caller.
        if (ok) ssh_message_auth_reply_success(m, 0);
        else ssh_message_reply_default(m);
    }

    void OnMessage(ssh_message m) {
        // Takes over m: every path from here frees it, except a password or an answer to a prompt,
        // which is kept in pending_ until its check is done.
        int type = ssh_message_type(m);
        if (type == SSH_REQUEST_AUTH && stage_ == Stage::Auth) {
            OnAuth(m);
            return;
        }
        // The stage test keeps a channel from being opened before the login has succeeded, and the
        // test of channel_ allows one at a time.
        if (type == SSH_REQUEST_CHANNEL_OPEN && stage_ == Stage::Session && !channel_ &&
            ssh_message_subtype(m) == SSH_CHANNEL_SESSION) {
            channel_ = ssh_message_channel_request_open_reply_accept(m);
            ssh_message_free(m);
            return;
        }
        if (type == SSH_REQUEST_CHANNEL && channel_ && ssh_message_channel_request_channel(m) == channel_) {
            OnChannelRequest(m);
            return;
        }
        // Port forwarding, agents, X11, a second channel: none of it.
        ssh_message_reply_default(m);
        ssh_message_free(m);
    }

    void OnAuth(ssh_message m) {
        const char* name = ssh_message_auth_user(m);
        std::string user = name ? name : "";
        int method = ssh_message_subtype(m);
        // The answers to a prompt name nobody: they are the asker's.
        bool answers = method == SSH_AUTH_METHOD_INTERACTIVE && ssh_message_auth_kbdint_is_response(m);
        if (answers) user = user_;
        if (!user_.empty() && user != user_) {
            // A second name on one connection would let a guesser spread
            // his attempts; he goes on with the first.
            ssh_message_reply_default(m);
            ssh_message_free(m);
            return;
        }
        // The first request fixes the name, even the "none" request with which many clients merely
        // ask for the methods on offer.
        user_ = user;
        // "new", or a name that cannot be a user ID: the terminal login
        // inside asks who he is, as over telnet.
        if (HostSameText(user.c_str(), "NEW") || !UserIdProblem(user).empty()) {
            // Success here proves nothing about him: Authenticated gets an empty ID, proven_ stays
            // empty, and the shell request then leads to Greet instead of LogOnProven. A public
            // key is turned down, so his client moves on to another method.
            bool ok = method == SSH_AUTH_METHOD_NONE || method == SSH_AUTH_METHOD_PASSWORD ||
                      method == SSH_AUTH_METHOD_INTERACTIVE;
            Reply(m, ok);
            ssh_message_free(m);
            if (ok) Authenticated({});
            return;
        }
        switch (method) {
        case SSH_AUTH_METHOD_PASSWORD: {
            const char* password = ssh_message_auth_password(m);
            // Kept because the password's text lies inside the message and the reply needs it
            // later. It is set before Check is called, since the check's handler drops an answer
            // that finds no pending_.
            pending_ = m;
            Check(password ? password : "");
            return;
        }
        case SSH_AUTH_METHOD_INTERACTIVE:
            if (answers) {
                // One prompt was sent, so exactly one answer is expected; any other number is
                // treated as an empty password and still goes through Check.
                const char* answer =
                    ssh_userauth_kbdint_getnanswers(session_) == 1 ? ssh_userauth_kbdint_getanswer(session_, 0) : nullptr;
                pending_ = m;
                Check(answer ? answer : "");
                return;
            } else {
                // One prompt, the terminal login's own.
                std::string prompt = TermText(kTextPasswordPrompt);
                const char* prompts[] = {prompt.c_str()};
                // A zero tells the client not to show what is typed. His answer comes as a new
                // message of the same method, told apart by the response test above.
                char echo[] = {0};
                ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
                ssh_message_free(m);
            }
            return;
        case SSH_AUTH_METHOD_PUBLICKEY:
            OnPublicKey(m);
            return;
        default:
            // A "none" request ends here as well. The refusal names the methods set after the
            // handshake, from which the client then chooses.
            ssh_message_reply_default(m);
            ssh_message_free(m);
            return;
        }
    }

    void OnPublicKey(ssh_message m) {
        ssh_key offered = ssh_message_auth_pubkey(m);
        bool known = false;
        // If the store cannot be read, the error is logged and the list counts as empty: the key
        // is refused and he may still try a password.
        auto lines = offered ? board_.store().SshKeys(user_) : base::Result<std::vector<std::string>>(std::vector<std::string>{});
        if (!lines) Log("ssh login of " + Escaped(user_) + ": " + lines.status().message());
        for (const std::string& line : lines ? *lines : std::vector<std::string>{}) {
            KeyHolder k;
            // A stored line is a type, the key in base64 and perhaps a comment. From "ssh-ed25519
            // KEY my laptop" the type is ssh-ed25519 and the blob is KEY. A line that does not
            // parse is passed over and the next one tried.
            size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            std::string rest = line.substr(space + 1);
            std::string blob = rest.substr(0, rest.find(' '));
            if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(line.substr(0, space).c_str()),
                                             &k.key) != SSH_OK)
                continue;
            if (ssh_key_cmp(k.key, offered, SSH_KEY_CMP_PUBLIC) == 0) {
                known = true;
                break;
            }
        }
        // A client first asks whether a key would do, without a signature (NONE), and signs after
        // a yes. VALID means that libssh has checked the signature; a known key with any other
        // state logs nobody in.
        enum ssh_publickey_state_e state = ssh_message_auth_publickey_state(m);
        // A key he does not hold is no guess at a secret: it is not counted.
        if (known && state == SSH_PUBLICKEY_STATE_NONE) {
            ssh_message_auth_reply_pk_ok_simple(m);
            ssh_message_free(m);
            return;
        }
        bool ok = known && state == SSH_PUBLICKEY_STATE_VALID;
        Reply(m, ok);
        ssh_message_free(m);
        if (ok) Authenticated(user_);
    }

    // His password through the door's check queue, as a telnet caller's.
    void Check(std::string password) {
        // The check may end after the line has gone, so the handler holds a weak pointer, and
        // returns false when the line or its held message is no longer there.
        std::weak_ptr<SshConnection> weak = Me();
        Line::CheckPassword(user_, std::move(password), [weak](Checked checked) {
            auto c = weak.lock();
            if (!c || !c->pending_) return false;
            c->OnPasswordChecked(checked);
            return true;
        });
    }

    void OnPasswordChecked(Checked checked) {
        if (checked == Checked::Right) {
            Reply(pending_, true);
            FreePending();
            Authenticated(user_);
            // Message reading stopped when pending_ was set, and what came since may already lie
            // in libssh, so it is started again here and not left to his next bytes.
            Pump();
            return;
        }
        // The check could not be made, so he is refused without FailedLogin: the attempt is not
        // held against him.
        if (checked == Checked::Unavailable) {
            Reply(pending_, false);
            FreePending();
            Pump();
            return;
        }
        Log("failed login for \"" + Escaped(user_.substr(0, 29)) + "\" from " + address() + " (ssh)");
        std::weak_ptr<SshConnection> weak = Me();
        // The refusal is sent from this handler and not before. Until then pending_ stays set, so
        // his next attempt is not looked at.
        Line::FailedLogin([weak](bool tooMany, bool locked) {
            auto c = weak.lock();
            if (!c || !c->pending_) return;
            if (tooMany || locked) {
                // The text has to go out while the session can still send; End comes after it.
                // pending_ is freed unanswered, as the connection ends anyway.
                c->Banner(std::string(TermText(kTextBadLogin)) + TermText(locked ? kTextAddressLocked : kTextTooManyAttempts));
                c->FreePending();
                c->End({});
                return;
            }
            c->Reply(c->pending_, false);
            c->FreePending();
            c->Pump();
        });
    }

    // A text before his session has a channel: the authentication banner.
    void Banner(const std::string& text) {
        if (!session_) return;
        std::string crlf;
        OutputTranslator()(text, crlf);
        ssh_string s = ssh_string_from_char(crlf.c_str());
        if (s) {
            ssh_send_issue_banner(session_, s);
            ssh_string_free(s);
        }
        Drain();
    }

    void Authenticated(const std::string& id) {
        // Does not log him on yet: the terminal needs a channel and its size first, so the ID
        // waits here until the shell request.
        proven_ = id;
        stage_ = Stage::Session;
    }

    void OnChannelRequest(ssh_message m) {
        switch (ssh_message_subtype(m)) {
        case SSH_CHANNEL_REQUEST_PTY:
        case SSH_CHANNEL_REQUEST_WINDOW_CHANGE: {
            int w = ssh_message_channel_request_pty_width(m), h = ssh_message_channel_request_pty_height(m);
            if (ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_PTY) {
                const char* term = ssh_message_channel_request_pty_term(m);
                terminal_ = Escaped(term ? term : "");
            }
            // Clients may send 0 for a size they do not know; the former value, at first 80 by 24,
            // then stays. Large values are cut, so 5000 columns become 1000.
            if (w > 0) width_ = std::min(w, 1000);
            if (h > 0) height_ = std::min(h, 1000);
            ssh_message_channel_request_reply_success(m);
            ssh_message_free(m);
            // The last argument says whether this request itself gave a height, which the stored
            // value alone cannot show.
            TerminalResized(width_, height_, h > 0);
            return;
        }
        case SSH_CHANNEL_REQUEST_SHELL:
            // A second request for a shell leaves the switch and is refused below; the first one
            // goes on undisturbed.
            if (shell_) break;
            shell_ = true;
            // Granted before Greet or LogOnProven writes anything, so that the client has its
            // shell when the first text arrives. The message is freed first too, since either call
            // may end the line.
            ssh_message_channel_request_reply_success(m);
            ssh_message_free(m);
            if (!proven_.empty()) {
                LogOnProven(proven_);
            } else {
                Greet();
            }
            return;
        case SSH_CHANNEL_REQUEST_EXEC:
        case SSH_CHANNEL_REQUEST_SUBSYSTEM: {
            // Taken, so that his client shows why, then ended with a failure.
            std::string crlf;
            OutputTranslator()(TermText(prime::SSHNOCMD), crlf);
            ssh_message_channel_request_reply_success(m);
            ssh_message_free(m);
            ssh_channel_write_stderr(channel_, crlf.data(), static_cast<uint32_t>(crlf.size()));
            // Set before End, because EndTerminal sends this value as the exit status. The text
            // above goes straight to the error stream, as toChannel_ carries ordinary output only.
            exitStatus_ = 1;
            Log("ssh " + address() + ": a command or subsystem asked for, refused");
            End({});
            return;
        }
        default:
            break;
        }
        // Requests not handled above, such as environment variables, are refused, and the session
        // goes on.
        ssh_message_reply_default(m);
        ssh_message_free(m);
    }

    Board& board_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;  // freed with the session
    ssh_message pending_ = nullptr;  // an authentication waiting for its check
    int ours_ = -1;                  // our end of the pair
    Stage stage_ = Stage::Handshake;
    // Bytes from him that the pair has not taken, and output that his window has not let out; each
    // has its own limit above.
    std::string toLibrary_, toChannel_;
    // user_ is merely the name he claims. proven_ is filled after a right password or a valid
    // signature, and it alone decides whether the login is skipped.
    std::string user_, proven_, terminal_;
    int width_ = 80, height_ = 24;
    int exitStatus_ = 0;
    bool shell_ = false;
    bool pumping_ = false, pumpAgain_ = false, pumpPosted_ = false;
    bool lingering_ = false;
    std::unique_ptr<asio::steady_timer> linger_;
};

}  // namespace

// ---- the door ---------------------------------------------------------------------------------

SshDoor::SshDoor(Board& board) : board_(board) {}

SshDoor::~SshDoor() {
    // Freed with the door and not after Start, since every new caller's session is accepted
    // through it.
    if (bind_) ssh_bind_free(bind_);
}

base::Status SshDoor::Start() {
    const BoardSettings& s = board_.settings();
    // Port 0 turns SSH off: no host key is made and nothing listens.
    if (s.sshPort == 0) return base::Status::Ok();
    InitLibrary();
    std::vector<std::filesystem::path> keys = {HostDirectory() / kSshHostKeyName};
    // The 0 is no choice of size: Ed25519 keys have one fixed length. RSA below needs its bits
    // named.
    auto ed = EnsureHostKey(keys[0], SSH_KEYTYPE_ED25519, 0);
    if (!ed) return ed.status();
    std::string fingerprints = "ED25519 " + *ed;
    if (s.sshLegacy) {
        keys.push_back(HostDirectory() / kSshRsaHostKeyName);
        auto rsa = EnsureHostKey(keys[1], SSH_KEYTYPE_RSA, 3072);
        if (!rsa) return rsa.status();
        fingerprints += ", RSA " + *rsa;
    }
    bind_ = ssh_bind_new();
    if (!bind_) return base::Status::IOError("ssh: out of memory");
    bool process = false;
    int verbosity = SSH_LOG_WARNING;
    auto set = [&](enum ssh_bind_options_e option, const void* value, const char* what) -> base::Status {
        if (ssh_bind_options_set(bind_, option, value) == SSH_OK) return base::Status::Ok();
        return base::Status::InvalidArgument(std::string("ssh ") + what + ": " + Escaped(ssh_get_error(bind_)));
    };
    // Keeps libssh from reading the machine's system-wide SSH server configuration, so that the
    // settings made here are the ones in force.
    base::Status r = set(SSH_BIND_OPTIONS_PROCESS_CONFIG, &process, "configuration");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_LOG_VERBOSITY, &verbosity, "log");
    // Each step runs only while all before it succeeded, so r holds the first failure and its
    // message names the option at fault.
    for (auto& key : keys)
        if (r.ok()) r = set(SSH_BIND_OPTIONS_HOSTKEY, key.c_str(), "host key");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_KEY_EXCHANGE, s.sshLegacy ? kKexLegacy : kKex, "key exchanges");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_CIPHERS_C_S, s.sshLegacy ? kCiphersLegacy : kCiphers, "ciphers");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_CIPHERS_S_C, s.sshLegacy ? kCiphersLegacy : kCiphers, "ciphers");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_HMAC_C_S, s.sshLegacy ? kMacsLegacy : kMacs, "MACs");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_HMAC_S_C, s.sshLegacy ? kMacsLegacy : kMacs, "MACs");
    if (r.ok()) r = set(SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, s.sshLegacy ? kHostKeysLegacy : kHostKeys, "host key algorithms");
    if (!r.ok()) return r;

    Adapter ssh{
        .name = "ssh",
        // Lines before the version line are allowed; a client shows them or
        // its own "connection closed".
        .refusal = [](Refusal why, const std::string& address) { return TerminalRefusal("ssh", why, address); },
        .admit = [this](asio::ip::tcp::socket& socket, const std::string& address) -> std::shared_ptr<Line> {
            int channel = board_.door().AcquireChannel();
            if (channel < 0) return nullptr;
            // The session is begun after construction because Begin runs Pump, and Pump calls
            // shared_from_this, which needs a shared_ptr that already owns the object.
            auto c = std::make_shared<SshConnection>(board_, std::move(socket), address, channel);
            if (!c->Begin(bind_)) {
                // No line comes of this caller, so the number taken above is handed back here.
                board_.door().ReleaseChannel(channel);
                return nullptr;
            }
            return c;
        },
    };
    // In the settings 0 already means off, so a value of its own asks for any free port. The
    // system picks one when given 0, and port_ then holds the real number.
    int port = s.sshPort == kAnySshPort ? 0 : s.sshPort;
    base::Result<int> bound = board_.door().Listen(s.sshAddress, port, std::move(ssh), "Ssh");
    if (!bound) return bound.status();
    port_ = *bound;
    Log("ssh callers on " + s.sshAddress + " port " + std::to_string(port_) + ", host key " + fingerprints);
    return base::Status::Ok();
}

// Only reads: a file that is not there is skipped and no key is made. The RSA key is listed
// whenever its file exists, even if the board now runs without the older algorithms. One
// unreadable file fails the whole call.
base::Result<std::vector<std::string>> SshFingerprints(const std::filesystem::path& dir) {
    InitLibrary();
    std::vector<std::string> out;
    for (auto [name, kind] : {std::pair{kSshHostKeyName, "ED25519"}, std::pair{kSshRsaHostKeyName, "RSA"}}) {
        std::filesystem::path file = dir / name;
        if (!std::filesystem::exists(file)) continue;
        KeyHolder k;
        if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &k.key) != SSH_OK)
            return base::Status::IOError(file.string() + ": not a host key this board can read");
        out.push_back(std::string(kind) + " " + FingerprintOf(k.key) + " (" + name + ")");
    }
    if (out.empty())
        return base::Status::NotFound("no SSH host key yet: the board makes one at its first start with SshPort= set");
    return out;
}

bool IsSshCommand(const std::string& word) { return word == "ssh-fingerprint"; }

int RunSshCommand(const std::vector<std::string>& args) {
    // args holds the command word itself, so one element means no arguments. The exit status is 2
    // for wrong usage, 1 for a failure and 0 otherwise.
    if (args.size() != 1) {
        std::cerr << "usage: tessera [-d HOSTDIR] ssh-fingerprint\n";
        return 2;
    }
    auto lines = SshFingerprints(HostDirectory());
    if (!lines) {
        std::cerr << "tessera: " << lines.status().message() << "\n";
        return 1;
    }
    for (auto& l : *lines) std::cout << l << "\n";
    return 0;
}

std::string SshKeyLineProblem(const std::string& line) {
    InitLibrary();
    // An empty result means the line is good. With no space, substr takes the whole line as the
    // type, so "hello" is reported as no key type, while "ssh-ed25519" alone passes that test and
    // is reported as lacking its key.
    size_t space = line.find(' ');
    std::string type = line.substr(0, space);
    if (ssh_key_type_from_name(type.c_str()) == SSH_KEYTYPE_UNKNOWN)
        return "\"" + Escaped(type.substr(0, 40)) +
               "\" is not a key type (a line with options before the key is not taken: the board could not honour them)";
    if (space == std::string::npos) return "the key itself is missing";
    std::string rest = line.substr(space + 1);
    std::string blob = rest.substr(0, rest.find(' '));
    KeyHolder k;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()), &k.key) != SSH_OK)
        return "the key is damaged";
    return {};
}

int SshKeyCommand(AccountStore& store, const std::vector<std::string>& words) {
    auto fail = [](const std::string& why) {
        std::cerr << "tessera: " << why << "\n";
        return 1;
    };
    const char* usage = "usage: tessera [-d HOSTDIR] user ssh-key add ID FILE | ssh-key del ID N | ssh-key list ID\n";
    if (words.size() < 3) {
        std::cerr << usage;
        return 2;
    }
    const std::string& verb = words[1];
    const std::string& id = words[2];
    // Looked up before the verb is examined, so an unknown ID is reported first. From here on
    // user->id, the ID as the store gives it, is used and not the operator's spelling.
    auto user = store.FindUser(id);
    if (!user) return fail(user.status().message());
    if (verb == "list" && words.size() == 3) {
        auto keys = store.SshKeys(user->id);
        if (!keys) return fail(keys.status().message());
        if (keys->empty()) std::cout << user->id << " has no SSH keys.\n";
        for (size_t i = 0; i < keys->size(); ++i) {
            const std::string& line = (*keys)[i];
            size_t space = line.find(' ');
            std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            size_t comment = rest.find(' ');
            // A line that cannot be parsed is still listed, marked as damaged, so that the numbers
            // of the keys after it do not shift and it can itself be picked for deletion.
            KeyHolder k;
            std::string blob = rest.substr(0, comment);
            std::string fingerprint = ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(line.substr(0, space).c_str()),
                                                                   &k.key) == SSH_OK
                                          ? FingerprintOf(k.key)
                                          : "(damaged)";
            std::cout << i + 1 << "  " << line.substr(0, space) << " " << fingerprint
                      << (comment == std::string::npos ? "" : "  " + rest.substr(comment + 1)) << "\n";
        }
        return 0;
    }
    if (verb == "del" && words.size() == 4) {
        int n = 0;
        try {
            size_t used = 0;
            // stoi stops at the first character that is no digit: "2x" gives 2 with one character
            // used out of two, so n goes back to 0. Text without a number, or one too large,
            // throws and ends as 0 too.
            n = std::stoi(words[3], &used);
            if (used != words[3].size()) n = 0;
        } catch (...) {
            n = 0;
        }
        if (n <= 0) return fail("ssh-key del: " + words[3] + " is not a key's number (ssh-key list shows them)");
        base::Status r = store.DeleteSshKey(user->id, n);
        if (!r.ok()) return fail(r.message());
        std::cout << "SSH key " << n << " of " << user->id << " deleted.\n";
        return 0;
    }
    if (verb == "add" && words.size() == 4) {
        std::ifstream in(words[3]);
        if (!in) return fail(words[3] + ": cannot be read");
        std::vector<std::string> lines;
        std::string line;
        // Counts blank lines and # comments as well, so the number in an error message is the one
        // an editor shows.
        for (int number = 1; std::getline(in, line); ++number) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            line.erase(0, start);
            if (std::string why = SshKeyLineProblem(line); !why.empty())
                return fail(words[3] + " line " + std::to_string(number) + ": " + why + "; no key was added");
            lines.push_back(line);
        }
        if (lines.empty()) return fail(words[3] + ": holds no public key");
        // Called once, after every line has passed its test, so a bad line anywhere in the file
        // means that no key is handed to the store.
        base::Status r = store.AddSshKeys(user->id, lines);
        if (!r.ok()) return fail(r.message());
        std::cout << lines.size() << " SSH key(s) added to " << user->id << ".\n";
        return 0;
    }
    std::cerr << usage;
    return 2;
}

}  // namespace tessera::server
