// The client/server listener and its connections.  Each connection is a
// small state machine: hello, login (the password checked beside the loop,
// a delay after each failure), then frames dispatched into the session
// (client.cpp) one at a time on the loop.  Nothing frees a connection from
// inside its own handler: it is marked closed and the sweep drops it.
#define ASIO_NO_DEPRECATED
#include <asio.hpp>

#include <tessera/client.hpp>
#include <tessera/client_listener.hpp>

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal_settings.hpp>
#include <tessera/text.hpp>

#include <cslink/wire.hpp>

#include <sodium.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <set>

namespace tessera {
namespace {

using Clock = std::chrono::steady_clock;
namespace cl = cslink;

// A caller that does not read what he asked for is disconnected.
constexpr size_t kOutputLimit = 8u << 20;
// Downloads are read ahead no further than this.
constexpr size_t kDownloadWindow = 256u * 1024u;

// Overwrites the bytes before dropping them, since clear() by itself leaves the old characters in
// the buffer. sodium_memzero is used because an optimiser may remove a plain memset of memory that
// is not read again.
void Wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

cl::Outcome WireOutcome(client::UploadOutcome o) {
    switch (o) {
    case client::UploadOutcome::Ok: return cl::Outcome::WriteOk;
    case client::UploadOutcome::Incomplete: return cl::Outcome::WriteMayBeIncomplete;
    case client::UploadOutcome::Denied: return cl::Outcome::WriteDenied;
    case client::UploadOutcome::DeniedNotFound: return cl::Outcome::WriteDeniedNotFound;
    case client::UploadOutcome::DeniedIoError: return cl::Outcome::WriteDeniedIoError;
    case client::UploadOutcome::Aborted: return cl::Outcome::RequestAborted;
    }
    return cl::Outcome::RequestAborted;
}

// Copies row by row with positional initialisers, so the order of the six values must match the
// field order of the link's row type. SessionLayout is the mirror image, and a field added to one
// side has to be added in both functions.
cl::Layout WireLayout(const client::Layout& l) {
    cl::Layout out;
    for (auto& r : l) out.push_back({r.type, r.reserved0, r.count, r.offset, r.reserved1, r.reserved2});
    return out;
}

client::Layout SessionLayout(const cl::Layout& l) {
    client::Layout out;
    for (auto& r : l) out.push_back({r.type, r.reserved0, r.count, r.offset, r.reserved1, r.reserved2});
    return out;
}

// Translates a session reply for the link. Only a record has its bytes converted, because its
// layout tells where the numbers lie; text and the other kinds pass through unchanged. The layout
// travels with the record, so the caller can read it without knowing it beforehand.
cl::ReplyBody WireReply(const client::Reply& r) {
    cl::ReplyBody b;
    switch (r.kind) {
    case client::Reply::Text: b.kind = cl::ReplyKind::Text; break;
    case client::Reply::Record: b.kind = cl::ReplyKind::Record; break;
    case client::Reply::Status: b.kind = cl::ReplyKind::Status; break;
    case client::Reply::Default: b.kind = cl::ReplyKind::Default; break;
    case client::Reply::None: b.kind = cl::ReplyKind::None; break;
    }
    b.name = r.name;
    b.code = r.code;
    if (r.kind == client::Reply::Record) {
        b.layout = WireLayout(r.layout);
        // The session checked that the layout fits the record.
        b.data = cl::NativeToWire(r.data, b.layout);
    } else {
        b.data = r.data;
    }
    return b;
}

}  // namespace

// Keys that match none of the three names are passed over without complaint, so the file may hold
// other settings too. Whatever the file leaves out keeps the default from ClientSettings. Port 0
// is within the range given: binding to it lets the system pick a free port, which Start then
// reads back.
ClientSettings ReadClientSettings(const std::filesystem::path& file, std::vector<std::string>* problems) {
    ClientSettings s;
    SettingLines lines(file, problems);
    while (lines.Next()) {
        if (lines.key() == "CLIENTPORT") lines.Number(s.port, 0, 65535);
        else if (lines.key() == "CLIENTADDRESS") s.address = lines.value();
        else if (lines.key() == "CLIENTUPLOADIDLE") lines.Number(s.uploadIdleSeconds, 1, 3600);
    }
    return s;
}

// Declared ahead because Impl holds pointers to connections while the connection's inline methods
// need the whole of Impl. For the same reason the Impl methods that touch a connection are defined
// after both classes.
class ClientConnection;

// State shared by the listener and its connections. Each connection holds a shared pointer to it,
// so it outlives the ClientListener object while a connection still exists. The io context,
// settings and store are held by reference only and must outlive all of them. Apart from the
// password check on the hashers thread, everything here runs on the loop, which is why there are
// no locks.
struct ClientListener::Impl : std::enable_shared_from_this<ClientListener::Impl> {
    Impl(asio::io_context& io, const TerminalSettings& settings, AccountStore& store, ClientListenerHooks hooks)
        : io(io), settings(settings), store(store), hooks(std::move(hooks)), acceptor(io), sweep(io) {}

    asio::io_context& io;
    const TerminalSettings& settings;
    AccountStore& store;
    ClientListenerHooks hooks;
    ClientSettings clientSettings;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer sweep;
    // One thread, so password checks queue up and run one after another; a burst of logins takes
    // one core at most and the loop stays free.
    asio::thread_pool hashers{1};
    std::vector<std::shared_ptr<ClientConnection>> connections;
    // Open connections per address, counted from OnAccepted until EndSession. An entry is erased
    // when its count falls to zero, so the map does not grow with every address ever seen.
    std::map<std::string, int> perAddress;
    // Connections accepted but not yet logged on. A connection leaves this count in CountedOut,
    // either at logon or when it ends, whichever comes first.
    int atLogin = 0;
    bool shuttingDown = false;
    int boundPort = 0;
    std::set<int> ownChannels;  // without an acquireChannel hook
    std::map<std::string, std::deque<Clock::time_point>> failures;  // without the failure hooks

    void Accept();
    void OnAccepted(asio::ip::tcp::socket socket);
    void Sweep();

    // Without a hook, channels are handed out from the highest number down and channel 0 is not
    // given. A channel must be free both in ownChannels and by its online flag, since something
    // other than this listener may be using it. Returns -1 when none is left, which LogOn answers
    // with "the board is full".
    int AcquireChannel() {
        if (hooks.acquireChannel) return hooks.acquireChannel();
        for (int c = HostChannelCount - 1; c >= 1; --c)
            if (!ownChannels.count(c) && !ChannelAt(c).online) {
                ownChannels.insert(c);
                return c;
            }
        return -1;
    }
    void ReleaseChannel(int channel) {
        if (hooks.releaseChannel) hooks.releaseChannel(channel);
        else ownChannels.erase(channel);
    }
    void AfterEvents() {
        if (hooks.afterEvents) hooks.afterEvents();
    }
    // Keeps only the newest addressFailures times, which is all AddressLocked needs to decide.
    // With a limit of 5, a sixth failure pushes out the first, so the front is then the fifth most
    // recent.
    void NoteFailedLogin(const std::string& address) {
        if (hooks.noteFailedLogin) return hooks.noteFailedLogin(address);
        auto& times = failures[address];
        times.push_back(Clock::now());
        while (times.size() > static_cast<size_t>(settings.addressFailures)) times.pop_front();
    }
    // Locked means that at least addressFailures failures lie within the last
    // addressLockoutMinutes. Times are stored oldest first, so trimming can stop at the first one
    // still inside the window. With 5 failures and 10 minutes, the lock ends once the oldest of
    // the five is more than 10 minutes old.
    bool AddressLocked(const std::string& address) {
        if (hooks.addressLocked) return hooks.addressLocked(address);
        auto it = failures.find(address);
        if (it == failures.end()) return false;
        auto& times = it->second;
        while (!times.empty() && Clock::now() - times.front() > std::chrono::minutes(settings.addressLockoutMinutes))
            times.pop_front();
        return times.size() >= static_cast<size_t>(settings.addressFailures);
    }
    bool OnLineHere(std::string_view userId) const;
};

// One caller. Every asynchronous operation captures a shared pointer to the connection, so
// dropping it from the listener's list cannot destroy it while a handler is pending. Those
// handlers therefore test closed(), closing_ or the phase first, as the connection may have ended
// while they waited.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    ClientConnection(std::shared_ptr<ClientListener::Impl> impl, asio::ip::tcp::socket socket, std::string address)
        : impl_(std::move(impl)),
          socket_(std::move(socket)),
          address_(std::move(address)),
          delay_(impl_->io),
          uploadTimer_(impl_->io) {
        connectedAt_ = Clock::now();
    }
    ~ClientConnection() { Wipe(password_); }

    void Start() { Read(); }
    bool closed() const { return phase_ == Phase::Closed; }
    bool online() const { return phase_ == Phase::Online; }
    const std::string& userId() const { return userId_; }
    int channel() const { return channel_; }
    const std::string& address() const { return address_; }

    // Called by the sweep about once a second. The limit runs from the moment of connecting and
    // covers hello, all login attempts and the delays between them, so sending frames does not
    // extend it.
    void Tick(Clock::time_point now) {
        if (phase_ < Phase::Online && !closing_ &&
            now - connectedAt_ > std::chrono::seconds(impl_->settings.loginTimeoutSeconds)) {
            Log("client " + address_ + ": login timeout");
            Fail("login timeout");
        }
    }

    // The host goes down: the caller is told, his session ends.
    void ShutdownSession() {
        if (closing_ || closed()) return;
        Send(cl::ShutdownMsg{});
        CloseAfterFlush();
    }

private:
    // The order matters: Tick treats every phase before Online as not yet logged on. Checking and
    // Delay accept no frames at all, so a caller must wait for the answer to one login before
    // sending the next.
    enum class Phase { Hello, Login, Checking, Delay, Online, Closed };

    // One file on its way out. size is fixed when the download starts, so a file that grows
    // meanwhile is sent only up to that length. The FILE is closed by PumpDownloads at the end or
    // by DropDownloads; the struct itself is copied freely and does not close it.
    struct Download {
        uint32_t id = 0;
        std::FILE* file = nullptr;
        uint64_t size = 0, sent = 0;
        std::string replyText;
    };

    // ---- bytes in and out -------------------------------------------------------------
    void Read() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(buffer_), [this, self](std::error_code ec, size_t n) {
            if (closed()) return;
            if (ec) {
                Dropped();
                return;
            }
            reader_.Feed(std::string_view(buffer_.data(), n));
            // One read may bring several frames or part of one; the reader keeps the rest for the
            // next Feed. The closing test is repeated per frame because a handler may end the
            // connection, and frames behind a bye or an error must not be acted on.
            while (!closing_ && !closed()) {
                auto frame = reader_.Next();
                if (!frame) break;
                OnFrame(*frame);
            }
            // Next() yields nothing both when more bytes are needed and when the stream is broken;
            // failed() tells the two apart.
            if (reader_.failed() && !closing_ && !closed()) {
                Log("client " + address_ + ": " + reader_.error());
                Fail(reader_.error());
            }
            if (!closing_ && !closed()) Read();
        });
    }

    void Send(const cl::Message& m) {
        std::string bytes = cl::Encode(m);
        if (bytes.empty()) {
            Log("client " + address_ + ": a " + cl::FrameTypeName(cl::TypeOf(m)) + " frame over the bound was not sent");
            return;
        }
        Write(std::move(bytes));
    }

    // Queues the bytes and starts sending if nothing is under way. queued_ includes the block
    // being written, so the limit covers everything held in memory for this caller. Going over it
    // drops the connection at once without an error frame, as the caller is not reading anyway. A
    // caller of Write must expect the connection to be closed on return.
    void Write(std::string bytes) {
        if (closed()) return;
        if (queued_ + bytes.size() > kOutputLimit) {
            Log("client " + address_ + ": output not read, disconnected");
            Dropped();
            return;
        }
        queued_ += bytes.size();
        queue_.push_back(std::move(bytes));
        Flush();
    }

    // Keeps a single async_write running, because overlapping ones could mix their bytes on the
    // socket. It is also where a closing connection really closes: once the queue is empty and
    // closing_ is set, the last frame has been handed to the system.
    void Flush() {
        if (writing_ || closed()) return;
        if (queue_.empty()) {
            if (closing_) CloseSocket();
            return;
        }
        writing_ = true;
        auto self = shared_from_this();
        // The block stays at the front of the queue until the handler runs, since asio only refers
        // to its memory. A deque keeps references to its elements valid when more are pushed at
        // the back, which Write may do meanwhile.
        asio::async_write(socket_, asio::buffer(queue_.front()), [this, self](std::error_code ec, size_t n) {
            writing_ = false;
            if (closed()) return;
            if (ec) {
                Dropped();
                return;
            }
            queued_ -= n;
            queue_.pop_front();
            // The write just finished made room in the window, so the downloads are topped up
            // here. If that starts a new write, the Flush below finds writing_ set and returns;
            // otherwise Flush sends what is waiting or closes the socket.
            PumpDownloads();
            Flush();
        });
    }

    // ---- frames --------------------------------------------------------------------------
    void OnFrame(const cl::Frame& frame) {
        cl::Decoded d = cl::Decode(frame);
        if (!d.message) {
            Log("client " + address_ + ": " + d.error);
            Fail(d.error);
            return;
        }
        cl::Message& m = *d.message;
        switch (phase_) {
        case Phase::Hello:
            if (auto* hello = std::get_if<cl::HelloMsg>(&m)) return OnHello(*hello);
            break;
        case Phase::Login:
            if (auto* login = std::get_if<cl::LoginMsg>(&m)) return OnLogin(*login);
            break;
        case Phase::Online:
            if (auto* x = std::get_if<cl::RequestMsg>(&m)) return OnRequest(*x);
            if (auto* x = std::get_if<cl::PacketMsg>(&m)) return OnPacket(*x);
            if (auto* x = std::get_if<cl::StreamStartMsg>(&m)) return OnStream(*x);
            if (auto* x = std::get_if<cl::UploadChunkMsg>(&m)) return OnUploadChunk(*x);
            if (auto* x = std::get_if<cl::UploadEndMsg>(&m)) return OnUploadEnd(*x);
            // Belongs to link version 2 and later. A caller who said hello with version 1 falls
            // through and gets the "unexpected frame" error.
            if (auto* x = std::get_if<cl::OnDeckMsg>(&m); x && version_ >= 2) {
                bool here = client::ApplicationRegistered(x->application);
                Send(cl::ReplyMsg{x->id, {cl::ReplyKind::Status, {}, here ? "on deck" : "not on deck", {}, here ? 1 : 0}});
                return;
            }
            if (std::holds_alternative<cl::ByeMsg>(m)) {
                Log("client logoff of " + userId_ + " on channel " + std::to_string(channel_));
                CloseAfterFlush();
                return;
            }
            break;
        default: break;
        }
        std::string why = std::string("unexpected ") + cl::FrameTypeName(frame.type) + " frame";
        Log("client " + address_ + ": " + why);
        Fail(why);
    }

    // The connection speaks the caller's version, not the newest one, provided it lies between the
    // oldest and newest known here. The welcome repeats that version, and version_ decides later
    // which frames are allowed.
    void OnHello(const cl::HelloMsg& m) {
        if (m.version < cl::kOldestVersion || m.version > cl::kVersion) {
            std::string why = "link version " + std::to_string(m.version) + " is not spoken here (this host speaks " +
                              std::to_string(cl::kOldestVersion) + " to " + std::to_string(cl::kVersion) + ")";
            Log("client " + address_ + ": " + why);
            Fail(why);
            return;
        }
        version_ = m.version;
        Send(cl::WelcomeMsg{version_, "tessera"});
        phase_ = Phase::Login;
    }

    // Starts the password check and returns. The phase changes first, so a second login frame
    // cannot start another check beside this one. The user ID is cut to 64 bytes before it is
    // looked up or logged.
    void OnLogin(cl::LoginMsg& m) {
        phase_ = Phase::Checking;
        userId_ = m.userId.substr(0, 64);
        std::string password;
        password.swap(m.password);
        std::optional<std::string> hash =
            UserIdProblem(userId_).empty() ? impl_->store.PasswordHash(userId_) : std::nullopt;
        bool known = hash.has_value();
        // An unknown or malformed user ID is checked against a decoy hash, so the answer takes
        // about as long as for a real account and the timing does not tell which IDs exist.
        std::string encoded = known ? *hash : DecoyHash();
        auto self = shared_from_this();
        // argon2id takes tens of milliseconds: beside the loop, which serves
        // the other callers meanwhile.
        asio::post(impl_->hashers, [this, self, encoded = std::move(encoded), password = std::move(password), known]() mutable {
            // VerifyPassword stands first on purpose: with known in front, && would skip the slow
            // check for unknown IDs and undo the effect of the decoy.
            bool ok = VerifyPassword(encoded, password) && known;
            Wipe(password);
            // The result goes back to the loop, since the connection's state is touched only
            // there. The connection may have timed out or closed meanwhile, hence the test of the
            // phase.
            asio::post(impl_->io, [this, self, ok] {
                if (phase_ == Phase::Checking && !closing_) OnChecked(ok);
            });
        });
    }

    // The "on line already" answer is given only after the right password, so a stranger cannot
    // use it to find out who is on. It still goes through FailedLogin and so counts as a failed
    // attempt, for the connection and for the address.
    void OnChecked(bool ok) {
        std::string reason = "wrong user ID or password";
        if (ok && ((impl_->hooks.userOnline && impl_->hooks.userOnline(userId_)) || impl_->OnLineHere(userId_))) {
            reason = userId_ + " is on line already";
            ok = false;
        }
        if (ok) {
            LogOn();
            return;
        }
        FailedLogin(reason);
    }

    // Records the failure at once but answers only after loginDelaySeconds, which slows down
    // guessing. With loginAttempts at 3, the first two failures lead back to the Login phase and
    // the third is marked as last and closes the connection; a lock on the address ends it sooner.
    void FailedLogin(const std::string& reason) {
        ++attempts_;
        impl_->NoteFailedLogin(address_);
        Log("failed client login for \"" + userId_.substr(0, 29) + "\" from " + address_);
        phase_ = Phase::Delay;
        auto self = shared_from_this();
        delay_.expires_after(std::chrono::seconds(impl_->settings.loginDelaySeconds));
        delay_.async_wait([this, self, reason](std::error_code ec) {
            if (ec || phase_ != Phase::Delay || closing_) return;
            bool last = attempts_ >= impl_->settings.loginAttempts || impl_->AddressLocked(address_);
            Send(cl::LoginFailedMsg{reason, last});
            if (last) {
                CloseAfterFlush();
                return;
            }
            phase_ = Phase::Login;
            userId_.clear();
        });
    }

    // Turns a checked login into a session. Whatever can still fail, the account lookup and the
    // channel, comes before the phase becomes Online, so EndSession has no channel to give back on
    // those paths. The ID is then replaced by the one stored in the account, which may be spelled
    // differently from what was typed.
    void LogOn() {
        auto user = impl_->store.FindUser(userId_);
        if (!user) {  // deleted while the password was checked
            FailedLogin("wrong user ID or password");
            return;
        }
        int channel = impl_->AcquireChannel();
        if (channel < 0) {
            Log("client " + address_ + ": no free channel for " + user->id);
            Send(cl::LoginFailedMsg{"the board is full", true});
            CloseAfterFlush();
            return;
        }
        channel_ = channel;
        userId_ = user->id;
        impl_->store.NoteLogon(userId_);
        PublishAccount(impl_->settings, *user);
        CountedOut();
        phase_ = Phase::Online;
        Log("client logon of " + userId_ + " on channel " + std::to_string(channel_) + " from " + address_);
        // A client caller reads no terminal output.
        Connect(channel_, [](std::string_view) {});
        ChannelAt(channel_).user.baud = 115200;
        client::Logon(channel_, userId_);
        Send(cl::LoginOkMsg{userId_});
        const auto& notices = client::Notices(channel_);
        // A notice frame follows every successful login, even when there is none to show; the
        // caller can count on it as the second frame. Only the first notice is passed on.
        cl::NoticeMsg notice;
        if (!notices.empty()) notice = {true, notices.front().text, notices.front().application, notices.front().extra};
        Send(notice);
        impl_->AfterEvents();
    }

    // ---- requests, packets, streams ----------------------------------------------------------
    // The item in this machine's order; false (with the reason) when it
    // cannot be one.  name: the packet's, for a record without rows.
    bool SessionItem(const cl::Item& wire, const std::string& application, const std::string* name, client::Item& item,
                     std::string& why) {
        switch (wire.kind) {
        case cl::ItemKind::None: return true;
        case cl::ItemKind::Text:
            item.kind = client::Item::Text;
            item.data = wire.data;
            return true;
        case cl::ItemKind::Record: {
            cl::Layout layout = wire.layout;
            if (layout.empty()) {
                if (name) layout = WireLayout(client::RegisteredPacketLayout(application, *name));
                if (layout.empty()) {
                    why = "a record without a layout, and none is registered for it";
                    return false;
                }
                // Decode had no layout to check this record against, so the registered one is
                // tested here before WireToNative uses its offsets and counts on the data.
                std::string problem = cl::LayoutProblem(layout, wire.data.size());
                if (!problem.empty()) {
                    why = "record of " + std::to_string(wire.data.size()) + " bytes refused: " + problem;
                    return false;
                }
            }
            // Decode checked that a layout sent with the record fits it.
            item.kind = client::Item::Record;
            item.layout = SessionLayout(layout);
            item.data = cl::WireToNative(wire.data, layout);
            return true;
        }
        case cl::ItemKind::File: why = "a file item goes with a packet, not a request"; return false;
        }
        return false;
    }

    // Refuses one item without closing the connection: the request is answered with a default
    // reply under its own id, and the reason appears only in the log.
    void RefuseItem(uint32_t id, const std::string& why) {
        Log("client channel " + std::to_string(channel_) + ": " + why);
        Send(cl::ReplyMsg{id, {cl::ReplyKind::Default, {}, {}, {}, 0}});
    }

    void SendReply(uint32_t id, const client::Reply& r) { Send(cl::ReplyMsg{id, WireReply(r)}); }

    // A request text that SplitDownload recognises starts a file transfer and is answered when
    // that ends; any other is answered here, before the next frame is read.
    void OnRequest(const cl::RequestMsg& m) {
        std::string local, request;
        if (client::SplitDownload(m.text, &local, &request)) {
            StartDownload(m.id, m.application, request);
            impl_->AfterEvents();
            return;
        }
        client::Item item;
        std::string why;
        if (!SessionItem(m.item, m.application, nullptr, item, why)) return RefuseItem(m.id, why);
        SendReply(m.id, client::Request(channel_, m.application, m.text, item));
        impl_->AfterEvents();
    }

    // A file item carries only an announcement with the size; the content follows in upload
    // chunks. It is taken out here because SessionItem refuses files.
    void OnPacket(const cl::PacketMsg& m) {
        if (m.item.kind == cl::ItemKind::File) {
            StartUpload(m);
            impl_->AfterEvents();
            return;
        }
        client::Item item;
        std::string why;
        if (!SessionItem(m.item, m.application, &m.name, item, why)) return RefuseItem(m.id, why);
        SendReply(m.id, client::Packet(channel_, m.application, m.name, item));
        impl_->AfterEvents();
    }

    // Runs the whole stream before returning to the loop; the packets are queued as they are
    // produced. They are numbered from 0 and the end frame carries the count, so packets 0, 1 and
    // 2 are followed by an end with 3 and a caller can check that none is missing.
    void OnStream(const cl::StreamStartMsg& m) {
        uint32_t sent = 0;
        client::StreamEnd end = client::Stream(channel_, m.application, m.request, m.limit,
                                               [&](const std::string& request, const client::Reply& r) {
                                                   Send(cl::StreamPacketMsg{m.id, sent++, request, WireReply(r)});
                                               });
        cl::StreamEndReason why = end == client::StreamEnd::DefaultAnswer ? cl::StreamEndReason::DefaultAnswer
                                  : end == client::StreamEnd::Limit       ? cl::StreamEndReason::Limit
                                                                          : cl::StreamEndReason::NoContinuation;
        Send(cl::StreamEndMsg{m.id, sent, why});
        impl_->AfterEvents();
    }

    // ---- downloads -------------------------------------------------------------------------------
    void StartDownload(uint32_t id, const std::string& application, const std::string& request) {
        client::DownloadSource s = client::ResolveDownload(channel_, application, request);
        // A refused download ends with the same pair as a finished one, a transfer end and then a
        // reply, so the caller waits for the same frames in either case.
        auto refuse = [&](cl::Outcome o) {
            Send(cl::TransferEndMsg{id, o});
            Send(cl::ReplyMsg{id, {cl::ReplyKind::Text, {}, {}, {}, 0}});
        };
        if (!s.file) return refuse(cl::Outcome::WriteDeniedNotFound);
        Download d;
        d.id = id;
        std::error_code ec;
        d.size = std::filesystem::file_size(*s.file, ec);
        d.file = ec ? nullptr : std::fopen(s.file->c_str(), "rb");
        if (!d.file) {
            Log("client channel " + std::to_string(channel_) + ": cannot read " + s.file->filename().string());
            return refuse(cl::Outcome::WriteDeniedIoError);
        }
        d.replyText = s.reply.data;
        Send(cl::DownloadBeginMsg{id, d.size, s.file->filename().string()});
        downloads_.push_back(d);
        PumpDownloads();
    }

    // Reads files only as fast as the caller takes the output: it stops once kDownloadWindow bytes
    // are queued and goes on from the write handler. Downloads are sent strictly one after
    // another, the oldest first. The window can be passed by about one chunk, since it is tested
    // before each read.
    void PumpDownloads() {
        while (!downloads_.empty() && queued_ < kDownloadWindow && !closed()) {
            Download& d = downloads_.front();
            size_t want = static_cast<size_t>(std::min<uint64_t>(cl::kChunkSize, d.size - d.sent));
            std::string chunk(want, '\0');
            size_t got = want ? std::fread(chunk.data(), 1, want, d.file) : 0;
            chunk.resize(got);
            d.sent += got;
            if (got) Send(cl::DownloadChunkMsg{d.id, std::move(chunk)});
            // An empty file has size and sent both 0, so it ends here on the first pass without a
            // chunk. A short read means the file no longer holds the announced size; without that
            // test the loop would never end.
            if (d.sent == d.size || got < want) {
                bool whole = d.sent == d.size;
                if (!whole) Log("client channel " + std::to_string(channel_) + ": a download ended early (the file shrank)");
                Send(cl::TransferEndMsg{d.id, whole ? cl::Outcome::WriteOk : cl::Outcome::RequestAborted});
                Send(cl::ReplyMsg{d.id, {cl::ReplyKind::Text, {}, whole ? d.replyText : std::string(), {}, 0}});
                std::fclose(d.file);
                downloads_.pop_front();
            }
        }
    }

    void DropDownloads() {
        for (auto& d : downloads_) std::fclose(d.file);
        downloads_.clear();
    }

    // ---- uploads -----------------------------------------------------------------------------------
    void StartUpload(const cl::PacketMsg& m) {
        if (upload_) {
            Log("client channel " + std::to_string(channel_) + ": a second upload while one runs was refused");
            Send(cl::TransferEndMsg{m.id, cl::Outcome::WriteDenied});
            Send(cl::ReplyMsg{m.id, {cl::ReplyKind::Default, {}, {}, {}, 0}});
            return;
        }
        client::UploadStart start = client::Announce(channel_, m.application, m.name, {}, m.item.fileSize);
        if (!start.upload) {
            Send(cl::TransferEndMsg{m.id, WireOutcome(start.refusal)});
            SendReply(m.id, start.reply);
            return;
        }
        upload_ = std::move(start.upload);
        uploadId_ = m.id;
        Send(cl::UploadReadyMsg{m.id});
        ArmUploadTimer();
    }

    // Restarted by every chunk, so it limits the silence between chunks and not the length of the
    // whole upload. Cancelling a timer does not recall a handler that is already queued; such a
    // handler carries an older generation, say 4 when the counter stands at 5, and does nothing.
    void ArmUploadTimer() {
        ++uploadGeneration_;
        uploadTimer_.expires_after(std::chrono::seconds(impl_->clientSettings.uploadIdleSeconds));
        auto self = shared_from_this();
        uploadTimer_.async_wait([this, self, generation = uploadGeneration_](std::error_code ec) {
            if (ec || generation != uploadGeneration_ || !upload_ || closed()) return;
            Log("client channel " + std::to_string(channel_) + ": upload to " + upload_->destination().filename().string() +
                " timed out after " + std::to_string(upload_->received()) + " bytes");
            FinishUpload(false);
            impl_->AfterEvents();
        });
    }

    // Chunk and end frames must name the upload in progress. Anything else breaks the protocol and
    // closes the connection, including a frame that arrives after the idle timer has finished the
    // upload.
    bool ForCurrentUpload(uint32_t id) {
        if (upload_ && id == uploadId_) return true;
        std::string why = "upload frame for no upload in progress";
        Log("client " + address_ + ": " + why);
        Fail(why);
        return false;
    }

    void OnUploadChunk(const cl::UploadChunkMsg& m) {
        if (!ForCurrentUpload(m.id)) return;
        upload_->Write(m.bytes);  // a failure is kept for the end
        ArmUploadTimer();
    }

    void OnUploadEnd(const cl::UploadEndMsg& m) {
        if (!ForCurrentUpload(m.id)) return;
        FinishUpload(m.complete);
        impl_->AfterEvents();
    }

    // Needs an upload in progress. upload_ is emptied before anything is sent, because a Send that
    // goes over the output limit ends the session from within and must not find the same upload to
    // finish again.
    void FinishUpload(bool complete) {
        ++uploadGeneration_;
        uploadTimer_.cancel();
        auto upload = std::move(upload_);
        client::Upload::Result r = upload->Finish(complete);
        Send(cl::TransferEndMsg{uploadId_, WireOutcome(r.outcome)});
        SendReply(uploadId_, r.reply);
    }

    // ---- ending ----------------------------------------------------------------------------------------
    void Fail(const std::string& why) {
        if (closing_ || closed()) return;
        Send(cl::ErrorMsg{why.substr(0, 400)});
        CloseAfterFlush();
    }

    // The caller's session ends now; the socket once his output is out.
    void CloseAfterFlush() {
        if (closing_ || closed()) return;
        EndSession(true);
        closing_ = true;
        delay_.cancel();
        Flush();
    }

    // May run twice for one connection, first from CloseAfterFlush and again from CloseSocket.
    // Each part therefore leaves a mark that it is done: upload_ empty, channel_ at -1,
    // countedAtLogin_ cleared, released_ set. Without these the counts would fall twice and a
    // channel already given to someone else could be released. tell is false when the caller can
    // no longer be reached.
    void EndSession(bool tell) {
        DropDownloads();
        if (upload_) {
            if (tell) {
                FinishUpload(false);
            } else {
                ++uploadGeneration_;
                uploadTimer_.cancel();
                upload_->Finish(false);
                upload_.reset();
            }
        }
        if (phase_ == Phase::Online && channel_ > 0) {
            client::Leave(channel_);
            impl_->ReleaseChannel(channel_);
            Log("client channel " + std::to_string(channel_) + ": " + userId_ + " left");
            channel_ = -1;
            impl_->AfterEvents();
        }
        CountedOut();
        if (!released_) {
            released_ = true;
            auto it = impl_->perAddress.find(address_);
            if (it != impl_->perAddress.end() && --it->second <= 0) impl_->perAddress.erase(it);
        }
    }

    void CountedOut() {
        if (countedAtLogin_) {
            countedAtLogin_ = false;
            --impl_->atLogin;
        }
    }

    // For a connection that is broken or not being read: closes at once and discards the queued
    // output, where CloseAfterFlush would wait for it.
    void Dropped() {
        if (closed()) return;
        if (!closing_) EndSession(false);
        CloseSocket();
    }

    // The last step for every connection. Setting the phase to Closed makes pending handlers
    // return early and lets the sweep drop the connection. Cancelling the timers makes their
    // handlers run soon and give up the shared pointers they hold.
    void CloseSocket() {
        if (closed()) return;
        EndSession(false);
        phase_ = Phase::Closed;
        queue_.clear();
        queued_ = 0;
        delay_.cancel();
        uploadTimer_.cancel();
        std::error_code ec;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        Wipe(password_);
    }

    // Must stay ahead of the timers: members are initialised in the order of declaration, and both
    // timers are built from impl_->io.
    std::shared_ptr<ClientListener::Impl> impl_;
    asio::ip::tcp::socket socket_;
    std::string address_;
    asio::steady_timer delay_;
    asio::steady_timer uploadTimer_;
    Phase phase_ = Phase::Hello;
    cl::FrameReader reader_;
    std::array<char, 16384> buffer_{};
    std::deque<std::string> queue_;
    size_t queued_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool released_ = false;
    // Starts out true because OnAccepted has already added this connection to atLogin.
    bool countedAtLogin_ = true;
    Clock::time_point connectedAt_;
    int attempts_ = 0;
    int channel_ = -1;
    uint16_t version_ = cslink::kVersion;
    std::string userId_;
    std::string password_;
    std::deque<Download> downloads_;
    std::unique_ptr<client::Upload> upload_;
    uint32_t uploadId_ = 0;
    unsigned uploadGeneration_ = 0;
};

// The view need not end in a zero byte, so it is copied into a string before its c_str() is
// compared.
bool ClientListener::Impl::OnLineHere(std::string_view userId) const {
    std::string id(userId);
    for (auto& c : connections)
        if (c->online() && HostSameText(c->userId().c_str(), id.c_str())) return true;
    return false;
}

// Accepts one socket at a time and then arms itself again. An aborted accept means the acceptor
// was closed and ends the chain; other errors are logged and accepting goes on.
void ClientListener::Impl::Accept() {
    acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
        if (ec) {
            if (ec != asio::error::operation_aborted && !shuttingDown) {
                Log("client accept: " + ec.message());
                Accept();
            }
            return;
        }
        OnAccepted(std::move(socket));
        if (!shuttingDown) Accept();
    });
}

// Decides on a new socket before any connection object exists. The limits are tested first and the
// counts raised only for a caller who is let in; EndSession and CountedOut lower them again. A
// peer already gone has no remote endpoint and is counted under "?".
void ClientListener::Impl::OnAccepted(asio::ip::tcp::socket socket) {
    std::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? std::string("?") : remote.address().to_string();
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto refuse = [&](const cl::Message& m) {
        // A short answer written without waiting: whoever is refused costs
        // the loop nothing more.
        std::string bytes = cl::Encode(m);
        socket.non_blocking(true, ec);
        // Non-blocking, so a peer that does not read cannot hold up the loop; whether the answer
        // got out is ignored. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, which by
        // default would end the process.
        [[maybe_unused]] auto n = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        socket.close(ec);
    };
    if (shuttingDown) return refuse(cl::ShutdownMsg{});
    if (AddressLocked(address)) {
        Log("client " + address + ": refused, too many failed logins");
        return refuse(cl::ErrorMsg{"too many failed logins from this address; try again later"});
    }
    if (perAddress[address] >= settings.maxPerAddress || atLogin >= settings.maxAtLogin) {
        // Looking up the address with [] above created an entry; it is removed again if the
        // refusal leaves it at zero.
        if (perAddress[address] == 0) perAddress.erase(address);
        Log("client " + address + ": refused, the board is full");
        return refuse(cl::ErrorMsg{"the board is full"});
    }
    ++perAddress[address];
    ++atLogin;
    auto c = std::make_shared<ClientConnection>(shared_from_this(), std::move(socket), address);
    connections.push_back(c);
    c->Start();
}

// Ticks every connection, then removes the closed ones in a separate pass, so a Tick that closes a
// connection does not change the list while it is walked. It arms itself for the next second until
// the timer is cancelled or shutdown begins.
void ClientListener::Impl::Sweep() {
    auto now = Clock::now();
    for (size_t i = 0; i < connections.size(); ++i) connections[i]->Tick(now);
    std::erase_if(connections, [](const std::shared_ptr<ClientConnection>& c) { return c->closed(); });
    sweep.expires_after(std::chrono::seconds(1));
    sweep.async_wait([this](std::error_code ec) {
        if (!ec && !shuttingDown) Sweep();
    });
}

ClientListener::ClientListener(asio::io_context& io, const TerminalSettings& settings, AccountStore& store,
                               ClientListenerHooks hooks)
    : impl_(std::make_shared<Impl>(io, settings, store, std::move(hooks))) {}

// Impl holds the connections and each connection holds Impl, so the list is cleared to break that
// circle. The join waits for a running password check, which still posts its result to the io
// context.
ClientListener::~ClientListener() {
    std::error_code ec;
    impl_->acceptor.close(ec);
    impl_->sweep.cancel();
    impl_->connections.clear();
    impl_->hashers.join();
}

// Each step runs only if the one before succeeded, so ec still holds the first error when the
// message is built. The message comes before close(ec), which overwrites ec. After a failure the
// acceptor is closed and neither accepting nor the sweep has begun.
bool ClientListener::Start(const ClientSettings& settings, std::string* error) {
    impl_->clientSettings = settings;
    std::error_code ec;
    auto address = asio::ip::make_address(settings.address, ec);
    if (ec) {
        if (error) *error = "ClientAddress=" + settings.address + ": " + ec.message();
        return false;
    }
    asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(settings.port));
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(64, ec);
    if (ec) {
        if (error) *error = "client port " + std::to_string(settings.port) + ": " + ec.message();
        a.close(ec);
        return false;
    }
    impl_->boundPort = a.local_endpoint().port();
    Log("client/server callers on " + settings.address + " port " + std::to_string(impl_->boundPort));
    impl_->Accept();
    impl_->Sweep();
    return true;
}

// Returns before the callers are gone: the farewell frames are written by the loop, which must
// keep running until Idle() is true. The flag is set first, so that handlers already queued do not
// accept or sweep again. A second call does nothing.
void ClientListener::Shutdown() {
    if (impl_->shuttingDown) return;
    impl_->shuttingDown = true;
    std::error_code ec;
    impl_->acceptor.close(ec);
    impl_->sweep.cancel();
    for (size_t i = 0; i < impl_->connections.size(); ++i) impl_->connections[i]->ShutdownSession();
}

// Looks at each connection's state and not at the size of the list, because the sweep stops at
// shutdown and closed connections then stay in it.
bool ClientListener::Idle() const {
    for (auto& c : impl_->connections)
        if (!c->closed()) return false;
    return true;
}

// The port actually bound, which differs from the configured one when that was 0; it is 0 itself
// until Start succeeds.
int ClientListener::port() const { return impl_->boundPort; }

bool ClientListener::UserOnline(std::string_view userId) const { return impl_->OnLineHere(userId); }

std::string ClientListener::Who() const {
    std::string out;
    for (auto& c : impl_->connections)
        if (c->online())
            out += "  " + std::to_string(c->channel()) + "  " + c->userId() + "  (client/server from " + c->address() + ")\n";
    return out;
}

}  // namespace tessera
