// The client/server connections.  Each is a small state machine over the
// front door's line: hello, login (the door checks the password and pays
// for a wrong one), then frames dispatched into the session (client.cpp)
// one at a time on the loop.
#include "client_listener.hpp"

#include <tessera/client.hpp>

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/session.hpp>
#include <tessera/board_settings.hpp>
#include <tessera/text.hpp>

#include <cslink/download_form.hpp>
#include <cslink/wire.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>

namespace tessera::server {
namespace {

namespace cl = cslink;

// A caller that does not read what he asked for is disconnected.
constexpr size_t kOutputLimit = 8u << 20;
// Downloads are read ahead no further than this.
constexpr size_t kDownloadWindow = 256u * 1024u;

// A record reply's fields in the wire's byte order; the session checked
// that its layout fits it.
cl::ReplyBody ToWire(cl::ReplyBody r) {
    if (r.kind == cl::ReplyKind::Record) r.data = cl::NativeToWire(r.data, r.layout);
    return r;
}

}  // namespace

// One client/server caller. Line supplies the socket, the output queue and the password check;
// this class adds the frames and the session. phase_ goes from Hello through Login and Checking to
// Online, or from Checking through Delay back to Login after a wrong password. The methods run on
// the loop's thread, so the state needs no lock.
class ClientConnection : public Line {
public:
    ClientConnection(FrontDoor& door, asio::ip::tcp::socket socket, std::string address)
        : Line(door, std::move(socket), std::move(address), kOutputLimit), uploadTimer_(door.io(), door.clock()) {}

    void Evict() override {
        if (closing() || closed() || phase_ >= Phase::Online) return;
        Log("client " + address() + ": its place at the login prompt went to a newcomer");
        // A password check already queued still runs: a guesser pushed out
        // mid-check is counted against his address all the same.
        KeepQueuedCheck();
        Fail("the board needed the line for another caller");
    }
    bool atLogin() const override { return phase_ < Phase::Online; }
    // A caller on his way out no longer holds his ID, even while his last output is still being
    // sent.
    bool holdsId() const override { return phase_ == Phase::Online && !closing() && !closed(); }
    const std::string& userId() const override { return userId_; }
    int channel() const override { return channel_; }

    void LoginTimedOut() override {
        Log("client " + address() + ": login timeout");
        Fail("login timeout");
    }

    void ShutdownSession() override {
        if (closing() || closed()) return;
        // The frame is queued before the close begins, so it goes out with the rest of the output.
        Send(cl::ShutdownMsg{});
        CloseAfterFlush();
    }

    void LineGone() override {
        Log("client channel " + std::to_string(channel_) + ": the line of " + userId_ + " is gone");
        Dropped();
    }

    std::string WhoLine() const override {
        if (phase_ != Phase::Online || closed()) return {};
        return "  " + std::to_string(channel_) + "  " + userId_ + "  (client/server from " + address() + ")\n";
    }

private:
    // The order matters: Evict and atLogin compare with Online, so a further phase of the login
    // has to stand before it.
    enum class Phase { Hello, Login, Checking, Delay, Online };

    struct Download {
        uint32_t id = 0;
        std::shared_ptr<const OpenedFile> file;  // read where the check left it, never reopened by name
        // size is fixed when the download starts; sent is both the progress and the offset of the
        // next read.
        uint64_t size = 0, sent = 0;
        std::string replyText;
    };

    // ---- bytes in and out -------------------------------------------------------------
    void Received(std::string_view bytes) override {
        reader_.Feed(bytes);
        // Handling a frame can end the connection, so the state is looked at before each one;
        // frames that came in behind the last one handled are then left alone.
        while (!closing() && !closed()) {
            auto frame = reader_.Next();
            if (!frame) break;
            OnFrame(*frame);
        }
        // Looked at after the loop, so that the frames the reader could still deliver are handled
        // before its error ends the connection.
        if (reader_.failed() && !closing() && !closed()) {
            Log("client " + address() + ": " + reader_.error());
            Fail(reader_.error());
        }
    }

    void Send(const cl::Message& m) {
        std::string bytes = cl::Encode(m);
        // An empty encoding leaves nothing to queue: the message is dropped with a log line and
        // the connection goes on.
        if (bytes.empty()) {
            Log("client " + address() + ": a " + cl::FrameTypeName(cl::TypeOf(m)) + " frame over the bound was not sent");
            return;
        }
        Queue(bytes);
    }

    // Ends through Dropped and not Fail, since an error frame would just join the output that is
    // not being read.
    void Overflowed() override {
        Log("client " + address() + ": output not read, disconnected");
        Dropped();
    }

    // Output has gone out, so there may be room for more: this keeps the reading of files at the
    // caller's pace.
    void Wrote() override { PumpDownloads(); }

    // ---- frames --------------------------------------------------------------------------
    void OnFrame(const cl::Frame& frame) {
        cl::Decoded d = cl::Decode(frame);
        if (!d.message) {
            Log("client " + address() + ": " + d.error);
            Fail(d.error);
            return;
        }
        cl::Message& m = *d.message;
        // Each phase takes its own frames and returns from the match. Whatever breaks out of the
        // switch is an unexpected frame and ends the connection, and so does a frame sent during
        // Checking or Delay, which take none.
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
            // A caller that said hello with version 1 falls through to the unexpected frame here.
            // The answer carries 1 or 0 beside its text.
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
        Log("client " + address() + ": " + why);
        Fail(why);
    }

    void OnHello(const cl::HelloMsg& m) {
        if (m.version < cl::kOldestVersion || m.version > cl::kVersion) {
            std::string why = "link version " + std::to_string(m.version) + " is not spoken here (this host speaks " +
                              std::to_string(cl::kOldestVersion) + " to " + std::to_string(cl::kVersion) + ")";
            Log("client " + address() + ": " + why);
            Fail(why);
            return;
        }
        // The caller's own version is kept and sent back, not the newest one this host speaks;
        // OnFrame later goes by it.
        version_ = m.version;
        Send(cl::WelcomeMsg{version_, "tessera"});
        phase_ = Phase::Login;
    }

    void OnLogin(cl::LoginMsg& m) {
        // Set before the check begins, so that a second login frame sent while the first is being
        // checked is refused as unexpected.
        phase_ = Phase::Checking;
        userId_ = m.userId.substr(0, 64);
        std::string password;
        // The swap leaves the message's field empty, and the password travels on in the one string
        // that is moved into the check.
        password.swap(m.password);
        CheckPassword(userId_, std::move(password), [this](Checked checked) {
            // An answer that finds the connection in another phase changes nothing, and the return
            // value says so.
            if (phase_ != Phase::Checking) return false;
            OnChecked(checked);
            return true;
        });
    }

    // Sorts the answer of the check. A store that cannot be read sends the caller back to Login at
    // once, without the penalty of a failed login; a wrong password goes through FailedLogin and
    // its delay; a right one still has to find the ID free before LogOn.
    void OnChecked(Checked checked) {
        if (checked == Checked::Unavailable) {
            Send(cl::LoginFailedMsg{door_.store().shared() ? "the board cannot reach its store just now; please try again later"
                                                           : "the board cannot read its accounts just now; please try again later",
                                    false});
            phase_ = Phase::Login;
            userId_.clear();
            return;
        }
        if (checked == Checked::Wrong) {
            FailedLogin("wrong user ID or password");
            return;
        }
        // One channel per ID; a session whose line is already gone does not
        // count, and the right password of one on line is no failed login.
        door_.FreeStaleSessions(userId_);
        if (door_.UserOnline(userId_)) {
            Log("client logon of " + userId_.substr(0, 29) + " from " + address() + " refused: on line already");
            Send(cl::LoginFailedMsg{userId_ + " is on line already", false});
            phase_ = Phase::Login;
            userId_.clear();
            return;
        }
        LogOn();
    }

    // Answers a wrong login once Line's own FailedLogin calls the handler. Until then the phase is
    // Delay, so a caller who sends the next guess without waiting is disconnected. The flag in the
    // answer tells him whether he may try again: it is true when there were too many tries or a
    // lock, and then the connection closes.
    void FailedLogin(const std::string& reason) {
        Log("failed client login for \"" + userId_.substr(0, 29) + "\" from " + address());
        phase_ = Phase::Delay;
        Line::FailedLogin([this, reason](bool tooMany, bool locked) {
            if (phase_ != Phase::Delay) return;
            bool last = tooMany || locked;
            Send(cl::LoginFailedMsg{reason, last});
            if (last) {
                CloseAfterFlush();
                return;
            }
            phase_ = Phase::Login;
            userId_.clear();
        });
    }

    // Collects what a session needs, in an order that can be undone: the account, a channel, then
    // the claim of the ID for that channel. A step that fails gives back what was taken before it,
    // and the members are set after the last of them has succeeded.
    void LogOn() {
        auto user = door_.store().FindUser(userId_);
        if (!user) {  // deleted while the password was checked
            if (!user.status().IsNotFound()) Log("client logon of " + userId_ + ": " + user.status().message());
            FailedLogin("wrong user ID or password");
            return;
        }
        int channel = door_.AcquireChannel();
        if (channel < 0) {
            Log("client " + address() + ": no free channel for " + user->id);
            Send(cl::LoginFailedMsg{"the board is full", true});
            CloseAfterFlush();
            return;
        }
        if (base::Status claimed = door_.ClaimId(user->id, channel); !claimed.ok()) {
            door_.ReleaseChannel(channel);
            // kExists means that the ID is in use; other failures of the claim are told as trouble
            // with the store. Either way the channel has been given back and the caller may log in
            // again.
            bool elsewhere = claimed.code() == base::StatusCode::kExists;
            Log("client logon of " + user->id + " from " + address() + " refused: " + claimed.message());
            Send(cl::LoginFailedMsg{elsewhere ? user->id + " is on line already"
                                              : std::string("the board cannot reach its store just now; please try again later"),
                                    false});
            phase_ = Phase::Login;
            userId_.clear();
            return;
        }
        channel_ = channel;
        // The ID as the account has it replaces what the login frame said, and the session and the
        // log use it from here on.
        userId_ = user->id;
        door_.store().NoteLogon(userId_);
        PublishAccount(door_.settings(), *user);
        LeftLogin();
        // EndSession gives the channel back in this phase alone, so the phase is set before the
        // session starts and anything in it can end the line.
        phase_ = Phase::Online;
        Log("client logon of " + userId_ + " on channel " + std::to_string(channel_) + " from " + address());
        // A client caller reads no terminal output.
        Connect(channel_, [](std::string_view) {});
        ChannelAt(channel_).user.baud = 115200;
        client::Logon(channel_, userId_);
        Send(cl::LoginOkMsg{userId_});
        const auto& notices = client::Notices(channel_);
        // One notice frame goes out after each logon, so the caller can wait for it: it holds the
        // first notice if there is one and is left at its defaults if there is none.
        cl::NoticeMsg notice;
        if (!notices.empty()) notice = {true, notices.front().text, notices.front().application, notices.front().extra};
        Send(notice);
        door_.AfterEvents();
    }

    // ---- requests, packets, streams ----------------------------------------------------------
    // Turns the item into this machine's order; false (with the reason)
    // when it cannot be one.  name: the packet's, for a record without rows.
    bool ToNative(cl::Item& item, const std::string& application, const std::string* name, std::string& why) {
        switch (item.kind) {
        case cl::ItemKind::None:
        case cl::ItemKind::Text: return true;
        case cl::ItemKind::Record: {
            // A packet may leave its layout out, and the one registered for its name is used. A
            // request has no such name (name is null), so its record must bring a layout along.
            if (item.layout.empty()) {
                if (name) item.layout = client::RegisteredPacketLayout(application, *name);
                if (item.layout.empty()) {
                    why = "a record without a layout, and none is registered for it";
                    return false;
                }
                // Decode could not compare this layout with the data, since it was not in the
                // frame. The fit is checked here, before WireToNative goes over the bytes by it.
                std::string problem = cl::LayoutProblem(item.layout, item.data.size());
                if (!problem.empty()) {
                    why = "record of " + std::to_string(item.data.size()) + " bytes refused: " + problem;
                    return false;
                }
            }
            // Decode checked that a layout sent with the record fits it.
            item.data = cl::WireToNative(item.data, item.layout);
            return true;
        }
        // Packets do not get here with a file, because OnPacket hands those to StartUpload first.
        case cl::ItemKind::File: why = "a file item goes with a packet, not a request"; return false;
        }
        return false;
    }

    // Refuses one item and keeps the connection, unlike Fail: the caller gets a Default reply
    // under the id of his request, so that he is not left waiting for it.
    void RefuseItem(uint32_t id, const std::string& why) {
        Log("client channel " + std::to_string(channel_) + ": " + why);
        Send(cl::ReplyMsg{id, {cl::ReplyKind::Default, {}, {}, {}, 0}});
    }

    // The path for replies that come from a module: ToWire puts a record into wire order, which a
    // plain Send would not do.
    void SendReply(uint32_t id, cl::ReplyBody r) { Send(cl::ReplyMsg{id, ToWire(std::move(r))}); }

    void OnRequest(cl::RequestMsg& m) {
        // A download is asked for in the text of an ordinary request. The decoded form holds the
        // request that is passed on to the module.
        if (std::optional<cl::DownloadForm> form = cl::DecodeDownload(m.text)) {
            StartDownload(m.id, m.application, form->request);
            door_.AfterEvents();
            return;
        }
        std::string why;
        if (!ToNative(m.item, m.application, nullptr, why)) return RefuseItem(m.id, why);
        SendReply(m.id, client::Request(channel_, m.application, m.text, m.item));
        door_.AfterEvents();
    }

    void OnPacket(cl::PacketMsg& m) {
        // A file item just announces the file. Its bytes follow in chunk frames once the caller
        // has been told that the upload is ready.
        if (m.item.kind == cl::ItemKind::File) {
            StartUpload(m);
            door_.AfterEvents();
            return;
        }
        std::string why;
        if (!ToNative(m.item, m.application, &m.name, why)) return RefuseItem(m.id, why);
        SendReply(m.id, client::Packet(channel_, m.application, m.name, m.item));
        door_.AfterEvents();
    }

    void OnStream(const cl::StreamStartMsg& m) {
        // Numbers the packets from 0 and ends up as their count: after three packets, numbered 0,
        // 1 and 2, the end frame says 3. The whole stream is produced within this one call.
        uint32_t sent = 0;
        client::StreamEnd end = client::Stream(channel_, m.application, m.request, m.limit,
                                               [&](const std::string& request, const cl::ReplyBody& r) {
                                                   Send(cl::StreamPacketMsg{m.id, sent++, request, ToWire(r)});
                                               });
        cl::StreamEndReason why = end == client::StreamEnd::DefaultAnswer ? cl::StreamEndReason::DefaultAnswer
                                  : end == client::StreamEnd::Limit       ? cl::StreamEndReason::Limit
                                                                          : cl::StreamEndReason::NoContinuation;
        Send(cl::StreamEndMsg{m.id, sent, why});
        door_.AfterEvents();
    }

    // ---- downloads -------------------------------------------------------------------------------
    void StartDownload(uint32_t id, const std::string& application, const std::string& request) {
        client::DownloadSource s = client::ResolveDownload(channel_, application, request);
        // A refusal has the same two closing frames as a finished download, the end of the
        // transfer and then a text reply, here an empty one.
        auto refuse = [&](cl::Outcome o) {
            Send(cl::TransferEndMsg{id, o});
            Send(cl::ReplyMsg{id, {cl::ReplyKind::Text, {}, {}, {}, 0}});
        };
        if (s.reply.kind == cl::ReplyKind::Default) {
            // The module did not serve it: its own answer says so, which a
            // missing file would not.
            Send(cl::TransferEndMsg{id, cl::Outcome::WriteDenied});
            return SendReply(id, s.reply);
        }
        if (!s.file) return refuse(cl::Outcome::WriteDeniedNotFound);
        Download d;
        d.id = id;
        d.size = s.file->size();
        d.file = std::move(s.file);
        // The module's text is held back until the file is out, because the reply is the last
        // frame of a download.
        d.replyText = s.reply.data;
        Send(cl::DownloadBeginMsg{id, d.size, d.file->path().filename().string()});
        // Downloads are served from the front, one after the other, so a second one waits until
        // the first has ended.
        downloads_.push_back(d);
        PumpDownloads();
    }

    void PumpDownloads() {
        // The window is tested before each read, so the queue can pass 256 KiB by about one chunk.
        // That stays far below the 8 MiB at which the line counts as not being read.
        while (!downloads_.empty() && queued() < kDownloadWindow && !closed()) {
            Download& d = downloads_.front();
            size_t want = static_cast<size_t>(std::min<uint64_t>(cl::kChunkSize, d.size - d.sent));
            std::string chunk(want, '\0');
            ssize_t n = 0;
            // pread takes its offset from sent and leaves the descriptor's position alone, so
            // downloads that share one open file do not disturb each other. A read broken off by a
            // signal is repeated; with nothing wanted there is no read at all.
            do n = want ? pread(d.file->fd(), chunk.data(), want, static_cast<off_t>(d.sent)) : 0;
            while (n < 0 && errno == EINTR);
            size_t got = n > 0 ? static_cast<size_t>(n) : 0;
            chunk.resize(got);
            d.sent += got;
            if (got) Send(cl::DownloadChunkMsg{d.id, std::move(chunk)});
            // An empty file gets here at once with sent and size both 0 and ends as whole. A short
            // read ends the download as well: if 1000 bytes are wanted and 600 come, the 600 are
            // sent and the transfer is reported as aborted.
            if (d.sent == d.size || got < want) {
                bool whole = d.sent == d.size;
                if (!whole)
                    Log("client channel " + std::to_string(channel_) + ": a download ended early (" +
                        (n < 0 ? std::string("cannot read it: ") + strerror(errno) : std::string("the file shrank")) + ")");
                Send(cl::TransferEndMsg{d.id, whole ? cl::Outcome::WriteOk : cl::Outcome::RequestAborted});
                Send(cl::ReplyMsg{d.id, {cl::ReplyKind::Text, {}, whole ? d.replyText : std::string(), {}, 0}});
                downloads_.pop_front();
            }
        }
    }

    void DropDownloads() {
        downloads_.clear();
    }

    // ---- uploads -----------------------------------------------------------------------------------
    void StartUpload(const cl::PacketMsg& m) {
        // There is room for one upload. The second is answered under its own id, and uploadId_
        // stays with the one that is running.
        if (upload_) {
            Log("client channel " + std::to_string(channel_) + ": a second upload while one runs was refused");
            Send(cl::TransferEndMsg{m.id, cl::Outcome::WriteDenied});
            Send(cl::ReplyMsg{m.id, {cl::ReplyKind::Default, {}, {}, {}, 0}});
            return;
        }
        // The module is asked before a byte is sent. Without an upload object it has refused, and
        // the caller gets the outcome and then the module's reply.
        client::UploadStart start = client::Announce(channel_, m.application, m.name, {}, m.item.fileSize);
        if (!start.upload) {
            Send(cl::TransferEndMsg{m.id, start.refusal});
            SendReply(m.id, start.reply);
            return;
        }
        upload_ = std::move(start.upload);
        // Chunk and end frames must carry this id, and the final answer goes out under it.
        uploadId_ = m.id;
        Send(cl::UploadReadyMsg{m.id});
        ArmUploadTimer();
    }

    // Limits the silence between chunks, not the length of the upload, as each chunk arms it anew.
    // With a limit of 60 seconds, a chunk at second 50 moves the deadline to second 110.
    void ArmUploadTimer() {
        ++uploadGeneration_;
        uploadTimer_.expires_after(std::chrono::seconds(door_.settings().clientUploadIdleSeconds));
        auto self = shared_from_this();
        uploadTimer_.async_wait([this, self, generation = uploadGeneration_](std::error_code ec) {
            // A timer that has fired has already posted this handler without an error, and
            // cancelling can no longer reach it. The generation tells such a late call from the
            // current one, so an upload that has just received a chunk is not ended by it.
            if (ec || generation != uploadGeneration_ || !upload_ || closed()) return;
            Log("client channel " + std::to_string(channel_) + ": upload to " + upload_->destination().filename().string() +
                " timed out after " + std::to_string(upload_->received()) + " bytes");
            FinishUpload(false);
            door_.AfterEvents();
        });
    }

    // The gate for upload frames. One without a running upload, or with another id, ends the
    // connection; that includes a chunk that arrives after the upload timed out.
    bool ForCurrentUpload(uint32_t id) {
        if (upload_ && id == uploadId_) return true;
        std::string why = "upload frame for no upload in progress";
        Log("client " + address() + ": " + why);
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
        door_.AfterEvents();
    }

    // Ends the running upload, whole or broken off, and answers it; upload_ must be set. It is
    // moved out before Finish, so the connection already counts as having no upload while the
    // result is worked out.
    void FinishUpload(bool complete) {
        ++uploadGeneration_;
        uploadTimer_.cancel();
        auto upload = std::move(upload_);
        client::Upload::Result r = upload->Finish(complete);
        Send(cl::TransferEndMsg{uploadId_, r.outcome});
        SendReply(uploadId_, r.reply);
    }

    // ---- ending ----------------------------------------------------------------------------------------
    void Fail(const std::string& why) {
        // The first reason is the one the caller hears: once the line is closing, a further
        // failure sends nothing.
        if (closing() || closed()) return;
        Send(cl::ErrorMsg{why.substr(0, 400)});
        CloseAfterFlush();
    }

    // The caller's session ends now; the socket once his output is out.
    void CloseAfterFlush() {
        if (closing() || closed()) return;
        // Comes before the line starts to close, so that the closing frames of a broken-off upload
        // are queued in time to be flushed with the rest.
        EndSession(true);
        Line::CloseAfterFlush();
    }

    // Gives up what the session holds; tell decides whether the caller still hears how his upload
    // ended. It can run twice, first from CloseAfterFlush and again from BeforeClose: by then the
    // downloads, the upload and the channel are gone, so those steps are passed over.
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
            // The session leaves while the channel is still its own; released first, the number
            // could go to another caller too early.
            client::Leave(channel_);
            door_.ReleaseChannel(channel_);
            Log("client channel " + std::to_string(channel_) + ": " + userId_ + " left");
            // phase_ stays Online, so this is what keeps a second call from releasing the channel
            // again. It is reset before AfterEvents, which looks at the callers.
            channel_ = -1;
            door_.AfterEvents();
        }
        Release();
    }

    // Closes without waiting for output. If the line is closing already, CloseAfterFlush has ended
    // the session, and the socket is all that is left.
    void Dropped() override {
        if (closed()) return;
        if (!closing()) EndSession(false);
        CloseSocket();
    }

    void BeforeClose() override {
        EndSession(false);
        uploadTimer_.cancel();
    }

    BoardTimer uploadTimer_;
    Phase phase_ = Phase::Hello;
    cl::FrameReader reader_;
    // Set by LogOn and back to -1 after EndSession.
    int channel_ = -1;
    uint16_t version_ = cslink::kVersion;
    std::string userId_;
    std::deque<Download> downloads_;
    std::unique_ptr<client::Upload> upload_;
    uint32_t uploadId_ = 0;
    unsigned uploadGeneration_ = 0;
};

// Gives the front door what is particular to this protocol: how a refusal is put into a frame, and
// how an admitted socket becomes a connection. The port is the one Listen returns, not the one in
// the settings.
base::Status ClientListener::Start() {
    const BoardSettings& settings = door_.settings();
    Adapter adapter{
        .name = "client",
        .refusal = [](Refusal why, const std::string& address) {
            switch (why) {
            // The same frame that callers on line get at a shutdown, not an error, and it leaves
            // no line in the log.
            case Refusal::ShuttingDown: return cl::Encode(cl::ShutdownMsg{});
            case Refusal::AddressLocked:
                Log("client " + address + ": refused, too many failed logins");
                return cl::Encode(cl::ErrorMsg{"too many failed logins from this address; try again later"});
            case Refusal::AddressBusyAtLogin:
                Log("client " + address + ": refused, too many connections from it at the login");
                return cl::Encode(
                    cl::ErrorMsg{"too many connections from this address are at the login; try again shortly"});
            // Both leave the switch, so a caller with too many connections from his address is
            // also told that the board is full.
            case Refusal::TooManyFromAddress:
            case Refusal::Full: break;
            }
            Log("client " + address + ": refused, the board is full");
            return cl::Encode(cl::ErrorMsg{"the board is full"});
        },
        .admit = [this](asio::ip::tcp::socket& socket, const std::string& address) -> std::shared_ptr<Line> {
            // The connection has to be made as a shared_ptr, because ArmUploadTimer calls
            // shared_from_this.
            return std::make_shared<ClientConnection>(door_, std::move(socket), address);
        },
    };
    // The admit function holds a pointer to this listener, which must therefore live for as long
    // as the door may call it.
    base::Result<int> bound = door_.Listen(settings.clientAddress, settings.clientPort, std::move(adapter), "Client");
    if (!bound) return bound.status();
    port_ = *bound;
    Log("client/server callers on " + settings.clientAddress + " port " + std::to_string(port_));
    return base::Status::Ok();
}

}  // namespace tessera::server
